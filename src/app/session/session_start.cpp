#include "app/session/session_start.h"

#include "app/audio_settings_state.h"
#include "app/capture_state/capture_state_publisher.h"
#include "app/capture_state/capture_state_services.h"
#include "app/dispatch/command_call.h"
#include "app/session/cloud_failure_reporting.h"
#include "app/session/session_engines.h"
#include "common/log.h"
#include "common/monotonic_clock.h"
#include "common/text.h"
#include "common/text_result.h"
#include "platform/memory/freed_memory.h"
#include "stt/selection/stt_environment.h"
#include "stt_cloud/cloud_consent.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tsl::app {
namespace {

// The explicit candidate wins over everything, and drops a consented cloud configuration; the
// cloud configuration, when consented, wins over the stored preference.
EngineSelection engine_selection(std::optional<stt::ExplicitCandidate> candidate,
                                 const std::optional<std::string>& language,
                                 SttPreference requested) {
    if (candidate) {
        return std::move(*candidate);
    }
    if (auto cloud = stt_cloud::consented_cloud_config()) {
        cloud->language = language;
        return std::move(*cloud);
    }
    return requested;
}

double seconds_since(std::uint64_t started_ns) {
    const std::uint64_t now = monotonic_now_ns();
    return now > started_ns ? static_cast<double>(now - started_ns) / 1e9 : 0.0;
}

/// How long a start waits for the capture thread of a session whose stop is in progress.
constexpr std::chrono::milliseconds kStoppingSessionWait{3000};
constexpr std::chrono::milliseconds kStoppingSessionPoll{5};

enum class PreviousSession {
    /// No session and no capture thread: a new session may start.
    None,
    /// A session that is listening (or lost while its capture thread still runs).
    Live,
    /// A session whose pipeline has ended without a stop: it waits for its stop.
    Ended,
    /// A stop was requested (or the session already ended) and its capture thread still runs.
    Stopping,
};

// Read under "capture transition", the lock under which a capture thread ends its session, so
// a session is seen before its end or after it, never half-way through.
Result<PreviousSession> previous_session(AppState& state) {
    auto transition = state.capture_transition_lock.lock();
    if (!transition) {
        return fail(std::move(transition).error());
    }
    const bool active = state.session_active->load();
    const bool thread_running = state.capture_thread_running->load();
    if (thread_running && (!active || state.stop_requested->load())) {
        return PreviousSession::Stopping;
    }
    if (!active) {
        return PreviousSession::None;
    }
    if (state.device_lost->load() && !thread_running) {
        return PreviousSession::Ended;
    }
    return PreviousSession::Live;
}

/// True once no capture thread runs; false when one still runs after kStoppingSessionWait.
bool wait_for_capture_thread_end(const AppState& state) {
    const auto deadline = std::chrono::steady_clock::now() + kStoppingSessionWait;
    while (state.capture_thread_running->load()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kStoppingSessionPoll);
    }
    return true;
}

// Each failed exchange of a cloud engine is told to the page while its session still listens.
void report_failures_of_cloud_engines(const AppHandlePtr& app, const AppState& state,
                                      PreparedEngines& prepared) {
    if (prepared.running_engine != RunningEngine::Cloud) {
        return;
    }
    const std::weak_ptr<AppHandle> weak = app;
    const SharedFlag active = state.session_active;
    const audio::CaptureGate gate = state.capture_gate;
    const auto report = [weak, active, gate](std::string_view first_line) {
        const auto handle = weak.lock();
        if (handle && active->load() && !gate->stopped.load()) {
            publish_cloud_failure(*handle, first_line);
        }
    };
    prepared.user = report_cloud_failures(std::move(prepared.user), report);
    prepared.other = report_cloud_failures(std::move(prepared.other), report);
}

void claim_session_hotkeys(AppHandle& app) {
    if (const auto desktop = app.state<CaptureDesktopServices>()) {
        desktop->claim_session_hotkeys(app);
    }
}

}  // namespace

Result<PreparedEngines> SessionRuntime::activate_preference(
    AppHandle& /*app*/, SttPreference preference, const std::optional<std::string>& language) {
    return activate_session_preference(preference, language);
}

stt::PilotInstallation SessionRuntime::pilot_installation() {
    return session_pilot_installation();
}

Status SessionRuntime::spawn_capture_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

