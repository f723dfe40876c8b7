#include "platform/cpu/processor_use.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tsl::platform {

ProcessorUseReading read_processor_use() {
    ProcessorUseReading reading;
    reading.taken = std::chrono::steady_clock::now();
    timespec own{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own) == 0) {
        reading.own_s = static_cast<double>(own.tv_sec) + static_cast<double>(own.tv_nsec) / 1e9;
    }
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0) {
        return reading;
    }
    reading.processors = CPU_COUNT(&mask);
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    FILE* stat = std::fopen("/proc/stat", "re");
    if (stat == nullptr || ticks_per_second <= 0) {
        if (stat != nullptr) {
            std::fclose(stat);
        }
        return reading;
    }
    unsigned long long busy_ticks = 0;
    int seen = 0;
    char line[512];
    while (std::fgets(line, sizeof(line), stat) != nullptr) {
        int cpu = -1;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0,
                           softirq = 0, steal = 0;
        if (std::strncmp(line, "cpu", 3) != 0 ||
            std::sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice,
                        &system, &idle, &iowait, &irq, &softirq, &steal) < 8) {
            continue;  // the summary line "cpu " has no number and is left out
        }
        if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &mask)) {
            busy_ticks += user + nice + system + irq + softirq + steal;
            ++seen;
        }
    }
    std::fclose(stat);
    reading.busy_known = seen == reading.processors && seen > 0;
    reading.busy_s = static_cast<double>(busy_ticks) / static_cast<double>(ticks_per_second);
    return reading;
}

}  // namespace tsl::platform
