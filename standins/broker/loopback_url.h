#pragma once
// Address rules of the stand-in broker: which URLs it may reach a provider at, which page origins
// may open its socket, and the listening address it is told to use. Pure functions.
#include "common/error.h"
#include "common/url.h"  // parse_url, is_loopback_host

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::standin {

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
