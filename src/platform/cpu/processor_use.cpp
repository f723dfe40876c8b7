/*
 * Takes one reading of processor time: the process's own, that of each processor in the calling
 * thread's affinity mask, and that of each thread of the process. The times are running totals, so
 * use over an interval is the difference between two readings, divided by the difference of their
 * `taken` times. A step that fails early returns what has been gathered so far.
 */
#include "platform/cpu/processor_use.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tsl::platform {
namespace {

// One thread from /proc/self/task/<id>/stat: after the name in parentheses, utime and stime are
// the 12th and 13th fields and the processor the 37th.
bool read_thread_use(const std::filesystem::path& stat, long ticks_per_second, ThreadUse& use) {
    std::ifstream in(stat);
    std::string line;
    if (!std::getline(in, line)) {
        return false;
    }
    // The name may itself hold spaces and parentheses, as in "7 (a) b) S 1", so the last ')' ends
    // it and the fields are counted from there.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) {
        return false;
    }
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int at = 1; at <= 37 && fields >> field; ++at) {
        if (at == 12) {
            utime = std::stoull(field);
        } else if (at == 13) {
            stime = std::stoull(field);
        } else if (at == 37) {
            use.processor = std::stoi(field);
            // Both counts are in clock ticks: utime 250 and stime 50 at 100 ticks per second give
            // 3.0 s.
            use.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(ticks_per_second);
            return true;
        }
    }
    return false;
}

std::vector<ThreadUse> read_threads_use(long ticks_per_second) {
    std::vector<ThreadUse> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        ThreadUse use;
        // std::stol, std::stoull and std::stoi throw on text that is not a number. Catching inside
        // the loop loses one thread and keeps the rest.
        try {
            use.id = std::stol(entry.path().filename().string());
            if (read_thread_use(entry.path() / "stat", ticks_per_second, use)) {
                threads.push_back(use);
            }
        } catch (const std::exception&) {
            // a thread that ended while it was read, or a line that is not a stat line
        }
    }
    return threads;
}

}  // namespace

ProcessorUseReading read_processor_use() {
    ProcessorUseReading reading;
    reading.taken = std::chrono::steady_clock::now();
    timespec own{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own) == 0) {
        // This clock covers all threads of the process; 2 s and 500000000 ns become 2.5.
        reading.own_s = static_cast<double>(own.tv_sec) + static_cast<double>(own.tv_nsec) / 1e9;
    }
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0) {
        return reading;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
            // Busy time stays 0.0 until a line of /proc/stat is matched to this processor.
            reading.processors.push_back({cpu, 0.0});
        }
    }
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    FILE* stat = std::fopen("/proc/stat", "re");
    // The tick rate is a divisor below and sysconf may return -1, so it is checked before use. The
    // file may be open by then and has to be closed.
    if (stat == nullptr || ticks_per_second <= 0) {
        if (stat != nullptr) {
            std::fclose(stat);
        }
        return reading;
    }
    std::size_t seen = 0;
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
        for (auto& processor : reading.processors) {
            if (processor.processor == cpu) {
                // Idle and iowait are left out, as the processor does no work in them. User 300,
                // system 100, softirq 50 and steal 50 at 100 ticks per second make 5.0 s.
                processor.busy_s =
                    static_cast<double>(user + nice + system + irq + softirq + steal) /
                    static_cast<double>(ticks_per_second);
                ++seen;
            }
        }
    }
    std::fclose(stat);
    reading.threads = read_threads_use(ticks_per_second);
    // Needs as many matches as the mask has processors, so a partly filled list is not taken for a
    // full one. The second test keeps an empty mask, where 0 equals 0, from counting as known.
    reading.busy_known = seen == reading.processors.size() && seen > 0;
    return reading;
}

}  // namespace tsl::platform
