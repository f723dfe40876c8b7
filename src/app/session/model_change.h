#pragma once
// The transcription model change behind save_stt_preferences: the new model is activated before
// anything is stored, then saved in settings.json and recorded; a paused live session is handed
// over to the new engines without ending it (its pipeline retired, a new paused session started
// in its place). Thread rule: runs on a worker of the blocking-task pool and holds "transcription
// selection", then "capture startup", for its whole run, the wait for the retiring pipeline
// included; the stop, pause and resume commands and the capture thread run meanwhile. The
// AudioSettingsState and capture-state mutexes are held only for short copies.
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/audio_settings_state.h"
#include "app/session/capture_control.h"
#include "app/session/session_runtime.h"

#include <chrono>
#include <memory>
#include <string_view>

namespace tsl::app {

/// How long the hand-off waits for the paused pipeline's capture thread to end, and how often it
/// looks.
struct HandoffWait {
    std::chrono::milliseconds limit{30000};
    std::chrono::milliseconds step{20};
};

/// The name a message shows for `preference`: its Debug form ("Automatic", "Qwen", "Parakeet" or
/// "Nemotron").
std::string_view preference_display_name(SttPreference preference);

/// Sets the requested model, replaces the fallback reason with `notice` (none clears it) and
/// clears the settings issue.
void record_transcription_preference(AudioSettings& settings, SttPreference preference,
                                     std::optional<std::string> notice);

/// The whole change to `preference`. Refused outside Idle, Paused and Stopped ("Pause listening
/// before changing the transcription model.") and without a configuration folder; every other
/// failure answers the text of its outcome: nothing changed, the preference restored with the
/// session ending, or the previous model running again in a new paused session.
TextResult<void> change_transcription_model(const AppHandlePtr& app, AppState& state,
                                            AudioSettingsState& settings,
                                            const std::shared_ptr<SessionRuntime>& runtime,
                                            SttPreference preference, HandoffWait wait = {});

}  // namespace tsl::app
