#pragma once
// Fakes of the window system's interfaces that record every call: a global-shortcut service
// whose grabs can be refused per shortcut, window "main" with settable answers, and a tray.
#include "app/desktop_integration/desktop_ports.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tsl::test {

class FakeShortcuts final : public app::GlobalShortcutService {
public:
    Status register_shortcut(const tray::HotkeyShortcut& shortcut,
                             app::HotkeyHandler handler) override {
        std::lock_guard lock(mutex);
        if (taken_elsewhere.contains(key(shortcut))) {
            return fail("the combination is grabbed by another client");
        }
        handlers[key(shortcut)] = std::move(handler);
        return {};
    }
    Status unregister_shortcut(const tray::HotkeyShortcut& shortcut) override {
        std::lock_guard lock(mutex);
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
            handler = it->second;
        }
        handler(state);
        return true;
    }
    std::size_t grabbed() {
        std::lock_guard lock(mutex);
        return handlers.size();
    }

    static std::uint64_t key(const tray::HotkeyShortcut& s) {
        return (std::uint64_t{s.modifiers} << 32) | s.keysym;
    }

    std::mutex mutex;
    std::set<std::uint64_t> taken_elsewhere;
    std::map<std::uint64_t, app::HotkeyHandler> handlers;
};

class FakeWindow final : public app::DesktopWindow {
public:
    Result<bool> is_visible() override { return visible; }
    Result<bool> is_minimised() override { return minimised; }
    Status show() override {
        calls.push_back("show");
        if (!show_works) {
            return fail("cannot show");
        }
        visible = true;
        return {};
    }
    Status hide() override {
        calls.push_back("hide");
        visible = false;
        return {};
    }
    Status minimise() override {
        calls.push_back("minimise");
        minimised = true;
        return {};
    }
    Status unminimise() override {
        calls.push_back("unminimise");
        if (show_works) {
            minimised = false;
        }
        return {};
    }
    std::optional<std::uint64_t> foreground_window() override { return foreground; }
    Status set_foreground_window(std::uint64_t window) override {
        calls.push_back("focus " + std::to_string(window));
        return {};
    }
    std::optional<std::uint64_t> native_handle() override { return 7; }
    Status set_state_icon(std::optional<tray::TrayIconKind> kind) override {
        calls.push_back(kind ? "state icon " + std::to_string(static_cast<int>(*kind))
                             : std::string("app icon"));
        return {};
    }
    void exit_application(int code) override { calls.push_back("exit " + std::to_string(code)); }

    bool visible = true;
    bool minimised = false;
    bool show_works = true;
    std::optional<std::uint64_t> foreground = 3;
    std::vector<std::string> calls;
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
        auto& entry = entries.at(static_cast<std::size_t>(item));
        if (text) {
            entry.text = std::string(*text);
        }
        entry.enabled = enabled;
        return {};
    }
    bool shown_by_host() override { return host_shows; }

    std::vector<app::TrayMenuEntry> entries;
    std::function<void(std::string_view)> on_choice;
    std::string icon_id;
    tray::TrayIconKind icon = tray::TrayIconKind::Ring;
    std::string tooltip;
    bool answering = true;
    bool host_shows = true;
};

}  // namespace tsl::test
