/*
 * Turns the argument vector into the option struct of a mode. Fixed arguments are read by index
 * from 2 on, and the modes with named options hand the rest, from index 4, to read_option_pairs
 * with a lambda that fills the result. The stt and mic parsers fall back to defaults, while the
 * others return an error for the first rule that fails, so the order of the tests decides which
 * message the user sees. No state is kept between calls; resolve_playbook also reads an
 * environment variable.
 */
#include "main/mode_arguments.h"

#include "common/text.h"
#include "common/whole_number.h"
#include "stt/transcript_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tsl::cli {
namespace {

// An index past the end gives nullopt, so callers can chain value_or for a default. An argument
// that is present but empty is still a value and does not bring in the default.
std::optional<std::string> arg_at(const Args& args, std::size_t index) {
    if (index < args.size()) {
        return args[index];
    }
    return std::nullopt;
}

// Reads "--option value" pairs from argument 4 on. The value test comes first: an option text with
// nothing after it fails with "{} requires a value", whether or not it names an option.
template <class Apply>
Status read_option_pairs(const Args& args, Apply&& apply) {
    // Callers have checked that at least four arguments exist, so index 4 is the end of the vector
    // or the first option. With seven arguments, i = 4 reads the pair 4 and 5, then i = 6 has no
    // partner and fails naming argument 6.
    for (std::size_t i = 4; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) {
            return fail(fmt::format("{} requires a value", args[i]));
        }
        // The first rejected pair ends the reading, and its error is passed on unchanged. A
        // repeated option reaches apply again, so with these callers the last value wins.
        if (auto applied = apply(args[i], args[i + 1]); !applied) {
            return applied;
        }
    }
    return {};
}

// "auto" in any letter case (untrimmed) is no language; else a trimmed 1-35 character tag of
// ASCII letters, digits and "-", lower-cased.
Result<std::optional<std::string>> replay_language(const std::string& value) {
    if (iequals_ascii(value, "auto")) {
        // Success holding an empty optional: callers must tell this apart from a failed Result.
        return std::optional<std::string>{};
    }
    const std::string_view tag = trim(value);
    // The length is tested on the trimmed tag, so surrounding blanks do not count towards the 35.
    // The cast to unsigned char is needed because isalnum is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    const bool valid =
        !tag.empty() && tag.size() <= 35 && std::all_of(tag.begin(), tag.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
        });
    if (!valid) {
        return fail("--language must be 'auto' or a 1-35 character language tag");
    }
    return std::optional<std::string>{to_lower_ascii(tag)};
}

}  // namespace

// Cannot fail: a missing argument takes its default, and the language stays empty when argument 4
// is absent.
SttArgs parse_stt_args(const Args& args) {
    SttArgs out;
    out.wav = arg_at(args, 2).value_or(std::string(kDefaultSttWav));
    out.model = arg_at(args, 3).value_or(std::string(kDefaultModel));
    out.language = arg_at(args, 4);
    out.runs = 1;
    if (const auto runs = arg_at(args, 5)) {
        // Text that is not a whole number counts as one run instead of being reported.
        out.runs = parse_whole_number(*runs).value_or(1);
    }
    // An explicit 0 parses well and so gets past value_or. It is raised to 1 because run_stt_mode
    // takes its transcript from run 1 and would otherwise have none to show.
    if (out.runs == 0) {
        out.runs = 1;
    }
    return out;
}

// Lenient like parse_stt_args: a missing or unreadable duration becomes 6 seconds. A parsed number
// is taken as it is, with no range test.
MicArgs parse_mic_args(const Args& args) {
    MicArgs out;
    out.seconds = 6;
    if (const auto seconds = arg_at(args, 2)) {
        out.seconds = parse_whole_number(*seconds).value_or(6);
    }
    out.model = arg_at(args, 3).value_or(std::string(kDefaultModel));
    out.language = arg_at(args, 4);
    return out;
}

