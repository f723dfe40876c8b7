#pragma once
// The voice-activity parameters and their checks, shared by the live session (environment
// variables) and the benchmark (command-line options). Pure functions.
#include "common/error.h"

#include <cstdint>
#include <string_view>

namespace tsl::vad {

inline constexpr std::string_view kHangoverVariable = "TESSALINE_VAD_HANGOVER_MS";
inline constexpr std::string_view kMaxUtteranceVariable = "TESSALINE_VAD_MAX_UTTERANCE_MS";

struct VadConfig {
    std::uint64_t hangover_ms = 600;
    std::uint64_t max_utterance_ms = 5000;
    bool operator==(const VadConfig&) const = default;
};

/// The benchmark's label for how it uses the detector. Off: the whole input is one utterance.
enum class VadMode : std::uint8_t { Shipped = 0, Adaptive = 1, Off = 2 };
std::string_view to_string(VadMode mode);

/// Range checks first (hangover 100..2000, maximum 2000..30000), then hangover < maximum. The
/// texts name the environment variables whatever the values came from.
Result<VadConfig> new_vad_config(std::uint64_t hangover_ms, std::uint64_t max_utterance_ms);

/// Reads one millisecond variable: the default when unset; trimmed; whole number in range.
Result<std::uint64_t> read_vad_ms_variable(std::string_view name, std::uint64_t fallback,
                                           std::uint64_t minimum, std::uint64_t maximum);

/// Both variables, then new_vad_config.
Result<VadConfig> load_vad_config();

/// "shipped" or "product", "adaptive", "off"; exact and case-sensitive.
Result<VadMode> parse_vad_mode(std::string_view text);

}  // namespace tsl::vad
