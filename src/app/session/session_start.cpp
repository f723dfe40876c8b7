#include "app/session/session_start.h"

#include "app/audio_settings_state.h"
#include "app/capture_state_publisher.h"
#include "app/capture_state_services.h"
#include "common/log.h"
#include "common/monotonic_clock.h"
#include "common/text.h"
#include "stt/selection/stt_environment.h"
#include "stt_cloud/cloud_consent.h"

#include <fmt/format.h>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace tsl::app {
namespace {

tl::unexpected<std::string> refuse(std::string text) {
    return tl::unexpected<std::string>(std::move(text));
}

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

void claim_session_hotkeys(AppHandle& app) {
    if (const auto desktop = app.state<CaptureDesktopServices>()) {
        desktop->claim_session_hotkeys(app);
    }
}

}  // namespace

Status SessionRuntime::spawn_capture_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

CommandOutcome start_capture_command(const AppHandlePtr& app, AppState& state,
                                     AudioSettingsState& settings,
                                     const std::shared_ptr<SessionRuntime>& runtime) {
    const std::uint64_t started_ns = monotonic_now_ns();

    // Released in the reverse order on every return.
    auto handoff = state.provider_handoff_lock.lock();
    if (!handoff) {
        return refuse(handoff.error().message());
    }
    auto selection_lock = state.transcription_selection_lock.lock();
    if (!selection_lock) {
        return refuse(selection_lock.error().message());
    }
    auto startup = state.capture_startup_lock.lock();
    if (!startup) {
        return refuse(startup.error().message());
    }

    if (state.session_active->load()) {
        // A page reload over a live session starts again: nothing to do. A session whose
        // pipeline has gone must be stopped first, or the page would believe it listens.
        if (state.device_lost->load() && !state.capture_thread_running->load()) {
            return refuse(
                "the last session's audio pipeline has ended; stop it before starting "
                "a new one");
        }
        return {};
    }
    if (state.mic_check_running->load()) {
        return refuse("wait for the microphone check to finish before starting");
    }
    {
        auto transition = state.capture_transition_lock.lock();
        if (!transition) {
            return refuse(transition.error().message());
        }
        // From here on a stop cancels this start (start_capture_session looks again).
        state.stop_requested->store(false);
    }

    auto candidate = stt::explicit_candidate_from_env();
    if (!candidate) {
        return refuse(stt::explicit_stt_config_error(candidate.error()));
    }
    auto vad = vad::load_vad_config();
    if (!vad) {
        return refuse(stt::vad_config_error(vad.error()));
    }
    auto language = stt::stt_language_from_env();
    if (!language) {
        return refuse(stt::stt_language_config_error(language.error()));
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
        return refuse(stt::local_stt_startup_error(prepared.error()));
    }
    {
        // Replaced also when the session start below refuses.
        auto locked = settings.settings.lock();
        locked->transcription_fallback_reason = prepared->fallback_reason;
    }

    const std::optional<SttPreference> active_kind = prepared->active_kind;
    auto started = start_capture_session(
        app, state, settings, runtime,
        SessionStart{std::move(prepared->user), std::move(prepared->other),
                     std::move(prepared->description), language->value_or("auto"), *vad, started_ns,
                     /*opened_paused=*/false});
    if (started) {
        {
            auto locked = settings.settings.lock();
            locked->active_model = active_kind;
        }
        claim_session_hotkeys(*app);
    }
    return started;
}

CommandOutcome start_capture_session(const AppHandlePtr& app, AppState& state,
                                     AudioSettingsState& settings,
                                     const std::shared_ptr<SessionRuntime>& runtime,
                                     SessionStart start) {
    auto transition = state.capture_transition_lock.lock();
    if (!transition) {
        return refuse(transition.error().message());
    }
    if (state.stop_requested->load()) {
        return refuse(
            "capture was stopped before the prepared model could start; new consent is required");
    }
    if (state.session_active->exchange(true)) {
        return refuse("a capture session is already active");
    }
    if (state.mic_check_running->load()) {
        state.session_active->store(false);
        return refuse("a microphone check started before capture could begin");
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
        state.capture_gate, state.session_active, state.device_lost, state.device_degraded,
        state.failure_kind, state.model_handoff_active, state.capture_thread_running,
        state.session_generation, generation, start.vad});
    const Status spawned = runtime->spawn_capture_thread(
        [context, runtime] { capture_thread_main(std::move(*context), *runtime); });
    if (!spawned) {
        // Nothing runs for this session: give the flags back so that the next start starts.
        if (state.session_generation->load() == generation) {
            state.capture_thread_running->store(false);
        }
        state.session_active->store(false);
        const std::string text =
            fmt::format("the capture thread could not be started: {}", spawned.error());
        log::error("[app] {}", text);
        return refuse(text);
    }
    return {};
}

void capture_thread_main(CaptureThreadContext context, SessionRuntime& runtime) {
    Status result;
    try {
        result = runtime.run_capture_pipeline(context);
    } catch (const std::exception& e) {
        result = fail(fmt::format("the capture pipeline stopped unexpectedly: {}", e.what()));
    } catch (...) {
        result = fail("the capture pipeline stopped unexpectedly");
    }
    // The thread of an older session that ends late leaves a newer session's flag alone.
    if (context.session_generation->load() == context.generation) {
        context.capture_thread_running->store(false);
    }
    if (!result) {
        context.failure_kind->store(kFailureKindAudioDevice);
        context.device_lost->store(true);
        log::error("[app] capture/STT pipeline stopped: {:#}", result.error());
        publish_capture_state(context.app, CaptureState::DeviceLost, CaptureFailure::AudioDevice);
    }
}

CommandOutcome record_cloud_stt_consent(AppState& state, bool enabled) {
    auto startup = state.capture_startup_lock.lock();
    if (!startup) {
        return refuse(startup.error().message());
    }
    if (state.session_active->load()) {
        return refuse("capture already started; the STT engine is fixed for this session");
    }
    // The environment's one-time value goes first, so it can never overwrite this choice.
    stt_cloud::exchange_cloud_stt_consent(enabled);
    log::info("[app] cloud STT consent: {}",
              enabled ? "GRANTED — audio will be sent to the configured cloud STT"
                      : "declined — staying on-device");
    return {};
}

}  // namespace tsl::app
