// The replay pipeline's own speed and the feeder's pacing. Speed: a 30 s pair (speech-like bursts
// on each side in turn, so the echo guard keeps both) replayed through the capture loop with
// engines that answer at once and no pacing; reports how many times faster than real time the run
// is (goal: at least 200); the label shows the finals of each speaker. Pacing: the feeder alone
// sends 30 s of pairs to a sink that stamps each pair; reports the drift, how late the last pair
// is against the 30 ms schedule of the first (goal: under 30 ms), and the jitter, the largest
// distance of any one pair from that schedule (one late wake-up on a loaded machine, not carried
// on to the next pair). A smoke run replays and feeds 2 s instead of 30 s.
#include "common/log.h"
#include "replay/replay_capture.h"
#include "replay/replay_run.h"
#include "smoke.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <vector>

namespace {

using namespace tsl;

// The length of both tracks.
std::size_t track_seconds() {
    return tsl::bench::measured_or_smoke<std::size_t>(30, 2);
}

class InstantEngine final : public stt::SttEngine {
public:
    bool streams_live() const override { return false; }
    Result<stt::Segment> transcribe(const stt::Utterance& u) override {
        return stt::Segment{true, "ok.", u.start_ms, u.end_ms, u.source};
    }
    Result<std::vector<stt::Segment>> push(const stt::Utterance& u) override {
        return stt::batch_push(*this, u);
    }
};

// Bursts of a modulated tone: 1.5 s on, then 1 s off; `phase` shifts the bursts by whole seconds.
replay::ReplayTrack speech_like(double phase_s) {
    replay::ReplayTrack track;
    track.samples.resize(track_seconds() * replay::kSamplesPerSecond);
    for (std::size_t i = 0; i < track.samples.size(); ++i) {
        const double t = static_cast<double>(i) / replay::kSamplesPerSecond + phase_s;
        const double cycle = std::fmod(t, 5.0);
        if (cycle < 1.5) {
            const double envelope = 0.2 + 0.15 * std::sin(2 * M_PI * 3.0 * t);
            track.samples[i] = static_cast<float>(envelope * std::sin(2 * M_PI * 220.0 * t));
        }
    }
    return track;
}

void BM_Replay30sInstantEngineUnpaced(benchmark::State& state) {
    auto previous = log::set_sink([](log::Stream, std::string_view) {});
    const replay::ReplayTrack user = speech_like(0.0);
    const replay::ReplayTrack other = speech_like(2.5);
    double factor = 0;
    std::string evidence;
    for (auto _ : state) {
        replay::ReplayPlan plan;
        plan.seconds = track_seconds();
        plan.pairs = replay::build_replay_frames(user, other, 0, replay_pair_count(user, other));
        std::ostringstream out;
        const auto started = std::chrono::steady_clock::now();
        const Status verdict = replay::run_replay_plan(
            std::move(plan), "whisper", std::make_unique<InstantEngine>(),
            std::make_unique<InstantEngine>(), out, std::chrono::nanoseconds(0));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        factor = static_cast<double>(track_seconds()) / took.count();
        // Unpaced, the loop releases utterances faster than a worker thread wakes, so a queue
        // may overrun and the verdict fail; the run's speed is what is measured here.
        (void)verdict;
        evidence = out.str();
    }
    state.counters["x_realtime"] = factor;
    state.SetLabel(evidence.substr(
        evidence.find("finals="), evidence.find(" punctuation_finals") - evidence.find("finals=")));
    log::set_sink(previous);
}

void BM_FeederDriftOver30s(benchmark::State& state) {
    const replay::ReplayTrack track = speech_like(0.0);
    double worst_ms = 0;
    double last_ms = 0;
    for (auto _ : state) {
        replay::ReplaySource source;
        source.pairs =
            replay::build_replay_frames(track, track, 0, replay_pair_count(track, track));
        source.tail_length = 0;
        std::vector<std::chrono::steady_clock::time_point> sent;
        sent.reserve(source.pairs.size());
        (void)replay::start_replay_capture(source, [&sent](audio::AudioFrame frame) {
            if (frame.source == audio::kMicrophoneSource) {
                sent.push_back(std::chrono::steady_clock::now());
            }
        });
        replay::join_replay_feeder(*source.feeder);
        worst_ms = 0;
        for (std::size_t k = 0; k < sent.size(); ++k) {
            const std::chrono::duration<double, std::milli> off =
                sent[k] - (sent.front() + replay::kReplayPace * static_cast<int>(k));
            worst_ms = std::max(worst_ms, std::abs(off.count()));
        }
        const std::chrono::duration<double, std::milli> last =
            sent.back() - (sent.front() + replay::kReplayPace * static_cast<int>(sent.size() - 1));
        last_ms = last.count();
    }
    state.counters["jitter_ms"] = worst_ms;
    state.counters["drift_ms"] = last_ms;
}

}  // namespace

BENCHMARK(BM_Replay30sInstantEngineUnpaced)
    ->Iterations(tsl::bench::iterations(5))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeederDriftOver30s)->Iterations(1)->Unit(benchmark::kMillisecond);
