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

/// The variable that hands the child its proof key: a second secret made like the token, with
/// which the broker proves to the page that this application started it. The page has it from
/// its address's fragment, which never crosses the wire.
inline constexpr std::string_view kBrokerProofKeyVariable = "TESSALINE_BROKER_PROOF_KEY";

/// A fresh token (or proof key) from the system's random source. Fails only when it cannot be read.
Result<std::string> make_broker_token();

}  // namespace tsl::broker
