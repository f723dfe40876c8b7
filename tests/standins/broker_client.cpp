/*
 * Starts the broker as a child process, learns its port from the first line it prints, and then
 * speaks to it either through a WebSocket client or with one raw upgrade request. The client keeps
 * a single asynchronous read that outlives a time-out, and its event loop runs only inside
 * receive_text, so frames are taken in only while a caller waits. The other receive methods build
 * on that one, while sends block. A session begins with start_session, after which request_frame
 * builds the requests and ends_request recognises their last frame.
 */
#include "standins/broker_client.h"

#include "broker/fixture_broker.h"
#include "common/text_result.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace tsl::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

ProcessOptions with_env(std::map<std::string, std::optional<std::string>> vars) {
    ProcessOptions options;
    options.env = std::move(vars);
    return options;
}

StandinBroker::StandinBroker(ProcessOptions options, std::vector<std::string> launcher) {
    // try_emplace leaves the caller's own entries alone, so these are only defaults. Port 0 lets
    // the system choose a free port, and a variable given no value is removed instead of
    // inherited.
    options.env.try_emplace("TESSALINE_URL", "http://127.0.0.1:0");
    options.env.try_emplace("TESSALINE_BROKER_URL", std::nullopt);
    options.env.try_emplace("TESSALINE_BROKER_TOKEN", std::nullopt);
    // The broker's path goes last, so a launcher receives it as the program to execute; without a
    // launcher it is the command itself.
    launcher.push_back(built_broker().string());
    process_ = std::make_unique<RunningProcess>(launcher, options);
    if (!process_->wait_for_out("\n", std::chrono::seconds(10))) {
        // The port stays 0, so ready() reports false, while the process remains available for its
        // output.
        return;
    }
    const std::string& out = process_->out();
    ready_line_ = out.substr(0, out.find('\n'));
    constexpr std::string_view kPrefix = "TESSALINE_BROKER_READY http://127.0.0.1:";
    if (ready_line_.starts_with(kPrefix)) {
        // stoi stops at the first character that is not a digit, so only the number after the
        // prefix is used.
        port_ = static_cast<std::uint16_t>(std::stoi(ready_line_.substr(kPrefix.size())));
    }
}

ProcessResult StandinBroker::stop() {
    return process_->stop();
}

// The event loop is declared before the socket because the socket is built on it and must be
// destroyed first.
struct BrokerSocket::Connection {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> socket{io};
    beast::flat_buffer buffer;
    // True while a read is outstanding, possibly since an earlier call that timed out.
    bool reading = false;
    bool closed = false;
    std::optional<std::string> arrived;
};

BrokerSocket::BrokerSocket() : connection_(std::make_unique<Connection>()) {}
BrokerSocket::~BrokerSocket() = default;

TextResult<std::unique_ptr<BrokerSocket>> BrokerSocket::open(std::uint16_t port,
                                                             std::optional<std::string> origin,
                                                             std::string target,
                                                             int receive_buffer_bytes) {
    std::unique_ptr<BrokerSocket> client(new BrokerSocket());
    auto& socket = client->connection_->socket;
    beast::error_code ec;
    auto& tcp_socket = beast::get_lowest_layer(socket).socket();
    if (receive_buffer_bytes > 0) {
        // Set before connecting: the window offered to the broker is fixed at the handshake.
        tcp_socket.open(tcp::v4(), ec);
        if (!ec) {
            tcp_socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer_bytes), ec);
        }
        if (!ec) {
            // Such a client floods a broker that may cut it off: a send that cannot go on for 2 s
            // fails instead of waiting for ever on a socket the broker has closed.
            const timeval limit{2, 0};
            if (setsockopt(tcp_socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit,
                           sizeof limit) != 0) {
                ec.assign(errno, beast::system_category());
            }
        }
        if (ec) {
            return tl::unexpected(ec.message());
        }
    }
    tcp_socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) {
        return tl::unexpected(ec.message());
    }
    // Runs on the handshake request, so it must be installed before the handshake. Without an
    // origin the header is left out, not sent empty.
    socket.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
        if (origin) {
            request.set(beast::http::field::origin, *origin);
        }
    }));
    websocket::response_type response;
    socket.handshake(response, "127.0.0.1:" + std::to_string(port), target, ec);
    if (ec) {
        return tl::unexpected(ec.message());
    }
    return client;
}

