/*
 * Builds the tray once, then keeps the tray icon, its menu and the window's state icon in step
 * with the capture state. Updates are posted to the event loop, where the sync first writes the
 * icon and tooltip, then derives the tray-up and overlay-shown flags from what succeeded, and
 * calls end_session_unseen when the tray was lost or nothing visible carries the state. A detached
 * ticker asks for further syncs while the window is out of sight, since a tray host can vanish
 * without any change of capture state. Menu choices show the window, are broadcast as an event, or
 * go to quit_application.
 */
#include "app/desktop_integration/tray_control.h"

#include "app/app_state.h"
#include "app/capture_state/capture_state_publisher.h"
#include "app/desktop_integration/window_system_ports.h"
#include "app/desktop_integration/session_close.h"
#include "app/desktop_integration/window_presence.h"
#include "app/wire/event_payloads.h"
#include "common/log.h"
#include "common/thread_start.h"
#include "tray/window_visibility.h"

#include <chrono>
#include <thread>

namespace tsl::app {
namespace {

// Sets roughly how long a vanished tray host can go unnoticed while the window is out of sight.
constexpr std::chrono::seconds kTickerPeriod{2};
constexpr std::string_view kTrayActionEvent = "tray-action";

void broadcast(AppHandle& app, std::string_view action) {
    const Status emitted = app.emit(kTrayActionEvent, to_json(ActionPayload{std::string(action)}));
    if (!emitted) {
        log::error("[tray] emit {} failed: {:#}", kTrayActionEvent, emitted.error());
    }
}

void show_if_there(AppHandle& app) {
    if (app.state<DesktopWindow>()) {
        show_main_window(app, false);
    }
}

// Hidden: not visible (a failed query: not hidden). Out of sight: hidden or minimised (a failed
// minimised query leaves only the hidden test).
struct WindowPlacement {
    bool hidden = false;
    bool out_of_sight = false;
};

WindowPlacement placement_of(DesktopWindow& window) {
    const tray::WindowSight sight = sight_of(window);
    WindowPlacement placement;
    placement.hidden = !sight.visible.value_or(true);
    // A minimised window that still reports itself visible gives hidden false and out_of_sight
    // true, which is why the two are kept apart.
    placement.out_of_sight = placement.hidden || sight.minimised.value_or(false);
    return placement;
}

void start_ticker(const AppHandlePtr& app) {
    // The thread gets a weak pointer only, so it cannot keep the application alive and ends by
    // itself once the application is gone.
    const std::weak_ptr<AppHandle> weak = app;
    const Status started = start_detached_thread({"[tray]", "the tray refresh ticker"},
                                                 [weak] { tray_refresh_ticker(weak); });
    // Without the ticker the tray still works, but it is then brought up to date only by syncs
    // scheduled elsewhere.
    if (!started) {
        log::error("{:#}", started.error());
    }
}

}  // namespace

CaptureStatus current_capture_state(AppHandle& app) {
    const auto state = app.state<AppState>();
    if (!state) {
        return CaptureStatus{};
    }
    return capture_state_snapshot(*state);
}

std::string current_tray_tooltip(const CaptureStatus& status) {
    return tray::tray_tooltip(status.state, status.failure,
                              capture_state_label(status.state, status.failure));
}

void setup_tray(const AppHandlePtr& app) {
    // One snapshot serves the menu, the icon and the first sync, so all three start from the same
    // state even if the capture moves on meanwhile.
    const CaptureStatus status = current_capture_state(*app);
    const bool hud = main_window_is_hud(*app);
    const auto host = app->state<TrayHost>();
    std::vector<TrayMenuEntry> entries;
    TrayState tray_state;
    for (const tray::TrayItem item : tray::kTrayItems) {
        entries.push_back(TrayMenuEntry{item, std::string(tray::tray_item_text(item, hud)),
                                        tray::tray_item_enabled(item, status.state, hud)});
        tray_state.action_codes.push_back(static_cast<std::uint8_t>(item));
    }
    const std::weak_ptr<AppHandle> weak = app;
    // Starts as a failure, so a run without a TrayHost leaves by the same path as a menu that
    // could not be built.
    Status menu = fail("this run has no tray indicator");
    if (host) {
        // The host keeps this callback, so it holds the application weakly. An id that maps to no
        // action is ignored.
        menu = host->build_menu(entries, [weak](std::string_view id) {
            const auto code = tray::tray_menu_action(id);
            const auto handle = weak.lock();
            if (code && handle) {
                on_tray_menu(handle, *code);
            }
        });
    }
    // Leaving here means TrayState is never managed, so relabel_tray_mode_item returns at once,
    // and no ticker starts. Syncs scheduled elsewhere can still set the window's state icon.
    if (!menu) {
        log::error("[tray] the tray menu could not be built ({:#}) — no tray this run",
                   menu.error());
        return;
    }
    // A missing icon does not end the set-up: TrayState is managed, the sync is posted and the
    // ticker starts in either case.
    const Status icon = host->create_icon(tray::kTrayIconId, tray::tray_icon_kind(status.state),
                                          current_tray_tooltip(status));
    app->states().manage(std::make_shared<TrayState>(std::move(tray_state)));
    if (!icon) {
        log::error("[tray] no tray icon ({:#}) — hiding is off and minimize stays on the taskbar",
                   icon.error());
    } else if (const auto state = app->state<AppState>()) {
        // Up once a tray host shows the icon; a host that comes later is found by the next sync.
        state->tray_up->store(host->shown_by_host());
        log::info("[tray] up — it carries the capture state while the window is hidden");
    }
    // The first sync tests the icon again and sets the window's state icon, which nothing above
    // has done yet.
    schedule_tray_update(app, status.state, status.failure);
    start_ticker(app);
}

void on_tray_menu(const AppHandlePtr& app, std::uint8_t action_code) {
    // The code is the item's own enum value, as stored in action_codes. One that matches no item
    // runs through the switch without effect.
    const auto item = static_cast<tray::TrayItem>(action_code);
    log::info("[tray] {} chosen", tray::tray_item_id(item));
    switch (item) {
        case tray::TrayItem::Show:
            show_if_there(*app);
            return;
        case tray::TrayItem::WindowMode:
            // The window is shown before the broadcast, so that it is asked to appear before
            // listeners act on the event. Stop does the same, while resume and pause leave the
            // window as it is.
            show_if_there(*app);
            broadcast(*app, "window-mode");
            return;
        case tray::TrayItem::Resume:
            broadcast(*app, "resume");
            return;
        case tray::TrayItem::Pause:
            broadcast(*app, "pause");
            return;
        case tray::TrayItem::Stop:
            show_if_there(*app);
            broadcast(*app, "stop");
            return;
        case tray::TrayItem::Quit:
            quit_application(app);
            return;
    }
}

void relabel_tray_mode_item(AppHandle& app, CaptureState state) {
    if (!app.state<TrayState>()) {
        return;
    }
    const auto host = app.state<TrayHost>();
    if (!host) {
        return;
    }
    const bool hud = main_window_is_hud(app);
    // Each item is set on its own, so one failure is logged and the remaining items are still
    // updated.
    for (const tray::TrayItem item : tray::kTrayItems) {
        const bool enabled = tray::tray_item_enabled(item, state, hud);
        if (item == tray::TrayItem::WindowMode) {
            if (const Status set = host->set_item(item, tray::tray_item_text(item, hud), enabled);
                !set) {
                log::error("[tray] relabelling the mode item failed: {:#}", set.error());
            }
        } else if (const Status set = host->set_item(item, std::nullopt, enabled); !set) {
            log::error("[tray] updating '{}' failed: {:#}", tray::tray_item_id(item), set.error());
        }
    }
}

void schedule_tray_update(const AppHandlePtr& app, CaptureState state, CaptureFailure failure) {
    const std::weak_ptr<AppHandle> weak = app;
    // State and failure are captured by value: the sync shows the pair as it was when posted, even
    // if the capture has changed by the time it runs.
    const Status posted = app->post([weak, state, failure] {
        if (const auto handle = weak.lock()) {
            sync_tray_with_capture_state(handle, state, failure);
        }
    });
    if (!posted) {
        log::error("[tray] could not schedule the tray update: {:#}", posted.error());
    }
}

void sync_tray_with_capture_state(const AppHandlePtr& app, CaptureState state,
                                  CaptureFailure failure) {
    const auto host = app->state<TrayHost>();
    // Stays false without a host or an icon, so such a run counts as having no tray and the
    // window's state icon has to carry the state.
    bool answered = false;
    if (host && host->has_icon(tray::kTrayIconId)) {
        const Status icon = host->set_icon(tray::tray_icon_kind(state));
        if (!icon) {
            log::error("[tray] updating the icon failed: {:#}", icon.error());
        }
        const Status tooltip =
            host->set_tooltip(current_tray_tooltip(CaptureStatus{state, failure}));
        if (!tooltip) {
            log::error("[tray] updating the tooltip failed: {:#}", tooltip.error());
        }
        // Setting the picture and the text succeeds without a host as well: the icon answers
        // only while a tray host shows it, so a host that goes away is a lost tray.
        answered = icon && tooltip && host->shown_by_host();
    }
    relabel_tray_mode_item(*app, state);

    const auto app_state = app->state<AppState>();
    if (!app_state) {
        return;
    }
    // Swapping in the new value yields the old one, so a loss is reported once: with true stored
    // and answered false, this sync sees a loss, and the next one finds false stored and does not.
    const bool was_up = app_state->tray_up->exchange(answered);
    const bool lost = was_up && !answered;
    // Stricter than the tray-up flag: an icon that answers but is not promoted leaves the tray up,
    // yet the window gets the state picture as well.
    const bool carries = answered && tray_icon_is_promoted(*app);
    const bool overlay = set_taskbar_overlay(
        *app,
        carries ? std::nullopt : std::optional<tray::TrayIconKind>(tray::tray_icon_kind(state)));
    // Holds what was really achieved: false when setting the icon failed, when there is no window,
    // or when the tray carries the state and the picture was taken off.
    app_state->overlay_shown.store(overlay);

    const auto window = app->state<DesktopWindow>();
    // Without a window both fields stay false, so it counts as neither hidden nor out of sight.
    const WindowPlacement placement = window ? placement_of(*window) : WindowPlacement{};
    // The return keeps a sync that finds the tray lost from also running the test below and ending
    // the session twice.
    if (lost) {
        log::error("[tray] the tray icon is gone — hiding is off until it is back");
        end_session_unseen(app);
        return;
    }
    if (tray::window_must_come_back(carries, overlay, placement.hidden, placement.out_of_sight,
                                    session_is_live(*app_state))) {
        log::error(
            "[window] out of sight with nothing visible carrying the capture state — "
            "showing the window");
        end_session_unseen(app);
    }
}

bool set_taskbar_overlay(AppHandle& app, std::optional<tray::TrayIconKind> kind) {
    const auto window = app.state<DesktopWindow>();
    if (!window) {
        return false;
    }
    if (const Status set = window->set_state_icon(kind); !set) {
        log::error("[window] the taskbar overlay icon could not be set: {:#}", set.error());
        return false;
    }
    return kind.has_value();
}

void tray_refresh_ticker(const std::weak_ptr<AppHandle>& weak) {
    for (;;) {
        // Sleeping first is enough, as setup_tray has just posted a sync. The strong pointer is
        // taken after the sleep and dropped at the end of each round, so the sleeping thread never
        // holds the application.
        std::this_thread::sleep_for(kTickerPeriod);
        const auto app = weak.lock();
        if (!app) {
            return;
        }
        const auto state = app->state<AppState>();
        if (!state || state->quitting.load()) {
            return;
        }
        // The window is queried inside the closure because that belongs on the event-loop thread;
        // the ticker itself reads only the quitting flag.
        const Status posted = app->post([weak] {
            const auto handle = weak.lock();
            if (!handle) {
                return;
            }
            const auto window = handle->state<DesktopWindow>();
            const auto app_state = handle->state<AppState>();
            // With the tray down nothing is scheduled here, so a host that returns is found by a
            // sync from elsewhere, such as the next change of state.
            if (!window || !app_state || !app_state->tray_up->load()) {
                return;
            }
            if (placement_of(*window).out_of_sight) {
                const CaptureStatus status = current_capture_state(*handle);
                schedule_tray_update(handle, status.state, status.failure);
            }
        });
        if (!posted) {
            return;
        }
    }
}

}  // namespace tsl::app
