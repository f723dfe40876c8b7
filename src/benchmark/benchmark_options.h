#pragma once
// The options of a benchmark run as the command line gives them, and the labels they put into
// the run report. Plain values and pure functions.
#include "stt/decoder_choice.h"
#include "stt/local_candidate.h"
#include "vad/vad_config.h"

#include <optional>
#include <string>
#include <string_view>

namespace tsl::benchmark {

using stt::DecoderChoice;

struct BenchmarkOptions {
    std::string manifest_path;
    /// As typed; the engines and the report's `model` take it as given.
    std::string model_path;
    std::optional<std::string> runtime_path;
    /// None: the report goes to standard output.
    std::optional<std::string> output_path;
    /// Already validated.
    vad::VadConfig vad;
    bool context = false;
    vad::VadMode vad_mode = vad::VadMode::Shipped;
    stt::LocalCandidate candidate = stt::LocalCandidate::Whisper;
    DecoderChoice decoder = DecoderChoice::Shipped;
};

/// True when the candidate's own production engines are measured: the shipped decoder without
/// context carry-over, whatever the candidate.
bool uses_production_engines(const BenchmarkOptions& options);

/// The refusal of decoder or context knobs for a candidate other than whisper; none otherwise.
std::optional<std::string> knob_refusal(const BenchmarkOptions& options);

/// The report's `decoder`: "production-adapter" for the pilot candidates, else the whisper
/// decoder's label ("shipped-whisper-defaults", "greedy-best-of-1", "beam-5",
/// "greedy-temperature-fallback").
std::string_view decoder_label(stt::LocalCandidate candidate, DecoderChoice decoder);

/// The report's `vad`: "product-adaptive-v2", "adaptive-v2" or "off".
std::string_view vad_label(vad::VadMode mode);

}  // namespace tsl::benchmark
