/*
 * Calls the argument parsers of the modes and the playbook rule directly, without starting the
 * executable. The tests build a full argument list through one helper, pass it to a parser and
 * compare the resulting fields, mainly for defaults, odd number texts, trimming and repeated
 * options. The playbook test also changes an environment variable of the test process itself, so
 * it has to clear that variable before other tests run.
 */
#include "main/mode_arguments.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tsl::cli {
namespace {

// Puts the program name first, as in a real argument list, so the mode is at index 1 and its first
// argument at index 2.
Args with(std::initializer_list<const char*> rest) {
    Args args{"tessaline-client-native"};
    for (const char* a : rest) {
        args.emplace_back(a);
    }
    return args;
}

// The number of runs never drops below 1 in these cases: zero, a word and an empty text all fall
// back to 1 without an error. A leading plus is accepted, so "+3" gives 3.
TEST(SttArgs, DefaultsAndRunsRule) {
    struct Case {
        Args args;
        std::uint64_t runs;
    };
    const Case cases[] = {
        {with({"stt"}), 1},
        {with({"stt", "a.wav", "m.bin", "en", "0"}), 1},
        {with({"stt", "a.wav", "m.bin", "en", "abc"}), 1},
        {with({"stt", "a.wav", "m.bin", "en", ""}), 1},
        {with({"stt", "a.wav", "m.bin", "en", "+3"}), 3},
    };
    for (const auto& c : cases) {
        // The runs argument is at index 5, after program, mode, wav, model and language. The plain
        // "stt" list has only two entries, so the size is checked before indexing.
        SCOPED_TRACE(c.args.size() > 5 ? c.args[5] : "(none)");
        EXPECT_EQ(parse_stt_args(c.args).runs, c.runs);
    }
    const auto defaults = parse_stt_args(with({"stt"}));
    EXPECT_EQ(defaults.wav, "samples/jfk.wav");
    EXPECT_EQ(defaults.model, "models/ggml-base.bin");
    EXPECT_FALSE(defaults.language);
}

// Zero is kept here, unlike the runs rule above; only a missing or unreadable number becomes 6.
TEST(MicArgs, SecondsRule) {
    EXPECT_EQ(parse_mic_args(with({"mic"})).seconds, 6u);
    EXPECT_EQ(parse_mic_args(with({"mic", "abc"})).seconds, 6u);
    EXPECT_EQ(parse_mic_args(with({"mic", "0"})).seconds, 0u);
    EXPECT_EQ(parse_mic_args(with({"mic", "+2"})).seconds, 2u);
}

// The list is split at commas, and each piece is trimmed before empty ones are dropped: ", ,
// drafts ," leaves only "drafts".
TEST(KbArgs, IgnoreListTrimsAndDropsEmpty) {
    EXPECT_EQ(parse_ignore_list(", ,  drafts ,"), std::vector<std::string>{"drafts"});
    // The outer parentheses are needed: the preprocessor would otherwise take the comma between
    // "a" and "b" as separating macro arguments.
    EXPECT_EQ(parse_ignore_list("a,b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(parse_ignore_list("").empty());
}

TEST(BenchmarkArgs, OptionsSetFieldsAndRepeatsOverwrite) {
    const auto options = parse_benchmark_args(with({"benchmark", "m.json",
                                                    "model.bin", "--candidate",
                                                    " Qwen3 ",   "--decoder",
                                                    "beam",      "--context",
                                                    "on",        "--vad",
                                                    "off",       "--hangover-ms",
                                                    "+700",      "--max-utterance-ms",
                                                    "9000",      "--output",
                                                    "a.json",    "--output",
                                                    "b.json",    "--runtime",
                                                    "r.so"}));
    // The lines below dereference the result, so the test has to stop here if parsing failed.
    ASSERT_TRUE(options) << options.error().message();
    // The value given was " Qwen3 ", so blanks and letter case do not matter, and the name with
    // its 3 is accepted for Qwen.
    EXPECT_EQ(options->candidate, stt::LocalCandidate::Qwen);
    EXPECT_EQ(options->decoder, stt::DecoderChoice::Beam);
    EXPECT_TRUE(options->context);
    EXPECT_EQ(options->vad_mode, vad::VadMode::Off);
    EXPECT_EQ(options->vad, (vad::VadConfig{700, 9000}));
    // --output was given twice, and the later value replaces the earlier one instead of being
    // refused.
    EXPECT_EQ(options->output_path, "b.json");
    EXPECT_EQ(options->runtime_path, "r.so");
}

TEST(Playbook, RuleTable) {
    struct Case {
        const char* name;
        std::optional<std::string> argument;
        std::optional<const char*> env;
        const char* playbook;
    };
    // Blank means Unicode blanks too, such as U+3000, but they are only used to decide whether a
    // value is empty; they are not cut from a value with text. The bytes c3 28 are not valid
    // UTF-8, because c3 must be followed by a continuation byte, and such a variable counts as
    // unset.
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt, "support"},
        {"empty env", std::nullopt, "", "support"},
        {"blank env", std::nullopt, "   ", "support"},
        {"padded env kept", std::nullopt, "  sales ", "  sales "},
        {"argument wins", std::string("interview"), "sales", "interview"},
        {"empty argument", std::string(""), "sales", "support"},
        {"invalid UTF-8 env ignored", std::nullopt, "\xc3\x28", "support"},
        {"ideographic spaces only", std::string("\u3000\u3000"), std::nullopt, "support"},
        {"Unicode blanks of several kinds", std::nullopt, "\u00a0\t\u2003\u3000", "support"},
        {"padded with Unicode blanks kept", std::string("\u3000sales\u00a0"), std::nullopt,
         "\u3000sales\u00a0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env) {
            setenv("TESSALINE_PLAYBOOK", *c.env, 1);
        } else {
            // Without this, a case with no variable would see the value left by an earlier case or
            // by the shell.
            unsetenv("TESSALINE_PLAYBOOK");
        }
        EXPECT_EQ(resolve_playbook(c.argument), c.playbook);
    }
    unsetenv("TESSALINE_PLAYBOOK");
}

// What the replay options become once they are valid: the language rule, the scenario names and
// their default lengths, a repeated option replacing the earlier one.
TEST(ReplayArgs, ValidOptionsAndDefaults) {
    struct Case {
        Args args;
        std::optional<std::string> language;
        replay::ReplayScenario scenario;
        std::uint64_t seconds;
        stt::LocalCandidate candidate;
    };
    using replay::ReplayScenario;
    // Without --language the result is "de", and AUTO in any case means no fixed language. " auto"
    // with its leading blank is not taken for that word and becomes the language "auto", while "
    // EN-us " is trimmed and lowercased. Without --seconds the scenario decides the length: 5, 6
    // and 15 here; "+7" overrides it.
    const Case cases[] = {
        {with({"replay", "u.wav", "o.wav", "--candidate", "whisper", "--model", "m"}), "de",
         ReplayScenario::Short, 5, stt::LocalCandidate::Whisper},
        {with({"replay", "u.wav", "o.wav", "--candidate", "whisper", "--model", "m", "--language",
               "AUTO", "--scenario", "Overlap"}),
         std::nullopt, ReplayScenario::Interjection, 6, stt::LocalCandidate::Whisper},
        {with({"replay", "u.wav", "o.wav", "--candidate", "whisper", "--model", "m", "--language",
               " EN-us ", "--scenario", "long"}),
         "en-us", ReplayScenario::Long, 15, stt::LocalCandidate::Whisper},
        {with({"replay", "u.wav", "o.wav", "--candidate", "whisper", "--model", "m", "--language",
               " auto", "--scenario", "pause", "--seconds", "+7"}),
         "auto", ReplayScenario::PauseResume, 7, stt::LocalCandidate::Whisper},
        {with({"replay", "u.wav", "o.wav", "--candidate", "qwen", "--runtime", "r.so", "--model",
               "m", "--scenario", "stop", "--seconds", "30", "--candidate", "Parakeet"}),
         "de", ReplayScenario::Stop, 30, stt::LocalCandidate::Parakeet},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_replay_args(c.args);
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_EQ(parsed->language, c.language);
        EXPECT_EQ(parsed->request.scenario, c.scenario);
        EXPECT_EQ(parsed->request.seconds, c.seconds);
        EXPECT_EQ(parsed->candidate, c.candidate);
        EXPECT_EQ(parsed->request.user_path, "u.wav");
        EXPECT_EQ(parsed->request.other_path, "o.wav");
    }
}

}  // namespace
}  // namespace tsl::cli
