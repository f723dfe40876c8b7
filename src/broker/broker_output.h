#pragma once
// The broker child's output: the two pumps that read its standard output and standard error line
// by line and relay each line to this process's own streams, the channel that hands standard
// output lines to the readiness wait, and the ring of the last standard error lines. Thread-safe
// as each type says.
#include "platform/process/child_process.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tsl::broker {

/// Unbounded channel from one sender to one receiver. Thread-safe.
class LineChannel {
public:
    struct Closed {};
    struct TimedOut {};
    using Received = std::variant<std::string, TimedOut, Closed>;

    /// False once the receiver has gone (the line is dropped).
    bool send(std::string line);
    /// The sender is done.
    void close();
    /// The next line, or TimedOut after `limit`, or Closed once the sender is done and every
    /// line was taken.
    Received receive_for(std::chrono::milliseconds limit);
    /// The receiver is done: later sends are dropped.
    void drop_receiver();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> lines_;
    bool closed_ = false;
    bool receiver_gone_ = false;
};

/// The last lines of the child's standard error. Thread-safe.
class RecentLines {
public:
    static constexpr std::size_t kCapacity = 5;
    /// Keeps `line`, dropping the oldest when full.
    void remember(std::string line);
    /// Oldest first.
    std::vector<std::string> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
};

/// Prints one child line to this process's `stream`: unchanged when it begins with "[broker]",
/// else after a tab and "[broker] ".
void log_broker_line(bool to_stderr, std::string_view line);

/// The standard error pump's step: keeps the line (without any prefix) in the ring.
void remember_broker_line(RecentLines& ring, std::string line);

/// The read buffer of the pumps, and the most of one line they keep.
inline constexpr std::size_t kLineBytes = 8 * 1024;

/// Calls `on_line` for each line of `fd` (line feed, and a carriage return before it, removed;
/// a last line without a line feed too) read through a kLineBytes buffer, until the end of the
/// stream, a read error or a line that is not valid UTF-8. Of a longer line only its first
/// kLineBytes are kept (back to a whole character) and the rest up to its line feed is dropped,
/// so a child that never ends a line cannot make this process hold its output. Closes `fd` at
/// the end.
void read_lines(platform::process::UniqueFd fd, const std::function<void(std::string)>& on_line);

/// Thread body: standard output lines, logged then sent on the channel; closes it at the end.
void broker_stdout_pump(platform::process::UniqueFd fd, std::shared_ptr<LineChannel> channel);

/// Thread body: standard error lines, logged then remembered in the ring.
void broker_stderr_pump(platform::process::UniqueFd fd, std::shared_ptr<RecentLines> ring);

}  // namespace tsl::broker
