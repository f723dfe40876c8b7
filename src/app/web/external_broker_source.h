#pragma once
// Whether the page's policy admits an external broker named by TESSALINE_BROKER_URL: only a
// well-formed "wss://" or "https://" URL does, as the source "wss://host[:port]" added to
// connect-src; the configured policy already admits every loopback broker, and plain "ws://" or
// "http://" to any other host is never admitted. Pure functions.
#include <optional>
#include <string>
#include <string_view>

namespace tsl::app::web {

struct ExternalBrokerSource {
    /// The source to add to connect-src, none to leave the policy as configured.
    std::optional<std::string> source;
    /// What start-up prints about it, none when the variable is unset or blank. Names the
    /// broker's origin at most, never its path or query.
    std::optional<std::string> note;
};

ExternalBrokerSource external_broker_source(const std::optional<std::string>& value);

/// `policy` with `source` appended to its connect-src directive (one made from default-src's
/// sources when it has none); every other byte stays as it was.
std::string policy_with_connect_source(std::string_view policy, std::string_view source);

}  // namespace tsl::app::web
