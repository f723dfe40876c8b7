// A conversation through the live capture loop with the local engines on models of the published
// sizes (made here by the test model generator; nothing is downloaded). Two 60 s tracks are
// spoken by espeak-ng at bench time: in "turns" the speakers take 0.5-5 s turns, one at a time with
// about 10 % overlap, and a steady tone sits alone in a gap (its finals are counted: the tone
// starts inside a frame, and the step to its full level can read as speech starting); in
// "continuous" both tracks speak all the time. The pair is replayed at real-time pace through the
// replay harness. Per run: finals against utterances cut, the spoken turns whose audio reached a
// final (turns closer than the detector's hangover share one utterance, and a live stream runs on
// across the detector's maximum-length cuts, so one final may hold several turns), finals of the
// tone, queue overruns, latency from the detector's release to the final (median, p95), partial
// cadence, and CPU seconds per second of speech per speaker (the process's CPU time shared out by
// each speaker's engine busy time).
// BM_StreamFinalAfterSpeech feeds one Nemotron stream 12 s of speech at real-time pace and times
// its final after the audio ends. Every case times the host's push calls (the push and the drain
// of what is ready; max and p99) and reports how long the runtime's finals waited for processors
// held by a partial or the warm-up (as the runtime counts them, runtime_decode_waits.h). A case
// whose name ends in "_busy" runs beside another process that spins on one of the case's
// processors, and one whose name ends in "_spread" beside two that take half of a processor each
// (10 ms busy, 10 ms asleep, one on each of the case's processors), from before the model loads
// until the case ends; a case fails when one of them did not keep its processor busy. In a case
// whose name ends in "_slow_first" the runtime makes its first whole-window final 1.5 s slower (as
// a cold first decode or a busy moment would), and the finals decoded over a window sized to their
// audio show whether the whole window comes back after it.
// scripts/run-benchmarks runs each case pinned with taskset to the processor count its name gives.
// A smoke run makes 3 s tracks (its tone at 1 s for 0.5 s) and 1 s of stream speech, uses the tiny
// model shape and replays without pacing.
#include "busy_processor.h"
#include "common/log.h"
#include "common/monotonic_clock.h"
#include "platform/cpu/thread_processors.h"
#include "replay/replay_run.h"
#include "runtime_decode_waits.h"
#include "smoke.h"
#include "stt/selection/engine_construction.h"
#include "support/tiny_whisper_model.h"
#include "whisper_recogniser.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tsl;
namespace fs = std::filesystem;

constexpr std::size_t kRate = replay::kSamplesPerSecond;

// The length of both tracks and where the tone sits alone in "turns".
struct TrackLayout {
    double seconds;
    double tone_start;
    double tone_seconds;
};

TrackLayout track_layout() {
    return tsl::bench::measured_or_smoke(TrackLayout{60.0, 28.0, 4.0}, TrackLayout{3.0, 1.0, 0.5});
}

constexpr const char* kModelText = "Thanks, that works for me.";

enum class Scenario { Turns, Continuous };

std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
            out.append(buffer.data(), n);
        }
        pclose(pipe);
    }
    return out;
}

// The mono 16-bit samples of a WAV file espeak-ng wrote, resampled to 16 kHz.
std::vector<float> read_espeak_wav(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44) {
        return {};
    }
    std::uint32_t rate = 0;
    std::memcpy(&rate, bytes.data() + 24, 4);
    const auto data = bytes.find("data", 12);
    if (data == std::string::npos || rate == 0) {
        return {};
    }
    const std::size_t first = data + 8;
    const std::size_t count = (bytes.size() - first) / 2;
    std::vector<float> source(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + first + 2 * i, 2);
        source[i] = static_cast<float>(v) / 32768.0f;
    }
    const double step = static_cast<double>(rate) / kRate;
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(count) / step));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double at = static_cast<double>(i) * step;
        const auto j = static_cast<std::size_t>(at);
        const double f = at - static_cast<double>(j);
        const float next = j + 1 < count ? source[j + 1] : source[j];
        out[i] = static_cast<float>((1.0 - f) * source[j] + f * next);
    }
    // Trim the synthesiser's leading and trailing quiet.
    const auto loud = [](float v) { return std::fabs(v) > 0.01f; };
    const auto begin = std::find_if(out.begin(), out.end(), loud);
    const auto end = std::find_if(out.rbegin(), out.rend(), loud).base();
    return begin < end ? std::vector<float>(begin, end) : std::vector<float>{};
}

