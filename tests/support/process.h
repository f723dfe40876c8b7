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

/// While it lives, every write of this process that would take a regular file past
/// `allowed_bytes` fails with EFBIG ("File too large"): the file-size limit is set and SIGXFSZ is
/// ignored. Files are still created, renamed and removed as usual, so a writer's own failure path
/// runs without planting anything; a small limit lets a short file through and stops a long one.
class FailingFileWrites {
public:
    explicit FailingFileWrites(unsigned long long allowed_bytes = 0);
    ~FailingFileWrites();
    FailingFileWrites(const FailingFileWrites&) = delete;
    FailingFileWrites& operator=(const FailingFileWrites&) = delete;

private:
    unsigned long long soft_limit_;
    void (*old_handler_)(int);
};

/// While it lives, this process may map at most `extra_bytes` more memory than it had mapped when
/// it began (the address-space limit): an allocation past that fails with std::bad_alloc.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(unsigned long long extra_bytes);
    ~AddressSpaceLimit();
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    unsigned long long soft_limit_;
};

/// The names in a folder, sorted (empty when it cannot be listed).
std::vector<std::string> file_names_in(const std::string& folder);

/// Path of the built executable under test.
std::string app_executable();

}  // namespace tsl::test
