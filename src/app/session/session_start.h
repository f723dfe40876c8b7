#pragma once
// The start of a listening session, from the page's start_capture to a running capture thread,
// and the cloud-transcription choice that a later start reads. Thread rule: start_capture_command
// and record_cloud_stt_consent run on workers of the blocking-task pool; the capture thread runs
// capture_thread_main. Lock order: "provider hand-off", "transcription selection", "capture
// startup", "capture transition", then the AudioSettingsState mutex. A start holds the first
// three while its engines load; "capture transition" only around its admission and flag changes,
// so a stop is never blocked by a start that is loading engines.
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/audio_settings_state.h"
#include "app/session/capture_control.h"
#include "app/session/session_runtime.h"
#include "common/text_result.h"
#include "stt/engine.h"
#include "vad/vad_config.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tsl::app {

/// Counts a session start or a model change in AppState's `starts_in_flight` while it lives, so
/// that the exit waits for it.
class StartInFlight {
public:
    explicit StartInFlight(const AppState& state) : count_(state.starts_in_flight) {
        count_->fetch_add(1);
    }
    ~StartInFlight() { count_->fetch_sub(1); }
    StartInFlight(const StartInFlight&) = delete;
    StartInFlight& operator=(const StartInFlight&) = delete;

private:
    SharedCounter count_;
};

/// What a start or a model change answers once the application is ending.
inline constexpr const char* kQuittingBeforeStart =
    "the application is quitting; no session was started";

/// The whole start: locks, admission (a start over a live session succeeds doing nothing), the
/// environment's candidate, VAD and language settings, engine preparation through the
/// SessionRuntime, the session start and the session's shortcuts. Counted in `starts_in_flight`
/// throughout; once the application is quitting it fails with kQuittingBeforeStart. Fails with the
/// texts of each step; a start over a session whose pipeline has ended fails with "the last
/// session's audio pipeline has ended; stop it before starting a new one" and changes nothing. A
/// start while the last session's stop is still in progress waits (at most 3 s) for its capture
/// thread to end and then starts as from Stopped; a thread still running then gives "the last
/// session is still stopping; try again in a moment" and changes nothing.
TextResult<void> start_capture_command(const AppHandlePtr& app, AppState& state,
                                       AudioSettingsState& settings,
                                       const std::shared_ptr<SessionRuntime>& runtime);

struct SessionStart {
    stt::SttEnginePtr user_engine;
    stt::SttEnginePtr other_engine;
    std::string description;
    /// The language code, or "auto".
    std::string language_label;
    vad::VadConfig vad;
    /// monotonic_now_ns when the start began (the ready line reports the time since).
    std::uint64_t started_ns = 0;
    /// The paused model hand-off: the gate stays closed until a resume.
    bool opened_paused = false;
};

/// Under "capture transition": refuses once the application is quitting (kQuittingBeforeStart),
/// after a stop request ("capture was stopped before the prepared model could start; new consent
/// is required"), over an active session ("a capture session is already active") or an admitted
/// microphone check ("a microphone check started before capture could begin"); else claims the
/// session, copies the audio preferences, resets the flags and the gate and starts the capture
/// thread. When the thread cannot be created the session flags are rolled back and the start fails
/// with "the capture thread could not be started: {}". The engines are dropped on every refusal.
TextResult<void> start_capture_session(const AppHandlePtr& app, AppState& state,
                                       AudioSettingsState& settings,
                                       const std::shared_ptr<SessionRuntime>& runtime,
                                       SessionStart start);

/// The capture thread's body: runs the pipeline, prints "[app] capture/STT pipeline stopped: {:#}"
/// when it failed, then ends the session's pipeline in one step under "capture transition": if
/// its session is still the current one a failed pipeline ends as a stop when a stop was
/// requested meanwhile (the session end, then Stopped), else marks the session lost and publishes
/// DeviceLost (audio device); last it clears capture_thread_running, once it holds neither the
/// application nor `runtime` any more. A thread of an older session changes nothing and
/// publishes nothing.
void capture_thread_main(CaptureThreadContext context, std::shared_ptr<SessionRuntime> runtime);

/// Stores the user's choice in the process-wide cloud consent (after its one-time environment
/// step) and prints it, under "capture startup". Refused while a session is active: "capture
/// already started; the STT engine is fixed for this session".
TextResult<void> record_cloud_stt_consent(AppState& state, bool enabled);

}  // namespace tsl::app
