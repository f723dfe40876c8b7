#pragma once
// The whisper decoder variant a benchmark run uses. Pure functions.
#include "common/error.h"

#include <cstdint>
#include <string_view>

namespace tsl::benchmark {

enum class DecoderChoice : std::uint8_t { Shipped = 0, Greedy = 1, Beam = 2, Temperature = 3 };

std::string_view to_string(DecoderChoice choice);

/// Exact, whole text: "shipped", "greedy", "beam", "temperature".
Result<DecoderChoice> parse_decoder(std::string_view text);

}  // namespace tsl::benchmark
