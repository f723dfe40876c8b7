/*
 * Starts a program with posix_spawn and keeps hold of it until it has been reaped. spawn()
 * prepares pipes, file actions and attributes, then hands the pid and the two read ends to a
 * ChildProcess; from there exit_code(), wait_for_exit() and stop() learn of the end through
 * waitpid and store it with record_end(). A child can be reaped only once, so a stored exit code
 * also marks that pid_ must not be waited for or signalled again.
 */
#include "platform/process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace tsl::platform::process {
namespace {

/// The status word of an ended child as an exit code.
int exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        // A child ended by SIGKILL (9) gives 137.
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// Ties both posix_spawn objects to a scope, so each return from spawn() destroys them; a copy
// would destroy them twice.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    reset();
}

void UniqueFd::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Result<ChildProcess> ChildProcess::spawn(const SpawnRequest& request) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps a child that another thread starts meanwhile from inheriting these ends;
    // a stray write end would keep the reader from ever seeing end of file.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        return fail(std::strerror(errno));
    }
    UniqueFd out_read(out_pipe[0]);
    UniqueFd out_write(out_pipe[1]);
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        return fail(std::strerror(errno));
    }
    UniqueFd err_read(err_pipe[0]);
    UniqueFd err_write(err_pipe[1]);

    SpawnActions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they are added, so the pipe ends must be copied to 1 and 2
    // before the closefrom action closes the originals.
    posix_spawn_file_actions_adddup2(&spawn.actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&spawn.actions, err_write.get(), 2);
    // Nothing of this process beyond the three standard streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
    posix_spawn_file_actions_addchdir_np(&spawn.actions, request.working_directory.c_str());

    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) {
        sigaddset(&defaults, sig);
    }
    // A blocked mask and ignored signals survive exec, so without these two settings the child
    // could start out deaf to SIGTERM because this process was.
    posix_spawnattr_setsigmask(&spawn.attributes, &no_signals);
    posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    // Group 0 means a new group whose id is the child's own pid; stop() relies on this when it
    // signals -pid_.
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
    posix_spawnattr_setflags(
        &spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::string program = request.program.string();
    std::vector<char*> argv{program.data(), nullptr};
    // posix_spawn does not write through these pointers. No copy is made: the entries may hold a
    // secret, which their owner wipes.
    std::vector<char*> envp;
    envp.reserve(request.environment.size() + 1);
    for (const std::string& entry : request.environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes,
                               argv.data(), envp.data());
    if (rc != 0) {
        // posix_spawn returns the error number itself, so `rc` is read here and not errno.
        return fail(std::strerror(rc));
    }
    // The write ends stay behind as locals and close on return. The child then holds the only
    // ones, and the reader gets end of file once they are closed there.
    return ChildProcess(pid, std::move(out_read), std::move(err_read));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      exit_code_(other.exit_code_),
      end_signal_(other.end_signal_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far must be ended and reaped before its pid is overwritten, as nothing
        // else would remember it.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        exit_code_ = other.exit_code_;
        end_signal_ = other.end_signal_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    stop();
}

std::optional<int> ChildProcess::exit_code() {
    if (exit_code_ || pid_ < 0) {
        return exit_code_;
    }
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
        record_end(status);
    }
    return exit_code_;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The child is checked before the clock, so a limit of zero still notices one that has already
    // ended.
    while (!exit_code() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exit_code_;
}

void ChildProcess::stop() {
    // exit_code() also reaps a child that ended unnoticed, so the kill below is not sent to a pid
    // the system may have given to another process.
    if (pid_ < 0 || exit_code()) {
        return;
    }
    // The child leads its own process group (see spawn): end the whole group.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    pid_t ended;
    do {
        ended = waitpid(pid_, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended == pid_) {
        record_end(status);
    }
}

void ChildProcess::record_end(int status) {
    exit_code_ = exit_code_of(status);
    // An exit code of 137 alone cannot tell a SIGKILL from a program that returned 137;
    // end_signal_ can.
    if (WIFSIGNALED(status)) {
        end_signal_ = WTERMSIG(status);
    }
}

}  // namespace tsl::platform::process
