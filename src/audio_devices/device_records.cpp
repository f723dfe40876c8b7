#include "audio_devices/device_records.h"

namespace tsl::audio_devices {

std::string_view kind_word(AudioDeviceKind kind) {
    return app::to_string(kind);
}

}  // namespace tsl::audio_devices
