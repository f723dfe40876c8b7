/*
 * Answers the integration's shortcut, window and tray interfaces by calling into the desktop layer
 * that the host holds. The services keep weak references to the host and lock them when they need
 * it. Shortcut calls may come from another thread: they are posted to the event loop and waited
 * for. Window and tray calls run directly on the calling thread, so they belong on the event-loop
 * thread. Window events and quit signals travel the other way, from the host into the
 * integration's functions.
 */
#include "app/desktop/desktop_layer_ports.h"

#include "app/desktop_integration/window_system_ports.h"
#include "app/desktop_integration/session_close.h"
#include "app/desktop_integration/window_events.h"
#include "tray/tray_icon.h"

#include <chrono>
#include <functional>
#include <future>

namespace tsl::app::desktop {
namespace {

namespace pd = platform::desktop;

constexpr auto kLoopAnswerWait = std::chrono::seconds(3);
constexpr const char* kNoMainWindow = "there is no main window";

// The layer reports a failure as a text and success as an empty optional, so a present but empty
// string still counts as a failure.
Status status_of(const std::optional<std::string>& failure) {
    if (failure) {
        return fail(*failure);
    }
    return {};
}

// Runs `work` on the event-loop thread and waits for its answer. The host is held only to post:
// a caller on another thread that held it while waiting could be its last owner, and the host
// (window, web view, desktop layer) would then end on that thread.
Status on_loop(const std::weak_ptr<DesktopHost>& weak, const std::function<Status()>& work) {
    // Shared because std::function needs a copyable closure, and a promise can only be moved.
    auto answer = std::make_shared<std::promise<Status>>();
    std::future<Status> result = answer->get_future();
    {
        const auto host = weak.lock();
        if (!host) {
            return fail("the desktop has gone");
        }
        // On the loop's own thread the work must run in place: a posted closure could not start
        // while this thread waits for it, and the wait would run out after 3 seconds.
        if (host->on_event_loop_thread()) {
            return work();
        }
        if (Status posted = host->post([answer, work] { answer->set_value(work()); }); !posted) {
            return posted;
        }
    }
    // From here the queued closure holds the only promise. If the loop drops it unrun, the promise
    // dies with it, the future becomes ready with a broken-promise error and the wait ends at
    // once. With this reference kept, the wait would last the full 3 seconds.
    answer.reset();
    // Running out of time does not cancel the work: the closure stays queued with its own `answer`
    // and `work`, so a registration reported as unanswered may still take effect later.
    if (result.wait_for(kLoopAnswerWait) != std::future_status::ready) {
        return fail("the event loop did not answer");
    }
    try {
        return result.get();
    } catch (const std::future_error&) {
        // The host went with the work still queued.
        return fail("the desktop has gone");
    }
}

// Splits the modifier bits into flags in the order Ctrl, Alt, Shift, Super. A shortcut with the
// Ctrl and Shift bits set gives true, false, true, false, followed by the unchanged keysym. The
// initialiser is positional, so this order must match the fields of KeyCombination.
pd::KeyCombination combination_of(const tray::HotkeyShortcut& shortcut) {
    return pd::KeyCombination{(shortcut.modifiers & tray::kModifierCtrl) != 0,
                              (shortcut.modifiers & tray::kModifierAlt) != 0,
                              (shortcut.modifiers & tray::kModifierShift) != 0,
                              (shortcut.modifiers & tray::kModifierSuper) != 0, shortcut.keysym};
}

std::vector<std::uint8_t> picture_of(tray::TrayIconKind kind) {
    const tray::TrayIconPixels pixels = tray::draw_tray_icon(kind);
    return std::vector<std::uint8_t>(pixels.begin(), pixels.end());
}

class LayerShortcuts final : public GlobalShortcutService {
public:
    explicit LayerShortcuts(std::weak_ptr<DesktopHost> host) : host_(std::move(host)) {}

    Status register_shortcut(const tray::HotkeyShortcut& shortcut, HotkeyHandler handler) override {
        return on_loop(host_, [this, shortcut, handler = std::move(handler)]() -> Status {
            // Locked again here because on_loop hands the work no host and lets go of its own
            // reference once the work is posted.
            const auto host = host_.lock();
            if (!host) {
                return fail("the desktop has gone");
            }
            return status_of(
                host->layer().grab_key(combination_of(shortcut), [handler](bool pressed) {
                    handler(pressed ? HotkeyKeyState::Pressed : HotkeyKeyState::Released);
                }));
        });
    }

    Status unregister_shortcut(const tray::HotkeyShortcut& shortcut) override {
        return on_loop(host_, [this, shortcut]() -> Status {
            const auto host = host_.lock();
            if (!host) {
                return fail("the desktop has gone");
            }
            return status_of(host->layer().ungrab_key(combination_of(shortcut)));
        });
    }

private:
    std::weak_ptr<DesktopHost> host_;
};

// Looks the window up afresh for each operation on it instead of keeping a pointer, since the
// window can go while the states still hold this service. There is no hop to the event loop here:
// main_window() belongs to that thread, so the window operations must be called there.
class LayerWindow final : public DesktopWindow {
public:
    explicit LayerWindow(std::weak_ptr<DesktopHost> host) : host_(std::move(host)) {}

