#pragma once
// The enumerations that cross to the page, the settings file and the benchmark files: their stored
// values, serialised names (what JSON carries) and Debug forms (what log lines print). Pure
// functions, thread-safe.
#include "audio_devices/device_records.h"
#include "broker/broker_info.h"
#include "common/text_result.h"
#include "stt/stt_preference.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

namespace tsl::app {

enum class CaptureState : std::uint8_t {
    Idle = 0,
    CheckingMicrophone = 1,
    Running = 2,
    Paused = 3,
    Stopped = 4,
    DeviceLost = 5,
    DeviceDegraded = 6,
};

/// What failed when the capture is lost or degraded. Meaningful only with DeviceLost and
/// DeviceDegraded.
enum class CaptureFailure : std::uint8_t { AudioDevice = 0, Transcription = 1 };

/// 0 the microphone ("user"), 1 the loopback ("other").
enum class Speaker : std::uint8_t { User = 0, Other = 1 };

using stt::SttPreference;

using stt::RunningEngine;

enum class WindowMode : std::uint8_t { Hud = 0, Full = 1 };
using audio_devices::AudioDeviceKind;
enum class ModelTier : std::uint8_t { Recommended = 0, Pilot = 1 };
using broker::BrokerKind;

/// Serialised names: "idle", "checking-microphone", ... "device-degraded".
std::string_view to_string(CaptureState state);
/// "audio-device", "transcription".
std::string_view to_string(CaptureFailure failure);
/// "user", "other".
std::string_view to_string(Speaker speaker);
/// "automatic", "qwen", "parakeet", "nemotron".
using stt::to_string;
/// "whisper", "cloud": also stt::to_string.
/// "hud", "full".
std::string_view to_string(WindowMode mode);
/// "input", "output".
using audio_devices::to_string;
/// "recommended", "pilot".
std::string_view to_string(ModelTier tier);
/// "bundled", "external", "dev-fallback", "failed".
using broker::to_string;

/// Debug forms for log lines: Idle ... DeviceLost(AudioDevice), DeviceDegraded(Transcription).
/// The failure is shown only for the two failure states.
std::string debug_form(CaptureState state, CaptureFailure failure);
/// AudioDevice, Transcription.
std::string_view debug_form(CaptureFailure failure);
/// User, Other.
std::string_view debug_form(Speaker speaker);
/// Automatic, Qwen, Parakeet, Nemotron.
using stt::debug_form;

/// The failure as it is carried by a DeviceLost or DeviceDegraded state, none for every other
/// state whatever is stored beside it.
std::optional<CaptureFailure> reported_failure(CaptureState state, CaptureFailure stored);

/// Exact, case-sensitive serialised names; none for any other text (also with blanks around it).
std::optional<SttPreference> parse_stt_preference(std::string_view name);
std::optional<WindowMode> parse_window_mode(std::string_view name);

/// Reads a JSON value as a preference: a string equal to one of the four names, or an object
/// with exactly one key that is one of the names and whose value is null. Anything else fails
/// with a message that names what was received and lists the expected names.
TextResult<SttPreference> read_stt_preference(const nlohmann::json& value);
/// The same for the two window-mode names.
TextResult<WindowMode> read_window_mode(const nlohmann::json& value);

}  // namespace tsl::app
