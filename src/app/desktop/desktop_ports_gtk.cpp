/*
 * Serves the integration's shortcut, window and tray interfaces with X11 key grabs, GTK window
 * functions and a tray indicator. Shortcut calls are carried to the event-loop thread and waited
 * for; window and tray calls run on the calling thread, which has to be the event-loop thread.
 * manage_desktop_ports() places one object per interface in the host's states and also listens to
 * the window's state changes, so that a minimise reaches minimize_to_tray(). The window must exist
 * by then, or no listener is connected.
 */
#include "app/desktop/desktop_ports_gtk.h"

#include "app/desktop_integration/desktop_ports.h"
#include "app/desktop_integration/window_presence.h"
#include "platform/desktop/tray_indicator.h"
#include "platform/desktop/window_presence_ops.h"
#include "platform/desktop/x11_key_grabs.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>

namespace tsl::app::desktop {
namespace {

namespace pd = platform::desktop;

constexpr auto kLoopAnswerWait = std::chrono::seconds(3);

// Runs `work` on the event-loop thread and waits for its answer.
Status on_loop(const std::weak_ptr<DesktopHost>& weak, const std::function<Status()>& work) {
    const auto host = weak.lock();
    if (!host) {
        return fail("the desktop has gone");
    }
    // Posting from the loop's own thread and then waiting would block the very loop that has to
    // run the closure, so the work runs in place.
    if (host->on_event_loop_thread()) {
        return work();
    }
    // The closure shares ownership of the promise, so an answer that comes after the wait has run
    // out still has a live promise to go to.
    auto answer = std::make_shared<std::promise<Status>>();
    std::future<Status> result = answer->get_future();
    if (Status posted = host->post([answer, work] { answer->set_value(work()); }); !posted) {
        return posted;
    }
    if (result.wait_for(kLoopAnswerWait) != std::future_status::ready) {
        return fail("the event loop did not answer");
    }
    return result.get();
}

// Tests one modifier bit per flag. A shortcut with the Alt and Super bits set gives false, true,
// false, true, then the keysym as it is. The values are positional and must follow the field order
// of KeyCombination.
pd::KeyCombination combination_of(const tray::HotkeyShortcut& shortcut) {
    return pd::KeyCombination{(shortcut.modifiers & tray::kModifierCtrl) != 0,
                              (shortcut.modifiers & tray::kModifierAlt) != 0,
                              (shortcut.modifiers & tray::kModifierShift) != 0,
                              (shortcut.modifiers & tray::kModifierSuper) != 0, shortcut.keysym};
}

class X11Shortcuts final : public GlobalShortcutService {
public:
    explicit X11Shortcuts(std::weak_ptr<DesktopHost> host) : host_(std::move(host)) {}

    Status register_shortcut(const tray::HotkeyShortcut& shortcut, HotkeyHandler handler) override {
        return on_loop(host_, [this, shortcut, handler = std::move(handler)]() -> Status {
            // Attaching inside the posted work means `grabs_` is created on the event-loop thread,
            // the same one that uses it later.
            if (Status attached = attach(); !attached) {
                return attached;
            }
            return grabs_->grab(combination_of(shortcut), [handler](bool pressed) {
                handler(pressed ? HotkeyKeyState::Pressed : HotkeyKeyState::Released);
            });
        });
    }

    Status unregister_shortcut(const tray::HotkeyShortcut& shortcut) override {
        return on_loop(host_, [this, shortcut]() -> Status {
            if (!grabs_) {
                // Without `grabs_` no registration has got as far as a grab, so there is nothing
                // to release and no reason to attach.
                return fail("that combination is not grabbed");
            }
            return grabs_->ungrab(combination_of(shortcut));
        });
    }

private:
    // The display exists only once the window opened: the grabs attach on first use.
    Status attach() {
        if (grabs_) {
            return {};
        }
        auto attached = pd::X11KeyGrabs::attach();
        if (!attached) {
            // `grabs_` stays empty after a failure, so the next registration tries to attach
            // again.
            return tl::unexpected(std::move(attached).error());
        }
        grabs_ = std::move(*attached);
        return {};
    }

    std::weak_ptr<DesktopHost> host_;
    std::unique_ptr<pd::X11KeyGrabs> grabs_;  // event-loop thread only
};

class GtkWindowPorts final : public DesktopWindow {
public:
    explicit GtkWindowPorts(std::weak_ptr<DesktopHost> host) : host_(std::move(host)) {}

