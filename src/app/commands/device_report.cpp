/*
 * Builds the reply from the stored settings and the outcome of a listing: preferences and path are
 * filled in either way, then the listing decides between devices and an error note.
 */
#include "app/commands/device_report.h"

#include "kb/kb_paths.h"

#include <fmt/format.h>

namespace tsl::app {

AudioSettingsPayload list_devices_report(const AudioSettings& settings,
                                         const Result<std::vector<AudioDeviceInfo>>& listing) {
    AudioSettingsPayload payload;
    payload.preferences = settings.preferences;
    if (settings.settings_path) {
        payload.path = kb::display_path(*settings.settings_path);
    }
    if (listing) {
        payload.devices = *listing;
        payload.issue = settings.settings_issue;
        return payload;
    }
    const std::string error = render_joined(listing.error());
    // A settings issue "A" and a listing error "B" give "A; B"; without a settings issue the note
    // is just "B".
    payload.issue =
        settings.settings_issue ? fmt::format("{}; {}", *settings.settings_issue, error) : error;
    return payload;
}

}  // namespace tsl::app
