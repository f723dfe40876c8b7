#pragma once
// The argument rules of every command-line mode: each parser takes the whole argument vector
// (element 0 the program, element 1 the mode) and returns the mode's options or the argument
// error to report. Pure functions; nothing is opened or written here.
#include "benchmark/benchmark_options.h"
#include "common/error.h"
#include "replay/replay_run.h"
#include "stt/local_candidate.h"
#include "vad/vad_config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsl::cli {

using Args = std::vector<std::string>;

struct SttArgs {
    std::string wav;
    std::string model;
    std::optional<std::string> language;
    std::uint64_t runs = 1;
};

struct MicArgs {
    std::uint64_t seconds = 6;
    std::string model;
    std::optional<std::string> language;
};

enum class RecordRole { Microphone, Loopback };

struct RecordArgs {
    RecordRole role = RecordRole::Microphone;
    std::uint64_t seconds = 0;
    std::string output;
};

struct KbArgs {
    std::string folder;
    std::vector<std::string> ignore;
};

using BenchmarkRunOptions = benchmark::BenchmarkOptions;

struct BenchmarkScoreArgs {
    std::string manifest_path;
    std::string hypotheses_path;
    std::optional<std::string> output_path;
};

struct BenchmarkQualifyArgs {
    std::string run1_path;
    std::string run2_path;
    std::optional<std::string> output_path;
};

struct BenchmarkExportArgs {
    std::string manifest_path;
    std::string folder;
};

struct ReplayArgs {
    replay::ReplayRequest request;
    stt::LocalCandidate candidate = stt::LocalCandidate::Whisper;
    std::string model;
    std::optional<std::string> runtime;
    /// None: the engine detects the language.
    std::optional<std::string> language = std::string("de");
};

inline constexpr std::string_view kReplayUsage =
    "usage: replay <user.wav> <other.wav> --candidate <qwen|parakeet|nemotron|whisper> --model "
    "<path> [--runtime <dll>] [--language <de|auto>] [--scenario "
    "<short|long|interjection|pause-resume|stop>] [--seconds 1..30]";
inline constexpr std::uint64_t kReplayMaxSeconds = 30;

inline constexpr std::string_view kDefaultSttWav = "samples/jfk.wav";
inline constexpr std::string_view kDefaultModel = "models/ggml-base.bin";

SttArgs parse_stt_args(const Args& args);
MicArgs parse_mic_args(const Args& args);
Result<RecordArgs> parse_record_args(const Args& args);
Result<KbArgs> parse_kb_args(const Args& args);
Result<BenchmarkRunOptions> parse_benchmark_args(const Args& args);
Result<BenchmarkScoreArgs> parse_benchmark_score_args(const Args& args);
Result<BenchmarkQualifyArgs> parse_benchmark_qualify_args(const Args& args);
Result<BenchmarkExportArgs> parse_benchmark_export_args(const Args& args);
/// Every rule of the replay mode's arguments; the tracks are not opened here.
Result<ReplayArgs> parse_replay_args(const Args& args);

/// The ignore list of the kb mode: comma-separated, each entry trimmed, empty entries dropped.
std::vector<std::string> parse_ignore_list(std::string_view text);

/// The desktop run's playbook: the candidate, or TESSALINE_PLAYBOOK when set and valid UTF-8;
/// "support" when there is none or it is blank (Unicode white space only). A non-blank candidate
/// is kept untrimmed.
std::string resolve_playbook(const std::optional<std::string>& argument);

}  // namespace tsl::cli
