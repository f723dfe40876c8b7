#pragma once
// The broker's WebSocket server on 127.0.0.1: accepts upgrades on "/ws" from allowed origins that
// carry the broker's token, when it has one, and runs one session per socket. All socket work
// happens on the thread that runs the io_context; provider requests run on threads of their own and
// hand their frames back to it.
#include "provider.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tsl::standin {

class SocketServer {
public:
    /// Binds 127.0.0.1:`port` (0: a free port). Throws boost::system::system_error when the
    /// address cannot be bound. With a `token`, an upgrade without it is refused with 403.
    SocketServer(boost::asio::io_context& io, std::uint16_t port,
                 std::shared_ptr<Provider> provider, std::optional<std::string> token);

    /// The port actually bound.
    std::uint16_t port() const;

    /// Starts accepting; the io_context's run() serves the connections.
    void start();

private:
    void accept();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    // Shared with every session and request thread, which may outlive a closed session.
    std::shared_ptr<Provider> provider_;
    std::shared_ptr<const std::optional<std::string>> token_;
};

}  // namespace tsl::standin
