#pragma once
// What the scripted fake runtimes share: the log of their calls (one line per call appended to
// the file named by TSL_FAKE_RUNTIME_LOG) and their script, read from the environment at each
// call so that a test sets it before it builds the engines.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tsl::test::fake {

inline void log_call(const std::string& line) {
    const char* path = std::getenv("TSL_FAKE_RUNTIME_LOG");
    if (path == nullptr) {
        return;
    }
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

inline std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

inline std::vector<std::string> split_on(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

}  // namespace tsl::test::fake