// The argument count is tested step by step, between the checks of the values, so that each
// missing argument gets its own message. An unknown role with no duration after it is therefore
// reported as an unknown role.
Result<RecordArgs> parse_record_args(const Args& args) {
    if (args.size() < 3) {
        return fail("usage: record <user|other> <seconds> <output.wav>");
    }
    RecordArgs out;
    const std::string& role = args[2];
    // Both roles have two accepted spellings, matched exactly and in lower case.
    if (role == "mic" || role == "user") {
        out.role = RecordRole::Microphone;
    } else if (role == "other" || role == "loopback") {
        out.role = RecordRole::Loopback;
    } else {
        return fail(fmt::format("unknown record role '{}'; expected user or other", role));
    }
    if (args.size() < 4) {
        return fail("record requires a duration in seconds");
    }
    const auto seconds = parse_whole_number(args[3]);
    if (!seconds) {
        // The parser's error is attached as the cause, so the reason the number was refused is not
        // lost.
        return fail(
            Error("record duration must be a whole number of seconds").caused_by(seconds.error()));
    }
    // The upper bound also limits the memory of a recording: run_record_mode buffers up to 120 *
    // 16000 = 1,920,000 samples.
    if (*seconds < 1 || *seconds > 120) {
        return fail("record duration must be between 1 and 120 seconds");
    }
    out.seconds = *seconds;
    if (args.size() < 5) {
        return fail("record requires an output WAV path");
    }
    out.output = args[4];
    // The dot must lie in the last path component and not be its first character. "out/take.wav"
    // has its slash at 3 and its dot at 8, and 8 > 4 passes; "out/.wav" has its dot at 4, and 4 >
    // 4 fails. In "a.b/take" the dot comes before the slash, so it is no extension.
    const auto dot = out.output.rfind('.');
    const auto slash = out.output.rfind('/');
    const bool has_extension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    // has_extension must be tested first. Without a dot, dot + 1 wraps from npos to 0, and a file
    // named just "wav" would pass the comparison.
    if (!has_extension || !iequals_ascii(std::string_view(out.output).substr(dot + 1), "wav")) {
        return fail("record output must have a .wav extension");
    }
    return out;
}

// Order and duplicates are kept; "a, ,b," gives "a" and "b".
std::vector<std::string> parse_ignore_list(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& piece : split(text, ',')) {
        const auto entry = trim(piece);
        if (!entry.empty()) {
            out.emplace_back(entry);
        }
    }
    return out;
}

// Only the folder is required. Without argument 3 the ignore list stays empty, and arguments after
// it are not looked at.
Result<KbArgs> parse_kb_args(const Args& args) {
    if (args.size() < 3) {
        return fail("usage: tessaline-client-native kb <folder> [ignore,…]");
    }
    KbArgs out;
    out.folder = args[2];
    if (const auto ignore = arg_at(args, 3)) {
        out.ignore = parse_ignore_list(*ignore);
    }
    return out;
}

