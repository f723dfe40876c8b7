/*
 * Builds test audio from text: speech and silence write timelines, and script_frames turns each
 * character into a level for square_frame, which lays out the samples and times. Nothing is kept
 * between calls, so a script that continues an earlier one must be given the index at which that
 * one ended.
 */
#include "app/pipeline/synthetic_frames.h"

namespace tsl::pipeline::test {

audio::AudioFrame square_frame(std::uint8_t source, std::uint64_t index, float level) {
    audio::AudioFrame frame;
    frame.samples.resize(audio::kFrameSamples);
    for (std::size_t i = 0; i < frame.samples.size(); ++i) {
        frame.samples[i] = (i % 2 == 0) ? level : -level;
    }
    // Times follow from the index alone: with 30 ms frames, index 10 spans 300 to 330 ms.
    frame.start_ms = index * audio::kFrameMs;
    frame.end_ms = frame.start_ms + audio::kFrameMs;
    frame.source = source;
    return frame;
}

std::vector<audio::AudioFrame> script_frames(std::string_view script, std::uint8_t source,
                                             std::uint64_t first_index) {
    std::vector<audio::AudioFrame> frames;
    for (std::size_t i = 0; i < script.size(); ++i) {
        float level = 0.0f;
        switch (script[i]) {
            case 'a':
                level = 0.1f;
                break;
            case 'b':
                level = 0.2f;
                break;
            case 'c':
                level = 0.3f;
                break;
            case 'A':
                level = 0.01f;
                break;
            case 'B':
                level = 0.02f;
                break;
            case 'C':
                level = 0.03f;
                break;
            // Any character outside the six letters gives a silent frame, not only '.'.
            default:
                level = 0.0f;
                break;
        }
        frames.push_back(square_frame(source, first_index + i, level));
    }
    return frames;
}

std::string speech(std::size_t frames) {
    std::string out;
    for (std::size_t i = 0; i < frames; ++i) {
        // The index stays within 0 to 2, so the literal's terminator is not reached; speech(5) is
        // "abcab".
        out.push_back("abc"[i % 3]);
    }
    return out;
}

std::string silence(std::size_t frames) {
    return std::string(frames, '.');
}

}  // namespace tsl::pipeline::test
