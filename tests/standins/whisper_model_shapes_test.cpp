// The generated models of the published sizes: whisper.cpp loads them and our recogniser runs
// them, asked for the whole window and over a window cut to the audio, with the transcript the
// generator was asked for.
#include "support/tiny_whisper_model.h"
#include "whisper_recogniser.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tsl::standins {
namespace {

TEST(GeneratedWhisperModel, TheBaseShapeHasThePublishedSizeAndSaysItsTranscript) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("base-shape-" + std::to_string(getpid()) + ".bin");
    auto spec = test::tiny_model_saying("the base shape speaks", 2.0);
    spec.shape = test::base_whisper_shape();
    ASSERT_TRUE(test::write_tiny_whisper_model(path.string(), spec));
    const auto bytes = std::filesystem::file_size(path);
    EXPECT_GT(bytes, 140'000'000u);
    EXPECT_LT(bytes, 150'000'000u);

    auto recogniser = WhisperRecogniser::load(path.string());
    std::filesystem::remove(path);
    ASSERT_TRUE(recogniser) << render_joined(recogniser.error());
    const std::vector<float> audio(2 * 16000, 0.1f);
    for (const DecodeShape shape : {DecodeShape{0, 2}, DecodeShape{128, 2}}) {
        auto heard = (*recogniser)->recognise(audio.data(), audio.size(), "en", shape);
        ASSERT_TRUE(heard) << render_joined(heard.error());
        EXPECT_EQ(heard->text, "the base shape speaks") << shape.audio_ctx;
    }
}

TEST(GeneratedWhisperModel, AShapeThatCannotHoldTheTranscriptIsRefused) {
    const auto path =
        std::filesystem::temp_directory_path() / ("bad-shape-" + std::to_string(getpid()) + ".bin");
    const test::WhisperModelShape shapes[] = {
        {100, 8, 1, 1},  // width not a multiple of the heads
        {512, 8, 0, 6},  // no encoder layer
        {4, 1, 1, 1},    // narrower than the transcript's 8 tokens
    };
    for (const auto& shape : shapes) {
        auto spec = test::tiny_model_saying("two words");
        spec.shape = shape;
        const auto written = test::write_tiny_whisper_model(path.string(), spec);
        ASSERT_FALSE(written);
        EXPECT_EQ(
            render_joined(written.error()),
            fmt::format("a model {} wide with {} heads and {} + {} layers cannot hold a "
                        "transcript of 8 tokens",
                        shape.state, shape.heads, shape.encoder_layers, shape.decoder_layers));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

}  // namespace
}  // namespace tsl::standins
