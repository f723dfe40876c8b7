/*
 * Stands in for the shortcut service, the window and the tray in memory, so a test sets public
 * fields beforehand and reads them afterwards. Window operations share one path: the record is
 * added to the call list, a planned failure is looked up, and only then does the state change.
 * Window queries take a second path that can fail too but leaves the call list alone. The shortcut
 * fakes can be used from several threads, one through a mutex and the other through a shared
 * future; window and tray have no locking. The tray keeps just its latest values, and its menu has
 * to be built before an item is changed.
 */
#pragma once
// Fakes of the window system's interfaces that record every call: a global-shortcut service
// whose grabs can be refused per shortcut, one whose releases wait for the test, window "main" with
// settable answers and failures, and a tray. Event-loop thread, like the real ones (the shortcut
// service: any thread).
#include "app/desktop_integration/window_system_ports.h"

#include <fmt/format.h>

#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tsl::test {

using platform::desktop::MonitorInfo;
using platform::desktop::ScreenPoint;
using platform::desktop::ScreenSize;

// To have a grab refused, put the shortcut's key() into `taken_elsewhere` before the code under
// test registers it.
class FakeShortcuts final : public app::GlobalShortcutService {
public:
    Status register_shortcut(const tray::HotkeyShortcut& shortcut,
                             app::HotkeyHandler handler) override {
        std::lock_guard lock(mutex);
        // Checked before the map is touched, so a refused registration leaves an earlier handler
        // for the same shortcut in place.
        if (taken_elsewhere.contains(key(shortcut))) {
            return fail("the combination is grabbed by another client");
        }
        // Registering the same shortcut again replaces its handler, so grabbed() counts distinct
        // shortcuts and not registrations.
        handlers[key(shortcut)] = std::move(handler);
        return {};
    }
    Status unregister_shortcut(const tray::HotkeyShortcut& shortcut) override {
        std::lock_guard lock(mutex);
        // Erasing a shortcut that was not registered does nothing, and the call still succeeds.
        handlers.erase(key(shortcut));
        return {};
    }
    /// Delivers a press or release as the service would; false when nothing holds the shortcut.
    bool deliver(const tray::HotkeyShortcut& shortcut, app::HotkeyKeyState state) {
        app::HotkeyHandler handler;
        {
            std::lock_guard lock(mutex);
            const auto it = handlers.find(key(shortcut));
            if (it == handlers.end()) {
                return false;
            }
            // Copied so that it can run after the lock is released: a handler that registers or
            // unregisters a shortcut would otherwise lock the same non-recursive mutex twice. The
            // copy also stays valid if the entry is erased meanwhile.
            handler = it->second;
        }
        handler(state);
        return true;
    }
    std::size_t grabbed() {
        std::lock_guard lock(mutex);
        return handlers.size();
    }

    // Packs both parts into one number, modifiers in the upper 32 bits and the keysym in the
    // lower: modifiers 5 and keysym 0x61 give 0x500000061. The widening comes first because
    // shifting a 32-bit value by 32 is undefined.
    static std::uint64_t key(const tray::HotkeyShortcut& s) {
        return (std::uint64_t{s.modifiers} << 32) | s.keysym;
    }

    // Guards both containers below. A test that touches them directly while another thread uses
    // the service has to take it too.
    std::mutex mutex;
    std::set<std::uint64_t> taken_elsewhere;
    std::map<std::uint64_t, app::HotkeyHandler> handlers;
};

/// A global-shortcut service whose grabs always succeed and whose unregistering waits until the
/// test lets it go on.
class HeldShortcuts final : public app::GlobalShortcutService {
public:
    Status register_shortcut(const tray::HotkeyShortcut& /*shortcut*/,
                             app::HotkeyHandler /*handler*/) override {
        return {};
    }
    Status unregister_shortcut(const tray::HotkeyShortcut& /*shortcut*/) override {
        // Blocks the calling thread until the test calls let_go.set_value(). The future then stays
        // ready, so later calls return at once.
        go_on.wait();
        return {};
    }
    std::promise<void> let_go;
    // Initialised from `let_go`, which therefore has to be declared first.
    std::shared_future<void> go_on = let_go.get_future().share();
};