    Result<bool> is_visible() override { return pd::window_is_visible(widget()); }
    Result<bool> is_minimised() override { return pd::window_is_minimised(widget()); }
    Status show() override { return pd::show_window(widget()); }
    Status hide() override { return pd::hide_window(widget()); }
    Status minimise() override { return pd::minimise_window(widget()); }
    Status unminimise() override { return pd::unminimise_window(widget()); }
    std::optional<std::uint64_t> foreground_window() override {
        return pd::active_desktop_window();
    }
    Status set_foreground_window(std::uint64_t window) override {
        return pd::activate_desktop_window(window);
    }
    std::optional<std::uint64_t> native_handle() override { return pd::window_native_id(widget()); }
    Status set_state_icon(std::optional<tray::TrayIconKind> kind) override {
        if (!kind) {
            return pd::set_window_icon(widget(), std::nullopt);
        }
        const tray::TrayIconPixels pixels = tray::draw_tray_icon(*kind);
        // The span only views `pixels`, so the array has to be a named local that lives through
        // the call.
        return pd::set_window_icon(widget(), std::span<const std::uint8_t>(pixels));
    }
    void exit_application(int /*code*/) override {
        if (const auto host = host_.lock()) {
            host->quit();
        }
    }

private:
    // Fetched anew for each window call, as the window can go before this object does. The result
    // is null once the host is gone, and the window functions are handed that null as it is.
    GtkWidget* widget() const {
        const auto host = host_.lock();
        return host ? host->main_window_widget() : nullptr;
    }

    std::weak_ptr<DesktopHost> host_;
};

// Needs no host, unlike the other two services: build_menu() makes the indicator and this object
// owns it. Until a build succeeds the setters and create_icon() fail, and the queries answer
// false.
class IndicatorTray final : public TrayHost {
public:
    Status build_menu(const std::vector<TrayMenuEntry>& entries,
                      std::function<void(std::string_view)> on_choice) override {
        std::vector<pd::TrayMenuItem> items;
        for (const TrayMenuEntry& entry : entries) {
            items.push_back(pd::TrayMenuItem{std::string(tray::tray_item_id(entry.item)),
                                             entry.text, entry.enabled,
                                             tray::tray_item_follows_separator(entry.item)});
        }
        auto built = pd::TrayIndicator::build_menu(items, std::move(on_choice));
        if (!built) {
            return tl::unexpected(std::move(built).error());
        }
        // Assigned only after a successful build, so a failed rebuild leaves the earlier indicator
        // in place.
        indicator_ = std::move(*built);
        return {};
    }
    Status create_icon(std::string_view id, tray::TrayIconKind kind,
                       std::string_view tooltip) override {
        if (!indicator_) {
            return fail("the tray menu was not built");
        }
        // Stored before create() is known to succeed, so has_icon() has to check created() besides
        // comparing the id.
        id_ = std::string(id);
        const tray::TrayIconPixels pixels = tray::draw_tray_icon(kind);
        return indicator_->create(id, tray::tray_icon_name(kind), pixels, tooltip);
    }
    bool has_icon(std::string_view id) override {
        return indicator_ && indicator_->created() && id == id_;
    }
    Status set_icon(tray::TrayIconKind kind) override {
        if (!indicator_) {
            return fail("there is no tray icon");
        }
        const tray::TrayIconPixels pixels = tray::draw_tray_icon(kind);
        return indicator_->set_icon(tray::tray_icon_name(kind), pixels);
    }
    // The indicator library has no tooltip: its title carries the text.
    Status set_tooltip(std::string_view tooltip) override {
        if (!indicator_) {
            return fail("there is no tray icon");
        }
        return indicator_->set_title(tooltip);
    }
    Status set_item(tray::TrayItem item, std::optional<std::string_view> text,
                    bool enabled) override {
        if (!indicator_) {
            return fail("the tray menu was not built");
        }
        return indicator_->set_item(static_cast<std::size_t>(item), text, enabled);
    }
    bool shown_by_host() override { return indicator_ && indicator_->shown_by_host(); }

private:
    std::unique_ptr<pd::TrayIndicator> indicator_;  // event-loop thread only
    std::string id_;
};

// Data of the window-state signal. The reference is weak so that a connection on the host's own
// window does not keep the host alive.
struct MinimiseWatch {
    std::weak_ptr<DesktopHost> host;
};

gboolean on_window_state(GtkWidget* /*widget*/, GdkEventWindowState* event, gpointer data) {
    const auto* watch = static_cast<const MinimiseWatch*>(data);
    // Both masks are needed to catch only the moment of minimising. A restore has the iconified
    // bit in changed_mask but not in new_window_state, and a focus change while minimised has it
    // in new_window_state but not in changed_mask; neither may run the rule.
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        if (const auto host = watch->host.lock()) {
            minimize_to_tray(host);
        }
    }
    // FALSE lets the event go on to the other handlers.
    return FALSE;
}

// GObject calls this when the connection's closure is destroyed, for example with the window. The
// connection owns the watch, so nothing else may delete it.
void free_watch(gpointer data, GClosure* /*closure*/) {
    delete static_cast<MinimiseWatch*>(data);
}

}  // namespace

void manage_desktop_ports(const std::shared_ptr<DesktopHost>& host) {
    auto& states = host->states();
    states.manage<GlobalShortcutService>(std::make_shared<X11Shortcuts>(host));
    states.manage<DesktopWindow>(std::make_shared<GtkWindowPorts>(host));
    states.manage<TrayHost>(std::make_shared<IndicatorTray>());
    if (GtkWidget* window = host->main_window_widget()) {
        g_signal_connect_data(window, "window-state-event", G_CALLBACK(on_window_state),
                              new MinimiseWatch{host}, free_watch, GConnectFlags{});
    }
}

}  // namespace tsl::app::desktop
