#pragma once
// Splitting "scheme://host[:port][/rest]" URLs and telling loopback hosts apart. Pure functions.
#include "common/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsl {

struct ParsedUrl {
    std::string scheme;  // lower-case
    std::string host;    // as written, without the brackets of an IPv6 literal
    std::optional<std::uint16_t> port;
    std::string rest;  // path, query and fragment, "" when none
};

/// Splits "scheme://host[:port][/rest]". Fails on a missing scheme or host or a bad port.
Result<ParsedUrl> parse_url(std::string_view url);

/// 127.0.0.0/8, ::1 and "localhost" (any letter case).
bool is_loopback_host(std::string_view host);

}  // namespace tsl