/// Window "main" as a window manager would keep it: a frame, a place, a size, the maximised and
/// minimised states (maximising covers the current monitor). Every operation is recorded in
/// `calls` in order; the operation or query the test names in `failing` / `failing_queries`
/// (by its whole record or its first word) fails with the text the test gives.
class FakeWindow final : public app::DesktopWindow {
public:
    Result<bool> is_visible() override { return query("is_visible", visible); }
    Result<bool> is_minimised() override { return query("is_minimised", minimised); }
    Status show() override {
        return op(
            "show", [&] { visible = true; }, "cannot show");
    }
    // Changes the same state as show(); only the record in `calls` tells the two apart.
    Status show_without_focus() override {
        return op(
            "show_without_focus", [&] { visible = true; }, "cannot show");
    }
    Status hide() override {
        return op("hide", [&] { visible = false; });
    }
    Status minimise() override {
        return op("minimise", [&] { minimised = true; });
    }
    // With `show_works` false this still reports success, so the caller can notice only by asking
    // is_minimised().
    Status unminimise() override {
        return op("unminimise", [&] {
            if (show_works) {
                minimised = false;
            }
        });
    }
    Status set_focus() override {
        return op("set_focus", [] {});
    }
    std::optional<std::uint64_t> foreground_window() override { return foreground; }
    // Recorded as, for example, "focus 3"; `foreground` itself does not change.
    Status set_foreground_window(std::uint64_t window) override {
        return op("focus " + std::to_string(window), [] {});
    }
    // A fixed id that differs from the default `foreground` of 3, so the two cannot be confused in
    // `calls`.
    std::optional<std::uint64_t> native_handle() override { return 7; }
    // A kind with value 1 is recorded as "state icon 1" and no kind as "app icon", so the first
    // words to use in `failing` are "state" and "app".
    Status set_state_icon(std::optional<tray::TrayIconKind> kind) override {
        return op(kind ? "state icon " + std::to_string(static_cast<int>(*kind))
                       : std::string("app icon"),
                  [] {});
    }

    Status set_taskbar_entry(bool keep) override {
        return op(fmt::format("taskbar {}", keep), [] {});
    }
    Result<bool> is_maximised() override { return query("is_maximised", maximised); }
    Result<bool> is_decorated() override { return query("is_decorated", decorated); }
    Status maximise() override {
        return op("maximise", [&] {
            maximised = true;
            // From the default place 0,0 the window takes the monitor's 1920x1080. When its corner
            // lies on no monitor, only the flag changes.
            if (const auto m = current()) {
                position = {m->x, m->y};
                size = {m->width, m->height};
            }
        });
    }
    Status unmaximise() override {
        // The earlier place and size are not brought back: after maximise() the window keeps the
        // monitor's size until it is resized.
        return op("unmaximise", [&] { maximised = false; });
    }
    Status set_decorations(bool on) override {
        return op(fmt::format("decorations {}", on), [&] { decorated = on; });
    }
    Status set_always_on_top(bool on) override {
        return op(fmt::format("ontop {}", on), [&] { on_top = on; });
    }
    Status set_outer_position(ScreenPoint p) override {
        return op(fmt::format("move {},{}", p.x, p.y), [&] { position = p; });
    }
    Status set_inner_size(ScreenSize s) override {
        return op(fmt::format("resize {}x{}", s.width, s.height), [&] { size = s; });
    }
    Result<ScreenPoint> outer_position() override { return query("outer_position", position); }
    Result<ScreenSize> inner_size() override { return query("inner_size", size); }
    Result<double> scale_factor() override { return query("scale_factor", scale); }
    Result<std::optional<MonitorInfo>> primary_monitor() override {
        return query("primary_monitor", primary);
    }
    // Worked out from `position` at each call, so a move shows at once. A window off every monitor
    // gives a successful answer holding none.
    Result<std::optional<MonitorInfo>> current_monitor() override {
        return query("current_monitor", current());
    }
    Result<std::vector<MonitorInfo>> available_monitors() override {
        return query("available_monitors", monitors);
    }
    Status destroy() override {
        return op("destroy", [&] { destroyed = true; });
    }
    // The process goes on, and since nothing is returned, a failure planned for "exit" has no
    // effect beyond the record.
    void exit_application(int code) override {
        (void)op("exit " + std::to_string(code), [] {});
    }

