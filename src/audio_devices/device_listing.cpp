/*
 * Turns the host's device list into candidates for one direction and picks the one a capture
 * opens. Resolving a request and listing rows share one enumeration, so a name taken from the list
 * is matched against names built the same way. Devices are moved from the host's list into the
 * candidates and from there into the result, so the caller owns what it gets.
 */
#include "audio_devices/device_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tsl::audio_devices {

using platform::audio::AudioDevice;
using platform::audio::AudioHost;
using platform::audio::Direction;

Direction direction_of(AudioDeviceKind kind) {
    return kind == AudioDeviceKind::Input ? Direction::Input : Direction::Output;
}

Result<std::vector<DeviceCandidate>> enumerate_audio_devices(AudioHost& host,
                                                             AudioDeviceKind kind) {
    const Direction direction = direction_of(kind);
    // The default is known by the server's own key for it: devices may share a name.
    std::optional<std::string> default_id;
    // Failing to find a default is not an error here: the enumeration goes on with default_id
    // empty.
    if (auto device = host.default_device(direction)) {
        default_id = std::move(device->id);
    }

    auto devices = host.devices();
    if (!devices) {
        return fail(
            fmt::format("{}-device enumeration failed: {:#}", to_string(kind), devices.error()));
    }

    std::vector<DeviceCandidate> candidates;
    std::size_t position = 0;
    for (AudioDevice& device : *devices) {
        // Two levels: an empty outer value means the device does not offer this direction and is
        // skipped, while a failed query inside it still lists the device, only without a sample
        // rate.
        const auto& config = platform::audio::config_for(device, direction);
        if (!config) {
            continue;
        }
        // Counts only devices of this kind, so an unnamed microphone after two output-only devices
        // becomes "<unknown input device 1>".
        ++position;
        AudioDeviceInfo info;
        info.name = device.name ? *device.name
                                : fmt::format("<unknown {} device {}>", to_string(kind), position);
        info.kind = kind;
        if (*config) {
            info.sample_rate = (*config)->sample_rate_hz;
        }
        // Must come before the next line, which moves the device and its id away.
        info.is_default = device.id == default_id;
        candidates.push_back(DeviceCandidate{std::move(info), std::move(device)});
    }
    return candidates;
}

Result<std::optional<ResolvedDevice>> resolve_capture_device(
    AudioHost& host, AudioDeviceKind kind, const std::optional<std::string>& requested) {
    const bool has_request = requested && !requested->empty();

    auto candidates = enumerate_audio_devices(host, kind);
    if (!candidates) {
        auto fallback = host.default_device(direction_of(kind));
        if (!fallback) {
            return fail(std::move(candidates).error());
        }
        AudioDeviceSelection selection;
        selection.selected_name = fallback->name.value_or("<unknown default>");
        selection.requested_name = requested;
        selection.kind = kind;
        selection.used_default = true;
        // The default may happen to be the requested device, so the names decide: asking for "USB
        // Mic" and getting a default of that name is no fallback.
        selection.fell_back = has_request && *requested != selection.selected_name;
        return ResolvedDevice{std::move(*fallback), std::move(selection)};
    }

    auto chosen = candidates->end();
    bool fell_back = false;
    if (has_request) {
        // Among devices sharing the requested name, the first in the host's order wins.
        chosen = std::find_if(candidates->begin(), candidates->end(),
                              [&](const DeviceCandidate& c) { return c.info.name == *requested; });
    }
    if (chosen == candidates->end()) {
        chosen = std::find_if(candidates->begin(), candidates->end(),
                              [](const DeviceCandidate& c) { return c.info.is_default; });
        if (chosen == candidates->end()) {
            // With no candidates, begin() equals end(), so the check below still catches the empty
            // list.
            chosen = candidates->begin();
        }
        fell_back = has_request;
    }
    if (chosen == candidates->end()) {
        return std::optional<ResolvedDevice>();
    }

    AudioDeviceSelection selection;
    selection.selected_name = chosen->info.name;
    selection.requested_name = requested;
    selection.kind = kind;
    selection.fell_back = fell_back;
    // Independent of fell_back: requesting the default device by name gives used_default true and
    // fell_back false.
    selection.used_default = chosen->info.is_default;
    return ResolvedDevice{std::move(chosen->device), std::move(selection)};
}

Result<std::vector<AudioDeviceInfo>> collect_audio_devices(AudioHost& host) {
    std::vector<AudioDeviceInfo> rows;
    for (const AudioDeviceKind kind : {AudioDeviceKind::Input, AudioDeviceKind::Output}) {
        auto candidates = enumerate_audio_devices(host, kind);
        if (!candidates) {
            return fail(std::move(candidates).error());
        }
        for (DeviceCandidate& candidate : *candidates) {
            // Only the row is kept; the backend device is dropped with its candidate.
            rows.push_back(std::move(candidate.info));
        }
    }
    return rows;
}

}  // namespace tsl::audio_devices
