#pragma once
// Runs a transcription worker's body on the test thread over a queue the test filled and closed,
// collecting the segments it hands to its sink: every run is deterministic.
#include "app/pipeline/live_worker.h"
#include "app/pipeline/utterance_worker.h"
#include "app/pipeline/fake_engine.h"

#include <string>
#include <vector>

namespace tsl::pipeline::test {

struct SunkSegment {
    stt::Segment segment;
    app::SegmentTiming timing;
};

struct WorkerRun {
    audio::CaptureGate gate;
    PipelineCountersPtr counters = new_pipeline_counters();
    std::shared_ptr<FakeRecord> record = std::make_shared<FakeRecord>();
    UtteranceQueuePtr utterances = new_utterance_queue();
    LiveQueuePtr live = new_live_queue();
    std::vector<SunkSegment> segments;
    /// The worker's last epoch at its start (the gate's epoch when it was spawned).
    std::uint64_t spawn_epoch = 0;

    void queue_utterance(audio::AudioFrame audio, std::uint64_t epoch = 0,
                         app::SegmentTiming timing = {});
    void queue_audio(audio::AudioFrame frame, std::uint64_t epoch = 0);
    void queue_boundary(BoundaryReason reason, std::uint64_t start_ms, std::uint64_t end_ms,
                        std::uint64_t epoch = 0, bool overrun = false);
    void queue_reset(std::uint64_t epoch = 0);

    /// Closes the queue and runs the worker body to its end.
    void run_utterance_worker(FakeScript script, stt::Speaker speaker = stt::Speaker::User,
                              bool redact = false);
    void run_live_worker(FakeScript script, stt::Speaker speaker = stt::Speaker::User);

    std::vector<std::string> texts() const;
};

/// `samples` samples of 0.1 from `start_ms`, of the speaker.
audio::AudioFrame audio_of(std::size_t samples, std::uint64_t start_ms,
                           stt::Speaker speaker = stt::Speaker::User);

}  // namespace tsl::pipeline::test
