#pragma once
// A child program started without a console: standard input from /dev/null, standard output and
// standard error through pipes, every other descriptor closed in the child, in a process group of
// its own so that stopping it also ends anything it started. Not thread-safe: one owner at a time.
#include "common/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tsl::platform::process {

/// A file descriptor closed at destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

struct SpawnRequest {
    std::filesystem::path program;
    /// The whole environment of the child, "NAME=value" each.
    std::vector<std::string> environment;
    std::filesystem::path working_directory;
};

class ChildProcess {
public:
    /// Starts the program. Fails with the system's reason ("Permission denied").
    static Result<ChildProcess> spawn(const SpawnRequest& request);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    /// Stops the child (see stop).
    ~ChildProcess();

    int pid() const { return pid_; }

    /// The read ends of the child's standard output and error; empty once taken.
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    /// The exit code once the child has ended (128 + the signal number when a signal ended it),
    /// none while it runs. Never blocks.
    std::optional<int> exit_code();
    /// Waits up to `limit` for the child to end; its exit code, none when it still runs.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
    /// The signal that ended the child, once its end is known (see exit_code) and a signal ended
    /// it; none otherwise.
    std::optional<int> end_signal() const { return end_signal_; }

    /// If the child still runs: kill its process group and wait for it. Errors are ignored.
    void stop();

private:
    ChildProcess(int pid, UniqueFd out, UniqueFd err)
        : pid_(pid), stdout_(std::move(out)), stderr_(std::move(err)) {}
    void record_end(int status);

    int pid_ = -1;
    UniqueFd stdout_;
    UniqueFd stderr_;
    std::optional<int> exit_code_;
    std::optional<int> end_signal_;
};

}  // namespace tsl::platform::process
