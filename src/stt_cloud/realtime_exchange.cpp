/*
 * Runs one transcription as a single WebSocket conversation: resolve, connect, TLS where needed,
 * handshake, session settings, audio, commit, then reading events until a transcript or an error.
 * The steps are one coroutine, written once as templates for plain and TLS sockets.
 * transcribe_with_deadline drives it on the calling thread next to a timer, and both share the
 * Connection, which the timer closes to end a pending step. Failures travel back as results that
 * name the step.
 */
#include "stt_cloud/realtime_exchange.h"

#include "common/text.h"
#include "stt/transcript_text.h"
#include "stt_cloud/cloud_audio.h"
#include "stt_cloud/realtime_endpoint.h"
#include "stt_cloud/realtime_protocol.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detail/thread_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>
#include <optional>
#include <random>
#include <type_traits>

namespace tsl::stt_cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct CloudRuntime::Io {
    asio::io_context context{1};  // one thread drives it
};

// The special members are defined here, where Io is complete, because destroying a unique_ptr
// needs the full type.
CloudRuntime::CloudRuntime(std::unique_ptr<Io> io) : io_(std::move(io)) {}
CloudRuntime::CloudRuntime(CloudRuntime&&) noexcept = default;
CloudRuntime& CloudRuntime::operator=(CloudRuntime&&) noexcept = default;
CloudRuntime::~CloudRuntime() = default;

Result<CloudRuntime> CloudRuntime::create() {
    try {
        return CloudRuntime(std::make_unique<Io>());
    } catch (const std::exception& e) {
        return fail(Error("creating the asynchronous runtime").caused_by(e.what()));
    }
}

bool inside_async_runtime() {
    // Every io_context marks the threads that run it on this per-thread stack.
    return asio::detail::thread_context::thread_call_stack::top() != nullptr;
}

namespace {

// A full chunk is 24000 samples, 48000 PCM bytes and 64000 Base64 characters, which leaves 1536
// bytes for the rest of the message.
constexpr std::size_t kWriteBufferBytes = 64 * 1024;

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Makes a co_await store its error in ec instead of throwing, so the caller has to look at ec
// after each step. The ec must live until the step has completed.
auto on_error(beast::error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
}

Error connection_error(std::string step, const beast::error_code& ec) {
    return Error(std::move(step)).caused_by(ec.message());
}

bool is_address(const std::string& host) {
    beast::error_code not_an_address;
    asio::ip::make_address(host, not_an_address);
    return !not_an_address.failed();
}

// The sockets of one exchange, so that the deadline can drop them from outside the exchange.
class Connection {
public:
    explicit Connection(asio::io_context& io) : io_(io), resolver_(io) {}

    tcp::resolver& resolver() { return resolver_; }

    // The reference stays valid as long as the Connection lives and open_plain is not called
    // again.
    PlainSocket& open_plain() { return plain_.emplace(io_); }

    // Verifies the peer against the trusted authorities (SSL_CERT_FILE / SSL_CERT_DIR when set)
    // and the host name or address of the URL; a host name also goes out as SNI.
    Result<TlsSocket*> open_tls(const std::string& host) {
        // The constructors in this block report failure by throwing; the catch turns that into a
        // result like the other errors.
        try {
            ssl::context context(ssl::context::tls_client);
            beast::error_code ec;
            context.set_default_verify_paths(ec);
            if (ec) {
                return fail(connection_error("loading the trusted certificate authorities", ec));
            }
            // Set before the stream is created, since a TLS session takes over its context's
            // settings at creation.
            context.set_verify_mode(ssl::verify_peer);
            SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
            // Moved to its final place first: the stream is built from the member, not from the
            // local variable.
            tls_context_.emplace(std::move(context));
            TlsSocket& socket = tls_.emplace(io_, *tls_context_);
            SSL* handle = socket.next_layer().native_handle();
            const bool named = !is_address(host);
            // SSL_set_tlsext_host_name, spelled without its macro's C cast.
            const auto set_sni = [&] {
                return SSL_ctrl(handle, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                                const_cast<char*>(host.c_str())) == 1;
            };
            // True means failure. A name needs both SNI and the host check to succeed; an address
            // is matched against the certificate's IP entries and sends no SNI, which is defined
            // for names only.
            if (named ? !set_sni() || SSL_set1_host(handle, host.c_str()) != 1
                      : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), host.c_str()) != 1) {
                return fail(fmt::format("setting up the TLS verification of {}", host));
            }
            return &socket;
        } catch (const std::exception& e) {
            return fail(Error("setting up TLS").caused_by(e.what()));
        }
    }

    // Drops the connection at once, without a close message.
    void drop() {
        // Works at any stage, since it cancels a running lookup and closes whichever socket
        // exists. Pending operations then complete with an error, which lets the coroutine finish.
        resolver_.cancel();
        if (plain_) {
            beast::get_lowest_layer(*plain_).close();
        }
        if (tls_) {
            beast::get_lowest_layer(*tls_).close();
        }
    }