// Values go straight into the result while the pairs are read, except for the two durations, which
// are held back until both are known. On an error the partly filled result is discarded.
Result<BenchmarkRunOptions> parse_benchmark_args(const Args& args) {
    if (args.size() < 3) {
        return fail(
            "usage: benchmark <manifest.json> <model> [--candidate whisper|qwen|parakeet|nemotron] "
            "[--runtime entry.dll] [--decoder shipped|greedy|beam|temperature] [--context on|off] "
            "[--vad shipped|adaptive|off] [--hangover-ms n] [--max-utterance-ms n] "
            "[--output report.json]");
    }
    if (args.size() < 4) {
        return fail("benchmark requires a model path after the manifest");
    }
    BenchmarkRunOptions out;
    out.manifest_path = args[2];
    out.model_path = args[3];
    // Defaults in milliseconds. They pass through new_vad_config like given values, so setting one
    // option still has it checked along with the default of the other.
    std::uint64_t hangover = 600;
    std::uint64_t maximum = 5000;
    auto parsed =
        read_option_pairs(args, [&](const std::string& option, const std::string& value) -> Status {
            if (option == "--candidate") {
                auto candidate = stt::parse_local_candidate(value);
                if (!candidate) {
                    return fail(candidate.error());
                }
                out.candidate = *candidate;
            } else if (option == "--runtime") {
                out.runtime_path = value;
            } else if (option == "--decoder") {
                auto decoder = stt::parse_decoder(value);
                if (!decoder) {
                    return fail(decoder.error());
                }
                out.decoder = *decoder;
            } else if (option == "--context") {
                // Only the exact lower-case words are accepted, so "ON" is refused.
                if (value == "on") {
                    out.context = true;
                } else if (value == "off") {
                    out.context = false;
                } else {
                    return fail(fmt::format("--context expects on or off, got '{}'", value));
                }
            } else if (option == "--vad") {
                auto mode = vad::parse_vad_mode(value);
                if (!mode) {
                    return fail(mode.error());
                }
                out.vad_mode = *mode;
            } else if (option == "--hangover-ms") {
                auto ms = parse_whole_number(value);
                if (!ms) {
                    return fail(Error("--hangover-ms must be an integer").caused_by(ms.error()));
                }
                hangover = *ms;
            } else if (option == "--max-utterance-ms") {
                auto ms = parse_whole_number(value);
                if (!ms) {
                    return fail(
                        Error("--max-utterance-ms must be an integer").caused_by(ms.error()));
                }
                maximum = *ms;
            } else if (option == "--output") {
                out.output_path = value;
            } else {
                return fail(fmt::format("unknown benchmark option '{}'", option));
            }
            return {};
        });
    if (!parsed) {
        return fail(parsed.error());
    }
    // Done after the loop so that the two durations may come in either order on the command line.
    auto config = vad::new_vad_config(hangover, maximum);
    if (!config) {
        return fail(config.error());
    }
    out.vad = *config;
    return out;
}

namespace {

// benchmark-score and benchmark-qualify share one shape: two paths and an optional --output.
struct TwoPathsAndOutput {
    std::string first;
    std::string second;
    std::optional<std::string> output;
};

// The mode name and both messages come from the caller, which lets the two modes share the rules
// and still report in their own words. No path at all gives the usage text; exactly one path gives
// missing_second.
Result<TwoPathsAndOutput> parse_two_paths_and_output(const Args& args, std::string_view mode,
                                                     std::string_view usage,
                                                     std::string_view missing_second) {
    if (args.size() < 3) {
        return fail(std::string(usage));
    }
    if (args.size() < 4) {
        return fail(std::string(missing_second));
    }
    TwoPathsAndOutput out{args[2], args[3], std::nullopt};
    auto parsed =
        read_option_pairs(args, [&](const std::string& option, const std::string& value) -> Status {
            // The pair reader has already made sure of a value, so an unknown name is the only
            // thing left to refuse here.
            if (option != "--output") {
                return fail(fmt::format("unknown {} option '{}'", mode, option));
            }
            out.output = value;
            return {};
        });
    if (!parsed) {
        return fail(parsed.error());
    }
    return out;
}

}  // namespace

Result<BenchmarkScoreArgs> parse_benchmark_score_args(const Args& args) {
    auto parsed = parse_two_paths_and_output(
        args, "benchmark-score",
        "usage: benchmark-score <manifest.json> <hypotheses.json> [--output report.json]",
        "benchmark-score requires an external hypotheses file");
    if (!parsed) {
        return fail(parsed.error());
    }
    // The fields are filled by position and the first two are both strings, so reordering the
    // struct would swap the paths without a compile error.
    return BenchmarkScoreArgs{parsed->first, parsed->second, parsed->output};
}

Result<BenchmarkQualifyArgs> parse_benchmark_qualify_args(const Args& args) {
    auto parsed = parse_two_paths_and_output(
        args, "benchmark-qualify",
        "usage: benchmark-qualify <run1.json> <run2.json> [--output verdict.json]",
        "benchmark-qualify requires the second run report");
    if (!parsed) {
        return fail(parsed.error());
    }
    return BenchmarkQualifyArgs{parsed->first, parsed->second, parsed->output};
}

