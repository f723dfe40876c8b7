#include "support/process_stat.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace tsl::test {

// "pid (name) state ppid ..." with utime and stime at fields 14 and 15 and starttime at field 22;
// the name may hold spaces and parentheses, so the fields are counted after its last ')'.
std::optional<ProcessStat> read_process_stat(int pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(close + 1));
    std::vector<std::string> rest;  // rest[0] is field 3
    for (std::string field; fields >> field;) {
        rest.push_back(field);
    }
    if (rest.size() < 20 || rest[0].empty()) {
        return std::nullopt;
    }
    ProcessStat stat;
    stat.name = line.substr(open + 1, close - open - 1);
    stat.state = rest[0].front();
    stat.parent = std::stoi(rest[1]);
    stat.processor_ticks = std::stoull(rest[11]) + std::stoull(rest[12]);
    stat.start_ticks = std::stoull(rest[19]);
    return stat;
}

}  // namespace tsl::test
