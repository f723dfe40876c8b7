// The native pipeline's latency from the VAD flush to the emitted final segment: the capture loop
// runs on its own thread over synthetic frames (speech on the microphone; on the loopback a quiet
// level that varies too little to open its detector but enough for the echo guard to correlate a
// full history), the engines answer at once, and the
// application handle stamps each "transcript-segment" as it is emitted. One utterance is in flight
// at a time. Reports the 50th and 99th percentile and the maximum in microseconds (goal: p99 under
// 2 ms), for an utterance engine and for a live engine.
#include "app/app_state.h"
#include "app/capture_state/capture_state_publisher.h"
#include "app/wire/event_payloads.h"
#include "app/pipeline/capture_loop.h"
#include "app/pipeline/scripted_capture.h"
#include "app/pipeline/synthetic_frames.h"
#include "common/log.h"
#include "common/monotonic_clock.h"
#include "smoke.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace tsl;

class InstantEngine final : public stt::SttEngine {
public:
    explicit InstantEngine(bool live) : live_(live) {}
    bool streams_live() const override { return live_; }
    Result<stt::Segment> transcribe(const stt::Utterance& u) override {
        return stt::Segment{true, "ok", u.start_ms, u.end_ms, u.source};
    }
    Result<std::vector<stt::Segment>> push(const stt::Utterance& u) override {
        if (!live_) {
            return stt::batch_push(*this, u);
        }
        start_ = pushed_ ? start_ : u.start_ms;
        end_ = u.end_ms;
        pushed_ = true;
        return std::vector<stt::Segment>{};
    }
    Result<std::vector<stt::Segment>> finish() override {
        if (!pushed_) {
            return std::vector<stt::Segment>{};
        }
        return std::vector<stt::Segment>{
            stt::Segment{true, "ok", start_, end_, stt::Speaker::User}};
    }
    Status reset() override {
        pushed_ = false;
        return {};
    }

private:
    bool live_;
    bool pushed_ = false;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
};

// Stamps every transcript segment with the time of its emission.
class StampingHandle final : public app::AppHandle {
public:
    Status emit(std::string_view name, std::string payload) override {
        const std::uint64_t now = monotonic_now_ns();
        if (name != app::kTranscriptSegmentEvent ||
            payload.find("\"speaker\":\"user\"") == std::string::npos) {
            return {};
        }
        constexpr std::string_view kKey = "\"vadFlushMonotonicNs\":";
        const auto at = payload.find(kKey) + kKey.size();
        std::uint64_t flushed = 0;
        std::from_chars(payload.data() + at, payload.data() + payload.size(), flushed);
        {
            std::lock_guard lock(mutex_);
            latencies_ns_.push_back(now - flushed);
        }
        emitted_.notify_all();
        return {};
    }
    bool has_window(std::string_view) const override { return false; }
    Status set_window_title(std::string_view, std::string_view) override { return {}; }
    Status post(std::function<void()>) override { return {}; }
    app::ManagedStates& states() override { return states_; }

    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        emitted_.wait(lock, [&] { return latencies_ns_.size() >= count; });
    }
    std::vector<std::uint64_t> latencies() {
        std::lock_guard lock(mutex_);
        return latencies_ns_;
    }

private:
    app::ManagedStates states_;
    std::mutex mutex_;
    std::condition_variable emitted_;
    std::vector<std::uint64_t> latencies_ns_;
};

void flush_to_final(benchmark::State& state, bool live) {
    auto previous = log::set_sink([](log::Stream, std::string_view) {});
    auto handle = std::make_shared<StampingHandle>();
    auto app_state = std::make_shared<app::AppState>("support");
    handle->states().manage(app_state);
    app_state->session_active->store(true);
    auto capture = std::make_shared<pipeline::test::CaptureControl>();

    pipeline::CaptureLoopArgs args;
    args.streams = pipeline::test::scripted_capture(capture);
    args.user_engine = std::make_unique<InstantEngine>(live);
    args.other_engine = std::make_unique<InstantEngine>(false);
    args.gate = app_state->capture_gate;
    args.headset_mode = false;
    args.segments = pipeline::app_segment_sink(handle);
    args.states = pipeline::session_state_sink(app::loop_publish_context(handle, *app_state));
    args.counters = pipeline::new_pipeline_counters();
    std::thread loop([args = std::move(args)]() mutable {
        (void)pipeline::run_capture_stt_loop(std::move(args));
    });
    capture->wait_opened();

    // Fill the echo history (33 s) before the first utterance.
    std::uint64_t index = 0;
    auto deliver = [&](float user_level) {
        capture->deliver(pipeline::test::square_frame(
            audio::kLoopbackSource, index, 0.020f + 0.002f * static_cast<float>(index % 4 == 0)));
        capture->deliver(pipeline::test::square_frame(audio::kMicrophoneSource, index, user_level));
        ++index;
    };
    for (int i = 0; i < 1100; ++i) {
        deliver(0.0f);
    }
    std::size_t utterances = 0;
    for (auto _ : state) {
        for (int i = 0; i < 30; ++i) {
            deliver(0.1f * static_cast<float>(1 + i % 3));
        }
        for (int i = 0; i < 20; ++i) {
            deliver(0.0f);
        }
        handle->wait_for(++utterances);
        for (int i = 0; i < 10; ++i) {
            deliver(0.0f);
        }
    }
    app_state->capture_gate->stopped.store(true);
    loop.join();
    log::set_sink(std::move(previous));

    auto latencies = handle->latencies();
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        const auto at = static_cast<std::size_t>(p * static_cast<double>(latencies.size() - 1));
        return static_cast<double>(latencies[at]) / 1000.0;
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["max_us"] = static_cast<double>(latencies.back()) / 1000.0;
    state.counters["segments"] = static_cast<double>(latencies.size());
}

void BM_FlushToFinal_UtteranceWorker(benchmark::State& state) {
    flush_to_final(state, false);
}
void BM_FlushToFinal_LiveWorker(benchmark::State& state) {
    flush_to_final(state, true);
}

BENCHMARK(BM_FlushToFinal_UtteranceWorker)
    ->Iterations(tsl::bench::iterations(2000))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlushToFinal_LiveWorker)
    ->Iterations(tsl::bench::iterations(2000))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
