/*
 * Carries a capture state to the log, the shared cell, the frontend event, the window and the
 * tray, and keeps the session flags in step with it. The capture loop enters through its own
 * wrappers, which drop calls from an outdated session and adjust the flags before passing the
 * state on. Tray drawing and showing the window are posted to the event loop, while shortcut
 * release and credential deletion go to detached threads. The predicates at the end read the
 * stored state together with session_active, so both have to be kept up to date.
 */
#include "app/capture_state/capture_state_publisher.h"

#include "app/capture_state/capture_state_services.h"
#include "app/capture_status.h"
#include "app/wire/event_payloads.h"
#include "common/fatal_error.h"
#include "common/log.h"
#include "common/thread_start.h"
#include "stt_cloud/cloud_consent.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tsl::app {
namespace {

constexpr std::string_view kProductName = "Tessaline";

// Without a registered service each call builds a new default object, so nothing kept in it would
// reach the next call. The posted closures share ownership of the result, which keeps it alive
// until they have run.
std::shared_ptr<CaptureDesktopServices> desktop_services(AppHandle& app) {
    if (auto services = app.state<CaptureDesktopServices>()) {
        return services;
    }
    return std::make_shared<CaptureDesktopServices>();
}

// The default object may die as soon as the caller has its work: that work captures the two
// managed states, not the service.
std::shared_ptr<CredentialDeletionService> credential_deletion(AppHandle& app) {
    if (auto service = app.state<CredentialDeletionService>()) {
        return service;
    }
    return std::make_shared<CredentialDeletionService>();
}

// Starts a thread nobody joins. Its body's failures are logged; not being able to start it at
// all ends the process.
void start_detached(std::string_view what, std::function<void()> body) {
    const Status started =
        start_detached_thread({"[app]", fmt::format("the {} thread", what)}, std::move(body));
    if (!started) {
        fatal_error(
            fmt::format("failed to spawn the {} thread: {}", what, started.error().chain().back()));
    }
}

// DeviceLost is not in the list, so losing the device releases the shortcuts even while
// session_active stays set.
bool keeps_session_shortcuts(CaptureState state) {
    return state == CaptureState::Running || state == CaptureState::Paused ||
           state == CaptureState::DeviceDegraded;
}

// Takes every filled shortcut slot, in the order push, pause, hide, mode, and unregisters them
// on a detached thread, counted in shortcut_releases_in_flight until it ends: the window's close
// waits for it, so that the ungrabs reach the event loop before it ends (the count goes up here,
// before the capture thread that publishes the end of its session says it has ended). A
// poisoned registration mutex skips the release without a message.
// Neither detached thread holds the application: whoever holds it last may let it go while the
// thread still works, and it then ends there, not on a thread nobody waits for.
void release_session_shortcuts(const AppHandlePtr& app, AppState& app_state) {
    // Only the actions are gathered under the lock, because take_hotkey_registration locks the
    // same mutex itself.
    std::vector<HotkeyAction> filled;
    {
        auto slots = app_state.hotkey_registrations.lock();
        if (slots.poisoned()) {
            return;
        }
        for (std::size_t i = 0; i < kHotkeyActionCount; ++i) {
            if ((*slots)[i]) {
                // The slot index is used as the enum value, so the slots and HotkeyAction must
                // keep the same order.
                filled.push_back(static_cast<HotkeyAction>(i));
            }
        }
    }
    const auto desktop = desktop_services(*app);
    std::vector<TakenHotkey> taken;
    for (const HotkeyAction action : filled) {
        // The slot may have been emptied since it was listed, for instance by another publisher;
        // the action is then skipped.
        if (auto registration = desktop->take_hotkey_registration(*app, action)) {
            taken.push_back(TakenHotkey{action, *registration});
        }
    }
    if (taken.empty()) {
        return;
    }
    if (auto release = desktop->session_hotkey_release(*app, std::move(taken))) {
        // The thread gets its own copy of the shared counter, so it does not depend on app_state
        // still existing.
        const SharedCounter in_flight = app_state.shortcut_releases_in_flight;
        in_flight->fetch_add(1);
        start_detached("shortcut release", [in_flight, release = std::move(release)] {
            // The destructor lowers the count even when release throws. For one release the count
            // goes from 0 to 1 before the thread starts and back to 0 when its body ends.
            struct Done {
                const SharedCounter& count;
                ~Done() { count->fetch_sub(1); }
            } done{in_flight};
            release();
        });
    }
}

// The event-loop closures hold the handle weakly: a closure still queued when the application
// goes away has nothing left to draw on.
void post_tray_refresh(const AppHandlePtr& app, CaptureState state, CaptureFailure failure) {
    const std::weak_ptr<AppHandle> weak = app;
    const auto desktop = desktop_services(*app);
    // State and failure are captured by value: the closure draws what it was posted with, even if
    // a newer state has been stored by the time it runs.
    const Status posted = app->post([weak, desktop, state, failure] {
        if (const auto handle = weak.lock()) {
            desktop->sync_tray_with_capture_state(*handle, state, failure);
        }
    });
    if (!posted) {
        log::error("[tray] could not schedule the tray update: {}", posted.error());
    }
}

void post_show_window(const AppHandlePtr& app) {
    const std::weak_ptr<AppHandle> weak = app;
    const auto desktop = desktop_services(*app);
    const Status posted = app->post([weak, desktop] {
        if (const auto handle = weak.lock()) {
            desktop->show_window_after_session_end(*handle);
        }
    });
    if (!posted) {
        log::error("[window] could not schedule showing the window: {}", posted.error());
    }
}

// Callers dereference the result without a test, relying on a missing state ending the process
// here.
std::shared_ptr<AppState> require_app_state(AppHandle& app) {
    auto state = app.state<AppState>();
    if (!state) {
        fatal_error("capture state published before the application state exists");
    }
    return state;
}

void record_failure_kind(const SharedByte& failure_kind, CaptureFailure failure) {
    failure_kind->store(failure == CaptureFailure::Transcription ? kFailureKindTranscription
                                                                 : kFailureKindAudioDevice);
}

// One test behind the four predicates: the state and session_active read under the mutex.
struct SessionView {
    CaptureState state;
    bool session_active;
};

SessionView session_view(const AppState& app_state) {
    // The lock lasts until the result is built, so no other state can be stored between the two
    // reads.
    const auto locked = lock_capture_status(*app_state.capture_state);
    return SessionView{locked->state, app_state.session_active->load()};
}

// Stopped alone is not enough: a pipeline that ends without a stop request publishes Stopped while
// session_active stays set, and the answer is then false.
bool outside_session(const SessionView& view) {
    return !view.session_active &&
           (view.state == CaptureState::Idle || view.state == CaptureState::Stopped);
}

// Paused counts whatever session_active says; a paused model hand-off clears that flag and leaves
// the state Paused.
bool paused_or_outside_session(const AppState& app_state) {
    const SessionView view = session_view(app_state);
    return view.state == CaptureState::Paused || outside_session(view);
}

}  // namespace