const std::vector<std::string>& word_pool() {
    static const std::vector<std::string> words{
        "the",    "invoice", "arrived", "yesterday", "and",    "we",      "checked",  "every",
        "line",   "against", "order",   "number",    "twelve", "but",     "shipping", "costs",
        "look",   "higher",  "than",    "quoted",    "could",  "you",     "confirm",  "discount",
        "for",    "second",  "quarter", "please",    "send",   "updated", "contract", "before",
        "friday", "so",      "finance", "can",       "close",  "month",   "without",  "delay"};
    return words;
}

// Speech of about `seconds` (cut to it when the synthesiser says more) in the given voice.
std::vector<float> speak(const fs::path& dir, const std::string& voice, double seconds,
                         std::mt19937& random) {
    const auto& words = word_pool();
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::string text;
    const int count = std::max(1, static_cast<int>(std::lround(seconds * 3.0)) + 1);
    for (int i = 0; i < count; ++i) {
        text += (i ? " " : "") + words[pick(random)];
    }
    const fs::path wav = dir / "turn.wav";
    run_command(
        fmt::format("espeak-ng -v {} -s 170 -w '{}' '{}' 2>/dev/null", voice, wav.string(), text));
    auto samples = read_espeak_wav(wav);
    const auto wanted = static_cast<std::size_t>(seconds * kRate);
    if (samples.size() > wanted) {
        samples.resize(wanted);
        const std::size_t fade = std::min<std::size_t>(320, wanted);
        for (std::size_t i = 0; i < fade; ++i) {
            samples[wanted - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade);
        }
    }
    return samples;
}

// A stretch of the replay's timeline.
struct Span {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
};

bool overlap(const Span& a, const Span& b) {
    return a.start_ms < b.end_ms && b.start_ms < a.end_ms;
}

bool overlaps_any(const Span& span, const std::vector<Span>& others) {
    return std::any_of(others.begin(), others.end(),
                       [&](const Span& other) { return overlap(span, other); });
}

struct Conversation {
    replay::ReplayTrack user;
    replay::ReplayTrack other;
    double speech_s[2] = {0, 0};
    std::vector<Span> turns[2];
};

void place(std::vector<float>& track, const std::vector<float>& speech, double at_s) {
    const auto first = static_cast<std::size_t>(at_s * kRate);
    for (std::size_t i = 0; i < speech.size() && first + i < track.size(); ++i) {
        track[first + i] += speech[i];
    }
}

/// Places one turn of `speaker` at `at_s` and counts it; answers its length in seconds.
double add_turn(Conversation& made, int speaker, const std::vector<float>& speech, double at_s) {
    place(speaker == 0 ? made.user.samples : made.other.samples, speech, at_s);
    const double length = static_cast<double>(speech.size()) / kRate;
    made.speech_s[speaker] += length;
    made.turns[speaker].push_back(Span{static_cast<std::uint64_t>(at_s * 1000),
                                       static_cast<std::uint64_t>((at_s + length) * 1000)});
    return length;
}

Conversation make_conversation(Scenario scenario, const fs::path& dir) {
    Conversation made;
    const TrackLayout layout = track_layout();
    const auto samples = static_cast<std::size_t>(layout.seconds * kRate);
    std::vector<float>* tracks[2] = {&made.user.samples, &made.other.samples};
    for (auto* track : tracks) {
        track->assign(samples, 0.0f);
    }
    const char* voices[2] = {"en-us", "en-gb+f3"};
    std::mt19937 random(41);
    std::uniform_real_distribution<double> turn_length(0.5, 5.0);
    if (scenario == Scenario::Turns) {
        int speaker = 0;
        double at = 0.5;
        while (at < layout.seconds - 0.6) {
            if (at < layout.tone_start + layout.tone_seconds + 1.0 &&
                at + 0.5 > layout.tone_start) {
                at = layout.tone_start + layout.tone_seconds + 1.0;  // the tone's gap
            }
            const double room =
                std::min(layout.seconds - 0.1 - at,
                         at < layout.tone_start ? layout.tone_start - at : layout.seconds);
            const auto speech =
                speak(dir, voices[speaker], std::min(turn_length(random), room), random);
            if (speech.empty()) {
                break;
            }
            // The next speaker starts before this one is done.
            at += add_turn(made, speaker, speech, at) * 0.9;
            speaker = 1 - speaker;
        }
        // A steady tone alone on the microphone.
        for (std::size_t i = 0; i < static_cast<std::size_t>(layout.tone_seconds * kRate); ++i) {
            made.user.samples[static_cast<std::size_t>(layout.tone_start * kRate) + i] +=
                0.2f *
                static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / kRate));
        }
        return made;
    }
    std::uniform_real_distribution<double> pause(0.1, 0.3);
    for (int speaker = 0; speaker < 2; ++speaker) {
        double at = 0.3 + 0.4 * speaker;
        while (at < layout.seconds - 0.6) {
            const auto speech =
                speak(dir, voices[speaker],
                      std::min(turn_length(random), layout.seconds - 0.1 - at), random);
            if (speech.empty()) {
                break;
            }
            at += add_turn(made, speaker, speech, at) + pause(random);
        }
    }
    return made;
}

