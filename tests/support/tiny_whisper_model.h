#pragma once
// Writes tiny whisper model files for tests: valid files in the legacy ggml whisper format that
// whisper.cpp loads and runs for real, and whose transcript is chosen by the test, whatever the
// audio. Thread-compatible: plain functions over plain values.
//
// How it works: the encoder and every attention weight are zero, so the decoder's output for a
// position depends only on that position's token. Each token of interest has a one-hot
// embedding (tied to the logits), and one decoder-MLP unit per wanted transition pushes the
// residual stream from a token to its successor, so decoding follows a fixed chain:
//   <|transcribe|> -> <|start|> " word" ... <|end|> [-> <|start|> ... <|end|>] -> end of text
// and <|startoftranscript|> -> the language token that language detection reports.
#include "common/error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tsl::test {

/// One segment of the transcript: its words (split on spaces, each emitted with a leading
/// space, as whisper's own tokens are) between two timestamps in seconds (multiples of 0.02).
struct TinyWhisperSegment {
    double start_s = 0.0;
    double end_s = 1.0;
    std::string text;
};

/// The sizes of the model's layers. The default is the tiny one tests use (its width follows the
/// transcript); the published shapes make files of the real size and compute cost for benchmarks.
struct WhisperModelShape {
    std::int32_t state = 0;  // 0: the smallest width the transcript needs
    std::int32_t heads = 1;
    std::int32_t encoder_layers = 1;
    std::int32_t decoder_layers = 1;
};

/// 512 wide, 8 heads, 6 + 6 layers, mostly f16: about 147 MB.
WhisperModelShape base_whisper_shape();
/// 768 wide, 12 heads, 12 + 12 layers: about 488 MB.
WhisperModelShape small_whisper_shape();

/// "tiny", "base" or "small"; fails on any other name.
Result<WhisperModelShape> whisper_shape_named(const std::string& name);

struct TinyWhisperModelSpec {
    /// Timestamps strictly increase through the list; the first start is at most 1 s and the
    /// last end at most 30 s. Empty: the model transcribes every input as nothing.
    std::vector<TinyWhisperSegment> segments;
    /// What whisper.cpp's language detection reports (a whisper language code).
    std::string detected_language = "en";
    WhisperModelShape shape;
};

/// One segment from 0 to `end_s` saying `text`. A transcript that ends in text and one timestamp
/// makes whisper.cpp skip the rest of its 30 s window, so any input of up to 30 s yields exactly
/// this one segment (longer input hears it once per 30 s).
TinyWhisperModelSpec tiny_model_saying(std::string text, double end_s = 1.0);

/// Writes the model file (about 3.5 MB in the tiny shape); fails on a spec the chain cannot
/// express.
Status write_tiny_whisper_model(const std::string& path, const TinyWhisperModelSpec& spec);

}  // namespace tsl::test
