/*
 * Lets a thread sleep in one poll() until a process ends, another thread raises an event or the
 * time is up. watch_process_exit() and WakeEvent supply the descriptors; the wait reads neither,
 * so a raised event ends each later wait too until clear() is called.
 */
#include "platform/process/process_exit_watch.h"

#include "common/fatal_error.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tsl::platform::process {

Result<UniqueFd> watch_process_exit(int pid) {
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0) {
        return fail(std::strerror(errno));
    }
    return UniqueFd(static_cast<int>(fd));
}

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_) {
        fatal_error("no event descriptor for a wake-up");
    }
}

void WakeEvent::raise() {
    const std::uint64_t one = 1;
    // A full counter is raised already.
    (void)!::write(fd_.get(), &one, sizeof one);
}

void WakeEvent::clear() {
    // One read sets the counter back to zero, so three raises need a single clear(). With nothing
    // raised, the non-blocking read returns at once.
    std::uint64_t count = 0;
    (void)!::read(fd_.get(), &count, sizeof count);
}

WaitEnd wait_for_exit_or_wake(const UniqueFd& process_exit, const WakeEvent& wake,
                              std::optional<std::chrono::milliseconds> limit) {
    // The event comes first so that a count of 1 leaves out the process entry.
    pollfd fds[2] = {{wake.fd(), POLLIN, 0}, {process_exit.get(), POLLIN, 0}};
    const nfds_t count = process_exit ? 2 : 1;
    const int timeout = limit ? static_cast<int>(limit->count()) : -1;
    int ready;
    do {
        ready = ::poll(fds, count, timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return ready == 0 ? WaitEnd::TimedOut : WaitEnd::Woken;
    }
    if (count == 2 && fds[1].revents != 0) {
        return WaitEnd::ProcessEnded;
    }
    return WaitEnd::Woken;
}

}  // namespace tsl::platform::process
