/*
 * Moves settings between settings.json and the application's shared states. load_startup_settings
 * fills the audio state, starts the fetch of the credential key and installs the provider state
 * with a store that uses that key; load_window_geometry_state does a separate read for the window
 * state. save_audio_preferences goes the other way, and relies on the path the first load left in
 * the audio state. The audio state's lock is held while its fields and the provider state are
 * filled, and again for a whole save.
 */
#include "app/settings/startup_settings.h"

#include "app/settings/settings_file.h"
#include "app/settings/settings_validation.h"
#include "app/window_mode_state.h"
#include "common/log.h"
#include "kb/kb_paths.h"
#include "platform/data_protection/user_key.h"
#include "platform/data_protection/user_key_file.h"
#include "provider/credential_key_move.h"
#include "provider/provider_catalogue.h"
#include "provider/dpapi_secret_store.h"
#include "provider/provider_state.h"

#include <chrono>
#include <cstdlib>

namespace tsl::app {
namespace {

/// The credential key's retry interval: TESSALINE_TEST_KEY_RETRY_MS (milliseconds, for the tests
/// that watch several retries), else the usual one.
std::chrono::milliseconds key_retry_interval() {
    // Accepts only a whole positive number: "250" gives 250 ms, while "250ms" stops at the m and
    // "0" is not above zero, so both fall through to the usual interval.
    const char* text = std::getenv("TESSALINE_TEST_KEY_RETRY_MS");
    if (text != nullptr) {
        char* end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        if (end != text && *end == '\0' && value > 0) {
            return std::chrono::milliseconds(value);
        }
    }
    return platform::data_protection::kFetchRetryInterval;
}

}  // namespace

std::shared_ptr<platform::data_protection::UserKey> load_startup_settings(
    AppHandle& app, const Result<std::filesystem::path>& config_folder,
    const Result<std::filesystem::path>& key_file,
    std::shared_ptr<platform::data_protection::SecretService> secret_service) {
    if (!config_folder) {
        log::info("[audio] no configuration directory ({}) — devices follow OS defaults",
                  render_joined(config_folder.error()));
        return nullptr;
    }
    const auto settings_path = settings_path_in(*config_folder);
    LoadedSettings loaded = load_settings(settings_path);
    if (loaded.issue) {
        log::info("[audio] settings.json: {}", *loaded.issue);
    }
    log::info("[audio] device preferences from {}", kb::display_path(settings_path));

    // Looked up before the key object exists, so a missing state ends the load with no fetch
    // started. The null answer therefore does not always mean that there is no configuration
    // folder.
    const auto audio = app.state<AudioSettingsState>();
    const auto provider_state = app.state<provider::ProviderState>();
    if (!audio || !provider_state) {
        log::error("[audio] the settings states are missing; the settings were not loaded");
        return nullptr;
    }
    // Done before start_fetch below, so the clean-up is over when this key's own fetch begins.
    if (key_file) {
        platform::data_protection::remove_abandoned_key_files(*key_file);
    }
    // Fetched on a thread of its own: neither the store's calls on the event loop's thread nor
    // the rest of the set-up wait for the service.
    auto user_key = std::make_shared<platform::data_protection::UserKey>(
        key_file, std::move(secret_service),
        [secrets_path = provider::secrets_path_for(settings_path)] {
            return provider::store_holds_entries(secrets_path);
        },
        platform::data_protection::kSecretServiceLimit, key_retry_interval());
    // The keyring's unlock prompt is raised on its own only here, and only where the active
    // provider needs its credential at once.
    const provider::ProviderCatalogEntry* active =
        provider::find_provider(loaded.records.provider.selected_provider);
    // A selected provider that the catalogue does not know gives a null entry and counts as
    // needing no credential, so no prompt is allowed for it.
    user_key->start_fetch(active != nullptr && active->credential_required
                              ? platform::data_protection::UnlockPrompt::Allowed
                              : platform::data_protection::UnlockPrompt::Never);
    // Held to the end of the function, across the install and the queued deletions: a save from
    // save_audio_preferences waits until both are done.
    auto settings = audio->settings.lock();
    settings->settings_path = settings_path;
    settings->preferences = loaded.records.audio;
    const HotkeyPreferences& hotkeys = loaded.records.hotkeys;
    // Filled by position: push, pause, hide, mode. Readers of hotkey_bindings depend on this
    // order.
    settings->hotkey_bindings = {hotkeys.push, hotkeys.pause, hotkeys.hide, hotkeys.mode};
    settings->settings_issue = loaded.issue;
    settings->requested_model = loaded.records.transcription.model;

    // Takes the provider records out of `loaded`, so the selected provider has to be read before
    // this point. The key is shared with the store, not handed over, because the caller receives
    // it too.
    provider_state->install(settings_path, std::move(loaded.records.provider),
                            save_provider_preferences,
                            std::make_unique<provider::DpapiSecretStore>(settings_path, user_key));
    // Needs the store and the queue that install has just put in place. A failure is logged only,
    // and the start-up goes on.
    if (auto deleted = provider_state->process_pending_credential_deletions(); !deleted) {
        log::error("[app] deferred provider credential deletion failed: {}",
                   render_joined(deleted.error()));
    }
    return user_key;
}

void load_window_geometry_state(AppHandle& app,
                                const Result<std::filesystem::path>& config_folder) {
    if (!config_folder) {
        log::info("[window] no configuration directory — the window geometry is not remembered");
        return;
    }
    const auto settings_path = settings_path_in(*config_folder);
    const LoadedSettings loaded = load_settings(settings_path);
    const auto window = app.state<WindowModeState>();
    if (!window) {
        log::error("[window] the window state is missing; the window geometry was not loaded");
        return;
    }
    auto data = window->data.lock();
    data->settings_path = settings_path;
    data->hud_geometry = loaded.records.window.hud;
    data->full_geometry = loaded.records.window.full;
    data->mode = WindowMode::Full;
}

Status save_audio_preferences(AudioSettingsState& state, const AudioPreferences& preferences) {
    // Checked before the lock is taken, so a refused name neither waits for the mutex nor reaches
    // the file.
    auto validated = validate_audio_preferences(preferences);
    if (!validated) {
        return tl::unexpected(std::move(validated).error());
    }
    auto settings = state.settings.lock();
    // Unset when load_startup_settings returned early, for want of a folder or of one of its
    // states.
    if (!settings->settings_path) {
        return fail("this run has no configuration directory, so device choices cannot be saved");
    }
    // The page's command runs on the window's thread: the save waits for another's a moment only.
    auto saved = update_settings(
        *settings->settings_path, [&](SettingsRecords& records) { records.audio = *validated; },
        kWindowThreadLockWait);
    if (!saved) {
        return saved;
    }
    // Reached only after the file was updated, so a failed save leaves the state with its earlier
    // preferences. The update copied the validated record, which is why it can still be moved from
    // here.
    settings->preferences = std::move(*validated);
    settings->settings_issue.reset();
    log::info("[audio] device preferences saved");
    return {};
}

}  // namespace tsl::app
