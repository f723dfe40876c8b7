/*
 * Turns page addresses into keys for the page table by text comparison alone, without decoding or
 * normalising anything. An address is either already in plain form or refused, so one file has one
 * accepted path.
 */
#include "platform/desktop/page_request.h"

#include "common/text.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tsl::platform::desktop {
namespace {

// The size test comes first because the subtraction would wrap for a text shorter than the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

Result<std::string> served_path_for(std::string_view uri) {
    const std::string prefix = fmt::format("{}://{}", kPageScheme, kPageHost);
    if (uri.substr(0, prefix.size()) != prefix) {
        return fail(fmt::format("{} is not an address of the embedded page", uri));
    }
    std::string_view path = uri.substr(prefix.size());
    if (!path.empty() && path.front() != '/' && path.front() != '?' && path.front() != '#') {
        return fail(fmt::format("{} is not an address of the embedded page", uri));
    }
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path == "/") {
        return std::string("/index.html");
    }
    // The <= gives a trailing slash one more, empty segment: "/a/" has size 3, and start = 3
    // yields "" and is refused. For "/a", start becomes 3 with size 2 and the loop ends.
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find('%') != std::string_view::npos ||
            segment.find('\\') != std::string_view::npos) {
            return fail(fmt::format("{} does not name a page file", uri));
        }
        start = end + 1;
    }
    return std::string(path);
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes = {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
    }};
    // The order of the table does not matter, as the dot is part of each suffix: "x.mjs" does not
    // end with ".js". Case counts, so "x.PNG" is served as plain text.
    for (const auto& [extension, type] : kTypes) {
        if (ends_with(path, extension)) {
            return type;
        }
    }
    // Sources, declarations and licence texts are shipped to be read, never run.
    return "text/plain; charset=utf-8";
}

std::string origin_of(std::string_view uri) {
    const std::size_t scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
        return "null";
    }
    const std::size_t host_end = uri.find_first_of("/?#", scheme_end + 3);
    return std::string(uri.substr(0, host_end));
}

}  // namespace tsl::platform::desktop
