/*
 * Claims the session's shortcuts one action at a time, turns their key events into window changes
 * or a broadcast, and gives them back afterwards. A claim passes the binding, the quitting flag,
 * the live session and the slots before it reaches the service, and store_registration tests the
 * session and the slot again afterwards, because no lock is held while the service works. Release
 * runs the other way round: the registration first leaves its slot under the lock and is then
 * unregistered, so whoever took it out is the one who must release it. Presses pass a last-press
 * slot per action that filters out key repeat.
 */
#include "app/desktop_integration/session_hotkeys.h"

#include "app/desktop_integration/hotkey_actions.h"
#include "app/desktop_integration/window_presence.h"
#include "app/wire/event_payloads.h"
#include "common/log.h"
#include "common/monotonic_clock.h"

#include <fmt/format.h>

namespace tsl::app {
namespace {

// Two seconds in nanoseconds, the unit of monotonic_now_ns. It is measured from the latest press
// seen, not from the latest one that fired.
constexpr std::uint64_t kRepeatWindowNs = 2'000'000'000;

// Whether another slot already holds the same shortcut; none when the mutex is poisoned or the
// action's own slot is filled (already claimed): the claim then skips silently.
enum class SlotCheck { Free, Skip, HeldByOther };

// The answer is only a first look: the lock is dropped on return, so the slot can fill before the
// service has answered. store_registration therefore tests it again.
SlotCheck check_slots(AppState& state, HotkeyAction action, const HotkeyRegistration& wanted) {
    auto slots = state.hotkey_registrations.lock();
    if (slots.poisoned() || (*slots)[slot_of(action)]) {
        return SlotCheck::Skip;
    }
    // The action's own slot is known to be empty here, so a match belongs to another action, for
    // example pause asking for the keys push already holds.
    for (std::size_t i = 0; i < kHotkeyActionCount; ++i) {
        if ((*slots)[i] && *(*slots)[i] == wanted) {
            return SlotCheck::HeldByOther;
        }
    }
    return SlotCheck::Free;
}

enum class Stored { Kept, SessionEnded, SlotTaken };

// Stores the registration when the session is still live and the slot still empty. The stop
// clears the live flag before it empties the slots under this lock, so a registration stored
// here is always found by the stop's release, and one refused here is released by the caller.
Stored store_registration(AppState& state, HotkeyAction action,
                          const HotkeyRegistration& registration) {
    auto slots = state.hotkey_registrations.lock();
    if (!session_is_live(state)) {
        return Stored::SessionEnded;
    }
    // Another claim may have filled the slot since check_slots looked. A poisoned mutex gets the
    // same answer, so the caller gives the registration back instead of leaving one that no slot
    // records.
    if (slots.poisoned() || (*slots)[slot_of(action)]) {
        return Stored::SlotTaken;
    }
    (*slots)[slot_of(action)] = registration;
    return Stored::Kept;
}

// Each early return gives up this action alone, and the tests that need no service come first. No
// slot lock is held across register_shortcut.
void claim_one(const AppHandlePtr& app, HotkeyAction action) {
    const std::string_view label = hotkey_action_label(action);
    const std::string binding = read_hotkey_bindings(*app, action);
    const auto shortcut = tray::parse_hotkey_binding(binding);
    if (!shortcut) {
        log::error("[hotkey] '{}' is not a usable binding for {} ({:#}) — window key only", binding,
                   label, shortcut.error());
        return;
    }
    const auto state = app->state<AppState>();
    if (!state) {
        return;
    }
    if (state->quitting.load()) {
        log::info("[hotkey] the application is quitting — {} is not registered", label);
        return;
    }
    if (!session_is_live(*state)) {
        log::info("[hotkey] the session ended before {} was claimed — nothing registered", label);
        return;
    }
    const HotkeyRegistration registration = registration_of(*shortcut);
    switch (check_slots(*state, action, registration)) {
        case SlotCheck::Skip:
            return;
        case SlotCheck::HeldByOther:
            log::error(
                "[hotkey] '{}' is already another Tessaline shortcut — {} has no global key this "
                "session; change one of them in Settings",
                binding, label);
            return;
        case SlotCheck::Free:
            break;
    }
    const auto service = app->state<GlobalShortcutService>();
    // The handler holds the application weakly, so a registered shortcut does not keep it alive; a
    // key event that arrives after its end does nothing.
    const std::weak_ptr<AppHandle> weak = app;
    // Starts as a failure, so a run without the service goes through the same failure branches as
    // a refused registration and stores nothing.
    Status registered = fail("no global-shortcut service in this run");
    if (service) {
        registered = service->register_shortcut(*shortcut, [weak, action](HotkeyKeyState key) {
            if (const auto handle = weak.lock()) {
                on_hotkey_action(handle, action, key);
            }
        });
    }
    if (!registered && state->quitting.load()) {
        // The event loop ended with the application, not because the keys are another's.
        log::info("[hotkey] the application is quitting — {} was not registered ({:#})", label,
                  registered.error());
        return;
    }
    if (!registered) {
        log::error("[hotkey] '{}' is already taken by another application ({:#}) — window key only",
                   binding, registered.error());
        return;
    }
    switch (store_registration(*state, action, registration)) {
        case Stored::Kept:
            log::info("[hotkey] {} is on {} for this session", label, binding);
            return;
        case Stored::SessionEnded:
            log::info("[hotkey] the session ended while {} was being claimed — releasing", label);
            release_hotkey(*app, action, registration);
            return;
        case Stored::SlotTaken:
            release_hotkey(*app, action, registration);
            return;
    }
}

// Whether a press fires under the repeat rule; the slot takes the press's time either way.
bool press_fires(AppState& state, HotkeyAction action, std::uint64_t now) {
    auto slots = state.hotkey_last_press.lock();
    // Without a readable slot the repeat rule cannot be applied, and the press is let through
    // rather than lost.
    if (slots.poisoned()) {
        return true;
    }
    auto& last = (*slots)[slot_of(action)];
    // With a press stored at 10.0 s, one at 10.5 s is 0.5 s old and does not fire, but moves the
    // slot to 10.5 s; one at 12.4 s is then 1.9 s later and still does not fire, while one at 14.4
    // s is 2.0 s later and does. An instant before the stored one counts as an age of 0, which
    // keeps the unsigned subtraction from wrapping to a huge age.
    const bool fires = !last || (now > *last ? now - *last : 0) >= kRepeatWindowNs;
    last = now;
    return fires;
}

}  // namespace

void claim_session_hotkeys(const AppHandlePtr& app) {
    // The order settles duplicates: when two unclaimed actions are bound to the same keys, the
    // earlier one gets them and check_slots refuses the later one.
    for (const HotkeyAction action : kHotkeyActions) {
        claim_one(app, action);
    }
}

void on_hotkey_action(const AppHandlePtr& app, HotkeyAction action, HotkeyKeyState key) {
    on_hotkey_action(app, action, key, monotonic_now_ns());
}

void on_hotkey_action(const AppHandlePtr& app, HotkeyAction action, HotkeyKeyState key,
                      std::uint64_t now_ns) {
    const auto state = app->state<AppState>();
    if (!state) {
        return;
    }
    if (key == HotkeyKeyState::Released) {
        auto slots = state->hotkey_last_press.lock();
        if (!slots.poisoned()) {
            (*slots)[slot_of(action)].reset();
        }
        return;
    }
    // press_fires has given its lock back by the time it returns, so the window calls and the emit
    // below run with no slot mutex held.
    if (!press_fires(*state, action, now_ns)) {
        return;
    }
    if (action == HotkeyAction::Hide) {
        hide_main_window(app);
        return;
    }
    if (action == HotkeyAction::Mode) {
        show_window_for_hotkey(*app);
    }
    const Status emitted =
        app->emit(kHotkeyEvent, to_json(ActionPayload{std::string(hotkey_action_name(action))}));
    if (!emitted) {
        log::error("[hotkey] emit {} failed: {:#}", kHotkeyEvent, emitted.error());
    }
}

std::optional<HotkeyRegistration> take_hotkey_registration(AppHandle& app, HotkeyAction action) {
    const auto state = app.state<AppState>();
    if (!state) {
        return std::nullopt;
    }
    {
        // Clearing the press lets the first press after a new claim fire at once, even within the
        // two seconds. The inner scope ends this lock before the registration mutex is taken.
        auto presses = state->hotkey_last_press.lock();
        if (!presses.poisoned()) {
            (*presses)[slot_of(action)].reset();
        }
    }
    auto slots = state->hotkey_registrations.lock();
    if (slots.poisoned()) {
        return std::nullopt;
    }
    // Reading and emptying happen under one lock, so of two callers racing for the same slot one
    // gets the registration and the other gets none.
    return std::exchange((*slots)[slot_of(action)], std::nullopt);
}

std::vector<TakenHotkey> collect_session_hotkey_registrations(
    AppHandle& app, const std::vector<HotkeyAction>& actions) {
    std::vector<TakenHotkey> taken;
    for (const HotkeyAction action : actions) {
        if (auto registration = take_hotkey_registration(app, action)) {
            // From here on the registration is recorded only in this list; a caller that drops the
            // list leaves the shortcut registered with the service.
            taken.push_back(TakenHotkey{action, *registration});
        }
    }
    return taken;
}

void release_hotkey(AppHandle& app, HotkeyAction action, const HotkeyRegistration& registration) {
    release_hotkey(app.state<GlobalShortcutService>().get(), action, registration);
}

void release_hotkey(GlobalShortcutService* service, HotkeyAction action,
                    const HotkeyRegistration& registration) {
    const std::string_view label = hotkey_action_label(action);
    Status released = fail("no global-shortcut service in this run");
    if (service) {
        released = service->unregister_shortcut(shortcut_of(registration));
    }
    // A failed release is logged and not tried again: nothing here puts the registration back into
    // a slot.
    if (!released) {
        log::error("[hotkey] releasing the {} hotkey failed: {:#}", label, released.error());
        return;
    }
    log::info("[hotkey] {} released", label);
}

void release_session_hotkeys_thread(GlobalShortcutService* service,
                                    const std::vector<TakenHotkey>& taken) {
    for (const TakenHotkey& entry : taken) {
        release_hotkey(service, entry.action, entry.registration);
    }
}

}  // namespace tsl::app
