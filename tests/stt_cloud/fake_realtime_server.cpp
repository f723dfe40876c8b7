/*
 * Plays a scripted realtime transcription server on the loopback address, over plain or TLS
 * WebSocket, and records what each client did. One thread accepts connections and starts a further
 * thread for each. That thread performs the handshakes, sends the greeting, reads up to the
 * client's commit, replies and ends the connection as the script says. The records and counters
 * are shared under one mutex, and a condition variable tells waiting tests when a connection has
 * finished.
 */
#include "stt_cloud/fake_realtime_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>

namespace tsl::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct FakeRealtimeServer::Impl {
    // Must be declared before the acceptor, which is built from it and has to be destroyed first.
    // All operations here block, so the context is never run.
    asio::io_context io;
    std::optional<ssl::context> tls;
    tcp::acceptor acceptor{io};
};

struct FakeRealtimeServer::Accepted {
    tcp::socket socket;
    /// 0 for the first connection accepted.
    std::size_t index = 0;
};

namespace {

bool is_commit(const std::string& text) {
    // Parsing with exceptions turned off gives a discarded value for text that is not JSON. That
    // is no object, so the message simply does not count as a commit.
    const auto message = nlohmann::json::parse(text, nullptr, false);
    return message.is_object() && message.value("type", "") == "input_audio_buffer.commit";
}

// Reads until the client closes or leaves.
template <class Ws>
void read_to_end(Ws& ws, RecordedExchange& record) {
    for (;;) {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws.read(buffer, ec);
        // A close frame, an ended stream and a broken connection all arrive as an error, and each
        // of them ends the record.
        if (ec) {
            return;
        }
        record.messages.push_back(beast::buffers_to_string(buffer.data()));
    }
}

// False when no WebSocket handshake happened.
template <class Ws>
bool converse(Ws& ws, const RealtimeScript& script, RecordedExchange& record) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    // The upgrade request is read by hand so that its target and headers can be recorded. It is
    // then handed to accept(), which finishes the handshake without reading it again.
    http::read(ws.next_layer(), buffer, request, ec);
    if (ec) {
        return false;
    }
    record.target = std::string(request.target());
    for (const auto& field : request) {
        std::string name(field.name_string());
        // Header names are case-insensitive in HTTP. Lower-casing them lets tests look them up in
        // one form, and a repeated header keeps its last value.
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        record.headers[name] = std::string(field.value());
    }
    ws.accept(request, ec);
    if (ec) {
        return false;
    }
    record.opened = Clock::now();
    // Seen as it arrives: the client drops the connection right after its close message, so the
    // read that would report it may fail on the reply instead.
    ws.control_callback([&ws, &record](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close) {
            (ws.reason().code == websocket::close_code::none ? record.closed_without_code
                                                             : record.closed_with_code) = true;
        }
    });
    ws.text(true);
    for (const std::string& event : script.greeting) {
        // A failed write is not handled here, because the read that follows fails too and ends the
        // conversation.
        ws.write(asio::buffer(event), ec);
    }
    for (;;) {
        beast::flat_buffer message;
        ws.read(message, ec);
        if (ec) {
            // The handshake did happen, so a client that leaves before its commit still counts as
            // an exchange.
            return true;
        }
        record.messages.push_back(beast::buffers_to_string(message.data()));
        if (is_commit(record.messages.back())) {
            break;
        }
    }
    record.committed = Clock::now();
    // A silent server has recorded the commit time but sends no reply, and it holds the connection
    // until the client gives up.
    if (script.end == RealtimeScript::End::Silence) {
        read_to_end(ws, record);
        return true;
    }
    std::this_thread::sleep_for(script.reply_delay);
    for (const std::string& event : script.events) {
        ws.write(asio::buffer(event), ec);
    }
    record.replied = Clock::now();
    switch (script.end) {
        case RealtimeScript::End::CloseFrame:
            // Sends a close frame without a code and waits for the client's answer.
            ws.close(websocket::close_reason{}, ec);
            return true;
        case RealtimeScript::End::CloseFrameHeldOpen: {
            // Written raw: the stream's own close would wait for the reply and end the connection.
            const std::array<unsigned char, 2> close_frame{0x88, 0x00};
            // 0x88 marks a final frame of the close type, and 0x00 an unmasked frame with no
            // payload, hence no close code.
            asio::write(ws.next_layer(), asio::buffer(close_frame), ec);
            std::array<char, 512> ignored;
            // Throws away whatever the client still sends and keeps the socket open until the
            // client ends the connection.
            while (!ec) {
                ws.next_layer().read_some(asio::buffer(ignored), ec);
            }
            return true;
        }
        case RealtimeScript::End::StreamEnd:
            // Ends the stream without a WebSocket close frame. The branch is chosen at compile
            // time because the two stream types have different shutdown calls. On plain TCP only
            // the sending side is closed, so the client's messages can still be read.
            if constexpr (std::is_same_v<std::decay_t<decltype(ws.next_layer())>, tcp::socket>) {
                ws.next_layer().shutdown(tcp::socket::shutdown_send, ec);
            } else {
                ws.next_layer().shutdown(ec);  // close_notify: a clean end of the stream
            }
            read_to_end(ws, record);
            return true;
        case RealtimeScript::End::AwaitClient:
        case RealtimeScript::End::Silence:
            read_to_end(ws, record);
            return true;
    }
    return true;
}

}  // namespace

