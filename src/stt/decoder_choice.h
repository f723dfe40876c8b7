#pragma once
// The whisper decoder variant an engine runs (a benchmark run chooses it). Pure functions.
#include "common/error.h"

#include <cstdint>
#include <string_view>

namespace tsl::stt {

enum class DecoderChoice : std::uint8_t { Shipped = 0, Greedy = 1, Beam = 2, Temperature = 3 };

std::string_view to_string(DecoderChoice choice);

/// Exact, whole text: "shipped", "greedy", "beam", "temperature".
Result<DecoderChoice> parse_decoder(std::string_view text);

}  // namespace tsl::stt
