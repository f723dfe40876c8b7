#pragma once
// Enumerates the system's audio devices of one kind and chooses the device a capture opens for a
// requested name. The user's choice is a device name; the default of each kind is the system's,
// recognised by the backend's key for the device, so that it is found also among devices of one
// name.
// Thread-safe as far as the host is: enumeration runs on the calling thread.
#include "audio_devices/device_records.h"
#include "common/error.h"
#include "platform/audio/audio_host.h"

#include <optional>
#include <string>
#include <vector>

namespace tsl::audio_devices {

/// The configuration direction that belongs to a device kind.
platform::audio::Direction direction_of(AudioDeviceKind kind);

/// A listed device together with the backend's device to open.
struct DeviceCandidate {
    AudioDeviceInfo info;
    platform::audio::AudioDevice device;
};

/// The device to open and how it was chosen.
struct ResolvedDevice {
    platform::audio::AudioDevice device;
    AudioDeviceSelection selection;
};

/// The devices that offer configurations of the kind, in the backend's order. Fails with
/// "input-device enumeration failed: {}" or "output-device enumeration failed: {}".
Result<std::vector<DeviceCandidate>> enumerate_audio_devices(platform::audio::AudioHost& host,
                                                             AudioDeviceKind kind);

/// The device to open for a requested name (none or empty: no request). A requested name is
/// matched exactly; when it is not found, the default (else the first device) is chosen with
/// fell_back set. When enumeration fails the system default is used directly; only without one
/// is the enumeration error returned. Nothing: no device of that kind.
Result<std::optional<ResolvedDevice>> resolve_capture_device(
    platform::audio::AudioHost& host, AudioDeviceKind kind,
    const std::optional<std::string>& requested);

/// Every input device, then every output device. Either kind's enumeration failure fails the
/// whole list with that kind's text.
Result<std::vector<AudioDeviceInfo>> collect_audio_devices(platform::audio::AudioHost& host);

}  // namespace tsl::audio_devices
