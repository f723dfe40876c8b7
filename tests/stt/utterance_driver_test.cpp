/*
 * Checks how a whole utterance is fed to an engine, using a fake engine that logs its calls and
 * returns scripted segments. A batch engine gets one transcribe call, while an incremental one is
 * reset, receives the audio in pieces and is then finished. The remaining tests cover the
 * splitting itself and the rule that a sequence holds exactly one final segment, in last place.
 */
#include "stt/utterance_driver.h"

#include <gtest/gtest.h>

#include <functional>

namespace tsl::stt {
namespace {

// Records the calls it gets; push and finish return what the test scripts.
class RecordingEngine final : public SttEngine {
public:
    // Drives both capability flags, so one switch turns the fake into a batch engine.
    bool incremental = true;
    std::vector<Utterance> pushed;
    std::vector<std::string> calls;
    std::function<std::vector<Segment>(const Utterance&)> on_push = [](const Utterance&) {
        return std::vector<Segment>{};
    };
    std::vector<Segment> on_finish = {Segment{true, "final", 0, 0, Speaker::User}};

    EngineCapabilities capabilities() const override { return {incremental, incremental}; }
    Result<Segment> transcribe(const Utterance& u) override {
        calls.push_back("transcribe");
        // Times and speaker are copied from the input, so a test can see that the utterance
        // arrived unchanged.
        return Segment{true, "whole", u.start_ms, u.end_ms, u.source};
    }
    Result<std::vector<Segment>> push(const Utterance& u) override {
        calls.push_back("push");
        pushed.push_back(u);
        return on_push(u);
    }
    Result<std::vector<Segment>> finish() override {
        calls.push_back("finish");
        return on_finish;
    }
    Status reset() override {
        calls.push_back("reset");
        return {};
    }
};

// 16 samples make one millisecond, and the division drops the rest: 17 samples last 1 ms.
Utterance utterance_of(std::size_t samples, std::uint64_t start_ms) {
    return Utterance{std::vector<float>(samples, 0.25f), start_ms, start_ms + samples / 16,
                     Speaker::Other};
}

TEST(UtteranceDriver, PiecesOfAtMost3200SamplesStampedFromTheStart) {
    // Two full pieces of 200 ms and a rest of 17 samples. Each piece starts where the one before
    // it ends, counted from 1000.
    const auto pieces = split_into_pieces(utterance_of(3200 * 2 + 17, 1000));
    ASSERT_EQ(pieces.size(), 3u);
    const std::uint64_t starts[] = {1000, 1200, 1400};
    const std::uint64_t ends[] = {1200, 1400, 1401};  // 17 samples / 16 = 1 ms
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pieces[i].start_ms, starts[i]);
        EXPECT_EQ(pieces[i].end_ms, ends[i]);
        EXPECT_EQ(pieces[i].source, Speaker::Other);
    }
    EXPECT_EQ(pieces[2].samples.size(), 17u);
    // Without samples there are no pieces at all, not one empty piece.
    EXPECT_TRUE(split_into_pieces(utterance_of(0, 5)).empty());
}

TEST(UtteranceDriver, BatchEngineIsTranscribedOnce) {
    RecordingEngine engine;
    engine.incremental = false;
    const auto segments = drive_whole_utterance(engine, utterance_of(8000, 40));
    ASSERT_TRUE(segments);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"transcribe"}));
    // 8000 samples are 500 ms, so an utterance starting at 40 ends at 540.
    EXPECT_EQ(*segments, (std::vector<Segment>{Segment{true, "whole", 40, 540, Speaker::Other}}));
}

TEST(UtteranceDriver, IncrementalEngineIsResetPushedAndFinished) {
    RecordingEngine engine;
    engine.on_push = [](const Utterance& u) {
        return std::vector<Segment>{Segment{false, "partial", 0, u.end_ms, u.source}};
    };
    // 7000 samples split into 3200, 3200 and 600, hence three pushes. Each returns one partial,
    // and with the segment from finish that makes four, in call order.
    const auto segments = drive_whole_utterance(engine, utterance_of(7000, 0));
    ASSERT_TRUE(segments);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"reset", "push", "push", "push", "finish"}));
    ASSERT_EQ(segments->size(), 4u);
    EXPECT_EQ(segments->back().text, "final");
}

TEST(UtteranceDriver, SequenceNeedsExactlyOneFinalAndLast) {
    const Segment partial{false, "p", 0, 0, Speaker::User};
    const Segment final_segment{true, "f", 0, 0, Speaker::User};
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        const char* error;  // nullptr: accepted
    };
    // Two finals also have an event after the first final, yet the count is what gets reported, so
    // the count takes precedence over the position.
    const Case kCases[] = {
        {"one final", {partial, final_segment}, nullptr},
        {"no final",
         {partial},
         "incremental STT session produced 0 final events; expected exactly one"},
        {"empty", {}, "incremental STT session produced 0 final events; expected exactly one"},
        {"two finals",
         {final_segment, final_segment},
         "incremental STT session produced 2 final events; expected exactly one"},
        {"event after final",
         {final_segment, partial},
         "incremental STT session produced an event after its final event"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_incremental_sequence(c.segments);
        if (c.error == nullptr) {
            EXPECT_TRUE(checked);
        } else {
            // ASSERT is needed because error() is read next, which requires a failed result.
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().message(), c.error);
        }
    }
}

TEST(UtteranceDriver, BatchPushThenFinishKeepsTheOneFinalRule) {
    RecordingEngine engine;
    engine.incremental = false;
    // The text comes back from the push already final, so the pushed segments satisfy the sequence
    // rule by themselves.
    auto pushed = batch_push(engine, utterance_of(1600, 0));
    ASSERT_TRUE(pushed);
    ASSERT_EQ(pushed->size(), 1u);
    EXPECT_TRUE(pushed->front().final);
    EXPECT_TRUE(check_incremental_sequence(*pushed));
}

}  // namespace
}  // namespace tsl::stt
