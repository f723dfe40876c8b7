/*
 * Checks how STT settings are read from environment variables and how error chains are worded.
 * Both table tests work alike: each case sets its variables through a ScopedEnv, calls the reader
 * and flattens the outcome, be it a value, no value or an error, into one string to compare. The
 * last test passes one two-level error through four message builders, one of which returns a
 * general text and sends the cause to the log.
 */
#include "stt/selection/stt_environment.h"

#include "common/log.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

namespace tsl::stt {
namespace {

using Value = std::optional<std::string>;

TEST(ExplicitCandidateFromEnv, ReadsTheThreeVariables) {
    struct Case {
        Value candidate;
        Value runtime;
        Value model;
        const char* result;  // "none", "kind model runtime", or the error text
    };
    // Names are matched without regard to case or outer spaces, so " Qwen3-ASR " is read as qwen.
    // Whisper is accepted with or without a runtime path, while nemotron is refused without one.
    const Case kCases[] = {
        {{}, {}, {}, "none"},
        {{},
         {},
         "m.bin",
         "TESSALINE_STT_RUNTIME_PATH/TESSALINE_STT_MODEL_PATH require TESSALINE_STT_CANDIDATE; "
         "no STT engine was selected"},
        {{},
         "rt.so",
         {},
         "TESSALINE_STT_RUNTIME_PATH/TESSALINE_STT_MODEL_PATH require TESSALINE_STT_CANDIDATE; "
         "no STT engine was selected"},
        {" Qwen3-ASR ", "rt.so", "m.bin", "qwen m.bin rt.so"},
        {"whisper", {}, "m.bin", "whisper m.bin -"},
        {"whisper", "unused.so", "m.bin", "whisper m.bin unused.so"},
        {"cloud",
         {},
         "m.bin",
         "unknown local STT candidate 'cloud'; expected whisper, qwen, parakeet or nemotron. "
         "Cloud STT is not a fallback for an explicit local candidate"},
        {"\xFF",
         {},
         "m.bin",
         "TESSALINE_STT_CANDIDATE must be valid Unicode and name a local candidate"},
        {"parakeet",
         "rt.so",
         {},
         "explicit local candidate 'parakeet' requires TESSALINE_STT_MODEL_PATH; no cloud or "
         "Whisper fallback will be used"},
        // The model path is tested before the runtime path.
        {"nemotron",
         {},
         {},
         "explicit local candidate 'nemotron' requires TESSALINE_STT_MODEL_PATH; no cloud or "
         "Whisper fallback will be used"},
        {"nemotron",
         {},
         "m.bin",
         "explicit local candidate 'nemotron' requires TESSALINE_STT_RUNTIME_PATH; no cloud or "
         "Whisper fallback will be used"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.result);
        // Created inside the loop, so each case's variables are restored before the next case
        // starts. All three are set even when empty in the table, which removes values inherited
        // from the shell.
        test::ScopedEnv env;
        env.set(kSttCandidateVariable, c.candidate);
        env.set(kSttRuntimePathVariable, c.runtime);
        env.set(kSttModelPathVariable, c.model);
        const auto read = explicit_candidate_from_env();
        std::string shown;
        // Two levels have to be told apart: a failed result holds an error, while a successful one
        // may still hold no candidate. The order matters, since *read may only be used on success.
        if (!read) {
            shown = render_joined(read.error());
        } else if (!*read) {
            shown = "none";
        } else {
            shown = fmt::format("{} {} {}", to_string((*read)->kind), (*read)->model_path,
                                (*read)->runtime_path.value_or("-"));
        }
        EXPECT_EQ(shown, c.result);
    }
}

TEST(SttLanguageFromEnv, FollowsTheLanguageTable) {
    const std::string invalid =
        "TESSALINE_STT_LANGUAGE must be 'auto' or a 1-35 character language tag containing only "
        "letters, digits and '-'";
    struct Case {
        Value value;
        std::string result;  // "(none)" for no language
    };
    // An unset variable gives "de", whereas "auto" gives a successful result without a language.
    // The 35 and 36 character tags sit on either side of the length limit, and accepted tags come
    // back trimmed and in lower case.
    const Case kCases[] = {
        {{}, "de"},
        {" AUTO ", "(none)"},
        {"auto", "(none)"},
        {"EN-us", "en-us"},
        {" fr ", "fr"},
        {std::string(35, 'a'), std::string(35, 'a')},
        {std::string(36, 'a'), invalid},
        {"", invalid},
        {"en_US", invalid},
        {"\xFF", "TESSALINE_STT_LANGUAGE must be valid Unicode"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        test::ScopedEnv env;
        env.set(kSttLanguageVariable, c.value);
        const auto language = stt_language_from_env();
        const std::string shown =
            language ? language->value_or("(none)") : render_joined(language.error());
        EXPECT_EQ(shown, c.result);
    }
}

TEST(SttCommandErrors, WrapTheCauseChain) {
    // The two levels are joined as "outer: inner", which shows that the builders keep the whole
    // chain and not just the top message.
    const Error cause = Error("outer").caused_by("inner");
    EXPECT_EQ(explicit_stt_config_error(cause),
              "invalid explicit local STT configuration: outer: inner");
    EXPECT_EQ(vad_config_error(cause), "invalid VAD configuration: outer: inner");
    EXPECT_EQ(stt_language_config_error(cause), "invalid STT language configuration: outer: inner");
    // Must exist before the next call, because that call writes the cause to the log while
    // returning only the general text.
    log::Capture capture;
    EXPECT_EQ(local_stt_startup_error(cause),
              "The selected local transcription model could not be loaded. Open Settings to "
              "review its installation and fallback status.");
    EXPECT_EQ(capture.err(), "[app] local STT startup failed: outer: inner\n");
}

}  // namespace
}  // namespace tsl::stt
