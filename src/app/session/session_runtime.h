#pragma once
// What a listening session needs beyond the session state itself: the engines it prepares and
// the pipeline its capture thread runs. The desktop run registers its runtime (the devices and
// the real engines) as a managed state under SessionRuntime before the first command arrives;
// tests register runtimes with fake engines and fake captures. Also the records that cross that
// boundary. Thread rule: prepare_engines runs on a worker of the blocking-task pool,
// run_capture_pipeline on the session's capture thread, spawn_capture_thread on the start's
// worker; an implementation must allow them to run at the same time for different sessions.
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/wire/serialised_enums.h"
#include "common/error.h"
#include "stt/engine.h"
#include "stt/selection/pilot_installation.h"
#include "stt/selection/stt_environment.h"
#include "stt_cloud/cloud_config.h"
#include "vad/vad_config.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace tsl::app {

/// The engine choice of a session, by precedence: the explicit candidate of the environment,
/// else the consented cloud configuration, else the stored transcription preference.
using EngineSelection =
    std::variant<stt::ExplicitCandidate, stt_cloud::CloudSttConfig, SttPreference>;

struct EngineRequest {
    EngineSelection selection;
    /// A language code; none: each engine detects the language.
    std::optional<std::string> language;
    /// The stored transcription preference.
    SttPreference requested = SttPreference::Automatic;
};

struct PreparedEngines {
    /// One line naming the engines, shown in the session-ready line.
    std::string description;
    stt::SttEnginePtr user;
    stt::SttEnginePtr other;
    /// The model whose engines were loaded (stored as the active model); none off the
    /// preference route.
    std::optional<SttPreference> active_kind;
    /// Why the session runs another model than the requested one; none clears the stored one.
    std::optional<std::string> fallback_reason;
    /// The engine that transcribes when `active_kind` cannot name it.
    std::optional<RunningEngine> running_engine;
};

/// The device choice of one session, copied once at its start.
struct AudioPreferenceSnapshot {
    std::optional<std::string> input_device;
    std::optional<std::string> output_device;
    bool headset_mode = false;
};

/// Everything the capture thread owns for its session.
struct CaptureThreadContext {
    AppHandlePtr app;
    stt::SttEnginePtr user_engine;
    stt::SttEnginePtr other_engine;
    AudioPreferenceSnapshot preferences;
    audio::CaptureGate gate;
    SessionFlags flags;
    SharedFlag capture_thread_running;
    SharedCounter session_generation;
    /// This session's value of session_generation.
    std::uint64_t generation = 0;
    vad::VadConfig vad;
};

class SessionRuntime {
public:
    virtual ~SessionRuntime() = default;

    /// Builds and loads one engine per speaker for the request. May take seconds.
    virtual Result<PreparedEngines> prepare_engines(AppHandle& app,
                                                    const EngineRequest& request) = 0;

    /// The engines of a stored preference, as a session on the preference route gets them (with
    /// the fall-back to Nemotron), for the model change; prints nothing. May take seconds.
    virtual Result<PreparedEngines> activate_preference(AppHandle& app, SttPreference preference,
                                                        const std::optional<std::string>& language);

    /// Where this program's pilot files lie and the pins it accepts; the settings view inspects
    /// them.
    virtual stt::PilotInstallation pilot_installation();

    /// The pipeline of one session, from opening its capture to the end of its capture loop;
    /// takes the engines out of the context. Fails only when the pipeline could not run (no
    /// capture device); everything later is published by the loop itself.
    virtual Status run_capture_pipeline(CaptureThreadContext& context) = 0;

    /// Starts the capture thread with `body` and lets it go (nobody joins it). Fails when the
    /// system refuses to create the thread; `body` has then been dropped without running.
    virtual Status spawn_capture_thread(std::function<void()> body);
};

}  // namespace tsl::app