    Result<bool> is_visible() override {
        pd::Window* window = main();
        if (window == nullptr) {
            return fail(kNoMainWindow);
        }
        return window->is_visible();
    }
    Result<bool> is_minimised() override {
        pd::Window* window = main();
        // No window and a window that cannot tell both come out as an empty optional, and so share
        // one failure.
        const auto minimised = window != nullptr ? window->is_minimised() : std::nullopt;
        if (!minimised) {
            return fail("the window has no native window yet");
        }
        return *minimised;
    }
    Status show() override {
        return act([](pd::Window& window) { window.present(); });
    }
    Status show_without_focus() override {
        return act([](pd::Window& window) { window.show_without_focus(); });
    }
    Status hide() override {
        return act([](pd::Window& window) { window.hide(); });
    }
    Status minimise() override {
        return act([](pd::Window& window) { window.minimise(); });
    }
    Status unminimise() override {
        return act([](pd::Window& window) { window.unminimise(); });
    }
    Status set_focus() override {
        return act([](pd::Window& window) { window.focus(); });
    }
    std::optional<std::uint64_t> foreground_window() override {
        const auto host = host_.lock();
        return host ? host->layer().active_window() : std::nullopt;
    }
    Status set_foreground_window(std::uint64_t window) override {
        const auto host = host_.lock();
        if (!host || !host->layer().activate_window(window)) {
            return fail("the window manager could not be asked");
        }
        return {};
    }
    std::optional<std::uint64_t> native_handle() override {
        pd::Window* window = main();
        return window != nullptr ? window->native_id() : std::nullopt;
    }
    Status set_state_icon(std::optional<tray::TrayIconKind> kind) override {
        return act([kind](pd::Window& window) {
            if (kind) {
                window.set_icon(picture_of(*kind), static_cast<int>(tray::kTrayIconSide));
            } else {
                // No kind is passed on as an empty picture with side 0.
                window.set_icon({}, 0);
            }
        });
    }
    Status set_taskbar_entry(bool keep) override {
        // The layer's flag has the opposite sense: keeping the entry (`keep` true) passes skip =
        // false.
        return act([keep](pd::Window& window) { window.set_skip_taskbar(!keep); });
    }
    Result<bool> is_maximised() override {
        return query([](pd::Window& window) { return window.is_maximised(); });
    }
    Result<bool> is_decorated() override {
        return query([](pd::Window& window) { return window.is_decorated(); });
    }
    Status maximise() override {
        return act([](pd::Window& window) { window.maximise(); });
    }
    Status unmaximise() override {
        return act([](pd::Window& window) { window.unmaximise(); });
    }
    Status set_decorations(bool decorated) override {
        return act([decorated](pd::Window& window) { window.set_decorations(decorated); });
    }
    Status set_always_on_top(bool on_top) override {
        return act([on_top](pd::Window& window) { window.set_always_on_top(on_top); });
    }
    Status set_outer_position(pd::ScreenPoint position) override {
        return act([position](pd::Window& window) { window.set_outer_position(position); });
    }
    Status set_inner_size(pd::ScreenSize size) override {
        return act([size](pd::Window& window) { window.set_inner_size(size); });
    }
    Result<pd::ScreenPoint> outer_position() override {
        return query([](pd::Window& window) { return window.outer_position(); });
    }
    Result<pd::ScreenSize> inner_size() override {
        return query([](pd::Window& window) { return window.inner_size(); });
    }
    Result<double> scale_factor() override {
        return query([](pd::Window& window) { return window.scale_factor(); });
    }
    Result<std::optional<pd::MonitorInfo>> primary_monitor() override {
        // There are two levels of absence: a failed Result means there is no window, while an
        // empty optional inside a good one is the layer's own answer.
        return query([](pd::Window& window) { return window.primary_monitor(); });
    }
    Result<std::optional<pd::MonitorInfo>> current_monitor() override {
        return query([](pd::Window& window) { return window.current_monitor(); });
    }
    Result<std::vector<pd::MonitorInfo>> available_monitors() override {
        return query([](pd::Window& window) { return window.monitors(); });
    }
    Status destroy() override {
        return act([](pd::Window& window) { window.destroy(); });
    }
    void exit_application(int /*code*/) override {
        if (const auto host = host_.lock()) {
            host->quit();
        }
    }

private:
    pd::Window* main() const {
        const auto host = host_.lock();
        return host ? host->main_window() : nullptr;
    }
    // Success means only that the window existed and the operation was called, since `operation`
    // returns nothing to check.
    Status act(const std::function<void(pd::Window&)>& operation) {
        pd::Window* window = main();
        if (window == nullptr) {
            return fail(kNoMainWindow);
        }
        operation(*window);
        return {};
    }
    // The Result's type follows from what `read` returns, so a lambda giving bool yields
    // Result<bool>. The declval window serves only to name that type; no window is created for it.
    template <class Query>
    auto query(Query&& read) -> Result<decltype(read(std::declval<pd::Window&>()))> {
        pd::Window* window = main();
        if (window == nullptr) {
            return fail(kNoMainWindow);
        }
        return read(*window);
    }

