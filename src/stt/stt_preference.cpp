/*
 * Maps the two enums to fixed names by switch; the views point at string literals, so they stay
 * valid for the whole run.
 */
#include "stt/stt_preference.h"

namespace tsl::stt {

std::string_view to_string(SttPreference preference) {
    switch (preference) {
        case SttPreference::Automatic:
            return "automatic";
        case SttPreference::Qwen:
            return "qwen";
        case SttPreference::Parakeet:
            return "parakeet";
        case SttPreference::Nemotron:
            return "nemotron";
    }
    // Reached only by a value outside the enum, for example 7 cast from an integer; it then reads
    // as the default choice instead of running off the end of the function.
    return "automatic";
}

std::string_view debug_form(SttPreference preference) {
    switch (preference) {
        case SttPreference::Automatic:
            return "Automatic";
        case SttPreference::Qwen:
            return "Qwen";
        case SttPreference::Parakeet:
            return "Parakeet";
        case SttPreference::Nemotron:
            return "Nemotron";
    }
    return "Automatic";
}

std::string_view to_string(RunningEngine engine) {
    switch (engine) {
        case RunningEngine::Whisper:
            return "whisper";
        case RunningEngine::Cloud:
            return "cloud";
    }
    return "whisper";
}

}  // namespace tsl::stt
