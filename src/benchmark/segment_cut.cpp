/*
 * Turns the samples of one recording into the segments that an engine is later given. With the
 * detector off the whole recording becomes one segment. Otherwise it is fed to the detector frame
 * by frame through one state that lasts for the whole recording, and each emission is labelled
 * with its flush reason and release delay. After the last frame, speech still open in that state
 * becomes a final segment. Times count from the start of the recording and assume 16 kHz.
 */
#include "benchmark/segment_cut.h"

#include "audio/audio_frame.h"
#include "vad/detector.h"

#include <algorithm>

namespace tsl::benchmark {
namespace {

// 480 samples: one 30 ms capture frame at 16 kHz.
constexpr std::size_t kVadPieceSamples = audio::kFrameSamples;

BenchmarkSegment whole_sample(std::vector<float> samples, stt::Speaker speaker) {
    BenchmarkSegment segment;
    // The product comes before the division so that fractions of a second survive: 24,000 samples
    // give 1500 ms. The division rounds down, and an empty sample gives one segment ending at 0
    // ms.
    segment.utterance.end_ms = static_cast<std::uint64_t>(samples.size()) * 1000 / 16000;
    segment.utterance.samples = std::move(samples);
    segment.utterance.source = speaker;
    segment.release_delay_ms = 0;
    segment.flush = SegmentFlush::EndOfInput;
    return segment;
}

BenchmarkSegment segment_of(audio::AudioFrame utterance, stt::Speaker speaker,
                            std::uint64_t release_delay_ms, SegmentFlush flush) {
    BenchmarkSegment segment;
    segment.utterance.samples = std::move(utterance.samples);
    segment.utterance.start_ms = utterance.start_ms;
    segment.utterance.end_ms = utterance.end_ms;
    segment.utterance.source = speaker;
    segment.release_delay_ms = release_delay_ms;
    segment.flush = flush;
    return segment;
}

}  // namespace

Result<std::vector<BenchmarkSegment>> cut_segments(std::vector<float> samples, vad::VadMode mode,
                                                   const vad::VadConfig& config,
                                                   stt::Speaker speaker) {
    std::vector<BenchmarkSegment> segments;
    if (mode == vad::VadMode::Off) {
        segments.push_back(whole_sample(std::move(samples), speaker));
        return segments;
    }
    const auto tag = static_cast<std::uint8_t>(speaker);
    // The state carries open speech from one frame to the next, so it must be created once per
    // recording and not inside the loop.
    vad::VadState state = vad::new_vad_state(tag, config);
    audio::AudioFrame frame;
    frame.source = tag;
    for (std::size_t first = 0, index = 0; first < samples.size();
         first += kVadPieceSamples, ++index) {
        // The last frame may be shorter than the others and is passed on without padding.
        const std::size_t count = std::min(kVadPieceSamples, samples.size() - first);
        const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(first);
        frame.samples.assign(begin, begin + static_cast<std::ptrdiff_t>(count));
        frame.start_ms = 30 * static_cast<std::uint64_t>(index);
        // There are 16 samples to a millisecond. A recording of 1000 samples gives frames of 480,
        // 480 and 40, and the last runs from 60 ms to 62 ms.
        frame.end_ms = frame.start_ms + count / 16;
        auto utterance = vad::vad_process_chunk(state, frame);
        if (!utterance) {
            continue;
        }
        SegmentFlush flush = SegmentFlush::Pause;
        switch (state.last_flush_reason) {
            case vad::VadFlushReason::Hangover:
                flush = SegmentFlush::Pause;
                break;
            case vad::VadFlushReason::MaxLength:
                flush = SegmentFlush::Cap;
                break;
            case vad::VadFlushReason::None:
                return fail("a VAD emission must name its flush reason");
        }
        segments.push_back(
            segment_of(std::move(*utterance), speaker, state.release_delay_ms, flush));
        // The reason and delay have been copied into the segment, so both are cleared here. A
        // later emission that sets no reason then runs into the failure above instead of
        // inheriting this one.
        state.last_flush_reason = vad::VadFlushReason::None;
        state.release_delay_ms = 0;
    }
    // The end of input closes an utterance that is still open.
    if (state.in_speech && !state.samples.empty()) {
        // No release by the detector took place here, so the quiet time gathered up to the end of
        // input stands in as the release delay.
        segments.push_back(segment_of(
            audio::AudioFrame{std::move(state.samples), state.start_ms, state.end_ms, tag}, speaker,
            state.quiet_ms, SegmentFlush::EndOfInput));
        // A moved-from vector has no guaranteed content, so it is cleared explicitly, and the
        // state no longer counts as being in speech.
        state.samples.clear();
        state.in_speech = false;
        state.quiet_ms = 0;
    }
    return segments;
}

}  // namespace tsl::benchmark
