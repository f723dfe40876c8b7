#pragma once
// The decoding thread count of the whisper engine (also used by the audio.cpp engine): a default
// from the core counts, or the TESSALINE_STT_THREADS override. Thread-safe.
#include <cstdint>
#include <optional>
#include <string>

namespace tsl::stt {

inline constexpr const char* kSttThreadsVariable = "TESSALINE_STT_THREADS";

struct WhisperThreads {
    std::uint64_t physical_cores = 0;  // 0 when not available
    std::uint64_t logical_cores = 0;   // 0 when not available
    std::int32_t chosen = 1;           // at least 1
    bool overridden = false;           // the count came from TESSALINE_STT_THREADS

    bool operator==(const WhisperThreads&) const = default;
};

/// The thread rule for the given counts and the variable's raw value (nullopt when unset). An
/// invalid value prints "[stt] ignoring TESSALINE_STT_THREADS={} — expected a positive integer"
/// to standard error and the default applies; an empty or non-UTF-8 value is ignored silently.
WhisperThreads choose_whisper_threads(std::uint64_t physical_cores, std::uint64_t logical_cores,
                                      const std::optional<std::string>& variable);

/// The rule for this machine and process environment.
WhisperThreads whisper_threads();

/// "{chosen} ({physical} physical / {logical} logical cores{, TESSALINE_STT_THREADS override})",
/// each count "unknown" when 0.
std::string describe_whisper_threads(const WhisperThreads& threads);

}  // namespace tsl::stt
