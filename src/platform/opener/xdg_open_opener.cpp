/*
 * Starts the opener program on a file and watches it for a limited time. An exit within that time
 * decides the result; a program still running at the deadline counts as a success. The child is
 * started without a shell, so spaces and quotes in the file name need no escaping.
 */
#include "platform/opener/xdg_open_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

extern char** environ;

namespace tsl::platform {
namespace {

Status could_not_open(int code) {
    return fail(fmt::format("the desktop could not open it (code {})", code));
}

// Ties the spawn actions to a scope, so every return from open destroys them.
struct SpawnActions {
    posix_spawn_file_actions_t actions{};
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

}  // namespace

XdgOpenOpener::XdgOpenOpener(std::string program, std::chrono::milliseconds wait)
    : program_(std::move(program)), wait_(wait) {}

Status XdgOpenOpener::open(const std::filesystem::path& canonical_file) {
    SpawnActions spawn;
    // The opener's own chatter must not mix with our standard output; its errors stay visible.
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Closes descriptors from 3 upwards in the child, so it inherits none of our open files or
    // sockets.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);

    // The argument array needs writable char pointers, so local copies supply them.
    std::string program = program_;
    std::string file = canonical_file.native();
    std::vector<char*> argv = {program.data(), file.data(), nullptr};
    pid_t pid = -1;
    // posix_spawnp returns the error number itself instead of setting errno, and searches PATH
    // when the name has no slash.
    const int spawned =
        ::posix_spawnp(&pid, program.c_str(), &spawn.actions, nullptr, argv.data(), environ);
    if (spawned != 0) {
        return could_not_open(spawned);
    }

    const auto deadline = std::chrono::steady_clock::now() + wait_;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status) == 0 ? Status{} : could_not_open(WEXITSTATUS(status));
            }
            // Follows the shell's convention for a death by signal: signal 9 gives code 137.
            return could_not_open(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
        }
        // The child's exit status cannot be had, so the started program is taken as a success.
        if (done < 0 && errno != EINTR) {
            return Status{};
        }
        // The detached thread collects the child whenever it ends, so it does not stay behind as a
        // zombie.
        if (std::chrono::steady_clock::now() >= deadline) {
            // Some openers stay in the foreground with the program they started.
            std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
            return Status{};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace tsl::platform