    std::weak_ptr<DesktopHost> host_;
};

// build_menu() must succeed first: it creates the indicator that the other methods work on, and
// create_icon() then gives it an icon. Without an indicator the setters fail and the queries
// answer false.
class LayerTray final : public TrayHost {
public:
    explicit LayerTray(std::weak_ptr<DesktopHost> host) : host_(std::move(host)) {}

    Status build_menu(const std::vector<TrayMenuEntry>& entries,
                      std::function<void(std::string_view)> on_choice) override {
        const auto host = host_.lock();
        if (!host) {
            return fail("the desktop has gone");
        }
        std::vector<pd::TrayMenuItem> items;
        for (const TrayMenuEntry& entry : entries) {
            items.push_back(pd::TrayMenuItem{std::string(tray::tray_item_id(entry.item)),
                                             entry.text, entry.enabled,
                                             tray::tray_item_follows_separator(entry.item)});
        }
        std::string error;
        // The result goes straight into `indicator_`, so building again replaces the earlier
        // indicator, and a failed build leaves none.
        indicator_ = host->layer().create_tray(
            items, [on_choice](const std::string& id) { on_choice(id); }, error);
        if (!indicator_) {
            return fail(error);
        }
        return {};
    }
    Status create_icon(std::string_view id, tray::TrayIconKind kind,
                       std::string_view tooltip) override {
        if (!indicator_) {
            return fail("the tray menu was not built");
        }
        // This is the name has_icon() compares with. It is set even when create() then fails, so
        // has_icon() has to ask created() as well.
        id_ = std::string(id);
        return status_of(indicator_->create(id_, std::string(tray::tray_icon_name(kind)),
                                            picture_of(kind), std::string(tooltip)));
    }
    bool has_icon(std::string_view id) override {
        return indicator_ && indicator_->created() && id == id_;
    }
    Status set_icon(tray::TrayIconKind kind) override {
        if (!indicator_) {
            return fail("there is no tray icon");
        }
        return status_of(
            indicator_->set_icon(std::string(tray::tray_icon_name(kind)), picture_of(kind)));
    }
    // The indicator library has no tooltip: its title carries the text.
    Status set_tooltip(std::string_view tooltip) override {
        if (!indicator_) {
            return fail("there is no tray icon");
        }
        return status_of(indicator_->set_title(std::string(tooltip)));
    }
    Status set_item(tray::TrayItem item, std::optional<std::string_view> text,
                    bool enabled) override {
        if (!indicator_) {
            return fail("the tray menu was not built");
        }
        // The item is addressed by its enum value here, not by the string id given to
        // build_menu(). An absent `text` stays absent, which is distinct from an empty text.
        return status_of(indicator_->set_item(
            static_cast<std::size_t>(item),
            text ? std::optional<std::string>(std::string(*text)) : std::nullopt, enabled));
    }
    bool shown_by_host() override { return indicator_ && indicator_->shown_by_host(); }

private:
    std::weak_ptr<DesktopHost> host_;
    std::unique_ptr<pd::TrayIndicator> indicator_;  // event-loop thread only
    std::string id_;
};

}  // namespace

// The host holds the states, so the services must not own the host: each takes the shared pointer
// as a weak one, which avoids an ownership cycle that would keep the host alive.
void manage_desktop_ports(const std::shared_ptr<DesktopHost>& host) {
    auto& states = host->states();
    states.manage<GlobalShortcutService>(std::make_shared<LayerShortcuts>(host));
    states.manage<DesktopWindow>(std::make_shared<LayerWindow>(host));
    states.manage<TrayHost>(std::make_shared<LayerTray>(host));
}

std::function<void(WindowEvent&)> desktop_window_events(const std::weak_ptr<DesktopHost>& host) {
    return [host](WindowEvent& event) {
        const auto handle = host.lock();
        if (!handle) {
            return;
        }
        switch (event.kind) {
            case WindowEventKind::Moved:
                (void)on_window_event(handle, event.label, WindowEventType::Moved);
                return;
            case WindowEventKind::Resized:
                (void)on_window_event(handle, event.label, WindowEventType::Resized);
                return;
            case WindowEventKind::CloseRequested:
                // This is the one event whose answer is used: true from on_window_event keeps the
                // window open, false lets it close. With the host gone the handler has already
                // returned, and `keep_open` keeps the value it came with.
                event.keep_open =
                    on_window_event(handle, event.label, WindowEventType::CloseRequested);
                return;
            case WindowEventKind::Destroyed:
                // Nothing is passed on, as the loop ends by itself after this event.
                return;
        }
    };
}

// Goes through the integration's quit_application() rather than ending the loop directly, which is
// what the host does when it has no such handler.
std::function<void()> desktop_quit_signal(const std::weak_ptr<DesktopHost>& host) {
    return [host] {
        if (const auto handle = host.lock()) {
            quit_application(handle);
        }
    };
}

}  // namespace tsl::app::desktop
