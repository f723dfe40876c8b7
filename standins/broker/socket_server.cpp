/*
 * Listens on the loopback address and takes a connection from its accept to either a short HTTP
 * answer or a WebSocket session. accept() passes a new socket to on_accepted, which wraps it in a
 * PendingUpgrade and starts reading its request; decide() then answers it or moves the stream into
 * a SocketSession. The server keeps weak references to the pending connections, oldest first, to
 * choose which to drop when too many wait or descriptors run out. This state has no locks, so one
 * thread has to run the io_context.
 */
#include "socket_server.h"

#include "client_text.h"
#include "loopback_url.h"
#include "socket_session.h"
#include "upgrade_token.h"

#include "common/log.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>

namespace tsl::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

/// One accepted connection until it is upgraded or answered: reads the HTTP request and decides.
class PendingUpgrade : public std::enable_shared_from_this<PendingUpgrade> {
public:
    PendingUpgrade(tcp::socket socket, std::shared_ptr<Provider> provider,
                   std::shared_ptr<const std::optional<std::string>> token,
                   std::shared_ptr<const std::optional<std::string>> proof_key,
                   std::shared_ptr<log::RateLimit> log_limit)
        : stream_(std::move(socket)),
          provider_(std::move(provider)),
          token_(std::move(token)),
          proof_key_(std::move(proof_key)),
          log_limit_(std::move(log_limit)) {}

    // Must be called on an object already held by a shared_ptr. The read handler's `self` is then
    // what keeps the connection alive: when the read fails or times out, the handler lets go of it
    // and the socket closes without an answer.
    void run() {
        stream_.expires_after(kUpgradeRequestTime);
        parser_.header_limit(8 * 1024);
        parser_.body_limit(8 * 1024);
        http::async_read(stream_, buffer_, parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             // Cleared on failure too, so that the server stops counting this
                             // connection as one it could drop.
                             self->waiting_ = false;
                             if (!ec) {
                                 self->decide();
                             }
                         });
    }

    /// Still reading its request.
    bool waiting() const { return waiting_; }

    /// Closes the connection before its request has come.
    void abandon() {
        // Closing the stream aborts the pending read, whose handler then runs with an error and
        // skips decide().
        waiting_ = false;
        stream_.close();
    }

private:
    void decide() {
        // `target`, `path` and `origin` below are views into this request, so it must stay in
        // place until the checks are done; it is moved away in the last statement.
        auto request = parser_.release();
        const auto target = std::string_view(request.target().data(), request.target().size());
        // Without a '?' find gives npos and substr keeps the whole target; "/ws?a=1" gives "/ws".
        // The token checks get the full target, query included.
        const auto path = target.substr(0, target.find('?'));
        const auto origin_field = request.find(http::field::origin);
        std::optional<std::string_view> origin;
        if (origin_field != request.end()) {
            origin = std::string_view(origin_field->value().data(), origin_field->value().size());
        }
        if (path == kHealthPath) {
            // The application's check that this broker still answers: served here, on the
            // socket thread, so a request that streams for long never delays it. Like a socket,
            // it needs the token; it says nothing else.
            if (*token_ && !upgrade_token_matches(target, **token_)) {
                answer(request, http::status::forbidden, "token missing or wrong\n");
                return;
            }
            answer(request, http::status::ok, "ok\n");
            return;
        }
        if (path != "/ws") {
            answer(request, http::status::not_found, "not found\n");
            return;
        }
        // The session's handshake needs a real upgrade request, so a plain GET on this path is
        // turned away here with 426.
        if (!beast::websocket::is_upgrade(request)) {
            answer(request, http::status::upgrade_required,
                   "this address takes WebSocket upgrades\n");
            return;
        }
        if (!is_allowed_origin(origin)) {
            // The origin is a web page's address, not a secret; it names the refused caller.
            log::limited(*log_limit_, log::Stream::Err, "foreign origin",
                         "[broker] refused a socket from origin {}", client_text(*origin));
            answer(request, http::status::forbidden, "origin not allowed\n");
            return;
        }
        if (*token_ && !upgrade_token_matches(target, **token_)) {
            // Neither the expected nor the offered token is ever printed.
            log::limited(*log_limit_, log::Stream::Err, "no token",
                         "[broker] refused a socket without this broker's token");
            answer(request, http::status::forbidden, "token missing or wrong\n");
            return;
        }
        // The stream leaves this object for good, so nothing after this may read from it or answer
        // on it. This object goes away once the read handler returns.
        std::make_shared<SocketSession>(std::move(stream_), provider_, proof_key_, log_limit_)
            ->run(std::move(request));
    }

    // Sends one plain-text response and ends the connection. The deadline set in run() still
    // stands, so a client that does not take the answer cannot hold the connection open. The
    // response is shared with the handler because async_write only refers to it and needs it until
    // the write is done.
    void answer(const http::request<http::string_body>& request, http::status status,
                std::string_view body) {
        auto response =
            std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::server, "Tessaline.Backend");
        response->set(http::field::content_type, "text/plain");
        response->keep_alive(false);
        response->body() = std::string(body);
        response->prepare_payload();
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](beast::error_code, std::size_t) {
                              beast::error_code ignored;
                              // Tells the client that nothing more follows; the socket itself
                              // closes when the handler releases `self`.
                              self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          });
    }

    beast::tcp_stream stream_;
    std::shared_ptr<Provider> provider_;
    std::shared_ptr<const std::optional<std::string>> token_;
    std::shared_ptr<const std::optional<std::string>> proof_key_;
    std::shared_ptr<log::RateLimit> log_limit_;
    beast::flat_buffer buffer_;
    http::request_parser<http::string_body> parser_;
    bool waiting_ = true;
};