void BrokerSocket::send(const json& frame) {
    send_text(frame.dump());
}

void BrokerSocket::send_text(const std::string& text) {
    connection_->socket.text(true);
    connection_->socket.write(asio::buffer(text));
}

std::optional<std::string> BrokerSocket::receive_text(std::chrono::milliseconds limit) {
    Connection& c = *connection_;
    if (c.closed) {
        return std::nullopt;
    }
    // A time-out leaves the read pending, and starting a second one on the same stream is not
    // allowed. The next call just waits on, and no frame is lost.
    if (!c.reading) {
        c.reading = true;
        // The handler refers to the connection, which lives on the heap at a fixed address, and it
        // runs only within run_for below, on the caller's thread.
        c.socket.async_read(c.buffer, [&c](beast::error_code ec, std::size_t) {
            c.reading = false;
            if (ec) {
                c.closed = true;
                return;
            }
            c.arrived = beast::buffers_to_string(c.buffer.data());
            c.buffer.consume(c.buffer.size());
        });
    }
    // Once its work is done the loop counts as stopped, and without the restart the next run would
    // return at once. The run ends early when the read completes, since no other work is left.
    c.io.restart();
    c.io.run_for(limit);
    // Hands the frame over and empties the slot, so the same text is not returned twice.
    return std::exchange(c.arrived, std::nullopt);
}

std::optional<json> BrokerSocket::receive(std::chrono::milliseconds limit) {
    auto text = receive_text(limit);
    if (!text) {
        return std::nullopt;
    }
    return json::parse(*text);
}

std::vector<json> BrokerSocket::receive_until(const std::function<bool(const json&)>& last,
                                              std::chrono::milliseconds limit) {
    std::vector<json> frames;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // All frames share one deadline: with 5000 ms in total and a first frame after 2000, the
        // next wait gets at most 3000.
        auto frame = receive(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        // None means a time-out or a closed socket; the frames collected so far are still
        // returned.
        if (!frame) {
            break;
        }
        frames.push_back(*frame);
        if (last(frames.back())) {
            break;
        }
    }
    return frames;
}

json BrokerSocket::start_session(bool consent) {
    send({{"type", "start"}, {"tenant", "native"}, {"playbook", "support"}, {"consent", consent}});
    // A missing answer becomes a JSON null, so callers see no exception for a time-out.
    return receive().value_or(json());
}

// Sends the upgrade by hand so that a refusal's status can be read as a number. Connection errors
// are thrown here, not returned.
int upgrade_status(std::uint16_t port, std::optional<std::string> origin, std::string target) {
    namespace http = beast::http;
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::sec_websocket_version, "13");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    if (origin) {
        request.set(http::field::origin, *origin);
    }
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> response;
    response.skip(true);  // a 101 answer has no body; a refusal's body is not needed
    http::read_header(socket, buffer, response);
    return response.get().result_int();
}

json request_frame(std::int64_t id, std::string trigger, std::string window, json chunks,
                   std::optional<std::string> trace_id) {
    json frame = {{"id", id},
                  {"request",
                   {{"playbook", "support"},
                    {"triggerType", std::move(trigger)},
                    {"windowText", std::move(window)},
                    {"kbChunks", std::move(chunks)}}}};
    // The trace id sits beside the request object, not inside it, and is left out when not given.
    if (trace_id) {
        frame["traceId"] = *trace_id;
    }
    return frame;
}

bool ends_request(const json& frame, std::int64_t id) {
    // A frame without an id compares as null, which equals no number, so it never ends a request.
    // The frame must be a JSON object, because value() throws on anything else.
    return frame.value("id", json()) == id &&
           (frame.contains("suggestion") || frame.value("type", "") == "provider-error");
}

}  // namespace tsl::test
