#pragma once
// The records of the audio-device layer: the device preferences it opens by, one row of the
// device list, and the announcement of the device a stream really opened. The application
// writes them to the page and the settings file as they are. Plain values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::audio_devices {

enum class AudioDeviceKind : std::uint8_t { Input = 0, Output = 1 };

/// "input", "output": the serialised name, also the word messages use.
std::string_view to_string(AudioDeviceKind kind);

/// The device preferences: optional device names (none: the system default) and headset mode.
struct AudioPreferences {
    std::optional<std::string> input_device;
    std::optional<std::string> output_device;
    bool headset_mode = false;
    bool operator==(const AudioPreferences&) const = default;
};

struct AudioDeviceInfo {
    std::string name;
    AudioDeviceKind kind = AudioDeviceKind::Input;
    bool is_default = false;
    /// None when the system reports no default rate.
    std::optional<std::uint32_t> sample_rate;
};

/// The device one capture stream opened (also the reply of `check_microphone_level`).
struct AudioDeviceSelection {
    AudioDeviceKind kind = AudioDeviceKind::Input;
    /// None when the preferences asked for no device.
    std::optional<std::string> requested_name;
    std::string selected_name;
    /// A device was requested and another one was opened.
    bool fell_back = false;
    /// The opened device is the system default of its kind.
    bool used_default = false;
};

}  // namespace tsl::audio_devices