TextResult<void> start_capture_command(const AppHandlePtr& app, AppState& state,
                                       AudioSettingsState& settings,
                                       const std::shared_ptr<SessionRuntime>& runtime) {
    const std::uint64_t started_ns = monotonic_now_ns();
    const StartInFlight in_flight(state);

    // Released in the reverse order on every return.
    auto handoff = state.provider_handoff_lock.lock();
    if (!handoff) {
        return command_error(handoff.error().message());
    }
    auto selection_lock = state.transcription_selection_lock.lock();
    if (!selection_lock) {
        return command_error(selection_lock.error().message());
    }
    auto startup = state.capture_startup_lock.lock();
    if (!startup) {
        return command_error(startup.error().message());
    }
    if (state.quitting.load()) {
        return command_error(kQuittingBeforeStart);
    }

    auto previous = previous_session(state);
    if (previous && *previous == PreviousSession::Stopping) {
        // Waited for without "capture transition", which the ending thread takes.
        if (!wait_for_capture_thread_end(state)) {
            return command_error("the last session is still stopping; try again in a moment");
        }
        previous = previous_session(state);
    }
    if (!previous) {
        return command_error(previous.error().message());
    }
    switch (*previous) {
        case PreviousSession::Live:
            // A page reload over a live session starts again: nothing to do.
            return {};
        case PreviousSession::Ended:
            // The page would believe it listens: the session must be stopped first.
            return command_error(
                "the last session's audio pipeline has ended; stop it before starting "
                "a new one");
        case PreviousSession::Stopping:
            return command_error("the last session is still stopping; try again in a moment");
        case PreviousSession::None:
            break;
    }
    if (state.mic_check_running->load()) {
        return command_error("wait for the microphone check to finish before starting");
    }
    {
        auto transition = state.capture_transition_lock.lock();
        if (!transition) {
            return command_error(transition.error().message());
        }
        // From here on a stop cancels this start (start_capture_session looks again).
        state.stop_requested->store(false);
    }

    auto candidate = stt::explicit_candidate_from_env();
    if (!candidate) {
        return command_error(stt::explicit_stt_config_error(candidate.error()));
    }
    auto vad = vad::load_vad_config();
    if (!vad) {
        return command_error(stt::vad_config_error(vad.error()));
    }
    auto language = stt::stt_language_from_env();
    if (!language) {
        return command_error(stt::stt_language_config_error(language.error()));
    }
    SttPreference requested = SttPreference::Automatic;
    {
        auto locked = settings.settings.lock();
        requested = locked->requested_model;
    }

    EngineRequest request{engine_selection(std::move(*candidate), *language, requested), *language,
                          requested};
    auto prepared = runtime->prepare_engines(*app, request);
    if (!prepared) {
        return command_error(stt::local_stt_startup_error(prepared.error()));
    }
    {
        // Replaced also when the session start below refuses.
        auto locked = settings.settings.lock();
        locked->transcription_fallback_reason = prepared->fallback_reason;
    }

    report_failures_of_cloud_engines(app, state, *prepared);
    const std::optional<SttPreference> active_kind = prepared->active_kind;
    const std::optional<RunningEngine> running_engine = prepared->running_engine;
    auto started = start_capture_session(
        app, state, settings, runtime,
        SessionStart{std::move(prepared->user), std::move(prepared->other),
                     std::move(prepared->description), language->value_or("auto"), *vad, started_ns,
                     /*opened_paused=*/false});
    if (started) {
        {
            auto locked = settings.settings.lock();
            locked->active_model = active_kind;
            locked->running_engine = running_engine;
        }
        claim_session_hotkeys(*app);
    }
    return started;
}

