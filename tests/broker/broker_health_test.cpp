// What the health check sends to a broker: read by a listener on the loopback in the broker's
// place, which answers 200.
#include "broker/broker_health.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace tsl::broker {
namespace {

using namespace std::chrono_literals;

/// A listener on 127.0.0.1 that takes one connection, keeps the request's head and answers 200.
class OneRequestListener {
public:
    OneRequestListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneRequestListener() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(fd_);
    }
    OneRequestListener(const OneRequestListener&) = delete;
    OneRequestListener& operator=(const OneRequestListener&) = delete;

    int port() const { return port_; }
    /// The request's head; call once the check has ended.
    std::string request() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return request_;
    }

private:
    void serve() {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            return;
        }
        char buffer[4096];
        while (request_.find("\r\n\r\n") == std::string::npos) {
            const auto got = ::read(connection, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            request_.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string_view answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(connection, answer.data(), answer.size());
        ::close(connection);
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string request_;
};

// The check asks with the broker's token, and the proof key (the page's to check the broker
// with) never leaves the process: not in the path, the query or anywhere else in the request.
TEST(BrokerHealth, TheCheckSendsTheTokenAndNeverTheProofKey) {
    const std::string token = "00112233445566778899aabbccddeeff";
    const std::string proof = "ffeeddccbbaa99887766554433221100";
    OneRequestListener listener;
    ASSERT_GT(listener.port(), 0);
    const std::string url =
        fmt::format("ws://127.0.0.1:{}/ws?token={}#proof={}", listener.port(), token, proof);
    const Status answered = check_broker_answers(url, 5s);
    ASSERT_TRUE(answered) << render_joined(answered.error());
    const std::string request = listener.request();
    EXPECT_EQ(request, fmt::format("GET /health?token={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                   "Connection: close\r\n\r\n",
                                   token, listener.port()));
    EXPECT_EQ(request.find(proof), std::string::npos) << request;
}

}  // namespace
}  // namespace tsl::broker
