/*
 * Judges whether a run's decoder and context settings fit its candidate, and turns settings into
 * report labels. The refusal check rests on the production test, so a change to what counts as
 * production also changes which runs are refused.
 */
#include "benchmark/benchmark_options.h"

#include <fmt/format.h>

namespace tsl::benchmark {

bool uses_production_engines(const BenchmarkOptions& options) {
    return options.decoder == DecoderChoice::Shipped && !options.context;
}

std::optional<std::string> knob_refusal(const BenchmarkOptions& options) {
    // Another candidate passes only with the shipped decoder and no context: Beam, or context set
    // to true, yields the refusal text.
    if (options.candidate == stt::LocalCandidate::Whisper || uses_production_engines(options)) {
        return std::nullopt;
    }
    return fmt::format(
        "decoder/context comparison knobs apply only to Whisper; '{}' must use its production "
        "adapter defaults",
        stt::to_string(options.candidate));
}

std::string_view decoder_label(stt::LocalCandidate candidate, DecoderChoice decoder) {
    if (candidate != stt::LocalCandidate::Whisper) {
        return "production-adapter";
    }
    switch (decoder) {
        case DecoderChoice::Shipped:
            return "shipped-whisper-defaults";
        case DecoderChoice::Greedy:
            return "greedy-best-of-1";
        case DecoderChoice::Beam:
            return "beam-5";
        case DecoderChoice::Temperature:
            return "greedy-temperature-fallback";
    }
    // Reached only by a value that none of the cases names; it is labelled like the shipped
    // decoder.
    return "shipped-whisper-defaults";
}

std::string_view vad_label(vad::VadMode mode) {
    switch (mode) {
        case vad::VadMode::Shipped:
            return "product-adaptive-v2";
        case vad::VadMode::Adaptive:
            return "adaptive-v2";
        case vad::VadMode::Off:
            return "off";
    }
    return "product-adaptive-v2";
}

}  // namespace tsl::benchmark
