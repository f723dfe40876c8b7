#pragma once
// The kinds of on-device speech engine and how they are named on the command line and in the
// environment override. Pure functions.
#include "common/error.h"

#include <cstdint>
#include <string_view>

namespace tsl::stt {

enum class LocalCandidate : std::uint8_t { Whisper = 0, Qwen = 1, Parakeet = 2, Nemotron = 3 };

/// "whisper", "qwen", "parakeet", "nemotron": the kind's text in every message and label.
std::string_view to_string(LocalCandidate candidate);

/// Trimmed, ASCII-lower-cased; accepts the aliases qwen3, qwen3-asr, parakeet-tdt, nemotron-3.5.
Result<LocalCandidate> parse_local_candidate(std::string_view text);

}  // namespace tsl::stt
