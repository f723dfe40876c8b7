#include "busy_processor.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tsl::bench {
namespace {

int last_usable_processor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return -1;
    }
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &set)) {
            return cpu;
        }
    }
    return -1;
}

// The child's whole life: only system calls, as after a fork of a process with threads.
[[noreturn]] void spin_on(int processor, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        ::_exit(0);  // the benchmark ended before the signal was set up
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
        ::_exit(1);
    }
    volatile unsigned long turns = 0;
    for (;;) {
        turns = turns + 1;
    }
}

}  // namespace

BusyProcessor::BusyProcessor() {
    const int processor = last_usable_processor();
    if (processor < 0) {
        return;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        spin_on(processor, parent);
    }
    if (child > 0) {
        child_ = child;
        processor_ = processor;
    }
}

bool BusyProcessor::stop() {
    if (child_ <= 0) {
        return false;
    }
    int status = 0;
    const bool spinning = ::waitpid(child_, &status, WNOHANG) == 0;
    if (spinning) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, &status, 0);
    }
    child_ = -1;
    return spinning;
}

BusyProcessor::~BusyProcessor() {
    stop();
}

}  // namespace tsl::bench
