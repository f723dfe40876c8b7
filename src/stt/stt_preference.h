#pragma once
// The transcription model the user asks for, its serialised name and Debug form, whether a model
// can be used on this machine, and the engine a session runs when no pilot model does. Pure values
// and functions, thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::stt {

/// The transcription model the user asked for. There is no value for the whisper engine.
enum class SttPreference : std::uint8_t { Automatic = 0, Qwen = 1, Parakeet = 2, Nemotron = 3 };

/// "automatic", "qwen", "parakeet", "nemotron".
std::string_view to_string(SttPreference preference);
/// Automatic, Qwen, Parakeet, Nemotron.
std::string_view debug_form(SttPreference preference);

/// The engine a session transcribes with when no pilot model runs it: the whisper engine (named
/// explicitly, or the cloud's fall-back) or the cloud service.
enum class RunningEngine : std::uint8_t { Whisper = 0, Cloud = 1 };

/// "whisper", "cloud".
std::string_view to_string(RunningEngine engine);

struct ModelAvailability {
    SttPreference model = SttPreference::Qwen;
    bool available = false;
    std::optional<std::string> reason;
};

}  // namespace tsl::stt