std::string sha256_by_tool(const fs::path& file) {
    return run_command(fmt::format("sha256sum '{}'", file.string())).substr(0, 64);
}

// The runtimes and the generated models in a folder of their own, with pins made from them.
struct Installation {
    fs::path dir;
    fs::path nemo_runtime;
    fs::path qwen_runtime;
    fs::path base_model;
    fs::path small_model;
    stt::PilotPins pins;

    explicit Installation(bool small) {
        char pattern[] = "/tmp/bench-conversation-XXXXXX";
        dir = mkdtemp(pattern);
        nemo_runtime = dir / "nemo/nemo_speech_asr_c.dll";
        qwen_runtime = dir / "qwen/audiocpp.dll";
        fs::create_directories(nemo_runtime.parent_path());
        fs::create_directories(qwen_runtime.parent_path());
        fs::copy_file(TSL_NEMO_RUNTIME_FILE, nemo_runtime);
        fs::copy_file(TSL_AUDIOCPP_RUNTIME_FILE, qwen_runtime);
        const std::string revision(40, '0');
        pins.nemo_runtime = {revision, sha256_by_tool(nemo_runtime)};
        pins.qwen_runtime = {revision, sha256_by_tool(qwen_runtime)};
        auto spec = test::tiny_model_saying(kModelText, 1.0);
        if (small) {
            // Qwen sessions expect German unless told otherwise and drop a text detected as
            // another language, so the Qwen model must be heard as German.
            spec.detected_language = "de";
        }
        if (!tsl::bench::smoke_run()) {
            spec.shape = small ? test::small_whisper_shape() : test::base_whisper_shape();
        }
        const fs::path model = dir / (small ? "small.bin" : "base.bin");
        if (!test::write_tiny_whisper_model(model.string(), spec)) {
            std::abort();
        }
        (small ? small_model : base_model) = model;
        const stt::FilePin pin{revision, sha256_by_tool(model)};
        pins.nemotron_model = pin;
        pins.parakeet_model = pin;
        pins.qwen_model = pin;
    }
    ~Installation() { fs::remove_all(dir); }

    /// The runtime that the engines of `kind` load (empty for the whisper engine).
    fs::path runtime(stt::LocalCandidate kind) const {
        if (kind == stt::LocalCandidate::Whisper) {
            return {};
        }
        return kind == stt::LocalCandidate::Qwen ? qwen_runtime : nemo_runtime;
    }

    Result<stt::SpeakerEngines> engines(stt::LocalCandidate kind) const {
        const fs::path model = small_model.empty() ? base_model : small_model;
        const fs::path library = runtime(kind);
        return stt::build_explicit_engines(
            pins,
            stt::ExplicitCandidate{
                model.string(),
                library.empty() ? std::nullopt : std::optional<std::string>(library.string()),
                kind},
            kind == stt::LocalCandidate::Qwen ? std::nullopt : std::optional<std::string>("en"));
    }
};

double seconds_since(std::uint64_t from_ns, std::uint64_t to_ns) {
    return static_cast<double>(to_ns - from_ns) / 1e9;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(index, 1, values.size()) - 1];
}

// What one speaker's engine did, recorded by the wrapper around it.
struct EngineLog {
    std::mutex mutex;
    std::uint64_t ends = 0;  // finish or transcribe calls: utterances cut
    // The audio of every final with text: a transcribed utterance, or all that was pushed into a
    // stream before its finish (a live stream runs on across the detector's maximum-length cuts,
    // so its one final may hold several turns). The segments' own times come from the model.
    std::vector<Span> final_audio;
    std::optional<Span> pushed;  // since the last finish or reset
    std::uint64_t partials = 0;
    std::vector<double> partial_gaps_s;
    std::uint64_t last_partial_ns = 0;
    std::vector<double> push_s;  // each push call: the host's push and drain
    double busy_s = 0;
};