    /// The monitor holding the window's top-left corner, else none.
    std::optional<MonitorInfo> current() const {
        for (const auto& m : monitors) {
            // The right and bottom edges are exclusive: on a 1920 wide monitor at 0, x = 1919 is
            // inside and x = 1920 belongs to a neighbour. The casts keep the arithmetic signed, so
            // that negative coordinates compare correctly.
            if (position.x >= m.x && position.x < m.x + static_cast<std::int32_t>(m.width) &&
                position.y >= m.y && position.y < m.y + static_cast<std::int32_t>(m.height)) {
                return m;
            }
        }
        return std::nullopt;
    }

    bool visible = true;
    bool minimised = false;
    /// False: show() fails with "cannot show" and unminimise() leaves the window minimised.
    bool show_works = true;
    std::optional<std::uint64_t> foreground = 3;
    std::vector<MonitorInfo> monitors{{1.0, 0, 0, 1920, 1080}};
    // Independent of `monitors`; a test that changes the layout has to set both.
    std::optional<MonitorInfo> primary = MonitorInfo{1.0, 0, 0, 1920, 1080};
    double scale = 1.0;
    // The window starts maximised yet 1280x800, because only a call to maximise() copies the
    // monitor's size.
    bool maximised = true;
    bool decorated = true;
    bool on_top = false;
    bool destroyed = false;
    ScreenPoint position{0, 0};
    ScreenSize size{1280, 800};
    // Keys are a whole record such as "move 10,20" or just its first word, "move", to fail every
    // move; the value is the error text.
    std::map<std::string, std::string, std::less<>> failing;
    std::map<std::string, std::string, std::less<>> failing_queries;
    std::vector<std::string> calls;

private:
    template <class Change>
    Status op(const std::string& name, Change&& change, const char* unless_shown = nullptr) {
        // Recorded before any failure is considered, so `calls` also lists the operations that
        // failed.
        calls.push_back(name);
        const auto first_word = name.substr(0, name.find(' '));
        // The whole record is tried first, so its text wins when both keys are present.
        for (const auto& key : {name, first_word}) {
            if (const auto found = failing.find(key); found != failing.end()) {
                return fail(found->second);
            }
        }
        if (unless_shown != nullptr && !show_works) {
            return fail(unless_shown);
        }
        // Reached only when nothing failed, so a failed operation leaves the window as it was.
        change();
        return {};
    }
    template <class T>
    Result<T> query(std::string_view name, const T& value) {
        // Only the full name is matched here. The map's transparent comparison lets a string_view
        // be looked up without building a string.
        if (const auto found = failing_queries.find(name); found != failing_queries.end()) {
            return fail(found->second);
        }
        return value;
    }
};

class FakeTray final : public app::TrayHost {
public:
    Status build_menu(const std::vector<app::TrayMenuEntry>& built,
                      std::function<void(std::string_view)> choice) override {
        entries = built;
        on_choice = std::move(choice);
        return {};
    }
    Status create_icon(std::string_view id, tray::TrayIconKind kind,
                       std::string_view text) override {
        icon_id = std::string(id);
        icon = kind;
        tooltip = std::string(text);
        return {};
    }
    // Clearing `answering` makes a created icon look absent.
    bool has_icon(std::string_view id) override { return answering && icon_id == id; }
    Status set_icon(tray::TrayIconKind kind) override {
        icon = kind;
        return {};
    }
    Status set_tooltip(std::string_view text) override {
        tooltip = std::string(text);
        return {};
    }
    Status set_item(tray::TrayItem item, std::optional<std::string_view> text,
                    bool enabled) override {
        // The item's enum value is the index, so the built menu must list its entries in enum
        // order; at() throws when the menu is missing or too short.
        auto& entry = entries.at(static_cast<std::size_t>(item));
        // No text means the label stays as it is, while the enabled state is written on every
        // call.
        if (text) {
            entry.text = std::string(*text);
        }
        entry.enabled = enabled;
        return {};
    }
    bool shown_by_host() override { return host_shows; }

    std::vector<app::TrayMenuEntry> entries;
    // Kept so that a test can call it with an entry's id, as a click in the menu would; empty
    // until build_menu() has run.
    std::function<void(std::string_view)> on_choice;
    std::string icon_id;
    tray::TrayIconKind icon = tray::TrayIconKind::Ring;
    std::string tooltip;
    bool answering = true;
    bool host_shows = true;
};

}  // namespace tsl::test
