/*
 * Cuts a URL into scheme, host, port and remainder by searching for delimiters, and recognises
 * hosts that name the local machine. parse_url takes the scheme first, then ends the authority at
 * the first '/', '?' or '#', and only then looks for a port inside it, so a colon in the path is
 * not taken for one. The loopback test compares the bare host text, without brackets, and makes no
 * name lookup.
 */
#include "common/url.h"

#include "common/text.h"

#include <fmt/format.h>

#include <charconv>

namespace tsl {
namespace {

bool is_ipv4_loopback(std::string_view host) {
    // Four decimal parts, the first 127.
    int parts = 0;
    std::size_t start = 0;
    // "<=" lets a trailing dot yield one more, empty part, so "127.0.0.1." is refused.
    while (start <= host.size()) {
        const auto dot = host.find('.', start);
        const auto end = dot == std::string_view::npos ? host.size() : dot;
        const auto part = host.substr(start, end - start);
        unsigned value = 0;
        const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() || value > 255) {
            return false;
        }
        if (parts == 0 && value != 127) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    // "127.1" ends with 2 parts and "127.0.0.0.1" with 5; both are refused.
    return parts == 4;
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
        return fail(fmt::format("'{}' is not a URL with a scheme", url));
    }
    ParsedUrl parsed;
    parsed.scheme = to_lower_ascii(url.substr(0, scheme_end));
    std::string_view rest = url.substr(scheme_end + 3);
    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    parsed.rest =
        authority_end == std::string_view::npos ? "" : std::string(rest.substr(authority_end));
    // Refused before the split below, which would leave "user@" in the host.
    if (authority.find('@') != std::string_view::npos) {
        return fail(fmt::format("'{}' carries user information, which is not accepted", url));
    }
    std::string_view port_text;
    // An IPv6 literal has colons of its own, so the port is sought only after the bracket:
    // "[::1]:8080" gives host "::1" and port text "8080".
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return fail(fmt::format("'{}' has an unclosed IPv6 address", url));
        }
        parsed.host = std::string(authority.substr(1, close - 1));
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) {
                return fail(fmt::format("'{}' has text after its IPv6 address", url));
            }
            port_text = after.substr(1);
        }
    } else {
        const auto colon = authority.rfind(':');
        parsed.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
        }
    }
    if (parsed.host.empty()) {
        return fail(fmt::format("'{}' has no host", url));
    }
    // The second test catches "host:", whose port text is empty: it fails, while plain "host"
    // leaves the port unset.
    if (!port_text.empty() || authority.ends_with(':')) {
        unsigned value = 0;
        const auto [ptr, ec] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (port_text.empty() || ec != std::errc() || ptr != port_text.data() + port_text.size() ||
            value > 65535) {
            return fail(fmt::format("'{}' has an invalid port", url));
        }
        parsed.port = static_cast<std::uint16_t>(value);
    }
    return parsed;
}

bool is_loopback_host(std::string_view host) {
    return iequals_ascii(host, "localhost") || host == "::1" || is_ipv4_loopback(host);
}

}  // namespace tsl