class LoggedEngine final : public stt::SttEngine {
public:
    LoggedEngine(stt::SttEnginePtr inner, EngineLog& log) : inner_(std::move(inner)), log_(log) {}
    stt::EngineCapabilities capabilities() const override { return inner_->capabilities(); }
    bool streams_live() const override { return inner_->streams_live(); }
    Status preload() override { return inner_->preload(); }
    Result<stt::Segment> transcribe(const stt::Utterance& u) override {
        const auto started = monotonic_now_ns();
        auto made = inner_->transcribe(u);
        busy(started, true);
        if (made && made->final && !made->text.empty()) {
            std::lock_guard lock(log_.mutex);
            log_.final_audio.push_back(Span{u.start_ms, u.end_ms});
        }
        return made;
    }
    Result<std::vector<stt::Segment>> push(const stt::Utterance& u) override {
        const auto started = monotonic_now_ns();
        auto made = inner_->push(u);
        const auto now = monotonic_now_ns();
        {
            std::lock_guard lock(log_.mutex);
            log_.busy_s += seconds_since(started, now);
            log_.push_s.push_back(seconds_since(started, now));
            if (!log_.pushed) {
                log_.pushed = Span{u.start_ms, u.end_ms};
            }
            log_.pushed->end_ms = std::max(log_.pushed->end_ms, u.end_ms);
            if (made) {
                for (const auto& segment : *made) {
                    if (segment.final || segment.text.empty()) {
                        continue;
                    }
                    ++log_.partials;
                    if (log_.last_partial_ns != 0) {
                        log_.partial_gaps_s.push_back(seconds_since(log_.last_partial_ns, now));
                    }
                    log_.last_partial_ns = now;
                }
            }
        }
        return made;
    }
    Result<std::vector<stt::Segment>> finish() override {
        const auto started = monotonic_now_ns();
        auto made = inner_->finish();
        busy(started, true);
        std::lock_guard lock(log_.mutex);
        if (made && !made->empty() && made->back().final && !made->back().text.empty() &&
            log_.pushed) {
            log_.final_audio.push_back(*log_.pushed);
        }
        log_.pushed.reset();
        return made;
    }
    Status reset() override {
        {
            std::lock_guard lock(log_.mutex);
            log_.last_partial_ns = 0;
            log_.pushed.reset();
        }
        return inner_->reset();
    }

private:
    void busy(std::uint64_t started, bool end) {
        std::lock_guard lock(log_.mutex);
        log_.busy_s += seconds_since(started, monotonic_now_ns());
        log_.ends += end ? 1 : 0;
        log_.last_partial_ns = 0;
    }
    stt::SttEnginePtr inner_;
    EngineLog& log_;
};

int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The figures of every case beside its own: the host's push calls (each one a push and the drain
// of what is ready), how long the runtime's finals waited for processors that a partial or the
// warm-up held, how many it decoded over a window sized to their audio and how many tried the
// whole window again after sized ones (-1 when the runtime does not count them).
void report_pushes_and_final_waits(benchmark::State& state, const std::vector<double>& push_s,
                                   const tsl::bench::RuntimeDecodeWaits& runtime) {
    state.counters["push_max_ms"] = push_s.empty() ? -1 : percentile(push_s, 1.0) * 1000;
    state.counters["push_p99_ms"] = push_s.empty() ? -1 : percentile(push_s, 0.99) * 1000;
    const auto waits = runtime.read();
    state.counters["finals_counted"] = waits ? static_cast<double>(waits->finals) : -1;
    state.counters["finals_waited"] = waits ? static_cast<double>(waits->waited_finals) : -1;
    state.counters["final_wait_max_s"] = waits ? waits->longest_wait_s : -1;
    state.counters["final_wait_mean_s"] = waits ? waits->mean_wait_s : -1;
    state.counters["finals_sized"] = waits ? static_cast<double>(waits->sized_finals) : -1;
    state.counters["finals_whole_retried"] = waits ? static_cast<double>(waits->whole_retries) : -1;
}

// Other programs beside a case: none, one that spins on the case's last processor, or one that
// takes half of each of its processors.
enum class OtherLoad { None, Busy, Spread };

