#pragma once
// The parameters the whisper engine hands to whisper.cpp: the context parameters its model is
// loaded with, and the decoding parameters for whisper_full_with_state for one utterance (the
// decoder choice's sampling strategy and search settings, the language, the threads and the
// carried context). The engine's one place of those choices, so that they can be checked without
// loading or decoding. Pure functions; thread-compatible.
#include "stt/whisper_engine.h"

#include <whisper.h>

#include <cstdint>
#include <string>

namespace tsl::stt {

/// whisper.cpp's default context parameters, but CPU only (GPU device 0), flash attention off and
/// no DTW token timestamps.
whisper_context_params whisper_model_params();

/// Greedy (best of 1) for Shipped, Greedy and Temperature, beam search of 5 with patience -1 for
/// Beam; the three chosen decoders start at temperature 0 and only Temperature raises it by 0.2
/// per fallback (Shipped keeps whisper.cpp's own schedule). The language is handed as it is
/// ("auto" lets whisper.cpp detect it); with context on, `prompt`, when not empty, is the initial
/// prompt, otherwise no context is carried. No printing. The result points into `language` and
/// `prompt`, which must outlive it.
whisper_full_params whisper_decoding_params(const WhisperOptions& options,
                                            const std::string& language, std::int32_t thread_count,
                                            const std::string& prompt);

}  // namespace tsl::stt