private:
    asio::io_context& io_;
    tcp::resolver resolver_;
    // Declared before tls_, so that it is destroyed after the stream that uses it.
    std::optional<ssl::context> tls_context_;
    std::optional<PlainSocket> plain_;
    std::optional<TlsSocket> tls_;
};

// A close frame without a status code, masked as every client frame is. The connection is
// dropped right after it, so the server's reply is not awaited; a failure to send is ignored.
template <class Socket>
asio::awaitable<void> send_close(Socket& ws) {
    std::random_device random;
    const auto mask = random();
    // The first byte marks a final frame of type close, the second a masked payload of length 0;
    // the four mask bytes follow although there is nothing to mask.
    const std::array<unsigned char, 6> frame{0x88,
                                             0x80,
                                             static_cast<unsigned char>(mask),
                                             static_cast<unsigned char>(mask >> 8),
                                             static_cast<unsigned char>(mask >> 16),
                                             static_cast<unsigned char>(mask >> 24)};
    beast::error_code ignored;
    // Written below the WebSocket layer, but through TLS where that is in use, because the layer's
    // own close would wait for the server's answer.
    co_await asio::async_write(ws.next_layer(), asio::buffer(frame), on_error(ignored));
}

template <class Socket>
asio::awaitable<Status> send_text(Socket& ws, const std::string& text) {
    beast::error_code ec;
    // The text is not copied, so it has to stay alive until the write completes; callers ensure
    // this by awaiting the call.
    co_await ws.async_write(asio::buffer(text), on_error(ec));
    if (ec) {
        co_return fail(connection_error("sending to the cloud STT service", ec));
    }
    co_return Status{};
}

template <class Socket>
asio::awaitable<Status> open_websocket(Socket& ws, const tcp::resolver::results_type& addresses,
                                       const RealtimeEndpoint& endpoint, std::string bearer) {
    beast::error_code ec;
    // Tries the resolved addresses in turn until one accepts.
    co_await beast::get_lowest_layer(ws).async_connect(addresses, on_error(ec));
    if (ec) {
        co_return fail(
            connection_error(fmt::format("connecting to {}:{}", endpoint.host, endpoint.port), ec));
    }
    // Each message goes out as soon as it is written: the commit and the close are small and
    // must not wait for the acknowledgement of the audio before them.
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);
    // Decided at compile time, because the plain socket's next layer has no TLS handshake to call.
    if constexpr (std::is_same_v<Socket, TlsSocket>) {
        co_await ws.next_layer().async_handshake(ssl::stream_base::client, on_error(ec));
        if (ec) {
            Error error = connection_error(fmt::format("TLS handshake with {}", endpoint.host), ec);
            // When the certificate was refused, the verification result tells why, for instance
            // that it has expired; the handshake error alone is less specific.
            const long verified = SSL_get_verify_result(ws.next_layer().native_handle());
            if (verified != X509_V_OK) {
                error = std::move(error).caused_by(X509_verify_cert_error_string(verified));
            }
            co_return fail(std::move(error));
        }
    }
    // Has to be installed before the handshake, which calls it on the upgrade request before
    // sending it.
    ws.set_option(websocket::stream_base::decorator(
        [bearer = std::move(bearer)](websocket::request_type& request) {
            request.set(beast::http::field::authorization, bearer);
            request.set("OpenAI-Beta", "realtime=v1");
        }));
    websocket::response_type response;
    co_await ws.async_handshake(response, endpoint.host_header, endpoint.target, on_error(ec));
    // The server answered with ordinary HTTP instead of switching protocols. The status line is
    // reported because it tells more than the error code, for example a 401 for a refused key.
    if (ec == websocket::error::upgrade_declined) {
        co_return fail(
            Error(fmt::format("WebSocket handshake with {}", endpoint.host))
                .caused_by(fmt::format("the server answered {} {}", response.result_int(),
                                       std::string(response.reason()))));
    }
    if (ec) {
        co_return fail(
            connection_error(fmt::format("WebSocket handshake with {}", endpoint.host), ec));
    }
    ws.text(true);
    // Whole messages, masked in large pieces: a one-second append is about 64 KiB.
    ws.auto_fragment(false);
    ws.write_buffer_bytes(kWriteBufferBytes);
    co_return Status{};
}