class LoadBeside {
public:
    explicit LoadBeside(OtherLoad load) {
        const auto processors = platform::this_thread_processors();
        if (load == OtherLoad::Busy && !processors.empty()) {
            children_.push_back(std::make_unique<tsl::bench::BusyProcessor>(
                processors.back(), tsl::bench::BusyShare::Whole));
        }
        if (load == OtherLoad::Spread) {
            for (const int processor : processors) {
                children_.push_back(std::make_unique<tsl::bench::BusyProcessor>(
                    processor, tsl::bench::BusyShare::Half));
            }
        }
        share_ = load == OtherLoad::Spread ? "half busy" : "busy";
        wanted_ = load != OtherLoad::None;
    }

    /// Stops every child; false when one did not keep its processor busy the whole time.
    bool stop() {
        bool all = !children_.empty() || !wanted_;
        for (auto& child : children_) {
            all = child->stop() && all;
        }
        return all;
    }

    // What the label says of the processors: how many the case may use, and the busy ones.
    std::string label() const {
        if (!wanted_) {
            return fmt::format("{} processors", usable_processors());
        }
        std::vector<std::string> busy;
        for (const auto& child : children_) {
            if (child->started()) {
                busy.push_back(std::to_string(child->processor()));
            }
        }
        return fmt::format(
            "{} processors, processor{} {} {}", usable_processors(), busy.size() == 1 ? "" : "s",
            busy.empty() ? "(none: not started)" : fmt::format("{}", fmt::join(busy, ", ")),
            share_);
    }

private:
    std::vector<std::unique_ptr<tsl::bench::BusyProcessor>> children_;
    std::string share_;
    bool wanted_ = false;
};

