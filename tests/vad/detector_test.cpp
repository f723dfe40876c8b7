#include "vad/detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace tsl::vad {
namespace {

using audio::AudioFrame;

constexpr std::uint64_t kMs = audio::kFrameMs;

// A frame whose samples alternate between +level and -level, so its RMS is the level.
AudioFrame square_frame(std::uint64_t index, float level, std::uint8_t source = 0) {
    AudioFrame frame;
    frame.samples.resize(audio::kFrameSamples);
    for (std::size_t i = 0; i < frame.samples.size(); ++i) {
        frame.samples[i] = (i % 2 == 0) ? level : -level;
    }
    frame.start_ms = index * kMs;
    frame.end_ms = frame.start_ms + kMs;
    frame.source = source;
    return frame;
}

// One character per 30 ms frame: '.' silence, 'a' 'b' 'c' speech at 0.1, 0.2 and 0.3 (a level
// that varies like speech), 'e' a frame without samples, 'n' a frame holding a NaN sample.
AudioFrame script_frame(char c, std::uint64_t index) {
    switch (c) {
        case '.':
            return square_frame(index, 0.0f);
        case 'a':
            return square_frame(index, 0.1f);
        case 'b':
            return square_frame(index, 0.2f);
        case 'c':
            return square_frame(index, 0.3f);
        case 'e': {
            AudioFrame empty = square_frame(index, 0.0f);
            empty.samples.clear();
            return empty;
        }
        case 'n': {
            AudioFrame broken = square_frame(index, 0.2f);
            broken.samples[7] = std::numeric_limits<float>::quiet_NaN();
            return broken;
        }
        default:
            ADD_FAILURE() << "unknown script character " << c;
            return square_frame(index, 0.0f);
    }
}

// "frame: start-end Nf reason +delay" for every utterance the detector hands out.
std::string describe(std::size_t frame_index, const AudioFrame& utterance, const VadState& state) {
    return fmt::format("{}: {}-{} {}f {} +{}", frame_index, utterance.start_ms, utterance.end_ms,
                       utterance.samples.size() / audio::kFrameSamples,
                       to_string(state.last_flush_reason), state.release_delay_ms);
}

struct ScriptRun {
    std::vector<std::string> emitted;
    std::vector<std::uint8_t> sources;
    std::optional<std::size_t> first_onset;  // index of the first frame that opened speech
};

ScriptRun run_script(VadState& state, std::string_view script, std::uint64_t first_index = 0) {
    ScriptRun run;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const bool was_in_speech = state.in_speech;
        const auto utterance = vad_process_chunk(state, script_frame(script[i], first_index + i));
        if (!was_in_speech && state.in_speech && !run.first_onset) {
            run.first_onset = i;
        }
        if (utterance) {
            run.emitted.push_back(describe(i, *utterance, state));
            run.sources.push_back(utterance->source);
        } else {
            EXPECT_EQ(state.last_flush_reason, VadFlushReason::None) << "frame " << i;
            EXPECT_EQ(state.release_delay_ms, 0u) << "frame " << i;
        }
    }
    return run;
}

std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// Speech ("abc" cycled) from frame 20 to frame `last` inclusive after 20 frames of silence, with
// the given [first, last] frame ranges silent.
std::string speech_with_gaps(std::size_t last,
                             std::vector<std::pair<std::size_t, std::size_t>> gaps) {
    std::string script = repeat('.', 20);
    for (std::size_t i = 20; i <= last; ++i) {
        bool in_gap = false;
        for (const auto& [first, end] : gaps) {
            in_gap = in_gap || (i >= first && i <= end);
        }
        script.push_back(in_gap ? '.' : "abc"[(i - 20) % 3]);
    }
    return script;
}

VadConfig config(std::uint64_t hangover, std::uint64_t maximum) {
    return new_vad_config(hangover, maximum).value();
}

