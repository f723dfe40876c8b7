/*
 * Polls a process id on a detached thread and ends this process once that one is gone. Whether the
 * pid was the parent is noted once, before the thread starts, and parent_alive uses it in each
 * poll.
 */
#include "parent_watch.h"

#include "common/log.h"
#include "common/thread_start.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace tsl::standin {

bool parent_alive(std::int64_t pid, bool was_parent) {
    const auto id = static_cast<pid_t>(pid);
    // Notices the end even if the pid was reused by another process, for which kill would succeed.
    if (was_parent && getppid() != id) {
        return false;  // re-parented: the parent ended
    }
    // Signal 0 only probes. A refusal for lack of permission still proves that the process exists.
    return kill(id, 0) == 0 || errno != ESRCH;
}

void start_parent_watch(std::int64_t pid) {
    const bool was_parent = getppid() == static_cast<pid_t>(pid);
    const Status started =
        start_detached_thread({"[broker]", "the parent watch"}, [pid, was_parent] {
            while (parent_alive(pid, was_parent)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            log::error("[broker] parent process {} is gone; exiting", pid);
            // _exit skips destructors and stdio's own flushing, so buffered output must be written
            // out first.
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(0);
        });
    if (!started) {
        log::error("[broker] {:#}; the broker will not end by itself when its parent is gone",
                   started.error());
    }
}

}  // namespace tsl::standin
