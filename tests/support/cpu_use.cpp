/*
 * Builds the processor-use part of a failure message from /proc. A process goes through times_of,
 * which turns kernel ticks into seconds, and line_of, which prints them. cpu_use_report does this
 * for the given program, then scans the numeric /proc entries for its direct children, and logs_of
 * puts the captured output in front.
 */
#include "support/cpu_use.h"

#include "support/process_stat.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace tsl::test {
namespace {

struct ProcessTimes {
    std::string name;
    int parent = 0;
    double processor_s = 0;
    double running_s = 0;
};

std::string first_line_of(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Both tick counts are divided by the ticks per second. The start counts from boot, so uptime
// minus start gives the running time: at 100 ticks per second, a start at 50000 and an uptime of
// 531.2 s give 31.2 s.
std::optional<ProcessTimes> times_of(int pid) {
    const auto stat = read_process_stat(pid);
    if (!stat) {
        return std::nullopt;
    }
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    double uptime_s = 0;
    std::istringstream(first_line_of("/proc/uptime")) >> uptime_s;
    ProcessTimes times;
    times.name = stat->name;
    times.parent = stat->parent;
    times.processor_s = static_cast<double>(stat->processor_ticks) / ticks;
    times.running_s = uptime_s - static_cast<double>(stat->start_ticks) / ticks;
    return times;
}

std::string line_of(const ProcessTimes& times) {
    return fmt::format("{}: {:.1f} s of processor time in {:.1f} s\n", times.name,
                       times.processor_s, times.running_s);
}

}  // namespace

std::string cpu_use_report(int pid) {
    std::string report;
    if (const auto own = times_of(pid)) {
        report += line_of(*own);
    }
    std::error_code code;
    // With the error code, a /proc that cannot be opened gives no child lines instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", code)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto child = times_of(std::stoi(name));
        if (child && child->parent == pid) {
            report += line_of(*child);
        }
    }
    // "1.05 0.98 0.90 2/345 6789": the averages over 1, 5 and 15 minutes come first.
    std::istringstream load(first_line_of("/proc/loadavg"));
    std::string one, five, fifteen;
    load >> one >> five >> fifteen;
    report += fmt::format("load average: {} {} {}\n", one, five, fifteen);
    return report;
}

// Holds only the output that earlier waits have read; nothing is pumped here.
std::string logs_of(const RunningProcess& app) {
    return fmt::format("stdout:\n{}\nstderr:\n{}\nprocessor use:\n{}", app.out(), app.err(),
                       cpu_use_report(app.pid()));
}

}  // namespace tsl::test
