// The benchmark run over a generated reference set with scripted engines in place of the
// candidate's: which engine hears which entry, the detector switched off, partials and the
// first-partial mean, the joined hypothesis, and an incremental engine's sequence errors ending
// the run.
#include "benchmark/benchmark_run.h"
#include "benchmark/reference_set_fixture.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tsl::benchmark {
namespace {

namespace fs = std::filesystem;

using stt::Segment;
using stt::Utterance;

// An engine that records its calls ("transcribe 0-120000", "push 300-500 3200", ...) and answers
// from scripts: a batch engine its text, an incremental one a partial per piece (blank for the
// first piece) and its final.
struct ScriptedEngine final : stt::SttEngine {
    bool incremental = false;
    std::string text = " Müller ";
    std::function<std::vector<Segment>()> on_finish = [this] {
        return std::vector<Segment>{Segment{true, "  Straße ", 0, 0, {}}};
    };
    std::vector<std::string> calls;

    stt::EngineCapabilities capabilities() const override { return {incremental, incremental}; }
    Result<Segment> transcribe(const Utterance& u) override {
        calls.push_back(fmt::format("transcribe {}-{}", u.start_ms, u.end_ms));
        return Segment{true, text, u.start_ms, u.end_ms, u.source};
    }
    Result<std::vector<Segment>> push(const Utterance& u) override {
        calls.push_back(fmt::format("push {}-{} {}", u.start_ms, u.end_ms, u.samples.size()));
        const bool first_piece = calls[calls.size() - 2] == "reset";
        return std::vector<Segment>{Segment{false, first_piece ? " " : text, 0, 0, {}}};
    }
    Result<std::vector<Segment>> finish() override {
        calls.push_back("finish");
        return on_finish();
    }
    Status reset() override {
        calls.push_back("reset");
        return {};
    }
};

class ScriptedRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new tsl::test::TempDir();
        const auto manifest = test::write_reference_set(fs::path(dir_->path()) / "set", 120.0);
        loaded_ = new LoadedManifest(*load_reference_manifest(manifest));
    }
    static void TearDownTestSuite() {
        delete loaded_;
        delete dir_;
    }
    static Result<BenchmarkReport> run(const BenchmarkOptions& options) {
        return measure_reference_set(*loaded_, options, run_labels(options), user_, other_);
    }
    void SetUp() override {
        user_ = ScriptedEngine{};
        other_ = ScriptedEngine{};
    }
    static tsl::test::TempDir* dir_;
    static LoadedManifest* loaded_;
    static ScriptedEngine user_;
    static ScriptedEngine other_;
};
tsl::test::TempDir* ScriptedRun::dir_ = nullptr;
LoadedManifest* ScriptedRun::loaded_ = nullptr;
ScriptedEngine ScriptedRun::user_;
ScriptedEngine ScriptedRun::other_;

TEST_F(ScriptedRun, DetectorOffGivesOneEndOfInputSegmentPerEntry) {
    BenchmarkOptions options;
    options.vad_mode = vad::VadMode::Off;
    auto report = run(options);
    ASSERT_TRUE(report) << render_joined(report.error());
    EXPECT_EQ(report->vad, "off");
    EXPECT_EQ(report->latency.segments, 7u);
    EXPECT_EQ(report->latency.final_events, 7u);
    EXPECT_EQ(report->latency.timing.end_of_input_segments, 7u);
    EXPECT_EQ(report->latency.timing.pause_segments + report->latency.timing.cap_segments, 0u);
    EXPECT_EQ(report->latency.timing.max_vad_release_delay_ms, 0u);
    EXPECT_EQ(report->latency.timing.min_segment_ms, 120000u);
    EXPECT_EQ(report->latency.timing.max_segment_ms, 300000u);
    // Each speaker's entries went to that speaker's engine, in manifest order.
    EXPECT_EQ(user_.calls,
              (std::vector<std::string>{"transcribe 0-120000", "transcribe 0-120000",
                                        "transcribe 0-120000", "transcribe 0-300000"}));
    EXPECT_EQ(other_.calls, (std::vector<std::string>{"transcribe 0-120000", "transcribe 0-120000",
                                                      "transcribe 0-300000"}));
    for (const auto& u : report->utterances) {
        EXPECT_EQ(u.emitted_utterances, 1u);
        EXPECT_EQ(u.timing.end_of_input_segments, 1u);
    }
}

TEST_F(ScriptedRun, IncrementalEnginesPartialsAndTheJoinedHypothesis) {
    user_.incremental = true;
    other_.incremental = true;
    auto report = run(BenchmarkOptions{});
    ASSERT_TRUE(report) << render_joined(report.error());
    const auto& latency = report->latency;
    EXPECT_EQ(latency.segments, 5u);
    EXPECT_EQ(latency.final_events, 5u);
    EXPECT_EQ(latency.first_partial_segments, 5u);
    ASSERT_TRUE(latency.first_partial_seconds);
    // Each segment's first partial comes before its engine returns.
    EXPECT_GT(*latency.first_partial_seconds, 0.0);
    ASSERT_TRUE(latency.timing.max_segment_processing_seconds);
    EXPECT_LE(*latency.first_partial_seconds, *latency.timing.max_segment_processing_seconds);
    // The first piece of each segment answered a blank partial, which does not count.
    const auto pushes = std::count_if(user_.calls.begin(), user_.calls.end(),
                                      [](const std::string& c) { return c.starts_with("push"); }) +
                        std::count_if(other_.calls.begin(), other_.calls.end(),
                                      [](const std::string& c) { return c.starts_with("push"); });
    EXPECT_EQ(latency.partial_events, static_cast<std::uint64_t>(pushes) - 5);
    ASSERT_GE(user_.calls.size(), 3u);
    EXPECT_EQ(user_.calls[0], "reset");
    EXPECT_EQ(user_.calls[1], "push 690-890 3200");
    for (const auto& u : report->utterances) {
        SCOPED_TRACE(u.id);
        const bool silent = u.scenario == Scenario::NoSpeech;
        EXPECT_EQ(u.emitted_utterances, silent ? 0u : 1u);
        // The final "  Straße " alone: one word of the two.
        EXPECT_EQ(u.hypothesis_words, silent ? 0u : 1u);
        if (silent) {
            EXPECT_EQ(u.timing, SegmentTimingSummary{});
        }
    }
}

TEST_F(ScriptedRun, IncrementalSequenceErrorsEndTheRun) {
    struct Case {
        const char* name;
        std::vector<Segment> finished;
        std::string error;
    };
    const Case cases[] = {
        {"a partial after the final",
         {Segment{true, "a", 0, 0, {}}, Segment{false, "b", 0, 0, {}}},
         "incremental benchmark session produced an event after final"},
        {"two finals",
         {Segment{true, "a", 0, 0, {}}, Segment{true, "b", 0, 0, {}}},
         "incremental benchmark session produced an event after final"},
        {"no final",
         {},
         "incremental benchmark session produced 0 final events; expected exactly one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        other_.incremental = true;
        other_.on_finish = [&] { return c.finished; };
        auto report = run(BenchmarkOptions{});
        ASSERT_FALSE(report);
        EXPECT_EQ(render_joined(report.error()), c.error);
        // The first "other" entry is the third quiet-onset sample: the run stopped there.
        EXPECT_EQ(user_.calls.size(), 2u);
    }
}

}  // namespace
}  // namespace tsl::benchmark
