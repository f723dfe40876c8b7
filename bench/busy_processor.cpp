#include "busy_processor.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace tsl::bench {
namespace {

constexpr long kTurnNs = 10'000'000;  // a half share's busy turn, and its sleep

long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The child's whole life: only system calls, as after a fork of a process with threads.
[[noreturn]] void keep_busy(int processor, BusyShare share, pid_t parent) {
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
        const long long turn_end = monotonic_ns() + kTurnNs;
        while (share == BusyShare::Whole || monotonic_ns() < turn_end) {
            turns = turns + 1;
        }
        const timespec sleep{0, kTurnNs};
        ::nanosleep(&sleep, nullptr);
    }
}

}  // namespace

BusyProcessor::BusyProcessor(int processor, BusyShare share) : processor_(processor) {
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        keep_busy(processor, share, parent);
    }
    child_ = child;
    started_ = child > 0;
}

bool BusyProcessor::stop() {
    if (child_ <= 0) {
        return false;
    }
    int status = 0;
    const bool busy = ::waitpid(child_, &status, WNOHANG) == 0;
    if (busy) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, &status, 0);
    }
    child_ = -1;
    return busy;
}

BusyProcessor::~BusyProcessor() {
    stop();
}

}  // namespace tsl::bench
