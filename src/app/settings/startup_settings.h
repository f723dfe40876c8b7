#pragma once
// The start-up steps that read settings.json into the managed states, and the body of the
// save_audio_preferences command. Main thread during the set-up step; the save runs on the
// event-loop thread. Poisoned AudioSettingsState and WindowModeState mutexes are used anyway.
#include "app/app_handle.h"
#include "app/audio_settings_state.h"
#include "common/error.h"
#include "platform/data_protection/secret_service.h"
#include "platform/data_protection/user_key.h"
#include "provider/provider_state.h"

#include <filesystem>
#include <memory>

namespace tsl::app {

/// Without a configuration folder: prints "[audio] no configuration directory ({}) — devices
/// follow OS defaults" and leaves the audio and provider states as created. Otherwise loads
/// settings.json (printing its issue and where it was read from) into AudioSettingsState, and,
/// under the audio state mutex, installs the provider preferences with the credential store
/// beside settings.json and carries out the queued credential deletions ("[app] deferred provider
/// credential deletion failed: {}" on standard error when they fail). The store protects under
/// the user's key, kept by `secret_service` where it gives one, else in `key_file`; its fetch
/// starts here on a thread of its own (it may wait for the user to unlock the keyring), and
/// standard output says where the key is once it ends. Never fails; answers the user's key, none
/// without a configuration folder.
std::shared_ptr<platform::data_protection::UserKey> load_startup_settings(
    AppHandle& app, const Result<std::filesystem::path>& config_folder,
    const Result<std::filesystem::path>& key_file,
    std::shared_ptr<platform::data_protection::SecretService> secret_service = nullptr);

/// Without a configuration folder: prints "[window] no configuration directory — the window
/// geometry is not remembered". Otherwise reads settings.json again and stores its path and the
/// usable geometries in WindowModeState, with the mode set to full. Never fails.
void load_window_geometry_state(AppHandle& app, const Result<std::filesystem::path>& config_folder);

/// Validates the preferences and, holding the audio state mutex across the load and save,
/// replaces the audio section of settings.json; then the state takes them, its settings issue is
/// cleared and "[audio] device preferences saved" is printed. Fails with the validation texts,
/// "this run has no configuration directory, so device choices cannot be saved" or the save's
/// text, changing nothing.
Status save_audio_preferences(AudioSettingsState& state, const AudioPreferences& preferences);

}  // namespace tsl::app
