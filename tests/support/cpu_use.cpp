#include "support/cpu_use.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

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

// /proc/<pid>/stat: "pid (name) state ppid ..." with utime, stime at fields 14, 15 and starttime
// at field 22, in clock ticks; the name may hold spaces and parentheses, so fields are counted
// after its last ')'.
std::optional<ProcessTimes> times_of(int pid) {
    const std::string stat = first_line_of(fmt::format("/proc/{}/stat", pid));
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> rest;
    for (std::string field; fields >> field;) {
        rest.push_back(field);
    }
    // rest[0] is field 3 (state).
    if (rest.size() < 20) {
        return std::nullopt;
    }
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    double uptime_s = 0;
    std::istringstream(first_line_of("/proc/uptime")) >> uptime_s;
    ProcessTimes times;
    times.name = stat.substr(open + 1, close - open - 1);
    times.parent = std::stoi(rest[1]);
    times.processor_s = (std::stod(rest[11]) + std::stod(rest[12])) / ticks;
    times.running_s = uptime_s - std::stod(rest[19]) / ticks;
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

}  // namespace tsl::test
