#pragma once
// The secret each bundled broker is started with, so that it serves only this application: 128
// random bits as 32 lower-case hexadecimal digits, handed over in the child's environment and
// carried by the page's socket address. Thread-safe.
#include "common/error.h"

#include <string>
#include <string_view>

namespace tsl::broker {

/// The variable that hands the token to the child.
inline constexpr std::string_view kBrokerTokenVariable = "TESSALINE_BROKER_TOKEN";

/// A fresh token from the system's random source. Fails only when it cannot be read.
Result<std::string> make_broker_token();

}  // namespace tsl::broker
