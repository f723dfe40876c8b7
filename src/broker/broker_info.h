#pragma once
// The outcome of the latest broker start as the page sees it, and its reply form. Plain values.
#include "app/wire/serialised_enums.h"

#include <optional>
#include <string>
#include <string_view>

namespace tsl::broker {

/// "bundled", "external", "dev-fallback", "failed" (the shared serialised enumeration).
using BrokerKind = app::BrokerKind;

struct BrokerInfo {
    BrokerKind kind = BrokerKind::Failed;
    std::optional<std::string> url;
    std::optional<std::string> error;

    bool operator==(const BrokerInfo&) const = default;
};

/// The `broker_url` reply: {"kind":..,"url":..,"error":..}, absent values as null.
std::string broker_info_json(const BrokerInfo& info);

}  // namespace tsl::broker
