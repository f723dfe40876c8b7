#pragma once
// The whole-number rule shared by command-line arguments and environment variables: an optional
// leading "+" then ASCII digits only, as an unsigned 64-bit value.
#include "common/error.h"

#include <cstdint>
#include <string_view>

namespace tsl {

/// Fails with "cannot parse integer from empty string", "invalid digit found in string" or
/// "number too large to fit in target type". No trimming.
Result<std::uint64_t> parse_whole_number(std::string_view text);

}  // namespace tsl