SocketServer::SocketServer(asio::io_context& io, std::uint16_t port,
                           std::shared_ptr<Provider> provider, std::optional<std::string> token,
                           std::optional<std::string> proof_key)
    : io_(io),
      acceptor_(io),
      accept_retry_(io),
      provider_(std::move(provider)),
      token_(std::make_shared<const std::optional<std::string>>(std::move(token))),
      proof_key_(std::make_shared<const std::optional<std::string>>(std::move(proof_key))) {
    // The calls below use the throwing overloads, so a port that is taken ends construction with
    // an exception. With port 0 the system picks one at bind, and port() reads it back from the
    // acceptor.
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
}

std::uint16_t SocketServer::port() const {
    return acceptor_.local_endpoint().port();
}

// Call it once: a second call would start a second chain of accepts on the same acceptor.
void SocketServer::start() {
    accept();
}

void SocketServer::accept() {
    // The handler holds a plain `this`, so the server has to outlive the running of the
    // io_context. The new socket gets a strand of its own, which keeps its handlers in order.
    acceptor_.async_accept(
        asio::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
            if (ec) {
                // Out of descriptors: the connection that has waited longest for its request
                // gives its own up, so that the one accepted next (the page's, say) gets in.
                if ((ec == asio::error::no_descriptors ||
                     ec == boost::system::errc::too_many_files_open_in_system) &&
                    drop_longest_waiting()) {
                    // This cannot spin: each immediate retry has used up one waiting entry, and
                    // with none left the timer below takes over.
                    accept();
                    return;
                }
                // Accepting again at once would fail again at once while the cause lasts.
                if (!accept_failing_) {
                    // Logged for the first failure in a row only; at one try every 100 ms a
                    // lasting cause would otherwise write ten lines a second.
                    log::error("[broker] accepting a connection failed: {}; retrying every {} ms",
                               ec.message(), kAcceptRetryDelay.count());
                }
                accept_failing_ = true;
                accept_retry_.expires_after(kAcceptRetryDelay);
                accept_retry_.async_wait([this](beast::error_code wait_ec) {
                    // An aborted wait means the timer was cancelled or destroyed, perhaps with the
                    // server, so `this` must not be touched then.
                    if (wait_ec != asio::error::operation_aborted) {
                        accept();
                    }
                });
                return;
            }
            accept_failing_ = false;
            on_accepted(std::move(socket));
            accept();
        });
}

void SocketServer::on_accepted(tcp::socket socket) {
    // Room is made before the new entry is added, so the list never exceeds the limit: with 16
    // waiting, one is dropped to leave 15, and the newcomer makes 16 again.
    make_room();
    beast::error_code ignored;
    // Small frames should go out at once instead of being held back to be joined with later ones.
    // A failure costs only delay, so it is ignored.
    socket.set_option(tcp::no_delay(true), ignored);
    auto upgrade = std::make_shared<PendingUpgrade>(std::move(socket), provider_, token_,
                                                    proof_key_, log_limit_);
    // Stored as a weak reference, so the list does not keep a finished connection open. Until
    // run() has started the read, the local pointer is the sole owner.
    waiting_.push_back(upgrade);
    upgrade->run();
}

void SocketServer::make_room() {
    forget_finished();
    while (waiting_.size() >= kMaxWaitingUpgrades) {
        drop_longest_waiting();
    }
}

void SocketServer::forget_finished() {
    // An entry is finished when its object is gone or its read has ended; one still writing its
    // answer no longer takes up a place.
    std::erase_if(waiting_, [](const std::weak_ptr<PendingUpgrade>& entry) {
        const auto upgrade = entry.lock();
        return !upgrade || !upgrade->waiting();
    });
}

// Finished entries go first, so that a true result means a connection that was really waiting has
// given up its descriptor; the accept handler relies on this when it retries at once. New entries
// join at the back, which makes the front the oldest.
bool SocketServer::drop_longest_waiting() {
    forget_finished();
    if (waiting_.empty()) {
        return false;
    }
    if (const auto oldest = waiting_.front().lock()) {
        oldest->abandon();
    }
    waiting_.pop_front();
    return true;
}

}  // namespace tsl::standin
