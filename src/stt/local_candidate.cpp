/*
 * Converts an engine kind to its name and back. Parsing folds the aliases into one kind, so
 * "qwen3-asr" comes back from to_string as "qwen".
 */
#include "stt/local_candidate.h"

#include "common/text.h"

#include <string>

namespace tsl::stt {

std::string_view to_string(LocalCandidate candidate) {
    switch (candidate) {
        case LocalCandidate::Whisper:
            return "whisper";
        case LocalCandidate::Qwen:
            return "qwen";
        case LocalCandidate::Parakeet:
            return "parakeet";
        case LocalCandidate::Nemotron:
            return "nemotron";
    }
    return "whisper";
}

Result<LocalCandidate> parse_local_candidate(std::string_view text) {
    // Normalizing first lets plain comparisons suffice: " Qwen3 " becomes "qwen3" and matches.
    // Empty or blank text matches no name and fails.
    const std::string name = to_lower_ascii(trim(text));
    if (name == "whisper") {
        return LocalCandidate::Whisper;
    }
    if (name == "qwen" || name == "qwen3" || name == "qwen3-asr") {
        return LocalCandidate::Qwen;
    }
    if (name == "parakeet" || name == "parakeet-tdt") {
        return LocalCandidate::Parakeet;
    }
    if (name == "nemotron" || name == "nemotron-3.5") {
        return LocalCandidate::Nemotron;
    }
    // The message quotes the normalized name, not the raw input: " Foo " is reported as 'foo'.
    return fail(fmt::format(
        "unknown local STT candidate '{}'; expected whisper, qwen, parakeet or nemotron. Cloud STT "
        "is not a fallback for an explicit local candidate",
        name));
}

}  // namespace tsl::stt
