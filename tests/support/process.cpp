/*
 * Starts child processes with posix_spawnp and collects their output through two pipes. The
 * waiting methods share pump, which moves pipe data into out_ and err_, and wait also uses reap,
 * which records the exit status once; a set status_ means the process id is no longer ours to
 * signal. run_process is a RunningProcess waited for at once. The remaining classes set something
 * up in the constructor and undo it in the destructor: a temporary folder, or a resource limit of
 * the test process itself.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace tsl::test {
namespace {

// Starts from this process's own environment and lays the options over it. Splitting at the first
// '=' keeps later ones in the value: "A=b=c" becomes A with "b=c".
std::vector<std::string> build_environment(const ProcessOptions& options) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// The pointers borrow from `texts`, which must stay alive and unchanged while they are used. The
// closing null is how posix_spawnp finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace

RunningProcess::RunningProcess(const std::vector<std::string>& argv,
                               const ProcessOptions& options) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the pipe ends out of other children, which could otherwise hold a write
    // end open and delay end of file. The dup2 copies at 1 and 2 do not carry the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (options.working_dir) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
    }
    auto env_texts = build_environment(options);
    auto env = c_strings(env_texts);
    auto argv_texts = argv;
    auto args = c_strings(argv_texts);
    // The error comes back as the return value, not in errno, so rc is what strerror gets below.
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent kept its own write ends, reading would never reach end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (rc != 0) {
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    }
}

RunningProcess::~RunningProcess() {
    // Once reaped, the id may belong to another process, so only an unreaped child is killed. The
    // blocking reap then leaves no zombie.
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (out_fd_ >= 0) {
        close(out_fd_);
    }
    if (err_fd_ >= 0) {
        close(err_fd_);
    }
}

// One poll and at most one read from each pipe, so longer output takes several calls: 10000 bytes
// need at least three. Serving both pipes keeps a child from blocking on a full one while the
// caller waits for the other.
void RunningProcess::pump(std::chrono::milliseconds wait) {
    // poll skips negative descriptors, so a pipe already closed can stay in the array.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    const nfds_t count = 2;
    if (out_fd_ < 0 && err_fd_ < 0) {
        return;
    }
    if (poll(fds, count, static_cast<int>(wait.count())) <= 0) {
        return;
    }
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? out_fd_ : err_fd_;
        if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) {
            continue;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            // End of file: -1 marks the pipe as finished for the waiting loops and the destructor.
            close(fd);
            fd = -1;
        }
    }
}

// Without `block`, a child still running makes waitpid return 0 and the answer is false. The
// status can be fetched only once, so it is kept.
bool RunningProcess::reap(bool block) {
    if (status_) {
        return true;
    }
    int status = 0;
    const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) {
        status_ = status;
        return true;
    }
    return false;
}

// Searches all output since the start, so text that came earlier counts at once and text split
// over two reads is still found. Both pipes closed is taken as the end of the child's output.
bool RunningProcess::wait_for_out(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || (out_fd_ < 0 && err_fd_ < 0)) {
            return false;
        }
        pump(std::chrono::milliseconds(20));
    }
    return true;
}

bool RunningProcess::wait_for_err(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (err_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || (out_fd_ < 0 && err_fd_ < 0)) {
            return false;
        }
        pump(std::chrono::milliseconds(20));
    }
    return true;
}

ProcessResult RunningProcess::wait(std::chrono::milliseconds limit) {
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Exit alone is not enough, because the pipes may still hold output the child wrote before it
    // ended.
    while (!reap(false) || out_fd_ >= 0 || err_fd_ >= 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            kill(pid_, SIGKILL);
            reap(true);
            break;
        }
        pump(std::chrono::milliseconds(20));
        if (status_ && out_fd_ < 0 && err_fd_ < 0) {
            break;
        }
    }
    // Drain what is left once the child is gone.
    for (int i = 0; i < 50 && (out_fd_ >= 0 || err_fd_ >= 0); ++i) {
        // Reached with open pipes only after a time-out. The 50 rounds of 10 ms bound it to about
        // half a second, since a grandchild may still hold a write end.
        pump(std::chrono::milliseconds(10));
    }
    result.out = out_;
    result.err = err_;
    // A child ended by a signal has no exit code, so the default -1 stays.
    if (status_ && WIFEXITED(*status_)) {
        result.exit_code = WEXITSTATUS(*status_);
    }
    return result;
}

// When the grace runs out, wait sends the SIGKILL and the result has timed_out set.
ProcessResult RunningProcess::stop(std::chrono::milliseconds grace) {
    if (!status_) {
        kill(pid_, SIGTERM);
    }
    return wait(grace);
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    RunningProcess child(argv, options);
    return child.wait(options.timeout);
}

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable string, which afterwards holds
    // the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tsl-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

FailingFileWrites::FailingFileWrites(unsigned long long allowed_bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    soft_limit_ = limit.rlim_cur;
    // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG. It is set
    // before the limit drops.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit moves: an unprivileged process may raise it again up to the unchanged
    // hard limit, which the destructor relies on.
    limit.rlim_cur = static_cast<rlim_t>(allowed_bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        throw std::runtime_error("setrlimit(RLIMIT_FSIZE) failed");
    }
}

FailingFileWrites::~FailingFileWrites() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(soft_limit_);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, old_handler_);
}

AddressSpaceLimit::AddressSpaceLimit(unsigned long long extra_bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    soft_limit_ = limit.rlim_cur;
    unsigned long long pages = 0;
    // The first number in statm is the mapped size in pages. With 50000 pages of 4096 bytes and
    // 1000000 extra, the limit becomes 205800000 bytes.
    std::ifstream("/proc/self/statm") >> pages;
    limit.rlim_cur = static_cast<rlim_t>(
        pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) + extra_bytes);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
        throw std::runtime_error("setrlimit(RLIMIT_AS) failed");
    }
}

AddressSpaceLimit::~AddressSpaceLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(soft_limit_);
    ::setrlimit(RLIMIT_AS, &limit);
}

std::vector<std::string> file_names_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code code;
    for (const auto& entry : std::filesystem::directory_iterator(folder, code)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string app_executable() {
    return std::string(TSL_BUILD_DIR) + "/tessaline-client-native";
}

}  // namespace tsl::test
