/*
 * Checks URLs from the configuration and Origin headers from pages against the loopback rules.
 * parse_url splits the text and the functions here decide on its parts. The two configuration
 * checks trim their input and name the variable in their errors; the origin check takes the text
 * as it stands and gives a plain yes or no.
 */
#include "loopback_url.h"

#include "common/text.h"

#include <fmt/format.h>

namespace tsl::standin {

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
    // The prefix is tested on the raw text too, so whatever parse_url tolerates, leading blanks or
    // another spelling of the scheme are refused.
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
    // Narrower than is_loopback_host: "::1" is refused here.
    if (parsed->host != "127.0.0.1" && !iequals_ascii(parsed->host, "localhost")) {
        return fail(
            fmt::format("{} must name the loopback host 127.0.0.1; got {}", variable, trim(url)));
    }
    // A URL without a port gives 0, which asks the system for a free one.
    return parsed->port.value_or(0);
}

}  // namespace tsl::standin
