// A benchmark run with our Nemotron runtime through the test-only build of the executable, whose
// pins accept the tiny models of its test folder: the incremental drive over a
// 20-minute set whose ground truth is what that model says, and the report judged by the
// qualification (given twice, as the same run).
#include "benchmark/reference_set_fixture.h"
#include "benchmark/report_json.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tsl::benchmark {
namespace {

namespace fs = std::filesystem;

const std::string kTestDir = TSL_PILOT_TEST_DIR;

TEST(PilotBenchmark, NemotronRunThenQualification) {
    tsl::test::TempDir dir;
    const auto folder = fs::path(dir.path()) / "set";
    // Short bursts keep the number of pieces, each re-decoded by the runtime, small.
    const auto manifest = test::write_reference_set(folder, 120.0, "nemotron hears the caller", 12);
    tsl::test::ProcessOptions options;
    options.env["TESSALINE_STT_THREADS"] = std::string("2");
    options.timeout = std::chrono::milliseconds(300000);
    const auto output = folder / "nemotron.json";
    const auto result = tsl::test::run_process(
        {kTestDir + "/tessaline-client-native", "benchmark", manifest,
         kTestDir + "/stt/models/nemotron-3.5-asr-streaming-0.6b.q8_0.gguf", "--candidate",
         "Nemotron", "--runtime", kTestDir + "/stt/nemo/nemo_speech_asr_c.dll", "--output",
         output.string()},
        options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    std::ifstream in(output, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    auto report = BenchmarkReport::deserialize(text);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->engine, "nemotron");
    EXPECT_EQ(report->decoder, "production-adapter");
    EXPECT_FALSE(report->context_carry_over);
    EXPECT_EQ(report->wer, 0.0);
    EXPECT_EQ(report->latency.segments, 5u);
    EXPECT_EQ(report->latency.final_events, 5u);
    // Nemotron is incremental, but the run pushes each segment's pieces back to back, faster than
    // real time, so our runtime decodes no partial: every run of the same set counts the same.
    EXPECT_EQ(report->latency.partial_events, 0u);
    EXPECT_EQ(report->latency.first_partial_segments, 0u);
    EXPECT_FALSE(report->latency.first_partial_seconds);

    const auto qualified = tsl::test::run_process(
        {tsl::test::app_executable(), "benchmark-qualify", output.string(), output.string()});
    EXPECT_EQ(qualified.exit_code, 0) << qualified.out << qualified.err;
    EXPECT_NE(qualified.out.find("\"candidate\": \"nemotron\""), std::string::npos);
    EXPECT_NE(qualified.out.find("\n  \"passed\": true,\n"), std::string::npos) << qualified.out;
}

}  // namespace
}  // namespace tsl::benchmark