// Reads events until the transcript: the completed text when it is not blank, else the deltas
// gathered so far; the deltas also when the server ends the stream.
template <class Socket>
asio::awaitable<Result<std::string>> read_transcript(Socket& ws) {
    std::string deltas;
    beast::flat_buffer buffer;
    // The reason of the server's close message. The connection is dropped as soon as that message
    // arrives: the closing handshake would wait for the server to end the connection, and a
    // server may keep it open.
    auto close_reason = std::make_shared<std::optional<std::string>>();
    // Beast calls this from within a read. Closing the socket here makes that read complete, so
    // the loop below wakes up and finds the stored reason. The reason is shared because the
    // callback stays in the socket, which lives longer than this coroutine's variables.
    ws.control_callback([&ws, close_reason](websocket::frame_type kind, beast::string_view reason) {
        if (kind == websocket::frame_type::close && !*close_reason) {
            close_reason->emplace(reason.data(), reason.size());
            beast::get_lowest_layer(ws).close();
        }
    });
    for (;;) {
        beast::error_code ec;
        // A read appends to the buffer, so the previous message must go first.
        buffer.clear();
        co_await ws.async_read(buffer, on_error(ec));
        std::string text;
        bool stream_ended = false;
        // Tested before the other errors: once the callback has closed the socket, the read
        // reports an error that would otherwise count as a failed connection. An empty reason
        // still counts as a close.
        if (*close_reason || ec == websocket::error::closed) {
            // The server's close message, taken as its reason; the stream ends with it.
            text = close_reason->value_or(
                std::string(ws.reason().reason.data(), ws.reason().reason.size()));
            stream_ended = true;
        } else if (ec == asio::error::eof) {
            // The connection ended without a close message. This is not a failure; the result is
            // what has been gathered, possibly an empty string.
            co_return deltas;
        } else if (ec) {
            co_return fail(connection_error("reading from the cloud STT service", ec));
        } else {
            text = beast::buffers_to_string(buffer.data());
            // Beast has already validated text messages. A binary one is parsed only when it is
            // valid UTF-8 and is skipped otherwise.
            if (!ws.got_text() && !is_valid_utf8(text)) {
                continue;
            }
        }
        // A close reason passes through the same parser as a message, so an event inside it is
        // honoured before the stream counts as ended.
        auto event = parse_realtime_event(text);
        if (!event) {
            co_return fail(std::move(event).error());
        }
        switch (event->kind) {
            case RealtimeEventKind::Delta:
                deltas += event->text;
                break;
            case RealtimeEventKind::Completed:
                co_await send_close(ws);
                // With deltas "good" and " day" and a completed text of blanks, the result is
                // "good day"; a completed text that is not blank replaces the deltas.
                if (stt::trim_unicode_space(event->text).empty()) {
                    co_return deltas;
                }
                co_return std::move(event->text);
            case RealtimeEventKind::Failed:
                co_await send_close(ws);
                co_return fail(fmt::format("cloud STT reported an error: {}", event->text));
            case RealtimeEventKind::Other:
                break;
        }
        // Reached when the close reason was a delta or some other event. Without this exit the
        // loop would read from a closed socket.
        if (stream_ended) {
            co_return deltas;
        }
    }
}

