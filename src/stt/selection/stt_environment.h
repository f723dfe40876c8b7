#pragma once
// The development overrides read from the environment when a session's engines are chosen: an
// explicit local candidate and the transcription language. Thread-safe (reads the environment).
#include "common/error.h"
#include "stt/explicit_candidate.h"

#include <optional>
#include <string>

namespace tsl::stt {

inline constexpr const char* kSttCandidateVariable = "TESSALINE_STT_CANDIDATE";
inline constexpr const char* kSttRuntimePathVariable = "TESSALINE_STT_RUNTIME_PATH";
inline constexpr const char* kSttModelPathVariable = "TESSALINE_STT_MODEL_PATH";
inline constexpr const char* kSttLanguageVariable = "TESSALINE_STT_LANGUAGE";

/// None when the candidate and both paths are unset; the paths are not examined.
Result<std::optional<ExplicitCandidate>> explicit_candidate_from_env();

/// "de" when unset; none for "auto" in any letter case; else the tag in ASCII lower case.
Result<std::optional<std::string>> stt_language_from_env();

/// The command errors of capture start over the errors above and the voice-activity settings.
std::string explicit_stt_config_error(const Error& error);
std::string vad_config_error(const Error& error);
std::string stt_language_config_error(const Error& error);
/// Prints "[app] local STT startup failed: {:#}" to standard error and returns the fixed text
/// the user sees.
std::string local_stt_startup_error(const Error& error);

}  // namespace tsl::stt
