#include "platform/cpu/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tsl::platform {

bool lower_this_thread_priority(int steps) {
    // On Linux the nice value belongs to each thread, named by its thread id.
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread);
    if (now == -1 && errno != 0) {
        return false;
    }
    return setpriority(PRIO_PROCESS, thread, now + steps) == 0;
}

}  // namespace tsl::platform
