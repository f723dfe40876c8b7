#pragma once
// Address rules of the stand-in broker: which URLs it may reach a provider at, which page origins
// may open its socket, and the listening address it is told to use. Pure functions.
#include "common/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::standin {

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

/// A provider base URL from `variable`: "https://" for any host, "http://" only for a loopback
/// host, nothing else. Gives the URL without trailing "/".
Result<std::string> check_provider_base_url(std::string_view variable, std::string_view url);

/// True when a page with this Origin header may open the socket: no header at all, the page's
/// own "tessaline://app", or an "http://" origin of a loopback host (any port).
bool is_allowed_origin(std::optional<std::string_view> origin);

/// The port of the listening address the parent asks for ("http://127.0.0.1:0"). Only the
/// loopback host is accepted: the broker never listens beyond this machine.
Result<std::uint16_t> listen_port_from(std::string_view variable, std::string_view url);

}  // namespace tsl::standin
