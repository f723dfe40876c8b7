/*
 * Checks the bookkeeping of an utterance that arrives in pieces: which pieces are accepted, which
 * times a segment gets, and how a whole utterance is transcribed through an incremental engine.
 * Times are in milliseconds and a piece is judged by its end, so pieces may overlap. The last test
 * uses a small scripted engine that holds an IncrementalUtterance itself, and close() is what lets
 * the next utterance start afresh.
 */
#include "stt/incremental_utterance.h"

#include "common/error.h"

#include <gtest/gtest.h>

namespace tsl::stt {
namespace {

// 16 samples for each millisecond, that is 16 kHz: piece(0, 200) holds 3200 zeros. The end must
// not lie before the start, as the difference is unsigned.
Utterance piece(std::uint64_t start, std::uint64_t end, Speaker source = Speaker::User) {
    return Utterance{std::vector<float>(16 * (end - start), 0.0f), start, end, source};
}

TEST(IncrementalUtterance, OnlyTheEndMayNotGoBackwards) {
    IncrementalUtterance utterance;
    ASSERT_TRUE(utterance.accept("Nemotron", Speaker::User, piece(0, 200)));
    ASSERT_TRUE(utterance.accept("Nemotron", Speaker::User, piece(200, 400)));

    // Ends 1 ms before the accepted 400, which is enough to be refused. The refusal leaves the
    // utterance as it was, so last_end_ms() still gives 400.
    const auto refused = utterance.accept("Nemotron", Speaker::User, piece(300, 399));
    ASSERT_FALSE(refused);
    EXPECT_EQ(render_joined(refused.error()),
              "Nemotron microphone session received out-of-order audio: frame ends at 399 ms "
              "after 400 ms was already accepted");
    EXPECT_EQ(utterance.last_end_ms(), 400u);

    // Overlap is fine, and so is an equal end.
    EXPECT_TRUE(utterance.accept("Nemotron", Speaker::User, piece(100, 400)));
    // The segment runs from the start of the first piece, 0, to the last accepted end, not from
    // the 100 of the latest piece.
    EXPECT_EQ(utterance.segment(false, "partial", Speaker::User),
              (Segment{false, "partial", 0, 400, Speaker::User}));

    // After close() the next piece sets the start again, here to 1000 where it had been 0.
    utterance.close();
    ASSERT_TRUE(utterance.accept("Qwen", Speaker::Other, piece(1000, 1200, Speaker::Other)));
    EXPECT_EQ(utterance.start_ms(), 1000u);
    EXPECT_EQ(utterance.last_end_ms(), 1200u);
    const auto qwen = utterance.accept("Qwen", Speaker::Other, piece(0, 10, Speaker::Other));
    ASSERT_FALSE(qwen);
    EXPECT_EQ(qwen.error().message(),
              "Qwen loopback session received out-of-order audio: frame ends at 10 ms after 1200 "
              "ms was already accepted");
}

TEST(IncrementalUtterance, SourceIsolationNamesEngineOwnSourceAndOffendingSpeaker) {
    struct Case {
        const char* engine;
        Speaker own;
        Speaker given;
        const char* text;
    };
    constexpr Case kCases[] = {
        {"Nemotron", Speaker::User, Speaker::Other,
         "Nemotron microphone session received Other audio; microphone and loopback state must "
         "stay isolated"},
        {"Parakeet", Speaker::Other, Speaker::User,
         "Parakeet loopback session received User audio; microphone and loopback state must stay "
         "isolated"},
        {"Qwen", Speaker::User, Speaker::Other,
         "Qwen microphone session received Other audio; microphone and loopback state must stay "
         "isolated"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.engine);
        const auto checked = check_source(c.engine, c.own, piece(0, 30, c.given));
        ASSERT_FALSE(checked);
        EXPECT_EQ(render_joined(checked.error()), c.text);
        // The same piece passes with the engine's own speaker, so it was the source and nothing
        // else that was refused above.
        EXPECT_TRUE(check_source(c.engine, c.own, piece(0, 30, c.own)));
    }
}

// An incremental engine whose finish can be told to produce no final segment.
class ScriptedIncrementalEngine final : public SttEngine {
public:
    bool final_on_finish = true;
    int resets = 0;

    EngineCapabilities capabilities() const override { return {true, true}; }
    // The helper calls back into reset, push and finish of this object, so the test sees the order
    // through its state.
    Result<Segment> transcribe(const Utterance& u) override {
        return transcribe_incrementally(*this, u, "Qwen");
    }
    Result<std::vector<Segment>> push(const Utterance& u) override {
        if (auto accepted = open_.accept("Qwen", Speaker::User, u); !accepted) {
            return fail(accepted.error());
        }
        return std::vector<Segment>{open_.segment(false, "partial", u.source)};
    }
    Result<std::vector<Segment>> finish() override {
        // Finishing without an open utterance is no error and gives no segments.
        if (!open_.is_open()) {
            return std::vector<Segment>{};
        }
        // Taken before close(), because the segment gets its times from the open utterance.
        auto last = open_.segment(final_on_finish, "done", Speaker::User);
        open_.close();
        return std::vector<Segment>{last};
    }
    Status reset() override {
        ++resets;
        open_.close();
        return {};
    }

private:
    IncrementalUtterance open_;
};

TEST(IncrementalUtterance, TranscribeIsResetPushFinish) {
    ScriptedIncrementalEngine engine;
    auto segment = engine.transcribe(piece(500, 900));
    ASSERT_TRUE(segment);
    EXPECT_EQ(*segment, (Segment{true, "done", 500, 900, Speaker::User}));
    EXPECT_EQ(engine.resets, 1);

    // Now finish still returns a segment, but not a final one, and the helper turns that into an
    // error. Ending at 100 after the earlier 900 is accepted, since the utterance was closed in
    // between.
    engine.final_on_finish = false;
    const auto missing = engine.transcribe(piece(0, 100));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Qwen stream finished without a final transcript event");
}

}  // namespace
}  // namespace tsl::stt