std::string field(const std::string& line, const std::string& name) {
    const auto at = line.find(" " + name + "=");
    if (at == std::string::npos) {
        return "?";
    }
    const auto from = at + name.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

// The runtime's first whole-window final made slower while it lives (the model reads it when it
// loads).
class SlowFirstWholeFinal {
public:
    explicit SlowFirstWholeFinal(bool wanted) : wanted_(wanted) {
        if (wanted_) {
            ::setenv(standins::kSlowFirstWholeFinalVariable, "1500", 1);
        }
    }
    ~SlowFirstWholeFinal() {
        if (wanted_) {
            ::unsetenv(standins::kSlowFirstWholeFinalVariable);
        }
    }
    SlowFirstWholeFinal(const SlowFirstWholeFinal&) = delete;
    SlowFirstWholeFinal& operator=(const SlowFirstWholeFinal&) = delete;

private:
    bool wanted_;
};

void BM_Conversation(benchmark::State& state, stt::LocalCandidate kind, bool small,
                     Scenario scenario, OtherLoad beside, bool slow_first) {
    auto previous = log::set_sink([](log::Stream, std::string_view) {});
    const SlowFirstWholeFinal slowed(slow_first);
    const Installation installation(small);
    const Conversation conversation = make_conversation(scenario, installation.dir);
    LoadBeside load(beside);
    auto engines = installation.engines(kind);
    if (!engines) {
        log::set_sink(previous);
        state.SkipWithError(render_joined(engines.error()).c_str());
        return;
    }
    const tsl::bench::RuntimeDecodeWaits runtime(installation.runtime(kind));
    EngineLog logs[2];
    std::mutex finals_mutex;
    std::vector<double> latencies;
    std::uint64_t finals[2] = {0, 0};
    std::string evidence;
    double cpu = 0;
    const TrackLayout layout = track_layout();
    for (auto _ : state) {
        replay::ReplayPlan plan;
        plan.seconds = static_cast<std::uint64_t>(layout.seconds);
        plan.pairs = replay::build_replay_frames(
            conversation.user, conversation.other, 0,
            replay::replay_pair_count(conversation.user, conversation.other));
        std::ostringstream out;
        const double cpu_before = cpu_seconds();
        const Status verdict = replay::run_replay_plan(
            std::move(plan), stt::to_string(kind),
            std::make_unique<LoggedEngine>(std::move(engines->user), logs[0]),
            std::make_unique<LoggedEngine>(std::move(engines->other), logs[1]), out,
            tsl::bench::measured_or_smoke<std::chrono::nanoseconds>(replay::kReplayPace, {}),
            [&](const stt::Segment& segment, const app::SegmentTiming& timing) {
                if (!segment.final) {
                    return;
                }
                std::lock_guard lock(finals_mutex);
                ++finals[static_cast<int>(segment.source)];
                if (timing.vad_flush_monotonic_ns != 0 && timing.stt_final_monotonic_ns != 0) {
                    latencies.push_back(seconds_since(timing.vad_flush_monotonic_ns,
                                                      timing.stt_final_monotonic_ns));
                }
            });
        cpu = cpu_seconds() - cpu_before;
        if (!load.stop()) {
            state.SkipWithError("a busy process did not keep its processor busy");
        }
        (void)verdict;  // the figures below say what went wrong, if anything did
        evidence = out.str();
    }
    const double busy_s = logs[0].busy_s + logs[1].busy_s;
    std::vector<double> push_s;
    for (int side = 0; side < 2; ++side) {
        push_s.insert(push_s.end(), logs[side].push_s.begin(), logs[side].push_s.end());
        const std::string who = side == 0 ? "user" : "other";
        const auto& turns = conversation.turns[side];
        state.counters[who + "_turns"] = static_cast<double>(turns.size());
        // The turns whose speech reached a final: overlapped by the audio of one.
        state.counters[who + "_turns_finalised"] =
            static_cast<double>(std::count_if(turns.begin(), turns.end(), [&](const Span& turn) {
                return overlaps_any(turn, logs[side].final_audio);
            }));
        state.counters[who + "_cut"] = static_cast<double>(logs[side].ends);
        state.counters[who + "_finals"] = static_cast<double>(finals[side]);
        state.counters[who + "_partials"] = static_cast<double>(logs[side].partials);
        state.counters[who + "_partial_gap_med_s"] = percentile(logs[side].partial_gaps_s, 0.5);
        state.counters[who + "_cpu_per_speech_s"] =
            busy_s > 0 ? cpu * (logs[side].busy_s / busy_s) / conversation.speech_s[side] : 0;
    }
    state.counters["overruns"] = std::stod(
        field(evidence, "queue_overruns") == "?" ? "-1" : field(evidence, "queue_overruns"));
    state.counters["latency_med_s"] = percentile(latencies, 0.5);
    state.counters["latency_p95_s"] = percentile(latencies, 0.95);
    state.counters["latency_max_s"] = percentile(latencies, 1.0);
    // Finals made from the tone alone: user audio over the tone that holds none of the user's
    // turns.
    const Span tone{static_cast<std::uint64_t>(layout.tone_start * 1000),
                    static_cast<std::uint64_t>((layout.tone_start + layout.tone_seconds) * 1000)};
    state.counters["tone_finals"] =
        scenario == Scenario::Turns
            ? static_cast<double>(std::count_if(
                  logs[0].final_audio.begin(), logs[0].final_audio.end(),
                  [&](const Span& audio) {
                      return overlap(audio, tone) && !overlaps_any(audio, conversation.turns[0]);
                  }))
            : 0.0;
    state.counters["cpu_s"] = cpu;
    report_pushes_and_final_waits(state, push_s, runtime);
    state.SetLabel(fmt::format("{}; stt_errors={} dropped={} echo_drops={}", load.label(),
                               field(evidence, "stt_errors"), field(evidence, "dropped_utterances"),
                               field(evidence, "echo_drops")));
    log::set_sink(previous);
}

using stt::LocalCandidate;

struct ConversationCase {
    const char* name;
    LocalCandidate kind;
    bool small;
    Scenario scenario;
    OtherLoad beside;
    bool slow_first = false;
};

const bool conversation_cases_registered = [] {
    const ConversationCase cases[] = {
        {"nemotron_base_turns_2cpu", LocalCandidate::Nemotron, false, Scenario::Turns,
         OtherLoad::None},
        {"nemotron_base_turns_2cpu_busy", LocalCandidate::Nemotron, false, Scenario::Turns,
         OtherLoad::Busy},
        {"nemotron_base_turns_2cpu_spread", LocalCandidate::Nemotron, false, Scenario::Turns,
         OtherLoad::Spread},
        {"nemotron_base_turns_2cpu_slow_first", LocalCandidate::Nemotron, false, Scenario::Turns,
         OtherLoad::None, true},
        {"nemotron_base_continuous_4cpu", LocalCandidate::Nemotron, false, Scenario::Continuous,
         OtherLoad::None},
        {"qwen_small_turns_4cpu", LocalCandidate::Qwen, true, Scenario::Turns, OtherLoad::None},
        {"qwen_small_continuous_4cpu", LocalCandidate::Qwen, true, Scenario::Continuous,
         OtherLoad::None},
        {"whisper_base_turns_2cpu", LocalCandidate::Whisper, false, Scenario::Turns,
         OtherLoad::None},
        {"whisper_base_continuous_4cpu", LocalCandidate::Whisper, false, Scenario::Continuous,
         OtherLoad::None},
    };
    for (const auto& c : cases) {
        benchmark::RegisterBenchmark(fmt::format("BM_Conversation/{}", c.name).c_str(),
                                     [c](benchmark::State& state) {
                                         BM_Conversation(state, c.kind, c.small, c.scenario,
                                                         c.beside, c.slow_first);
                                     })
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    }
    return true;
}();

// One Nemotron stream fed 12 s of speech in 30 ms pieces at real-time pace (a piece waits for its
// time; a slow push makes the next ones late, as a queue would), then finished: the final's delay
// after the audio's end.
void BM_StreamFinalAfterSpeech(benchmark::State& state, bool beside_busy) {
    auto previous = log::set_sink([](log::Stream, std::string_view) {});
    const Installation installation(false);
    std::mt19937 random(12);
    const std::size_t seconds = tsl::bench::measured_or_smoke<std::size_t>(12, 1);
    std::vector<float> speech;
    while (speech.size() < seconds * kRate) {
        const auto more = speak(installation.dir, "en-us", 4.0, random);
        if (more.empty()) {
            break;
        }
        speech.insert(speech.end(), more.begin(), more.end());
        speech.resize(speech.size() + kRate / 5, 0.0f);
    }
    speech.resize(seconds * kRate);
    LoadBeside load(beside_busy ? OtherLoad::Busy : OtherLoad::None);
    auto engines = installation.engines(LocalCandidate::Nemotron);
    if (!engines) {
        log::set_sink(previous);
        state.SkipWithError(render_joined(engines.error()).c_str());
        return;
    }
    const tsl::bench::RuntimeDecodeWaits runtime(installation.runtime(LocalCandidate::Nemotron));
    double delay = 0;
    double lag = 0;
    std::uint64_t partials = 0;
    std::vector<double> push_s;
    for (auto _ : state) {
        auto& engine = *engines->user;
        (void)engine.reset();
        const auto start = std::chrono::steady_clock::now();
        constexpr std::size_t kPiece = kRate * 30 / 1000;
        for (std::size_t at = 0; at < speech.size(); at += kPiece) {
            const auto due = start + std::chrono::microseconds(at * 1'000'000 / kRate);
            std::this_thread::sleep_until(due);
            lag = std::max(
                lag, std::chrono::duration<double>(std::chrono::steady_clock::now() - due).count());
            stt::Utterance piece{{speech.begin() + static_cast<std::ptrdiff_t>(at),
                                  speech.begin() + static_cast<std::ptrdiff_t>(at + kPiece)},
                                 at * 1000 / kRate,
                                 (at + kPiece) * 1000 / kRate,
                                 stt::Speaker::User};
            const auto pushing = std::chrono::steady_clock::now();
            auto pushed = engine.push(piece);
            push_s.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - pushing).count());
            if (pushed) {
                partials += static_cast<std::uint64_t>(
                    std::count_if(pushed->begin(), pushed->end(),
                                  [](const stt::Segment& s) { return !s.final; }));
            }
        }
        const auto audio_end = start + std::chrono::seconds(seconds);
        auto finished = engine.finish();
        delay = std::chrono::duration<double>(std::chrono::steady_clock::now() - audio_end).count();
        if (!finished || finished->empty() || !finished->back().final) {
            state.SkipWithError("no final");
        }
        if (!load.stop()) {
            state.SkipWithError("a busy process did not keep its processor busy");
        }
    }
    state.counters["final_after_audio_s"] = delay;
    state.counters["max_push_lag_s"] = lag;
    state.counters["partials"] = static_cast<double>(partials);
    report_pushes_and_final_waits(state, push_s, runtime);
    state.SetLabel(load.label());
    log::set_sink(previous);
}
BENCHMARK_CAPTURE(BM_StreamFinalAfterSpeech, idle, false)
    ->Name("stream_final_after_12s_2cpu")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_StreamFinalAfterSpeech, busy, true)
    ->Name("stream_final_after_12s_2cpu_busy")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