Result<BenchmarkExportArgs> parse_benchmark_export_args(const Args& args) {
    // This mode has no options, so a fifth element is refused instead of ignored. A count of
    // exactly three passes this test to reach the more specific message below.
    if (args.size() < 3 || args.size() > 4) {
        return fail("usage: benchmark-export <manifest.json> <private-output-folder>");
    }
    if (args.size() < 4) {
        return fail("benchmark-export requires a private output folder");
    }
    return BenchmarkExportArgs{args[2], args[3]};
}

// The environment is consulted only when no argument was given. A blank argument therefore yields
// "support" even if TESSALINE_PLAYBOOK names another playbook.
std::string resolve_playbook(const std::optional<std::string>& argument) {
    std::optional<std::string> candidate = argument;
    if (!candidate) {
        // getenv returns null for an unset variable, so the pointer is tested before its text is
        // checked.
        if (const char* env = std::getenv("TESSALINE_PLAYBOOK"); env && is_valid_utf8(env)) {
            candidate = env;
        }
    }
    if (!candidate || stt::trim_unicode_space(*candidate).empty()) {
        return "support";
    }
    return *candidate;
}

}  // namespace tsl::cli

namespace tsl::cli {

Result<ReplayArgs> parse_replay_args(const Args& args) {
    if (args.size() < 4) {
        return fail(std::string(kReplayUsage));
    }
    ReplayArgs out;
    out.request.user_path = args[2];
    out.request.other_path = args[3];
    // These three are collected as optionals, not written to the result at once, so that an option
    // left out can be told from a default. ReplayArgs starts with Whisper as its candidate, which
    // would hide a missing --candidate.
    std::optional<stt::LocalCandidate> candidate;
    std::optional<std::string> model;
    std::optional<std::uint64_t> seconds;
    auto read =
        read_option_pairs(args, [&](const std::string& name, const std::string& value) -> Status {
            if (name == "--candidate") {
                auto kind = stt::parse_local_candidate(value);
                if (!kind) {
                    return fail(kind.error());
                }
                candidate = *kind;
            } else if (name == "--model") {
                model = value;
            } else if (name == "--runtime") {
                out.runtime = value;
            } else if (name == "--language") {
                auto language = replay_language(value);
                if (!language) {
                    return fail(language.error());
                }
                // Without this option the struct's default "de" remains; "auto" replaces it with
                // an empty optional.
                out.language = std::move(*language);
            } else if (name == "--scenario") {
                auto scenario = replay::parse_replay_scenario(value);
                if (!scenario) {
                    return fail(scenario.error());
                }
                out.request.scenario = *scenario;
            } else if (name == "--seconds") {
                auto parsed = parse_whole_number(value);
                if (!parsed) {
                    return fail(parsed.error().context("--seconds must be a whole number"));
                }
                // Only the number format is checked here. The range test waits until after the
                // loop, so a missing candidate or model is reported before a number out of range.
                seconds = *parsed;
            } else {
                return fail(fmt::format("unknown replay option '{}'\n\n{}", name, kReplayUsage));
            }
            return {};
        });
    if (!read) {
        return fail(read.error());
    }
    if (!candidate) {
        return fail("replay requires --candidate");
    }
    if (!model) {
        return fail("replay requires --model");
    }
    // This rule links two options, so it can be tested only once all pairs have been read. Whisper
    // alone may go without a runtime.
    if (*candidate != stt::LocalCandidate::Whisper && !out.runtime) {
        return fail(fmt::format(
            "replay candidate '{}' requires --runtime; no cloud or Whisper fallback is used",
            stt::to_string(*candidate)));
    }
    // Applies to a given value only; 1 and 30 are both accepted.
    if (seconds && (*seconds < 1 || *seconds > kReplayMaxSeconds)) {
        return fail(fmt::format("--seconds must be between 1 and {}", kReplayMaxSeconds));
    }
    out.candidate = *candidate;
    out.model = std::move(*model);
    // The default depends on the scenario, which may come anywhere among the options, so it is
    // taken after the loop.
    out.request.seconds = seconds.value_or(replay::default_seconds(out.request.scenario));
    return out;
}

}  // namespace tsl::cli