// The pair has to be stored before the credential deletion starts, since that thread gives up
// unless it reads Stopped.
void publish_capture_state(const AppHandlePtr& app, CaptureState state, CaptureFailure failure) {
    const std::string log_form = debug_form(state, failure);
    log::info("[app] capture state: {}", log_form);
    const auto app_state = require_app_state(*app);

    if (!keeps_session_shortcuts(state)) {
        release_session_shortcuts(app, *app_state);
    }

    *lock_capture_status(*app_state->capture_state) = CaptureStatus{state, failure};

    // The lock taken for the store ended with that statement, so the event is emitted without the
    // mutex.
    const Status emitted =
        app->emit(kCaptureStateEvent, to_json(CaptureStatePayload{state, failure, std::nullopt}));
    if (!emitted) {
        log::error("[app] emit capture-state failed: {}", emitted.error());
    }

    if (!app->has_window(kMainWindowLabel)) {
        log::error("[app] no main window to title — state {} not shown in the taskbar", log_form);
    } else if (const Status titled =
                   app->set_window_title(kMainWindowLabel, capture_state_label(state, failure));
               !titled) {
        log::error("[app] set window title failed: {}", titled.error());
    }

    post_tray_refresh(app, state, failure);

    if ((state == CaptureState::Stopped || state == CaptureState::DeviceLost) &&
        !app_state->quitting.load()) {
        post_show_window(app);
    }

    if (state == CaptureState::Stopped) {
        // The work is empty when a managed state it needs is missing, and then no thread is
        // started.
        if (auto deletion = credential_deletion(*app)->deferred_credential_deletion(*app)) {
            start_detached("credential deletion", std::move(deletion));
        }
    }
}

void publish_cloud_failure(AppHandle& app, std::string_view first_line) {
    log::error("[app] cloud transcription failed: {}", first_line);
    const auto app_state = require_app_state(app);
    // The lock is held across the emit, so another publisher's store waits until this event has
    // gone out.
    const auto stored = lock_capture_status(*app_state->capture_state);
    const Status emitted = app.emit(
        kCaptureStateEvent,
        to_json(CaptureStatePayload{stored->state, stored->failure, std::string(first_line)}));
    if (!emitted) {
        log::error("[app] emit capture-state failed: {}", emitted.error());
    }
}

// The context keeps both the live counter and its value at this moment. Built while the counter is
// 7, it turns stale once the counter reads 8, so it must be built after the session's own
// increase.
LoopPublishContext loop_publish_context(AppHandlePtr app, const AppState& state) {
    return LoopPublishContext{std::move(app), state.capture_gate, session_flags(state),
                              state.session_generation, state.session_generation->load()};
}

bool is_stale_session(const LoopPublishContext& context) {
    return context.session_generation->load() != context.generation;
}

