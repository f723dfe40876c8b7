#pragma once
// The broker's WebSocket server on 127.0.0.1: accepts upgrades on "/ws" from allowed origins that
// carry the broker's token, when it has one, and runs one session per socket; answers the
// application's health check on "/health". All socket work
// happens on the thread that runs the io_context; provider requests run on threads of their own and
// hand their frames back to it. Lines of one kind in its log (a refused socket, a refused frame)
// are bounded in rate, so a flood of connections or frames cannot flood the log.
#include "provider.h"

#include "common/log_rate_limit.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::standin {

/// The most accepted connections waiting for their upgrade request at once; when one more
/// arrives, the one that has waited longest is dropped, so that a crowd of idle connections can
/// neither use up the descriptors nor keep the page's own connection out.
inline constexpr std::size_t kMaxWaitingUpgrades = 16;
/// How long an accepted connection may take to send its whole upgrade request.
inline constexpr std::chrono::seconds kUpgradeRequestTime{3};
/// The path of the health check: "200 ok" for a request with the broker's token, the answer of
/// the socket thread itself.
inline constexpr std::string_view kHealthPath = "/health";
/// The pause before accepting again after accepting failed (descriptors used up, say).
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

class PendingUpgrade;

class SocketServer {
public:
    /// Binds 127.0.0.1:`port` (0: a free port). Throws boost::system::system_error when the
    /// address cannot be bound. With a `token`, an upgrade without it is refused with 403; with a
    /// `proof_key`, each session's "started" frame proves the start frame's nonce with it.
    SocketServer(boost::asio::io_context& io, std::uint16_t port,
                 std::shared_ptr<Provider> provider, std::optional<std::string> token,
                 std::optional<std::string> proof_key);

    /// The port actually bound.
    std::uint16_t port() const;

    /// Starts accepting; the io_context's run() serves the connections.
    void start();

private:
    void accept();
    void on_accepted(boost::asio::ip::tcp::socket socket);
    /// Forgets the connections no longer waiting and drops the longest-waiting ones beyond
    /// kMaxWaitingUpgrades - 1.
    void make_room();
    void forget_finished();
    /// Closes the connection that has waited longest for its request; false when none waits.
    bool drop_longest_waiting();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer accept_retry_;
    bool accept_failing_ = false;
    // In the order they were accepted.
    std::deque<std::weak_ptr<PendingUpgrade>> waiting_;
    // Shared with every session and request thread, which may outlive a closed session.
    std::shared_ptr<Provider> provider_;
    std::shared_ptr<const std::optional<std::string>> token_;
    std::shared_ptr<const std::optional<std::string>> proof_key_;
    std::shared_ptr<log::RateLimit> log_limit_ = std::make_shared<log::RateLimit>();
};

}  // namespace tsl::standin
