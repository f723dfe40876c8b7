/*
 * Maps each device kind to its fixed word, answering "input" for a value outside the enumeration.
 */
#include "audio_devices/device_records.h"

namespace tsl::audio_devices {

std::string_view to_string(AudioDeviceKind kind) {
    switch (kind) {
        case AudioDeviceKind::Input:
            return "input";
        case AudioDeviceKind::Output:
            return "output";
    }
    return "input";
}

}  // namespace tsl::audio_devices
