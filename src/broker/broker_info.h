#pragma once
// The outcome of the latest broker start as the page sees it, and its reply form. Plain values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::broker {

/// Where the broker of the latest start came from.
enum class BrokerKind : std::uint8_t { Bundled = 0, External = 1, DevFallback = 2, Failed = 3 };

/// "bundled", "external", "dev-fallback", "failed".
std::string_view to_string(BrokerKind kind);

struct BrokerInfo {
    BrokerKind kind = BrokerKind::Failed;
    std::optional<std::string> url;
    std::optional<std::string> error;

    bool operator==(const BrokerInfo&) const = default;
};

/// The `broker_url` reply: {"kind":..,"url":..,"error":..}, absent values as null.
std::string broker_info_json(const BrokerInfo& info);

}  // namespace tsl::broker
