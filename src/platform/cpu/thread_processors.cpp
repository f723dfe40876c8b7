/*
 * Reads and replaces the calling thread's affinity mask; a confinement keeps the mask it replaced
 * and its destructor sets that back, so it must end on the thread that created it.
 */
#include "platform/cpu/thread_processors.h"

#include <sched.h>

namespace tsl::platform {
namespace {

bool set_this_thread_processors(const std::vector<int>& processors) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (const int processor : processors) {
        // Numbers outside the fixed-size set are dropped: {2, -1} yields a mask of processor 2
        // alone.
        if (processor >= 0 && processor < CPU_SETSIZE) {
            CPU_SET(processor, &mask);
        }
    }
    return CPU_COUNT(&mask) > 0 && sched_setaffinity(0, sizeof mask, &mask) == 0;
}

}  // namespace

std::vector<int> this_thread_processors() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    std::vector<int> processors;
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) {
        return processors;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
            processors.push_back(cpu);
        }
    }
    return processors;
}

ThreadConfinement::ThreadConfinement(const std::vector<int>& processors) {
    if (processors.empty()) {
        return;
    }
    auto previous = this_thread_processors();
    // The saved list is ascending, so {3, 1} differs from {1, 3} and merely sets the same mask
    // again.
    if (!previous.empty() && previous != processors && set_this_thread_processors(processors)) {
        previous_ = std::move(previous);
    }
}

ThreadConfinement::~ThreadConfinement() {
    // Empty unless the constructor changed the mask.
    if (!previous_.empty()) {
        (void)set_this_thread_processors(previous_);
    }
}

}  // namespace tsl::platform
