// The capture loop with the real whisper engine on a tiny model: a spoken stretch on the
// microphone comes out as the model's words in a final "transcript-segment".
#include "common/log.h"
#include "app/pipeline/loop_harness.h"
#include "stt/selection/engine_construction.h"
#include "support/process.h"
#include "support/tiny_whisper_model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace tsl::pipeline::test {
namespace {

TEST(CaptureLoopWithWhisper, TheTinyModelsWordsArriveAsAFinalSegment) {
    ASSERT_EQ(setenv("TESSALINE_STT_THREADS", "2", 1), 0);
    tsl::test::TempDir dir;
    const std::string model = dir / "tiny.bin";
    const auto written =
        tsl::test::write_tiny_whisper_model(model, tsl::test::tiny_model_saying("hello world"));
    ASSERT_TRUE(written) << render_report(written.error());

    auto engines = stt::build_whisper_engines(model, "en");
    LoopHarness::Options options;
    options.user_engine = std::move(engines.user);
    options.other_engine = std::move(engines.other);
    LoopHarness loop(std::move(options));
    loop.deliver(silence(20) + speech(30) + silence(25), silence(75));
    ASSERT_TRUE(loop.end_by_disconnect());

    const auto segments = loop.segments();
    ASSERT_EQ(segments.size(), 1u);
    const auto segment = nlohmann::json::parse(segments[0]);
    EXPECT_EQ(segment["speaker"], "user");
    EXPECT_EQ(segment["text"], "hello world");
    EXPECT_EQ(segment["isFinal"], true);
    EXPECT_EQ(segment["tStartMs"], 300);
    EXPECT_GT(segment["timing"]["sttFinalMonotonicNs"].get<std::uint64_t>(),
              segment["timing"]["sttStartedMonotonicNs"].get<std::uint64_t>());
}

}  // namespace
}  // namespace tsl::pipeline::test