// Holds the order of the conversation: settings, audio, commit, then reading. The first step that
// fails ends it, and its error is passed on unchanged.
template <class Socket>
asio::awaitable<Result<std::string>> converse(Socket& ws,
                                              const tcp::resolver::results_type& addresses,
                                              const RealtimeEndpoint& endpoint, std::string bearer,
                                              const CloudSttConfig& config,
                                              std::span<const float> samples) {
    if (auto opened = co_await open_websocket(ws, addresses, endpoint, std::move(bearer));
        !opened) {
        co_return fail(std::move(opened).error());
    }
    // No server event is awaited before the commit; early ones are read afterwards.
    if (auto sent = co_await send_text(ws, wire_text(session_update_message(config))); !sent) {
        co_return fail(std::move(sent).error());
    }
    // Each send is awaited before the next begins, as a WebSocket stream allows only one write at
    // a time. The list of chunks lives until the loop ends.
    for (const std::string& chunk : cloud_audio_chunks(samples)) {
        if (auto sent = co_await send_text(ws, audio_append_message(chunk)); !sent) {
            co_return fail(std::move(sent).error());
        }
    }
    if (auto sent = co_await send_text(ws, audio_commit_message()); !sent) {
        co_return fail(std::move(sent).error());
    }
    co_return co_await read_transcript(ws);
}

asio::awaitable<Result<std::string>> run_realtime_transcription(Connection& connection,
                                                                const CloudSttConfig& config,
                                                                std::span<const float> samples) {
    // The URL and the key are checked before any network step, so a bad setting fails without a
    // lookup or a connection. The arguments are references, which stay valid because the caller
    // waits for the coroutine to end.
    auto endpoint = realtime_endpoint(config);
    if (!endpoint) {
        co_return fail(std::move(endpoint).error());
    }
    auto bearer = bearer_header_value(config.api_key);
    if (!bearer) {
        co_return fail(std::move(bearer).error());
    }
    beast::error_code ec;
    // An address needs no lookup; a name is resolved (cancelled by the deadline).
    const auto addresses = co_await connection.resolver().async_resolve(
        endpoint->host, std::to_string(endpoint->port),
        is_address(endpoint->host) ? tcp::resolver::numeric_host | tcp::resolver::numeric_service
                                   : tcp::resolver::numeric_service,
        on_error(ec));
    if (ec) {
        co_return fail(connection_error(fmt::format("resolving {}", endpoint->host), ec));
    }
    if (endpoint->tls) {
        auto socket = connection.open_tls(endpoint->host);
        if (!socket) {
            co_return fail(std::move(socket).error());
        }
        co_return co_await converse(**socket, addresses, *endpoint, std::move(*bearer), config,
                                    samples);
    }
    co_return co_await converse(connection.open_plain(), addresses, *endpoint, std::move(*bearer),
                                config, samples);
}

// The text of a stored exception can only be reached by throwing it again; the second handler
// covers types that do not derive from std::exception.
std::string exception_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}

}  // namespace

// Blocks until the exchange has ended. The handlers below capture local variables by reference,
// which holds because run returns only after both the timer and the coroutine have completed.
Result<std::string> transcribe_with_deadline(CloudRuntime& runtime, const CloudSttConfig& config,
                                             std::span<const float> samples_16k,
                                             std::chrono::milliseconds deadline) {
    asio::io_context& io = runtime.io().context;
    Connection connection(io);
    std::optional<Result<std::string>> outcome;
    bool timed_out = false;

    asio::steady_timer timer(io, deadline);
    timer.async_wait([&](const beast::error_code& ec) {
        // An error code means that the timer was cancelled. The outcome is tested too, because the
        // timer may expire just as the exchange finishes, when cancelling comes too late to stop
        // this handler; the finished result then stands.
        if (!ec && !outcome) {
            timed_out = true;
            connection.drop();
        }
    });
    asio::co_spawn(
        io, run_realtime_transcription(connection, config, samples_16k),
        [&](std::exception_ptr failure, Result<std::string> result) {
            // The exchange returns its expected failures as results; an exception, such as one
            // thrown while a message is built, arrives here and becomes an error as well.
            if (failure) {
                outcome = fail(
                    Error("the cloud STT exchange stopped").caused_by(exception_text(failure)));
            } else {
                outcome = std::move(result);
            }
            // Without this, run would go on waiting for the deadline after the exchange had
            // finished.
            timer.cancel();
        });
    // A context that has run out of work stays stopped, and run would return at once; restarting
    // it lets one runtime serve one utterance after another.
    io.restart();
    io.run();

    // Comes before the outcome, because a dropped exchange leaves one too, usually the error of
    // its closed socket. A deadline of 1500 ms is reported as 1.5s.
    if (timed_out) {
        return fail(fmt::format("cloud STT timed out after {}s",
                                static_cast<double>(deadline.count()) / 1000.0));
    }
    // Set by now, since run does not return before the coroutine's completion handler has stored a
    // result.
    return std::move(*outcome);
}

}  // namespace tsl::stt_cloud
