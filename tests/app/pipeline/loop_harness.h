#pragma once
// Runs the capture loop on its own thread over a scripted capture: the test delivers synthetic
// 30 ms frames through the loop's own sink, then ends the run by dropping the sink (the channel
// disconnects after every frame was taken) or by a stop request. Events land in a headless host.
#include "app/app_state.h"
#include "app/headless/headless_host.h"
#include "app/pipeline/capture_loop.h"
#include "app/pipeline/fake_engine.h"
#include "app/pipeline/scripted_capture.h"
#include "app/pipeline/synthetic_frames.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tsl::pipeline::test {

class LoopHarness {
public:
    struct Options {
        FakeScript user;
        FakeScript other;
        bool headset_mode = true;
        std::uint64_t hangover_ms = 600;
        std::uint64_t max_utterance_ms = 5000;
        bool start_paused = false;
        std::optional<std::string> open_error;
        /// Real engines in place of the fake ones, when set.
        stt::SttEnginePtr user_engine;
        stt::SttEnginePtr other_engine;
    };

    explicit LoopHarness(Options options);
    ~LoopHarness();

    /// Pairs of frames, the other speaker's first (so the echo history holds a frame's level
    /// when the microphone's frame of the same instant is judged).
    void deliver(std::string_view user_script, std::string_view other_script,
                 std::uint64_t first_index = 0);
    void deliver_frame(audio::AudioFrame frame) { control_->deliver(std::move(frame)); }
    /// Like deliver, pair by pair, as frames arriving in real time: after each pair it waits until
    /// every live engine's pushes reach the end of that frame, or until it has not been called for
    /// a while (a frame the loop does not stream). A live worker then never falls behind by more
    /// than the frames of a stall, however loaded the machine.
    void deliver_paced(std::string_view user_script, std::string_view other_script);

    /// The what() of an exception that left the loop, once it has ended.
    std::optional<std::string> exception() const { return exception_; }

    /// Ends by disconnecting the channel and waits for the loop; returns its result.
    Status end_by_disconnect();
    /// Sets the gate's stopped flag and waits for the loop.
    Status stop();
    Status wait();

    /// Waits (up to 10 s) until `predicate()` holds.
    template <class Predicate>
    bool eventually(Predicate predicate) {
        for (int i = 0; i < 1000; ++i) {
            if (predicate()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return predicate();
    }

    std::vector<std::string> segments() const;
    std::vector<std::string> capture_states() const;

    std::shared_ptr<app::HeadlessHost> host;
    std::shared_ptr<app::AppState> app_state;
    audio::CaptureGate gate;
    PipelineCountersPtr counters = new_pipeline_counters();
    std::shared_ptr<FakeRecord> user_record = std::make_shared<FakeRecord>();
    std::shared_ptr<FakeRecord> other_record = std::make_shared<FakeRecord>();
    std::shared_ptr<CaptureControl> control_ = std::make_shared<CaptureControl>();

private:
    std::thread thread_;
    std::optional<Status> result_;
    std::optional<std::string> exception_;
    std::vector<std::shared_ptr<FakeRecord>> live_records_;
};

}  // namespace tsl::pipeline::test
