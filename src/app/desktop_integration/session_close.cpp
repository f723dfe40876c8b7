#include "app/desktop_integration/session_close.h"

#include "app/app_state.h"
#include "app/desktop_integration/desktop_ports.h"
#include "common/log.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace tsl::app {
namespace {

constexpr auto kCloseWait = std::chrono::milliseconds(1500);
constexpr auto kClosePoll = std::chrono::milliseconds(20);

void window_close_thread(std::shared_ptr<DesktopWindow> window, SharedFlag capture_running) {
    const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    for (;;) {
        if (!capture_running->load()) {
            log::info("[app] window close: capture stopped and buffers wiped");
            break;
        }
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
    window->exit_application(0);
}

}  // namespace

bool end_session_on_close(const AppHandlePtr& app) {
    const auto state = app->state<AppState>();
    const auto window = app->state<DesktopWindow>();
    if (!state || !window || !state->capture_thread_running->load()) {
        return false;
    }
    state->capture_gate->stopped.store(true);
    log::info("[app] window close: ending the session before exit");
    try {
        std::thread(window_close_thread, window, state->capture_thread_running).detach();
    } catch (const std::system_error& e) {
        log::error("[app] window close: the wait could not start: {}", e.what());
        window->exit_application(0);
    }
    return true;
}

void quit_from_tray(const AppHandlePtr& app) {
    if (const auto state = app->state<AppState>()) {
        state->quitting.store(true);
    }
    if (end_session_on_close(app)) {
        return;
    }
    if (const auto window = app->state<DesktopWindow>()) {
        window->exit_application(0);
    }
}

}  // namespace tsl::app
