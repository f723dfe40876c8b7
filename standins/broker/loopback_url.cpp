#include "loopback_url.h"

#include "common/text.h"

#include <fmt/format.h>

#include <charconv>

namespace tsl::standin {
namespace {

bool is_ipv4_loopback(std::string_view host) {
    // Four decimal parts, the first 127.
    int parts = 0;
    std::size_t start = 0;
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
    if (authority.find('@') != std::string_view::npos) {
        return fail(fmt::format("'{}' carries user information, which is not accepted", url));
    }
    std::string_view port_text;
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

Result<std::string> check_provider_base_url(std::string_view variable, std::string_view url) {
    const std::string_view trimmed = trim(url);
    auto parsed = parse_url(trimmed);
    if (!parsed) {
        return fail(std::move(parsed).error().context(fmt::format("{} is not usable", variable)));
    }
    if (parsed->scheme == "http" && !is_loopback_host(parsed->host)) {
        return fail(fmt::format(
            "{} must use https unless its host is loopback (127.0.0.1, ::1 or localhost); got {}",
            variable, trimmed));
    }
    if (parsed->scheme != "http" && parsed->scheme != "https") {
        return fail(fmt::format("{} must be an https URL; got {}", variable, trimmed));
    }
    std::string base(trimmed);
    while (base.ends_with('/')) {
        base.pop_back();
    }
    return base;
}

bool is_allowed_origin(std::optional<std::string_view> origin) {
    if (!origin) {
        return true;
    }
    if (*origin == "tessaline://app") {
        return true;
    }
    auto parsed = parse_url(*origin);
    // An origin is scheme, host and port only: anything after them is not an origin.
    return parsed && parsed->scheme == "http" && origin->starts_with("http://") &&
           parsed->rest.empty() && is_loopback_host(parsed->host);
}

Result<std::uint16_t> listen_port_from(std::string_view variable, std::string_view url) {
    auto parsed = parse_url(trim(url));
    if (!parsed) {
        return fail(std::move(parsed).error().context(fmt::format("{} is not usable", variable)));
    }
    if (parsed->host != "127.0.0.1" && !iequals_ascii(parsed->host, "localhost")) {
        return fail(
            fmt::format("{} must name the loopback host 127.0.0.1; got {}", variable, trim(url)));
    }
    return parsed->port.value_or(0);
}

}  // namespace tsl::standin
