#include "whisper_recogniser.h"

#include "common/text.h"
#include "stt/whisper_log.h"
#include "stt/whisper_model_file.h"

#include <fmt/format.h>
#include <whisper.h>

#include <algorithm>

namespace tsl::standins {

Result<std::shared_ptr<WhisperRecogniser>> WhisperRecogniser::load(const std::string& path) {
    stt::silence_whisper_logs();
    if (auto checked = stt::check_whisper_model_file(path); !checked) {
        return fail(std::move(checked).error());
    }
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    whisper_context* context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
    if (context == nullptr) {
        return fail(fmt::format("whisper.cpp could not load the model '{}'", path));
    }
    return std::shared_ptr<WhisperRecogniser>(new WhisperRecogniser(context));
}

WhisperRecogniser::~WhisperRecogniser() {
    for (auto* state : idle_states_) {
        whisper_free_state(state);
    }
    whisper_free(context_);
}

Result<Recognition> WhisperRecogniser::recognise(const float* samples, std::size_t count,
                                                 const std::string& language, DecodeShape shape) {
    Recognition recognition;
    if (count == 0) {
        return recognition;
    }
    whisper_state* state = nullptr;
    {
        std::lock_guard lock(idle_mutex_);
        if (!idle_states_.empty()) {
            state = idle_states_.back();
            idle_states_.pop_back();
        }
    }
    if (state == nullptr) {
        state = whisper_init_state(context_);
        if (state == nullptr) {
            return fail("whisper.cpp could not create a decoding state");
        }
    }
    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = std::max(1, shape.threads);
    if (shape.audio_ctx > 0 && shape.audio_ctx < whisper_model_n_audio_ctx(context_)) {
        params.audio_ctx = shape.audio_ctx;
    }
    params.language = language.c_str();
    params.no_context = true;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_special = false;
    params.print_timestamps = false;
    const int status =
        whisper_full_with_state(context_, state, params, samples, static_cast<int>(count));
    if (status == 0) {
        const int segments = whisper_full_n_segments_from_state(state);
        for (int i = 0; i < segments; ++i) {
            const char* text = whisper_full_get_segment_text_from_state(state, i);
            const auto piece = trim(text != nullptr ? text : "");
            if (!piece.empty()) {
                if (!recognition.text.empty()) {
                    recognition.text += ' ';
                }
                recognition.text += piece;
            }
        }
        recognition.language_id = whisper_full_lang_id_from_state(state);
    }
    {
        std::lock_guard lock(idle_mutex_);
        idle_states_.push_back(state);
    }
    if (status != 0) {
        return fail(fmt::format("whisper.cpp decoding failed with status {}", status));
    }
    return recognition;
}

std::string whisper_language_for(std::string_view requested) {
    const std::string lower = to_lower_ascii(trim(requested));
    if (lower.empty() || lower == "auto") {
        return "auto";
    }
    for (const std::string& candidate : {lower, lower.substr(0, lower.find_first_of("_-"))}) {
        // whisper_lang_id knows codes and lower-case English names.
        for (int id = 0; id <= whisper_lang_max_id(); ++id) {
            if (candidate == whisper_lang_str(id) || candidate == whisper_lang_str_full(id)) {
                return whisper_lang_str(id);
            }
        }
    }
    return "auto";
}

std::string whisper_language_name(int language_id) {
    if (language_id < 0 || language_id > whisper_lang_max_id()) {
        return "";
    }
    std::string name = whisper_lang_str_full(language_id);
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') {
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    }
    return name;
}

}  // namespace tsl::standins
