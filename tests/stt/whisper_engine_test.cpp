#include "stt/whisper_engine.h"

#include "common/log.h"
#include "support/process.h"
#include "support/tiny_whisper_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tsl::stt {
namespace {

std::vector<float> tone(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    }
    return samples;
}

Utterance utterance_of(double seconds, std::uint64_t start_ms = 0,
                       Speaker source = Speaker::Other) {
    return Utterance{tone(seconds), start_ms, start_ms + static_cast<std::uint64_t>(seconds * 1000),
                     source};
}

std::string write_model(const test::TempDir& dir, const test::TinyWhisperModelSpec& spec,
                        const std::string& name = "tiny.bin") {
    const auto path = dir / name;
    const auto written = test::write_tiny_whisper_model(path, spec);
    EXPECT_TRUE(written) << (written ? "" : render_report(written.error()));
    return path;
}

TEST(WhisperStt, TranscribesTheTinyModelsWords) {
    test::TempDir dir;
    const auto model = write_model(dir, test::tiny_model_saying("hello world"));
    WhisperStt engine(model, "en", nullptr);
    auto segment = engine.transcribe(utterance_of(1.0, 5000));
    ASSERT_TRUE(segment) << render_report(segment.error());
    EXPECT_EQ(segment->text, "hello world");
    EXPECT_TRUE(segment->final);
    EXPECT_EQ(segment->start_ms, 5000u);
    EXPECT_EQ(segment->end_ms, 6000u);
    EXPECT_EQ(segment->source, Speaker::Other);
}

}  // namespace
}  // namespace tsl::stt
