#include "broker/fixture_broker.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <regex>

namespace tsl::test {

std::filesystem::path write_fixture_broker(const TempDir& dir, std::string_view body) {
    const std::filesystem::path path =
        std::filesystem::path(dir.path()) / "broker" / "Tessaline.Backend.exe";
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
    }
    ::chmod(path.c_str(), 0755);
    return path;
}

std::filesystem::path built_broker() {
    return std::filesystem::path(TSL_BUILD_DIR) / "broker" / "Tessaline.Backend.exe";
}

bool process_exists(int pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::string token_of(const std::optional<std::string>& url) {
    static const std::regex with_token("(.*)\\?token=([0-9a-f]{32})");
    std::smatch match;
    if (!url || !std::regex_match(*url, match, with_token)) {
        return "";
    }
    return match[2].str();
}

std::optional<std::string> without_token(const std::optional<std::string>& url) {
    const std::string token = token_of(url);
    if (token.empty()) {
        return std::nullopt;
    }
    return url->substr(0, url->size() - token.size() - 7);
}

}  // namespace tsl::test