TEST(VadOnset, OpensOnTheThirdLoudFrameOfAVaryingRun) {
    struct Case {
        const char* name;
        std::string script;
        std::optional<std::size_t> onset;
    };
    const Case cases[] = {
        {"third loud frame after warm-up", repeat('.', 20) + "abcabc", 22},
        {"third loud frame during warm-up", "abcabc", 2},
        {"two loud frames then silence never open", repeat('.', 20) + "ab.ab.ab..", std::nullopt},
        {"too little spread waits for a louder frame", repeat('.', 20) + "aaac", 23},
        {"empty frames are quiet", repeat('e', 20) + "abc", 22},
        {"a NaN sample does not deafen the detector",
         repeat('.', 20) + "n" + repeat('.', 5) + "abc", 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VadState state = new_vad_state(0, VadConfig{});
        const ScriptRun run = run_script(state, c.script);
        EXPECT_EQ(run.first_onset, c.onset);
        EXPECT_TRUE(run.emitted.empty());
        EXPECT_TRUE(std::isfinite(state.noise_floor));
    }
}

// Runs of frames at given levels, in order: {level, frames}; an entry {a, n, b} alternates a and
// b over n frames, starting with a.
struct LevelRun {
    float level;
    std::size_t frames;
    float other = -1.0f;
};

// Feeds the runs from frame 0 on; the index of the frame that opened speech, if any, and what
// was emitted.
ScriptRun run_levels(VadState& state, const std::vector<LevelRun>& runs) {
    ScriptRun run;
    std::size_t index = 0;
    for (const auto& r : runs) {
        for (std::size_t k = 0; k < r.frames; ++k, ++index) {
            const float level = (r.other >= 0.0f && k % 2 == 1) ? r.other : r.level;
            const bool was_in_speech = state.in_speech;
            const auto utterance = vad_process_chunk(state, square_frame(index, level));
            if (!was_in_speech && state.in_speech && !run.first_onset) {
                run.first_onset = index;
            }
            if (utterance) {
                run.emitted.push_back(describe(index, *utterance, state));
            }
        }
    }
    return run;
}

// Levels placed just either side of each bound: the spread of a loud run (12% of its maximum),
// the threshold (1.8 times the floor), and the floor's slow rise (5% of each quiet frame after
// the warm-up). A floor of 0.01 comes from ten steady frames at 0.01 during the warm-up.
TEST(VadOnset, SpreadThresholdAndFloorDecideAtTheirBounds) {
    struct Case {
        const char* name;
        std::vector<LevelRun> runs;
        std::optional<std::size_t> onset;
    };
    const Case cases[] = {
        {"a loud run varying by 13% opens on its third frame",
         {{0.0f, 20}, {0.2f, 12, 0.174f}},
         22},
        {"one varying by 11% is a steady sound", {{0.0f, 20}, {0.2f, 12, 0.178f}}, std::nullopt},
        {"over a floor of 0.01, frames at 0.0185 are loud (threshold 0.018)",
         {{0.01f, 20}, {0.0185f, 12, 0.0215f}},
         22},
        {"frames at 0.0175 are quiet and break the run",
         {{0.01f, 20}, {0.0175f, 12, 0.0215f}},
         std::nullopt},
        // Twenty quiet frames at 0.015 raise the floor from 0.01 to 0.015 - 0.005 * 0.95^20
        // = 0.01321: the threshold becomes 0.02377.
        {"after the floor rose, 0.0245 is loud",
         {{0.01f, 10}, {0.015f, 20}, {0.0245f, 12, 0.0285f}},
         32},
        {"after the floor rose, 0.0230 is quiet",
         {{0.01f, 10}, {0.015f, 20}, {0.0230f, 12, 0.0270f}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VadState state = new_vad_state(0, VadConfig{});
        EXPECT_EQ(run_levels(state, c.runs).first_onset, c.onset);
    }
}

// An onset during the warm-up lowers a floor above its quietest loud frame / 1.8: a floor of
// 0.0014 becomes 0.002 / 1.8, so speech at 0.0022 stays loud (threshold 0.002 instead of
// 0.00252) and ends only after the silence that follows it.
TEST(VadOnset, AnOnsetLowersTheFloorBelowItsQuietestFrame) {
    VadState state = new_vad_state(0, VadConfig{});
    const ScriptRun run = run_levels(
        state, {{0.0014f, 5}, {0.002f, 1}, {0.0025f, 1}, {0.002f, 1}, {0.0022f, 30}, {0.0f, 25}});
    EXPECT_EQ(run.first_onset, 7u);
    EXPECT_EQ(run.emitted, (std::vector<std::string>{"57: 0-1740 58f hangover +600"}));
}

TEST(VadOnset, UtteranceBeginsWithTheNewest390MsOfPreroll) {
    VadState state = new_vad_state(0, VadConfig{});
    run_script(state, repeat('.', 20) + "abc");
    ASSERT_TRUE(state.in_speech);
    // The pre-roll held frames 10..22, the opening frame included.
    EXPECT_EQ(state.start_ms, 10 * kMs);
    EXPECT_EQ(state.end_ms, 23 * kMs);
    EXPECT_EQ(state.samples.size(), 13 * audio::kFrameSamples);
    ASSERT_EQ(state.chunks.size(), 13u);
    for (std::size_t i = 0; i < state.chunks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(state.chunks[i].quiet, i < 10);
        EXPECT_EQ(state.chunks[i].end_index, (i + 1) * audio::kFrameSamples);
        EXPECT_EQ(state.chunks[i].start_ms, (10 + i) * kMs);
    }
    EXPECT_TRUE(state.preroll.empty());
    EXPECT_EQ(state.preroll_ms, 0u);
}

TEST(VadOnset, PrerollFramesUnderTheFloorThresholdAreQuiet) {
    // A hum at 0.01 becomes the floor (threshold 0.018); hum frames replayed from the pre-roll
    // are quiet although they lie above the minimum threshold.
    VadState state = new_vad_state(0, VadConfig{});
    std::uint64_t index = 0;
    for (; index < 40; ++index) {
        vad_process_chunk(state, square_frame(index, 0.01f));
    }
    for (const float level : {0.05f, 0.1f, 0.15f}) {
        vad_process_chunk(state, square_frame(index++, level));
    }
    ASSERT_TRUE(state.in_speech);
    ASSERT_EQ(state.chunks.size(), 13u);
    for (std::size_t i = 0; i < state.chunks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(state.chunks[i].quiet, i < 10);
    }
}

TEST(VadHangover, FlushesWhenTheQuietTimeReachesTheHangover) {
    struct Case {
        const char* name;
        std::uint64_t hangover;
        std::string tail;  // after onset at frame 22 and ten more speech frames
        std::vector<std::string> emitted;
    };
    const std::string speech = repeat('.', 20) + "abc" + "abcabcabca";  // frames 0..32
    const Case cases[] = {
        {"defaults: the 20th quiet frame",
         600,
         repeat('.', 25),
         {"52: 300-1590 43f hangover +600"}},
        {"exactly at a short hangover", 150, repeat('.', 8), {"37: 300-1140 28f hangover +150"}},
        {"the longest hangover", 2000, repeat('.', 70), {"99: 300-3000 90f hangover +2010"}},
        {"a loud frame restarts the quiet time",
         600,
         repeat('.', 19) + "b" + repeat('.', 20),
         {"72: 300-2190 63f hangover +600"}},
        {"empty frames count their duration",
         600,
         repeat('e', 20),
         {"52: 300-1590 23f hangover +600"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VadState state = new_vad_state(1, config(c.hangover, 5000));
        const ScriptRun run = run_script(state, speech + c.tail);
        EXPECT_EQ(run.emitted, c.emitted);
        EXPECT_FALSE(state.in_speech);
        EXPECT_TRUE(state.samples.empty());
        EXPECT_TRUE(state.chunks.empty());
        for (const auto source : run.sources) {
            EXPECT_EQ(source, 1);
        }
    }
}

TEST(VadMaximumLength, CutsAtAQuietRunNearTheEnd) {
    // Speech opens at frame 22 with the pre-roll from 300 ms; the span first reaches 5000 ms at
    // frame 176 (end 5310), where a cut may end between 3810 and 4310 ms.
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> emitted;
        bool in_speech_at_end;
    };
    const Case cases[] = {
        {"no quiet stretch: the whole buffer, then a new buffer at the next loud frame",
         speech_with_gaps(350, {}),
         {"176: 300-5310 167f max-length +0", "343: 5310-10320 167f max-length +0"},
         true},
        {"quiet after a cut that kept nothing ends speech and hands out nothing",
         speech_with_gaps(176, {}) + repeat('.', 20) + "abc" + repeat('.', 20),
         {"176: 300-5310 167f max-length +0", "219: 5910-6600 23f hangover +600"},
         false},
        {"cut at the end of a 120 ms quiet run",
         speech_with_gaps(176, {{136, 139}}) + repeat('.', 20),
         {"176: 300-4200 130f max-length +1110", "196: 4200-5910 57f hangover +600"},
         false},
        {"a 90 ms quiet run is enough",
         speech_with_gaps(176, {{137, 139}}),
         {"176: 300-4200 130f max-length +1110"},
         true},
        {"a 60 ms quiet run is not",
         speech_with_gaps(176, {{138, 139}}),
         {"176: 300-5310 167f max-length +0"},
         true},
        {"a quiet run that ends before the earliest cut end is ignored",
         speech_with_gaps(176, {{115, 119}}),
         {"176: 300-5310 167f max-length +0"},
         true},
        {"a quiet run ending at the earliest cut end, 3810 ms",
         speech_with_gaps(176, {{123, 126}}),
         {"176: 300-3810 117f max-length +1500"},
         true},
        {"one ending a frame earlier is outside the window",
         speech_with_gaps(176, {{122, 125}}),
         {"176: 300-5310 167f max-length +0"},
         true},
        {"a cut that leaves 1020 ms",
         speech_with_gaps(176, {{139, 142}}),
         {"176: 300-4290 133f max-length +1020"},
         true},
        {"one that would leave 990 ms is not taken",
         speech_with_gaps(176, {{140, 143}}),
         {"176: 300-5310 167f max-length +0"},
         true},
        {"the last candidate leaves 900 ms, so no earlier one is taken",
         speech_with_gaps(176, {{136, 139}, {143, 146}}),
         {"176: 300-5310 167f max-length +0"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VadState state = new_vad_state(0, VadConfig{});
        const ScriptRun run = run_script(state, c.script);
        EXPECT_EQ(run.emitted, c.emitted);
        EXPECT_EQ(state.in_speech, c.in_speech_at_end);
    }
}

TEST(VadMaximumLength, KeepsTheRemainderAfterACut) {
    VadState state = new_vad_state(0, VadConfig{});
    run_script(state, speech_with_gaps(176, {{136, 139}}));
    // Frames 140..176 stay buffered from 4200 ms, their records re-based on the cut.
    EXPECT_TRUE(state.in_speech);
    EXPECT_EQ(state.start_ms, 4200u);
    EXPECT_EQ(state.end_ms, 5310u);
    EXPECT_EQ(state.samples.size(), 37 * audio::kFrameSamples);
    ASSERT_EQ(state.chunks.size(), 37u);
    EXPECT_EQ(state.chunks.front().start_ms, 4200u);
    EXPECT_EQ(state.chunks.front().end_index, audio::kFrameSamples);
    EXPECT_EQ(state.chunks.back().end_index, state.samples.size());
}

TEST(VadSteadyLevel, AToneNeverOpensAnUtterance) {
    struct Case {
        const char* name;
        std::size_t silent_frames;
        float amplitude;
        float frequency_hz;  // 0: a square wave of that level
    };
    const Case cases[] = {
        {"440 Hz sine from the first frame", 0, 0.3f, 440.0f},
        {"1 kHz sine after silence", 20, 0.5f, 1000.0f},
        {"a quiet hum above the minimum threshold", 20, 0.01f, 0.0f},
        {"a constant level", 20, 0.2f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VadState state = new_vad_state(0, VadConfig{});
        std::uint64_t index = 0;
        for (; index < c.silent_frames; ++index) {
            vad_process_chunk(state, square_frame(index, 0.0f));
        }
        std::size_t sample_index = 0;
        for (std::size_t n = 0; n < 400; ++n, ++index) {  // 12 s of tone
            AudioFrame frame = square_frame(index, c.amplitude);
            if (c.frequency_hz > 0.0f) {
                for (float& sample : frame.samples) {
                    sample = c.amplitude *
                             static_cast<float>(std::sin(2.0 * std::numbers::pi * c.frequency_hz *
                                                         static_cast<double>(sample_index++) /
                                                         audio::kFrameRateHz));
                }
            }
            EXPECT_FALSE(vad_process_chunk(state, frame));
            ASSERT_FALSE(state.in_speech) << "frame " << index;
        }
        // The tone became the floor: speech clearly above it still opens.
        const float over = c.amplitude * 2.0f;
        for (const float level : {over, over * 1.5f, over * 2.0f}) {
            vad_process_chunk(state, square_frame(index++, level));
        }
        EXPECT_TRUE(state.in_speech);
    }
}

TEST(VadWarmUp, TheFirst300MsUseTheMinimumThreshold) {
    // Quiet frames at 0.0014 make the floor 0.0014 (threshold 0.00252 once warmed up); a frame at
    // 0.002 is loud only while less than 300 ms were seen before it.
    struct Case {
        std::size_t quiet_frames;
        std::uint64_t loud_run_after;
    };
    const Case cases[] = {{9, 30}, {10, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quiet_frames);
        VadState state = new_vad_state(0, VadConfig{});
        for (std::size_t i = 0; i < c.quiet_frames; ++i) {
            vad_process_chunk(state, square_frame(i, 0.0014f));
        }
        EXPECT_NEAR(state.noise_floor, 0.0014f, 1e-7f);
        vad_process_chunk(state, square_frame(c.quiet_frames, 0.002f));
        EXPECT_EQ(state.loud_run_ms, c.loud_run_after);
    }
}

TEST(VadWarmUp, TheFloorIsTheRunningMeanOfTheFirstQuietFrames) {
    VadState state = new_vad_state(0, VadConfig{});
    const float levels[] = {0.0010f, 0.0012f, 0.0008f, 0.0014f};
    for (std::size_t i = 0; i < std::size(levels); ++i) {
        vad_process_chunk(state, square_frame(i, levels[i]));
    }
    EXPECT_NEAR(state.noise_floor, 0.0011f, 1e-8f);
}

TEST(VadReset, BehavesAsANewDetectorButKeepsSpeakerAndParameters) {
    const std::string script = speech_with_gaps(176, {{136, 139}}) + repeat('.', 40);
    VadState fresh = new_vad_state(1, config(300, 4000));
    const ScriptRun expected = run_script(fresh, script);
    ASSERT_FALSE(expected.emitted.empty());

    VadState reused = new_vad_state(1, config(300, 4000));
    run_script(reused, repeat('.', 20) + "abcabcabc" + repeat('.', 3));  // mid-utterance
    ASSERT_TRUE(reused.in_speech);
    const std::size_t capacity = reused.samples.capacity();
    reset_vad(reused);
    EXPECT_EQ(reused.speaker, 1);
    EXPECT_EQ(reused.hangover_ms, 300u);
    EXPECT_EQ(reused.max_utterance_ms, 4000u);
    EXPECT_GE(reused.samples.capacity(), capacity);
    EXPECT_EQ(run_script(reused, script).emitted, expected.emitted);
}

TEST(VadPreroll, HoldsAtMost390Ms) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> durations;
        std::size_t frames;
        std::uint64_t held_ms;
    };
    const Case cases[] = {
        {"thirteen 30 ms frames", std::vector<std::uint64_t>(20, 30), 13, 390},
        {"a frame longer than the pre-roll drops itself", {400}, 0, 0},
        {"older frames go first", {30, 30, 380}, 1, 380},
        {"zero-length frames add nothing", {0, 30, 0}, 3, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VadState state = new_vad_state(0, VadConfig{});
        std::uint64_t t = 0;
        for (const auto d : c.durations) {
            AudioFrame frame = square_frame(0, 0.0f);
            frame.start_ms = t;
            frame.end_ms = t + d;
            t += d;
            push_preroll(state, frame);
        }
        EXPECT_EQ(state.preroll.size(), c.frames);
        EXPECT_EQ(state.preroll_ms, c.held_ms);
        if (!state.preroll.empty()) {
            EXPECT_EQ(state.preroll.back().end_ms, t);
        }
    }
}

}  // namespace
}  // namespace tsl::vad