std::string delta_event(const std::string& text) {
    return nlohmann::json{{"type", "conversation.item.input_audio_transcription.delta"},
                          {"delta", text}}
        .dump();
}

std::string completed_event(const std::string& transcript) {
    return nlohmann::json{{"type", "conversation.item.input_audio_transcription.completed"},
                          {"transcript", transcript}}
        .dump();
}

FakeRealtimeServer::FakeRealtimeServer(const TestPki* pki, RealtimeScript script)
    : impl_(std::make_unique<Impl>()), script_(std::move(script)) {
    // The setting applies to the whole test process, not only to this server.
    std::signal(SIGPIPE, SIG_IGN);  // a client that leaves is an outcome, not a crash
    if (pki != nullptr) {
        auto& tls = impl_->tls.emplace(ssl::context::tls_server);
        tls.use_certificate_chain(asio::buffer(pki->server_certificate_pem));
        tls.use_private_key(asio::buffer(pki->server_key_pem), ssl::context::pem);
    }
    // Port 0 lets the system pick a free port, so servers can run side by side. The chosen number
    // is read back below.
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    // Started last, when the socket is already listening. A client may connect as soon as the
    // constructor returns.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeRealtimeServer::~FakeRealtimeServer() {
    {
        // The flag must be set before the wake-up connection is made, or the accept loop would
        // take that connection for a client and block again.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Wake the blocking accept with a connection of our own.
    beast::error_code ec;
    tcp::socket wake(impl_->io);
    wake.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_), ec);
    // The accept thread is the one that adds to connections_, so once it has ended the list can be
    // walked without the lock. The joins below wait until each client's conversation is over.
    acceptor_.join();
    for (std::thread& connection : connections_) {
        connection.join();
    }
}

std::string FakeRealtimeServer::url() const {
    return fmt::format("{}://127.0.0.1:{}/v1/realtime", impl_->tls ? "wss" : "ws", port_);
}

std::vector<RecordedExchange> FakeRealtimeServer::exchanges(int expected,
                                                            std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Waits until enough connections have finished and none is still running. Failed handshakes
    // count as finished, so fewer records than expected can come back, as they can when the limit
    // runs out.
    changed_.wait_for(lock, limit, [&] { return finished_ >= expected && finished_ == accepted_; });
    return exchanges_;
}

int FakeRealtimeServer::failed_handshakes() const {
    std::lock_guard lock(mutex_);
    return failed_handshakes_;
}

void FakeRealtimeServer::accept_loop() {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket(impl_->io);
        impl_->acceptor.accept(socket, ec);
        // Taken only after accept() returns, so tests can read the results while the loop waits
        // for a client.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        if (ec) {
            continue;
        }
        ++accepted_;
        // The count was raised just above, so accepted_ - 1 gives the first connection index 0. It
        // is computed here under the lock, not later in the new thread.
        connections_.emplace_back(
            [this, accepted = std::make_unique<Accepted>(Accepted{
                       std::move(socket), static_cast<std::size_t>(accepted_ - 1)})]() mutable {
                serve(std::move(accepted));
            });
    }
}

void FakeRealtimeServer::serve(std::unique_ptr<Accepted> accepted) {
    beast::error_code no_delay;
    // Small frames go out at once instead of being held back to be merged. A failure is ignored,
    // since the conversation works without it.
    accepted->socket.set_option(tcp::no_delay(true), no_delay);
    RecordedExchange record;
    // A copy for this connection, so choosing its events leaves the other connections alone.
    RealtimeScript script = script_;
    if (!script.events_by_connection.empty()) {
        // The last list serves all later connections: with two lists, connections 0, 1 and 2 get
        // lists 0, 1 and 1.
        script.events = script.events_by_connection[std::min(
            accepted->index, script.events_by_connection.size() - 1)];
    }
    bool handshook = false;
    if (impl_->tls) {
        websocket::stream<ssl::stream<tcp::socket>> ws(std::move(accepted->socket), *impl_->tls);
        beast::error_code ec;
        ws.next_layer().handshake(ssl::stream_base::server, ec);
        // A failed TLS handshake skips the conversation and counts as a failed handshake.
        handshook = !ec && converse(ws, script, record);
    } else {
        websocket::stream<tcp::socket> ws(std::move(accepted->socket));
        handshook = converse(ws, script, record);
    }
    // The stream is destroyed at the end of its branch, so the connection is already closed when
    // it is counted as finished.
    std::lock_guard lock(mutex_);
    if (handshook) {
        exchanges_.push_back(std::move(record));
    } else {
        ++failed_handshakes_;
    }
    ++finished_;
    changed_.notify_all();
}

}  // namespace tsl::test
