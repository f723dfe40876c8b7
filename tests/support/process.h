#pragma once
// Runs a child process for tests: argument vector, environment changes, captured standard output
// and error, exit code, and a time limit after which the child is killed by its process id.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tsl::test {

struct ProcessResult {
    int exit_code = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
    bool timed_out = false;
};

struct ProcessOptions {
    /// Variables to set; a value of nullopt removes the variable.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::string> working_dir;
    std::chrono::milliseconds timeout{20000};
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

/// A child that keeps running: read its output while it runs, then stop it by process id.
class RunningProcess {
public:
    RunningProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    /// Waits until standard output (or error) contains `text`; false on time-out or exit.
    bool wait_for_out(const std::string& text, std::chrono::milliseconds limit);
    bool wait_for_err(const std::string& text, std::chrono::milliseconds limit);
    /// Sends SIGTERM, waits up to `grace`, then SIGKILL; returns the collected result.
    ProcessResult stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
    /// Waits for the child to exit by itself.
    ProcessResult wait(std::chrono::milliseconds limit);
    int pid() const { return pid_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    void pump(std::chrono::milliseconds wait);
    bool reap(bool block);

    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<int> status_;
};

/// A fresh temporary folder removed with its content at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/// Path of the built executable under test.
std::string app_executable();

}  // namespace tsl::test
