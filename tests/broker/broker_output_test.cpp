// The pumps' line reading over a real pipe: line ends, the bound on one line, and where reading
// stops.
#include "broker/broker_output.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace tsl::broker {
namespace {

// Feeds the bytes through a pipe from a second thread, because a pipe holds only a limited amount:
// writing the megabyte case before reading began would block for ever. Closing the write end is
// what gives the reader its end of input.
std::vector<std::string> lines_of(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([fd = fds[1], &bytes] {
        // One write may take only part of the bytes, so each round goes on from where the last one
        // stopped.
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (put <= 0) {
                break;
            }
            at += static_cast<std::size_t>(put);
        }
        ::close(fd);
    });
    std::vector<std::string> lines;
    read_lines(platform::process::UniqueFd(fds[0]),
               [&](std::string line) { lines.push_back(std::move(line)); });
    // The writer holds a reference to the caller's bytes, and destroying an unjoined thread would
    // end the program.
    writer.join();
    return lines;
}

TEST(BrokerOutput, LinesAndTheBoundOnOneLine) {
    const std::string x(kLineBytes, 'x');
    struct Case {
        std::string_view name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // The two-byte character C3 A9 probes the bound: after kLineBytes - 1 bytes only its first
    // byte would fit, so it is dropped whole; after kLineBytes - 2 it ends exactly at the bound
    // and stays.
    const Case cases[] = {
        {"line ends", "a\r\nb\n\nlast", {"a", "b", "", "last"}},
        {"a line of exactly the bound", x + "\nnext\n", {x, "next"}},
        {"a longer line keeps its first part",
         x + std::string(3 * kLineBytes, 'y') + "\r\nnext\n",
         {x, "next"}},
        {"an unended line of a megabyte", x + std::string(1 << 20, 'z'), {x}},
        {"the bound inside a character",
         x.substr(1) + "\xC3\xA9tail\nnext\n",
         {x.substr(1), "next"}},
        {"the bound after a whole character",
         x.substr(2) + "\xC3\xA9tail\n",
         {x.substr(2) + "\xC3\xA9"}},
        {"a line that is not UTF-8 ends the reading", "ok\n\xFF\nafter\n", {"ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines_of(c.bytes), c.lines);
    }
}

}  // namespace
}  // namespace tsl::broker