TextResult<void> start_capture_session(const AppHandlePtr& app, AppState& state,
                                       AudioSettingsState& settings,
                                       const std::shared_ptr<SessionRuntime>& runtime,
                                       SessionStart start) {
    auto transition = state.capture_transition_lock.lock();
    if (!transition) {
        return command_error(transition.error().message());
    }
    // Read after the exit counted this start in flight or before: a start that gets past here
    // is one the exit then finds running and stops.
    if (state.quitting.load()) {
        return command_error(kQuittingBeforeStart);
    }
    if (state.stop_requested->load()) {
        return command_error(
            "capture was stopped before the prepared model could start; new consent is required");
    }
    if (state.session_active->exchange(true)) {
        return command_error("a capture session is already active");
    }
    if (state.mic_check_running->load()) {
        state.session_active->store(false);
        return command_error("a microphone check started before capture could begin");
    }

    AudioPreferenceSnapshot preferences;
    {
        auto locked = settings.settings.lock();
        preferences.input_device = locked->preferences.input_device;
        preferences.output_device = locked->preferences.output_device;
        preferences.headset_mode = locked->preferences.headset_mode;
    }
    if (iequals_ascii(state.playbook, "hud")) {
        preferences.headset_mode = true;
    }

    log::info(
        "[app] STT session ready: {}, language {}, VAD {}ms hangover/{}ms cap ({:.2f}s "
        "startup)",
        start.description, start.language_label, start.vad.hangover_ms, start.vad.max_utterance_ms,
        seconds_since(start.started_ns));

    state.device_lost->store(false);
    state.device_degraded->store(false);
    audio::reset_capture_gate(state.capture_gate);
    if (start.opened_paused) {
        audio::set_capture_paused(state.capture_gate, true);
    }
    state.capture_thread_running->store(true);
    const std::uint64_t generation = state.session_generation->fetch_add(1) + 1;

    // Shared only to pass the move-only context through a copyable std::function; the thread
    // body is its one user.
    auto context = std::make_shared<CaptureThreadContext>(CaptureThreadContext{
        app, std::move(start.user_engine), std::move(start.other_engine), std::move(preferences),
        state.capture_gate, session_flags(state), state.capture_thread_running,
        state.session_generation, generation, start.vad});
    const Status spawned = runtime->spawn_capture_thread([context, runtime]() mutable {
        capture_thread_main(std::move(*context), std::move(runtime));
    });
    if (!spawned) {
        // Nothing runs for this session: give the flags back so that the next start starts.
        if (state.session_generation->load() == generation) {
            state.capture_thread_running->store(false);
        }
        state.session_active->store(false);
        const std::string text =
            fmt::format("the capture thread could not be started: {}", spawned.error());
        log::error("[app] {}", text);
        return command_error(text);
    }
    return {};
}

void capture_thread_main(CaptureThreadContext context, std::shared_ptr<SessionRuntime> runtime) {
    Status result;
    try {
        result = runtime->run_capture_pipeline(context);
    } catch (const std::exception& e) {
        result = fail(fmt::format("the capture pipeline stopped unexpectedly: {}", e.what()));
    } catch (...) {
        result = fail("the capture pipeline stopped unexpectedly");
    }
    runtime.reset();
    if (!result) {
        log::error("[app] capture/STT pipeline stopped: {:#}", result.error());
    }
    // The end of the pipeline is one step under "capture transition": a start or a stop sees
    // the session before it or after it. A poisoned lock refuses every start and stop, so
    // nothing can interleave then and the end goes on without it. The state is held on its own
    // so that the lock outlives this thread's hold on the application.
    const std::shared_ptr<AppState> app_state = context.app->state<AppState>();
    std::optional<PoisonableMutex::Guard> transition;
    if (app_state) {
        if (auto locked = app_state->capture_transition_lock.lock()) {
            transition.emplace(std::move(*locked));
        }
    }
    // The thread of an older session that ends late leaves a newer session alone: its flags and
    // its published state.
    if (context.session_generation->load() != context.generation) {
        return;
    }
    if (!result) {
        if (context.gate->stopped.load()) {
            // A stop requested while the capture was opening: the session ends as a stop.
            end_session_consent(context.gate, context.flags);
            publish_capture_state(context.app, CaptureState::Stopped, CaptureFailure::AudioDevice);
        } else {
            context.flags.failure_kind->store(kFailureKindAudioDevice);
            context.flags.device_lost->store(true);
            publish_capture_state(context.app, CaptureState::DeviceLost,
                                  CaptureFailure::AudioDevice);
        }
    }
    // Whoever sees capture_thread_running clear (the window close, a start, the model change)
    // may release the application as its last owner, on its own thread: this thread lets go of
    // it and of everything of the session before.
    const SharedFlag running = context.capture_thread_running;
    context = CaptureThreadContext{};
    running->store(false);
    // What the session freed (its engines, its buffers, in the arenas of its threads) goes back
    // to the system, so that the next session starts from the first one's footprint; outside the
    // lock, which holds back every start and stop.
    transition.reset();
    platform::return_freed_memory();
}

TextResult<void> record_cloud_stt_consent(AppState& state, bool enabled) {
    auto startup = state.capture_startup_lock.lock();
    if (!startup) {
        return command_error(startup.error().message());
    }
    if (state.session_active->load()) {
        return command_error("capture already started; the STT engine is fixed for this session");
    }
    // The environment's one-time value goes first, so it can never overwrite this choice.
    stt_cloud::exchange_cloud_stt_consent(enabled);
    log::info("[app] cloud STT consent: {}",
              enabled ? "GRANTED — audio will be sent to the configured cloud STT"
                      : "declined — staying on-device");
    return {};
}

}  // namespace tsl::app
