#include "audio/audio_file_loader.h"
#include "common/log.h"
#include "common/monotonic_clock.h"
#include "main/modes.h"
#include "stt/selection/engine_construction.h"
#include "stt/transcript_text.h"
#include "stt_cloud/cloud_consent.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tsl::cli {
namespace {

constexpr std::uint32_t kSampleRateHz = 16000;

void say(std::string_view line) {
    log::write(log::Stream::Out, line);
}

template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
    say(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

float audio_seconds(std::size_t samples) {
    return static_cast<float>(samples) / static_cast<float>(kSampleRateHz);
}

// Whole seconds plus the nanoseconds over 10^9, as a 32-bit float.
float seconds_since(std::uint64_t started_ns) {
    const std::uint64_t elapsed = monotonic_now_ns() - started_ns;
    return static_cast<float>(elapsed / 1000000000u) +
           static_cast<float>(elapsed % 1000000000u) / 1e9f;
}

float real_time_factor(float seconds, float audio) {
    return seconds / std::max(audio, std::numeric_limits<float>::min());
}

// The text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                } else {
                    out.push_back(c);
                }
        }
    }
    return out + "\"";
}

std::string language_shown(const std::optional<std::string>& language) {
    return language.value_or("(auto)");
}

// The single engine of the transcription tests: cloud when consented in the environment, else
// whisper.cpp with the given model.
Result<stt::SttEnginePtr> build_test_engine(const std::string& model,
                                            const std::optional<std::string>& language) {
    return stt::build_speaker_engine(stt_cloud::consented_cloud_config(), model, language);
}

}  // namespace

Status run_stt_mode(const SttArgs& args) {
    say("Tessaline STT test");
    say("  model: {}", args.model);
    say("  wav:   {}", args.wav);
    say("  lang:  {}", language_shown(args.language));
    say("  runs:  {}", args.runs);

    auto samples = audio::load_audio_file(args.wav);
    if (!samples) {
        return fail(std::move(samples).error());
    }
    const float audio = audio_seconds(samples->size());
    say("  audio: {} samples ({:.1f}s @ {} Hz mono)", samples->size(), audio, kSampleRateHz);
    say("");

    auto engine = build_test_engine(args.model, args.language);
    if (!engine) {
        return fail(std::move(engine).error());
    }
    const stt::Utterance input{std::move(*samples), 0, 0, stt::Speaker::Other};

    stt::Segment first;
    float first_seconds = 0.0f;
    double later_seconds = 0.0;
    std::vector<std::uint64_t> differing;
    for (std::uint64_t run = 1; run <= args.runs; ++run) {
        const std::uint64_t started = monotonic_now_ns();
        auto segment = (*engine)->transcribe(input);
        const float seconds = seconds_since(started);
        if (!segment) {
            return fail(std::move(segment).error());
        }
        say("  run {}: {:.2f}s for {:.1f}s of audio (RTF {:.2f}x)", run, seconds, audio,
            real_time_factor(seconds, audio));
        if (run == 1) {
            first = std::move(*segment);
            first_seconds = seconds;
            continue;
        }
        later_seconds += seconds;
        if (segment->text != first.text) {
            say("    text differs from run 1: {}", debug_quoted(segment->text));
            differing.push_back(run);
        }
    }

    say("");
    say("--- transcript ---");
    say("[{} .. {} ms] {}", first.start_ms, first.end_ms, first.text);
    say("");
    say("first call {:.2f}s (RTF {:.2f}x)", first_seconds, real_time_factor(first_seconds, audio));
    if (args.runs > 1) {
        const auto later_runs = args.runs - 1;
        const auto mean = static_cast<float>(later_seconds / static_cast<double>(later_runs));
        say("later calls mean {:.2f}s over {} run(s) (RTF {:.2f}x), {:+.1f}% vs the first", mean,
            later_runs, real_time_factor(mean, audio),
            (mean - first_seconds) / first_seconds * 100.0f);
    }

    if (stt::trim_unicode_space(first.text).empty()) {
        return fail("STT produced an empty transcript");
    }
    if (!differing.empty()) {
        return fail(
            fmt::format("the reused whisper state produced different text on run(s) [{}] — "
                        "state reuse is not transcript-neutral on this build",
                        fmt::join(differing, ", ")));
    }
    if (args.runs > 1) {
        say("all {} runs returned identical text on one reused whisper state.", args.runs);
    }
    say("STT GATE PASSED — whisper.cpp produced a transcript on the CPU.");
    return {};
}

// TODO(h-stt): the capture modes, once the audio-device layer has landed.
Status run_mic_mode(const MicArgs&) {
    return fail(mode_not_available("mic"));
}
Status run_record_mode(const RecordArgs&) {
    return fail(mode_not_available("record"));
}
Status run_capture_mode() {
    return fail(mode_not_available("capture"));
}

}  // namespace tsl::cli
