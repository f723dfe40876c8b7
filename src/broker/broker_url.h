#pragma once
// The WebSocket address the page should use for a broker address, and the developer's fall-back
// address. Pure.
#include <optional>
#include <string>
#include <string_view>

namespace tsl::broker {

/// Where a developer's own broker listens when none is bundled (the page's default address).
inline constexpr std::string_view kDevFallbackBrokerUrl = "ws://127.0.0.1:5099/ws";

/// Trims, drops every trailing "/", turns a leading "https://" into "wss://" or "http://" into
/// "ws://", and appends "/ws".
std::string normalize_broker_url(std::string_view url);

/// The page's address of a bundled broker: its normalised address with the query "?token=" and
/// the broker's token, then the fragment "#proof=" and its proof key.
std::string broker_page_url(std::string_view normalized_url, std::string_view token,
                            std::string_view proof_key);

/// The address an external-broker variable names: none for a value that is blank after trimming;
/// "ws://" and "wss://" values unchanged, "http://" and "https://" values normalised, anything
/// else unchanged (all trimmed).
std::optional<std::string> external_broker_url(std::string_view value);

}  // namespace tsl::broker
