/*
 * Wires a replay into the capture loop and gathers what its workers deliver. The arguments are
 * moved into the loop's own, with the replay capture as the stream source and the collector as the
 * segment sink. Each segment goes into the evidence first and then to the observer.
 */
#include "replay/replay_pipeline.h"

#include "app/pipeline/capture_loop.h"

namespace tsl::replay {

void collect_replay_segment(const ReplayCollector& collector, const stt::Segment& segment) {
    std::lock_guard lock(collector.evidence->mutex);
    record_replay_evidence(collector.evidence->evidence, segment, collector.gate);
}

pipeline::SegmentSink replay_segment_sink(ReplayCollector collector) {
    return [collector = std::move(collector)](const stt::Segment& segment,
                                              const app::SegmentTiming& timing) {
        collect_replay_segment(collector, segment);
        // The evidence mutex is already released here, so an observer may lock it to read the
        // figures, and a slow one does not block the other worker's recording.
        if (collector.observer) {
            collector.observer(segment, timing);
        }
    };
}

Status run_replay_pipeline(ReplayPipelineArgs args) {
    pipeline::CaptureLoopArgs loop;
    loop.streams = replay_loop_capture(std::move(args.capture));
    loop.user_engine = std::move(args.user_engine);
    loop.other_engine = std::move(args.other_engine);
    loop.gate = std::move(args.gate);
    loop.headset_mode = args.headset_mode;
    loop.hangover_ms = args.hangover_ms;
    loop.max_utterance_ms = args.max_utterance_ms;
    loop.segments = replay_segment_sink(std::move(args.collector));
    loop.states = pipeline::no_session_state_sink();
    loop.redact_transcripts = args.redact_transcripts;
    loop.counters = std::move(args.counters);
    return pipeline::run_capture_stt_loop(std::move(loop));
}

}  // namespace tsl::replay
