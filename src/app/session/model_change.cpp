/*
 * Changes the transcription preference in one of two ways, chosen from the capture state. Without
 * a paused live session it loads the engines once as a proof, saves the preference and drops them.
 * With one it stops the old pipeline, waits for its thread and starts a new paused session on the
 * engines just loaded. The old settings are copied before the first write, and the recovery paths
 * use that copy to put back first the file, then the shared state. A stop or an exit may arrive at
 * nearly every step, so both flags are read again after the long waits.
 */
#include "app/session/model_change.h"

#include "app/capture_state/capture_state_publisher.h"
#include "app/dispatch/command_call.h"
#include "app/session/session_start.h"
#include "app/settings/settings_file.h"
#include "app/wire/serialised_enums.h"
#include "common/log.h"
#include "common/monotonic_clock.h"
#include "platform/memory/freed_memory.h"
#include "stt/selection/stt_environment.h"
#include "vad/vad_config.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace tsl::app {
namespace {

// Used only where the previous preference has already been saved again, since the text promises
// that.
constexpr const char* kStoppedDuringChange =
    "The session was stopped during the model change. The previous preference was restored; "
    "start a new session to grant consent again.";

// What the change puts back when it cannot go on.
struct PreviousModel {
    // A copy, so that a restore can write the file without holding the settings lock.
    std::filesystem::path settings_path;
    SttPreference requested = SttPreference::Automatic;
    std::optional<SttPreference> active;
    std::optional<std::string> fallback_reason;
};

// The three fields change under one lock, so a reader never sees the old request beside the new
// fallback reason. The running engine is left as it is.
void put_back(AudioSettingsState& settings, const PreviousModel& previous) {
    auto locked = settings.settings.lock();
    locked->requested_model = previous.requested;
    locked->active_model = previous.active;
    locked->transcription_fallback_reason = previous.fallback_reason;
}

// The session now runs on a model of the preference (or none runs), never on another engine.
void set_active_model(AudioSettingsState& settings, std::optional<SttPreference> model) {
    auto locked = settings.settings.lock();
    locked->active_model = model;
    // An engine recorded by an earlier start, such as the cloud, would otherwise still be shown
    // beside the new model.
    locked->running_engine.reset();
}

Status save_requested(const std::filesystem::path& path, SttPreference preference) {
    return save_transcription_preferences(path, TranscriptionPreferences{preference});
}

// The previous preference saved again, and the state's model fields put back whether or not
// that save succeeded (the settings issue stays cleared).
Status restore(AudioSettingsState& settings, const PreviousModel& previous) {
    // The result is kept rather than returned at once, because the state must be put back even
    // when the file could not be written.
    Status saved = save_requested(previous.settings_path, previous.requested);
    put_back(settings, previous);
    return saved;
}

// Waits while the capture thread runs, and not once the application is quitting (whose exit
// waits for that thread itself); false when it still runs at the limit.
bool wait_for_capture_thread(const AppState& state, HandoffWait wait) {
    const auto began = std::chrono::steady_clock::now();
    // Quitting also ends the loop, so true does not prove that the thread is gone; the start that
    // follows reads the quitting flag again and refuses.
    while (state.capture_thread_running->load() && !state.quitting.load()) {
        // Checked after the flag and before the sleep: a zero limit still looks once. With the
        // default 30000 ms and 20 ms the flag is read at most about 1500 times.
        if (std::chrono::steady_clock::now() - began >= wait.limit) {
            return false;
        }
        std::this_thread::sleep_for(wait.step);
    }
    return true;
}

// Without an effective model the line names Nemotron. A request for Qwen that fell back reads
// "requested Qwen; effective Nemotron; selection saved".
void log_selection_saved(SttPreference requested, std::optional<SttPreference> effective) {
    log::info("[stt] requested {}; effective {}; selection saved",
              preference_display_name(requested),
              preference_display_name(effective.value_or(SttPreference::Nemotron)));
}

// The previous preference activated again and started in a new paused session.
Status restart_previous_model_session(const AppHandlePtr& app, AppState& state,
                                      AudioSettingsState& settings,
                                      const std::shared_ptr<SessionRuntime>& runtime,
                                      SttPreference previous,
                                      const std::optional<std::string>& language) {
    // Activates the stored preference, not the model that was running, so the choice of a fallback
    // is made anew. The state's model fields are not written here; the caller has already put them
    // back.
    auto prepared = runtime->activate_preference(*app, previous, language);
    if (!prepared) {
        return fail(std::move(prepared).error());
    }
    auto vad = vad::load_vad_config();
    if (!vad) {
        return fail(std::move(vad).error());
    }
    auto started = start_capture_session(
        app, state, settings, runtime,
        SessionStart{std::move(prepared->user), std::move(prepared->other),
                     std::move(prepared->description), language.value_or("auto"), *vad,
                     monotonic_now_ns(), /*opened_paused=*/true});
    if (!started) {
        return fail(std::move(started).error());
    }
    return {};
}

// The hand-off's new session could not start (error `start_error`): the previous preference and
// model come back in a new paused session, or the session ends.
TextResult<void> recover_from_failed_start(const AppHandlePtr& app, AppState& state,
                                           AudioSettingsState& settings,
                                           const std::shared_ptr<SessionRuntime>& runtime,
                                           const PreviousModel& previous,
                                           const std::optional<std::string>& language,
                                           const std::string& start_error) {
    if (state.quitting.load()) {
        // The exit stops everything: no session comes back and nothing is published.
        return command_error(kQuittingBeforeStart);
    }
    // The file comes first: if it cannot be written, put_back is not reached and no session is
    // started on a preference that was not saved.
    if (Status saved = save_requested(previous.settings_path, previous.requested); !saved) {
        set_active_model(settings, std::nullopt);
        end_session_and_publish_stopped(app, state);
        return command_error(fmt::format(
            "The paused model hand-off failed: {}. Restoring the previous preference also "
            "failed: {}. The session ended safely.",
            start_error, render_joined(saved.error())));
    }
    put_back(settings, previous);
    // A stop is itself one reason for the failed start. Looking here avoids loading the old
    // engines for a session that start_capture_session would refuse again.
    if (state.stop_requested->load()) {
        end_session_and_publish_stopped(app, state);
        return command_error(kStoppedDuringChange);
    }
    if (Status restarted = restart_previous_model_session(app, state, settings, runtime,
                                                          previous.requested, language);
        !restarted) {
        // put_back has just named the previous model as active, but no session runs on it now.
        set_active_model(settings, std::nullopt);
        end_session_and_publish_stopped(app, state);
        return command_error(fmt::format(
            "The paused model hand-off failed: {}. Restoring the previous model also failed: "
            "{:#}. The session ended safely.",
            start_error, restarted.error()));
    }
    // An error even though the session is back, because the requested change did not happen.
    return command_error(fmt::format(
        "The paused model hand-off failed: {}. The previous model and preference remain active.",
        start_error));
}

}  // namespace

