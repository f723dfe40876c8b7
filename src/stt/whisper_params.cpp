/*
 * Builds the two parameter structs handed to whisper.cpp, both starting from the library's own
 * defaults, so a field that is not set here keeps its default value. The decoding parameters take
 * their sampling strategy first, then the search and temperature settings that fit it, then the
 * language, threads and context.
 */
#include "stt/whisper_params.h"

namespace tsl::stt {
namespace {

whisper_sampling_strategy strategy_of(DecoderChoice decoder) {
    return decoder == DecoderChoice::Beam ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY;
}

// Runs on defaults made for the same strategy, so the branches here must pair with strategy_of:
// Shipped and Temperature are greedy too.
void apply_decoder(whisper_full_params& params, DecoderChoice decoder) {
    if (decoder == DecoderChoice::Beam) {
        params.beam_search.beam_size = 5;
        params.beam_search.patience = -1.0f;
    } else {
        params.greedy.best_of = 1;
    }
    if (decoder != DecoderChoice::Shipped) {
        params.temperature = 0.0f;
        // With a step of 0 whisper.cpp has no higher temperature to retry at; with 0.2 a rejected
        // segment is tried again at 0.2, then 0.4, and so on.
        params.temperature_inc = decoder == DecoderChoice::Temperature ? 0.2f : 0.0f;
    }
}

}  // namespace

whisper_context_params whisper_model_params() {
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    return params;
}

whisper_full_params whisper_decoding_params(const WhisperOptions& options,
                                            const std::string& language, std::int32_t thread_count,
                                            const std::string& prompt) {
    auto params = whisper_full_default_params(strategy_of(options.decoder));
    apply_decoder(params, options.decoder);
    // Without a configured language whisper.cpp detects it; its default would be English.
    params.language = language.c_str();
    params.n_threads = thread_count;
    params.translate = false;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    if (options.context) {
        params.no_context = false;
        // The prompt matters only with context on, and an empty one leaves the default initial
        // prompt in place.
        if (!prompt.empty()) {
            params.initial_prompt = prompt.c_str();
        }
    } else {
        params.no_context = true;
    }
    return params;
}

}  // namespace tsl::stt
