/*
 * Parses a log of name=value fields separated by whitespace into FinalWait records, after a start
 * step that empties the file and puts its path in the environment. Fields with other names are
 * skipped, and a file that cannot be opened gives an empty list.
 */
#include "final_wait_log.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tsl::bench {

void start_final_wait_log(const std::filesystem::path& file) {
    std::ofstream(file, std::ios::trunc).flush();
    ::setenv(kFinalWaitLogVariable, file.c_str(), 1);
}

std::vector<FinalWait> read_final_wait_log(const std::filesystem::path& file) {
    std::vector<FinalWait> waits;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        FinalWait wait;
        bool timed = false;
        for (std::string field; fields >> field;) {
            const auto equals = field.find('=');
            const std::string name = field.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : field.substr(equals + 1);
            if (name == "final_wait_s") {
                char* end = nullptr;
                wait.seconds = std::strtod(value.c_str(), &end);
                // The whole value must parse as a number: 0.25 counts, while an empty value or
                // 0.25s leaves the line out.
                timed = end != value.c_str() && *end == '\0';
            } else if (name == "held_by") {
                wait.held_by = value;
            }
        }
        if (timed) {
            waits.push_back(std::move(wait));
        }
    }
    return waits;
}

}  // namespace tsl::bench