void publish_loop_capture_state(const LoopPublishContext& context, CaptureState state,
                                CaptureFailure failure) {
    // The flags and the published state belong to the newer session now.
    if (is_stale_session(context)) {
        return;
    }
    switch (state) {
        case CaptureState::DeviceDegraded:
            // After a loss the recorded kind belongs to that loss. DeviceLost with Transcription
            // followed by DeviceDegraded with AudioDevice leaves Transcription recorded and only
            // sets the degraded flag.
            if (!context.flags.device_lost->load()) {
                record_failure_kind(context.flags.failure_kind, failure);
            }
            context.flags.device_degraded->store(true);
            break;
        case CaptureState::DeviceLost:
            record_failure_kind(context.flags.failure_kind, failure);
            context.flags.device_lost->store(true);
            break;
        case CaptureState::Stopped:
            // Tested before the gate: otherwise a retiring pipeline whose gate is stopped would
            // end the session, withdrawing the consent and resetting the gate in the middle of the
            // switch.
            if (context.flags.model_handoff_active->load()) {
                context.flags.session_active->store(false);
                context.flags.device_lost->store(false);
                context.flags.device_degraded->store(false);
                log::info(
                    "[app] paused model hand-off: retiring pipeline stopped; session preserved");
                return;
            }
            if (context.gate->stopped.load()) {
                end_session_consent(context.gate, context.flags);
            } else {
                // The kind is recorded as an audio-device failure whatever the caller passed; the
                // consent, the gate and session_active stay as they are.
                record_failure_kind(context.flags.failure_kind, CaptureFailure::AudioDevice);
                context.flags.device_lost->store(true);
            }
            break;
        // These states leave the flags alone. Running does not clear an earlier loss;
        // publish_loop_devices_back does that.
        case CaptureState::Idle:
        case CaptureState::CheckingMicrophone:
        case CaptureState::Running:
        case CaptureState::Paused:
            break;
    }
    publish_capture_state(context.app, state, failure);
}

void publish_loop_devices_back(const LoopPublishContext& context, CaptureState state,
                               CaptureFailure failure) {
    // The nested call tests this too, but only after the flags below would already have been
    // cleared for the newer session.
    if (is_stale_session(context)) {
        return;
    }
    // Clearing must come before publishing, or it would wipe a loss that the published state has
    // just set. With device_lost false, a DeviceDegraded passed here also records its own failure
    // kind.
    context.flags.device_lost->store(false);
    context.flags.device_degraded->store(false);
    publish_loop_capture_state(context, state, failure);
}

void end_session_consent(const audio::CaptureGate& gate, const SessionFlags& flags) {
    // The consent covers one session only; clearing it first runs the one-time environment step,
    // so the environment cannot turn it on again later.
    stt_cloud::exchange_cloud_stt_consent(false);
    flags.device_lost->store(false);
    flags.device_degraded->store(false);
    audio::reset_capture_gate(gate);
    // Cleared last, so whoever sees no active session finds the consent, the flags and the gate
    // already reset.
    flags.session_active->store(false);
    log::info("[app] session ended — a new session needs consent again");
}

void end_session_and_publish_stopped(const AppHandlePtr& app, AppState& state) {
    // Must precede the publication: the deletion thread started by Stopped does nothing while
    // session_active is set.
    end_session_consent(state.capture_gate, session_flags(state));
    publish_capture_state(app, CaptureState::Stopped, CaptureFailure::AudioDevice);
}

// The failure changes the word for DeviceLost and DeviceDegraded only: DeviceLost with
// Transcription gives "Tessaline — STT stopped", with AudioDevice "Tessaline — No audio". A new
// state needs its own case, or the word stays empty.
std::string capture_state_label(CaptureState state, CaptureFailure failure) {
    const bool transcription = failure == CaptureFailure::Transcription;
    std::string_view word;
    switch (state) {
        case CaptureState::Idle:
            return std::string(kProductName);
        case CaptureState::CheckingMicrophone:
            word = "Checking microphone";
            break;
        case CaptureState::Running:
            word = "Listening";
            break;
        case CaptureState::Paused:
            word = "Paused";
            break;
        case CaptureState::Stopped:
            word = "Ended";
            break;
        case CaptureState::DeviceLost:
            word = transcription ? "STT stopped" : "No audio";
            break;
        case CaptureState::DeviceDegraded:
            word = transcription ? "STT problem" : "Audio problem";
            break;
    }
    return fmt::format("{} \u2014 {}", kProductName, word);
}

// This and the next two predicates share one test, so a change to it affects all three. The lock
// is released before the answer is returned, so the state may change right after.
bool provider_change_allowed(const AppState& state) {
    return paused_or_outside_session(state);
}

bool provider_reconfigure_allowed(const AppState& state) {
    return paused_or_outside_session(state);
}

bool credential_edit_allowed(const AppState& state) {
    return paused_or_outside_session(state);
}

bool no_listening_session(const AppState& state) {
    return outside_session(session_view(state));
}

}  // namespace tsl::app
