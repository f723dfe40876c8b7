/*
 * Ends a running session before the program exits, without making the caller wait.
 * quit_application saves the window geometry and asks end_session_on_close, whose true result
 * means the exit has been taken over: a detached thread polls the session's flags up to a
 * deadline, then posts the window's destruction to the event loop. A false result leaves the exit
 * to the caller. The thread shares the flags and counters through ExitWait and holds the
 * application only weakly.
 */
#include "app/desktop_integration/session_close.h"

#include "app/desktop_integration/window_system_ports.h"
#include "app/desktop_integration/window_geometry_tracking.h"
#include "common/log.h"
#include "common/thread_start.h"

#include <chrono>
#include <thread>

namespace tsl::app {
namespace {

// With a look every 20 ms, this allows about 75 looks before the close goes ahead anyway.
constexpr auto kCloseWait = std::chrono::milliseconds(1500);
constexpr auto kClosePoll = std::chrono::milliseconds(20);

void log_destroy_failure(const Error& error) {
    log::error("[app] window close: destroy failed: {:#}", error);
}

// Event-loop thread: window operations belong there.
void destroy_main_window(AppHandle& app) {
    const auto window = app.state<DesktopWindow>();
    if (!window) {
        log_destroy_failure(Error("there is no main window"));
        return;
    }
    if (const Status destroyed = window->destroy(); !destroyed) {
        log_destroy_failure(destroyed.error());
    }
}

}  // namespace

void window_close_thread(const std::weak_ptr<AppHandle>& app, const ExitWait& wait) {
    const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    for (;;) {
        // The wait is over only when no capture runs and no start or shortcut release is pending.
        // A pending start can still bring up a capture, so the flag alone proves nothing; a later
        // pass sees that capture and stops it.
        if (wait.capture_thread_running->load()) {
            // Also a session that a start in flight began before it saw the quit.
            wait.gate->stopped.store(true);
        } else if (wait.starts_in_flight->load() == 0 &&
                   wait.shortcut_releases_in_flight->load() == 0) {
            log::info("[app] window close: capture stopped and buffers wiped");
            break;
        }
        // Tested after the flags, so a session that ended during the last sleep is still logged as
        // stopped and not as timed out.
        if (std::chrono::steady_clock::now() >= deadline) {
            log::error(
                "[app] window close: capture still running after {}ms (a transcription in "
                "flight cannot be cancelled) — closing anyway, process exit frees the "
                "buffers",
                kCloseWait.count());
            break;
        }
        std::this_thread::sleep_for(kClosePoll);
    }
    // Held only to post: the application is released where it was made, never here.
    const AppHandlePtr handle = app.lock();
    if (!handle) {
        return;
    }
    // The task captures the weak pointer, not handle, so a task still in the queue does not keep
    // the application alive.
    const Status posted = handle->post([app] {
        if (const auto running = app.lock()) {
            destroy_main_window(*running);
        }
    });
    if (!posted) {
        log_destroy_failure(posted.error());
    }
}

bool end_session_on_close(const AppHandlePtr& app) {
    const auto state = app->state<AppState>();
    const auto window = app->state<DesktopWindow>();
    if (!state) {
        return false;
    }
    // Before anything ends: a start or a model change that sees it opens no session.
    state->quitting.store(true);
    // Without a window there is nothing to destroy later, and with nothing running or pending
    // there is nothing to wait for. Either way the caller exits itself, and quitting stays set.
    if (!window ||
        (!state->capture_thread_running->load() && state->starts_in_flight->load() == 0 &&
         state->shortcut_releases_in_flight->load() == 0)) {
        return false;
    }
    // Set before the thread is started, so the session is told to stop even if that start fails.
    state->capture_gate->stopped.store(true);
    log::info("[app] window close: ending the session before exit");
    const Status started = start_detached_thread(
        {"[app]", "the window close's wait"},
        [weak = std::weak_ptr<AppHandle>(app),
         wait = ExitWait{state->capture_thread_running, state->starts_in_flight,
                         state->shortcut_releases_in_flight, state->capture_gate}] {
            window_close_thread(weak, wait);
        },
        [window](std::string_view reason) {
            log::error("[app] window close: the wait failed: {}", reason);
            window->exit_application(0);
        });
    if (!started) {
        log::error("{:#}", started.error());
        window->exit_application(0);
    }
    return true;
}

void quit_application(const AppHandlePtr& app) {
    // Comes first because both ways out below take the window away.
    save_window_geometry(*app);
    if (end_session_on_close(app)) {
        return;
    }
    if (const auto window = app->state<DesktopWindow>()) {
        window->exit_application(0);
    }
}

}  // namespace tsl::app
