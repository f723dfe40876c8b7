/*
 * Gives the start tests their child programs and takes a bundled broker's page address apart; the
 * three address readers share one whole-text match, so address, token and proof key are found
 * together or not at all.
 */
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
        // The inner scope closes the file before it can be run: Linux refuses to execute a file
        // still open for writing.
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
    // Signal 0 only probes. A process that may not be signalled still exists, and so does a zombie
    // until it is reaped.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

namespace {

/// The address, the token and the proof key of a bundled broker's page address.
std::optional<std::smatch> page_url_parts(const std::optional<std::string>& url) {
    static const std::regex page_url("(.*)\\?token=([0-9a-f]{32})#proof=([0-9a-f]{32})");
    // The match keeps iterators into `*url`, so it is usable only while the caller's string lives.
    std::smatch match;
    if (!url || !std::regex_match(*url, match, page_url)) {
        return std::nullopt;
    }
    return match;
}

}  // namespace

std::string token_of(const std::optional<std::string>& url) {
    const auto parts = page_url_parts(url);
    return parts ? (*parts)[2].str() : "";
}

std::string proof_key_of(const std::optional<std::string>& url) {
    const auto parts = page_url_parts(url);
    return parts ? (*parts)[3].str() : "";
}

std::optional<std::string> without_token(const std::optional<std::string>& url) {
    const auto parts = page_url_parts(url);
    return parts ? std::optional<std::string>((*parts)[1].str()) : std::nullopt;
}

}  // namespace tsl::test
