#pragma once
// The secret that ties the broker to the application that started it: the application hands it
// over in TESSALINE_BROKER_TOKEN and the page's socket URL carries it as "?token=<hex>". Pure.
#include "common/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace tsl::standin {

/// The token from the variable's value: none when unset; a set value must be one or more
/// letters, digits, "-" or "_" (what a URL query carries unchanged). Never echoes the value.
Result<std::optional<std::string>> read_upgrade_token(std::string_view variable,
                                                      const std::optional<std::string>& value);

/// Whether the upgrade request target ("/ws?token=...") carries exactly one "token" query
/// parameter equal to `expected`. The comparison takes the same time wherever the texts differ.
bool upgrade_token_matches(std::string_view target, std::string_view expected);

}  // namespace tsl::standin
