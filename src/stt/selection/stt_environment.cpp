/*
 * Reads the transcription settings from environment variables and words the errors of a failed
 * start. Both readers separate three outcomes: an error for unusable input, a value, and an empty
 * optional, which means no override for the candidate and "auto" for the language. Callers must
 * therefore test the Result first and the optional inside it second.
 */
#include "stt/selection/stt_environment.h"

#include "common/log.h"
#include "common/text.h"
#include "stt/transcript_text.h"

#include <cctype>
#include <cstdlib>

namespace tsl::stt {
namespace {

// Copies the value at once, since later changes to the environment may invalidate the pointer from
// getenv.
std::optional<std::string> raw_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool is_language_tag(std::string_view tag) {
    if (tag.empty() || tag.size() > 35) {
        return false;
    }
    for (const char c : tag) {
        // The cast matters: a negative char passed to isalnum is undefined behaviour. "pt-BR"
        // passes, "de_DE" fails at the underscore.
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') {
            return false;
        }
    }
    return true;
}

}  // namespace

Result<std::optional<ExplicitCandidate>> explicit_candidate_from_env() {
    const auto candidate = raw_env(kSttCandidateVariable);
    auto runtime = raw_env(kSttRuntimePathVariable);
    auto model = raw_env(kSttModelPathVariable);
    if (!candidate) {
        // A path without a candidate is an error, so that a half-set override is not silently
        // ignored.
        if (!runtime && !model) {
            return std::optional<ExplicitCandidate>();
        }
        return fail(fmt::format("{}/{} require {}; no STT engine was selected",
                                kSttRuntimePathVariable, kSttModelPathVariable,
                                kSttCandidateVariable));
    }
    if (!is_valid_utf8(*candidate)) {
        return fail(fmt::format("{} must be valid Unicode and name a local candidate",
                                kSttCandidateVariable));
    }
    const auto kind = parse_local_candidate(*candidate);
    if (!kind) {
        return fail(kind.error());
    }
    const auto missing = [&](const char* variable) {
        return fail(fmt::format(
            "explicit local candidate '{}' requires {}; no cloud or Whisper fallback will be used",
            to_string(*kind), variable));
    };
    // Checked before the runtime, so when both are absent the error names the model variable.
    if (!model) {
        return missing(kSttModelPathVariable);
    }
    // Whisper needs no runtime path, but one that is set is still carried into the candidate.
    if (*kind != LocalCandidate::Whisper && !runtime) {
        return missing(kSttRuntimePathVariable);
    }
    return std::optional<ExplicitCandidate>(
        ExplicitCandidate{std::move(*model), std::move(runtime), *kind});
}

Result<std::optional<std::string>> stt_language_from_env() {
    const auto raw = raw_env(kSttLanguageVariable);
    if (!raw) {
        // Unset means "de"; an empty optional comes only from "auto".
        return std::optional<std::string>("de");
    }
    if (!is_valid_utf8(*raw)) {
        return fail(fmt::format("{} must be valid Unicode", kSttLanguageVariable));
    }
    const auto value = trim_unicode_space(*raw);
    // Must precede the tag check, which "auto" would pass and then be returned as a language.
    if (iequals_ascii(value, "auto")) {
        return std::optional<std::string>();
    }
    // A blank value trims to nothing and is rejected here; it does not fall back to "de".
    if (!is_language_tag(value)) {
        return fail(
            fmt::format("{} must be 'auto' or a 1-35 character language tag containing "
                        "only letters, digits and '-'",
                        kSttLanguageVariable));
    }
    // " DE-at " comes out as "de-at".
    return std::optional<std::string>(to_lower_ascii(value));
}

std::string explicit_stt_config_error(const Error& error) {
    return fmt::format("invalid explicit local STT configuration: {:#}", error);
}

std::string vad_config_error(const Error& error) {
    return fmt::format("invalid VAD configuration: {:#}", error);
}

std::string stt_language_config_error(const Error& error) {
    return fmt::format("invalid STT language configuration: {:#}", error);
}

std::string local_stt_startup_error(const Error& error) {
    // The detail goes to the log alone, as the returned text is fixed and omits the cause.
    log::error("[app] local STT startup failed: {:#}", error);
    return "The selected local transcription model could not be loaded. Open Settings to review "
           "its installation and fallback status.";
}

}  // namespace tsl::stt