std::string_view preference_display_name(SttPreference preference) {
    return debug_form(preference);
}

void record_transcription_preference(AudioSettings& settings, SttPreference preference,
                                     std::optional<std::string> notice) {
    settings.requested_model = preference;
    settings.transcription_fallback_reason = std::move(notice);
    settings.settings_issue.reset();
}

TextResult<void> change_transcription_model(const AppHandlePtr& app, AppState& state,
                                            AudioSettingsState& settings,
                                            const std::shared_ptr<SessionRuntime>& runtime,
                                            SttPreference preference, HandoffWait wait) {
    // Taken before the locks, so the startup time logged for the new session includes waiting for
    // them, loading the engines and retiring the old pipeline.
    const std::uint64_t started_ns = monotonic_now_ns();
    // Declared before the guards, so it is destroyed after both locks are released.
    const StartInFlight in_flight(state);
    // The same order as in start_capture_command, which takes this lock and then "capture
    // startup"; the reverse order here could deadlock with a start.
    auto selection_lock = state.transcription_selection_lock.lock();
    if (!selection_lock) {
        return command_error(selection_lock.error().message());
    }
    auto startup = state.capture_startup_lock.lock();
    if (!startup) {
        return command_error(startup.error().message());
    }
    // Read only now, since the exit may have begun while this call waited for the locks.
    if (state.quitting.load()) {
        return command_error(kQuittingBeforeStart);
    }

    bool handoff = false;
    switch (capture_state_snapshot(state).state) {
        case CaptureState::Idle:
        case CaptureState::Stopped:
            break;
        case CaptureState::Paused:
            // Paused without an active session has no pipeline to hand over, so it is treated like
            // Idle.
            handoff = state.session_active->load();
            break;
        case CaptureState::CheckingMicrophone:
        case CaptureState::Running:
        case CaptureState::DeviceLost:
        case CaptureState::DeviceDegraded:
            return command_error("Pause listening before changing the transcription model.");
    }

    PreviousModel previous;
    {
        // The lock covers only this copy; activation below may take seconds and must not block
        // readers of the settings.
        auto locked = settings.settings.lock();
        if (!locked->settings_path) {
            return command_error(
                "this run has no configuration directory, so the transcription model cannot be "
                "saved");
        }
        previous = PreviousModel{*locked->settings_path, locked->requested_model,
                                 locked->active_model, locked->transcription_fallback_reason};
    }

    auto language = stt::stt_language_from_env();
    if (!language) {
        return command_error(stt::stt_language_config_error(language.error()));
    }

    // Activated before anything is stored: a model that cannot run is never saved.
    auto prepared = runtime->activate_preference(*app, preference, *language);
    if (!prepared) {
        // The cause goes to the log only; the page gets a fixed text.
        log::error("[stt] requested model activation failed before hand-off: {:#}",
                   prepared.error());
        return command_error(
            "The selected local transcription model could not be loaded. The previous model "
            "remains active.");
    }

    // Loaded before the save, so a bad configuration refuses while nothing has changed. It is set
    // exactly when handoff is true, which the dereference at the start below relies on.
    std::optional<vad::VadConfig> vad;
    if (handoff) {
        auto loaded = vad::load_vad_config();
        if (!loaded) {
            return command_error(stt::vad_config_error(loaded.error()));
        }
        vad = *loaded;
    }

    if (Status saved = save_requested(previous.settings_path, preference); !saved) {
        return command_error(render_joined(saved.error()));
    }
    // Recorded only after the file was written. The temporary guard lives to the end of the
    // statement, so the lock is held during the whole call.
    record_transcription_preference(*settings.settings.lock(), preference,
                                    prepared->fallback_reason);

    if (!handoff) {
        if (prepared->fallback_reason) {
            log::info("[stt] {}", *prepared->fallback_reason);
        }
        // Both engines must be gone before the memory is returned, or what they hold could not be
        // given back. The next start loads its own.
        prepared->user.reset();
        prepared->other.reset();
        platform::return_freed_memory();
        log_selection_saved(preference, prepared->active_kind);
        return {};
    }

    // Retire the paused pipeline: the loop ends it and, seeing the hand-off, keeps the session.
    state.model_handoff_active->store(true);
    // Stored after the hand-off flag: in the other order the loop could see the stop alone and end
    // the session.
    state.capture_gate->stopped.store(true);
    if (!wait_for_capture_thread(state, wait)) {
        // The gate stays stopped while the flag is cleared, so a thread that ends late no longer
        // finds a hand-off. The session is not ended here because that thread still runs.
        state.model_handoff_active->store(false);
        const Status restored = restore(settings, previous);
        if (!restored) {
            return command_error(fmt::format(
                "The paused workers did not stop in time, and restoring the previous preference "
                "failed: {}",
                render_joined(restored.error())));
        }
        return command_error(
            "The paused transcription workers did not stop in time. The previous preference was "
            "restored and the current session is ending safely.");
    }
    // The stop came during the wait. The retired loop kept the session for the hand-off, so ending
    // it and publishing Stopped falls to this call.
    if (state.stop_requested->load()) {
        state.model_handoff_active->store(false);
        const Status restored = restore(settings, previous);
        end_session_and_publish_stopped(app, state);
        if (!restored) {
            return command_error(fmt::format(
                "The session was stopped during the model change, and restoring the previous "
                "preference failed: {}",
                render_joined(restored.error())));
        }
        return command_error(kStoppedDuringChange);
    }

    if (prepared->fallback_reason) {
        log::info("[stt] {}", *prepared->fallback_reason);
    }
    // Cleared before the new thread exists, or its loop could take a later stop for another
    // hand-off.
    state.model_handoff_active->store(false);
    const std::optional<SttPreference> effective = prepared->active_kind;
    auto started = start_capture_session(
        app, state, settings, runtime,
        SessionStart{std::move(prepared->user), std::move(prepared->other),
                     std::move(prepared->description), language->value_or("auto"), *vad, started_ns,
                     /*opened_paused=*/true});
    if (!started) {
        return recover_from_failed_start(app, state, settings, runtime, previous, *language,
                                         started.error());
    }
    // Set only once the session has started; until then the state still names the previous active
    // model, which is what a recovery expects.
    set_active_model(settings, effective);
    log_selection_saved(preference, effective);
    return {};
}

}  // namespace tsl::app
