#pragma once
// Checks a whisper model file before whisper.cpp sees it, so that a foreign, damaged or absurd
// file becomes an error instead of an abort inside whisper.cpp or ggml. Thread-safe (reads only).
#include "common/error.h"

#include <cstdint>
#include <filesystem>

namespace tsl::stt {

/// The hyper-parameters of the legacy ggml whisper format, in file order.
struct WhisperHyperParameters {
    std::int32_t n_vocab = 0;
    std::int32_t n_audio_ctx = 0;
    std::int32_t n_audio_state = 0;
    std::int32_t n_audio_head = 0;
    std::int32_t n_audio_layer = 0;
    std::int32_t n_text_ctx = 0;
    std::int32_t n_text_state = 0;
    std::int32_t n_text_head = 0;
    std::int32_t n_text_layer = 0;
    std::int32_t n_mels = 0;
    std::int32_t ftype = 0;
};

inline constexpr std::uint32_t kWhisperModelMagic = 0x67676d6c;

/// Fails with one line naming the first problem: the file cannot be read, the magic is wrong, a
/// hyper-parameter lies outside what whisper.cpp supports, the mel filters, vocabulary or a tensor
/// record is malformed or runs past the end of the file, or the tensors are fewer or smaller than
/// the hyper-parameters declare.
Status check_whisper_model_file(const std::filesystem::path& path);

}  // namespace tsl::stt
