#pragma once
// An on-device engine named by its files. A plain value.
#include "stt/local_candidate.h"

#include <optional>
#include <string>

namespace tsl::stt {

/// The runtime path is required for every kind but whisper; a whisper candidate keeps one that
/// is set and never uses it.
struct ExplicitCandidate {
    std::string model_path;
    std::optional<std::string> runtime_path;
    LocalCandidate kind = LocalCandidate::Whisper;
};

}  // namespace tsl::stt
