/*
 * Plays a scripted HTTP reply over TLS and keeps a record of the requests it reads. The
 * constructor opens a loopback port and starts a thread in serve(), which takes each connection
 * through accept, handshake, read, record and reply before accepting the next. Test code reads the
 * results meanwhile, so the requests sit behind a mutex and the outcome flags are atomic. The
 * destructor sets the stop flag, wakes the accept and joins the thread. The free functions build
 * event text that can serve as the reply's pieces.
 */
#include "standins/fake_sse_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <poll.h>

#include <csignal>

namespace tsl::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Keeps a connection open until the client ends it (true) or the server stops (false).
bool held_until_client_ends(ssl::stream<tcp::socket>& stream, const std::atomic<bool>& stopping) {
    // The 50 ms poll bounds each wait, so a stop is noticed even when the client stays silent.
    while (!stopping) {
        pollfd ready{stream.next_layer().native_handle(), POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) {
            continue;
        }
        char byte = 0;
        beast::error_code ec;
        stream.read_some(asio::buffer(&byte, 1), ec);
        // Bytes the client sends are dropped; only a failed read, such as end of stream or a
        // reset, counts as its end.
        if (ec) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The acceptor is built from io, so io has to be declared before it.
struct FakeSseServer::Impl {
    asio::io_context io;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{io};
};

std::string sse_event(std::string_view name, std::string_view data) {
    if (name.empty()) {
        return fmt::format("data: {}\n\n", data);
    }
    return fmt::format("event: {}\ndata: {}\n\n", name, data);
}

// dump() without an indent gives one line and escapes line breaks in the text, so the event keeps
// to a single data line.
std::string anthropic_delta(std::string_view text) {
    return sse_event("content_block_delta",
                     nlohmann::json{{"type", "content_block_delta"},
                                    {"index", 0},
                                    {"delta", {{"type", "text_delta"}, {"text", text}}}}
                         .dump());
}

// Two texts give 3 + 2 + 2 = 7 pieces, or 5 without the stop events, which looks like a stream cut
// short.
std::vector<std::string> anthropic_stream(const std::vector<std::string>& texts, bool with_stop) {
    std::vector<std::string> pieces{
        sse_event("message_start", R"({"type":"message_start","message":{"id":"m1"}})"),
        sse_event(
            "content_block_start",
            R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
        ": keep-alive comment\n\n"};
    for (const auto& text : texts) {
        pieces.push_back(anthropic_delta(text));
    }
    if (with_stop) {
        pieces.push_back(
            sse_event("content_block_stop", R"({"type":"content_block_stop","index":0})"));
        pieces.push_back(sse_event("message_stop", R"({"type":"message_stop"})"));
    }
    return pieces;
}

FakeSseServer::FakeSseServer(const TestPki& pki, ScriptedReply reply)
    : impl_(std::make_unique<Impl>()), reply_(std::move(reply)) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that leaves is an outcome, not a crash
    impl_->tls.use_certificate_chain(asio::buffer(pki.server_certificate_pem));
    impl_->tls.use_private_key(asio::buffer(pki.server_key_pem), ssl::context::pem);
    // Port 0 lets the system pick a free port, which is known only after bind, hence the
    // local_endpoint() call.
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    // Started last, as serve() uses the listening acceptor, the TLS context and the reply.
    thread_ = std::thread([this] { serve(); });
}

FakeSseServer::~FakeSseServer() {
    // Set before the wake-up connection, or serve() could take that connection for a client and
    // wait for its handshake.
    stopping_ = true;
    // Wake the blocking accept with a connection of our own.
    beast::error_code ec;
    tcp::socket wake(impl_->io);
    wake.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_), ec);
    thread_.join();
}

std::vector<RecordedRequest> FakeSseServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeSseServer::serve() {
    while (!stopping_) {
        beast::error_code ec;
        tcp::socket socket(impl_->io);
        impl_->acceptor.accept(socket, ec);
        if (ec || stopping_) {
            continue;
        }
        // The stream owns the socket from here, so every later continue closes the connection.
        ssl::stream<tcp::socket> stream(std::move(socket), impl_->tls);
        stream.handshake(ssl::stream_base::server, ec);
        if (ec) {
            continue;  // the client refused the certificate
        }
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(stream, buffer, request, ec);
        if (ec) {
            continue;
        }
        RecordedRequest recorded{std::string(request.method_string()),
                                 std::string(request.target()),
                                 {},
                                 request.body()};
        for (const auto& field : request) {
            std::string name(field.name_string());
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            // A header sent twice keeps its last value.
            recorded.headers[name] = std::string(field.value());
        }
        {
            // Recorded before any reply byte is written, so a client that has seen the reply will
            // find its request in requests().
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(recorded));
        }
        // No length: the body ends when the connection closes, as a stream does.
        std::string more;
        for (const std::string& header : reply_.more_headers) {
            more += header + "\r\n";
        }
        const std::string head = fmt::format(
            "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nCache-Control: no-cache\r\n{}Connection: "
            "close\r\n\r\n",
            reply_.status, reply_.status == 200 ? "OK" : "Error", reply_.content_type, more);
        asio::write(stream, asio::buffer(head), ec);
        for (const std::string& piece : reply_.pieces) {
            if (ec) {
                break;
            }
            // The pause comes before the first piece too: three pieces with a 10 ms gap take at
            // least 30 ms.
            std::this_thread::sleep_for(reply_.gap);
            asio::write(stream, asio::buffer(piece), ec);
        }
        if (ec) {
            client_left_ = true;
            continue;
        }
        if (reply_.hold_open) {
            if (held_until_client_ends(stream, stopping_)) {
                client_ended_held_ = true;
            }
            continue;
        }
        // Tells the client at the TLS level that the body is complete; an error here changes no
        // flag.
        stream.shutdown(ec);
    }
}

}  // namespace tsl::test
