#include "platform/process/loopback_http_probe.h"

#include "platform/process/child_process.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tsl::platform::process {
namespace {

using Clock = std::chrono::steady_clock;

/// Waits until `fd` is ready for `events` or the deadline has passed; false on the deadline.
Result<bool> ready_before(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Worked out afresh in each round, so an interrupted poll does not lengthen the wait. The
        // cast drops fractions: with 0.4 ms left the count is 0 and the deadline counts as passed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd wanted{fd, events, 0};
        const int n = ::poll(&wanted, 1, static_cast<int>(left.count()));
        // Error and hang-up events count as ready too; the caller's next socket call brings out
        // the actual reason.
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return fail(std::strerror(errno));
        }
    }
}

}  // namespace

Result<int> loopback_http_status(std::uint16_t port, std::string_view request,
                                 std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    const auto late = [&] { return fail(fmt::format("no answer within {} ms", within.count())); };
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) {
        return fail(std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // EINPROGRESS is the normal course for a non-blocking connect: the attempt goes on and its
        // result is collected below.
        if (errno != EINPROGRESS) {
            return fail(errno == ECONNREFUSED ? fmt::format("nothing listens on 127.0.0.1:{}", port)
                                              : std::string(std::strerror(errno)));
        }
        auto writable = ready_before(socket.get(), POLLOUT, deadline);
        if (!writable) {
            return tl::unexpected(std::move(writable).error());
        }
        if (!*writable) {
            return late();
        }
        // Writable only means that the attempt is over. SO_ERROR tells how it ended, with 0 for a
        // connection.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            return fail(error == ECONNREFUSED ? fmt::format("nothing listens on 127.0.0.1:{}", port)
                                              : std::string(std::strerror(error)));
        }
    }
    // A send may take only part of the request: if 200 of 300 bytes go out, the next round starts
    // at offset 200. MSG_NOSIGNAL turns the SIGPIPE of a closed connection into an ordinary error.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n =
            ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return fail(std::strerror(errno));
        }
        auto writable = ready_before(socket.get(), POLLOUT, deadline);
        if (!writable) {
            return tl::unexpected(std::move(writable).error());
        }
        if (!*writable) {
            return late();
        }
    }
    // Only the status line matters: "HTTP/1.1 200 OK".
    std::string answer;
    // The whole text is searched each time because the line end may be split between two reads.
    // The size limit stops a peer that never sends one; as it is checked before a read, the text
    // can reach 255 + 256 = 511 bytes.
    while (answer.find("\r\n") == std::string::npos && answer.size() < 256) {
        auto readable = ready_before(socket.get(), POLLIN, deadline);
        if (!readable) {
            return tl::unexpected(std::move(readable).error());
        }
        if (!*readable) {
            return late();
        }
        char buffer[256];
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n == 0) {
            return fail("the connection closed before an answer");
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return fail(std::strerror(errno));
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    // In "HTTP/1.1 200" the space is at index 8 and the code at 9 to 11, hence at least 12
    // characters. The length is tested before index 8 is read.
    if (!answer.starts_with("HTTP/1.") || answer.size() < 12 || answer[8] != ' ' ||
        std::sscanf(answer.c_str() + 9, "%3d", &status) != 1) {
        return fail("the answer is not HTTP");
    }
    return status;
}

}  // namespace tsl::platform::process
