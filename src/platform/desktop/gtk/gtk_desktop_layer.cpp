// The GTK 3 / WebKitGTK 4.1 desktop layer and the shared object's two entry points.
#include "platform/desktop/desktop_layer.h"
#include "platform/desktop/gtk/desktop_focus.h"
#include "platform/desktop/gtk/gtk_tray_indicator.h"
#include "platform/desktop/gtk/folder_chooser.h"
#include "platform/desktop/gtk/gtk_web_view.h"
#include "platform/desktop/gtk/gtk_window.h"
#include "platform/desktop/gtk/main_loop_queue.h"
#include "platform/desktop/gtk/x11_key_grabs.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <functional>

namespace tsl::platform::desktop::gtk {
namespace {

// GLib calls this from the event loop, not in signal context, so it can run ordinary application
// code. `data` points to run_loop's on_quit_signal. Without a handler the loop is told to quit
// directly; with one, the handler decides whether and when to quit.
gboolean quit_signal_arrived(void* data) noexcept {
    const auto& handler = *static_cast<const std::function<void()>*>(data);
    if (!handler) {
        gtk_main_quit();
        // Keeping the source installed lets a second signal arrive here too, and leaves its id
        // valid for the g_source_remove in run_loop.
        return G_SOURCE_CONTINUE;
    }
    try {
        handler();
    } catch (...) {
        gtk_main_quit();  // the application's own quit failed: the loop ends as without one
    }
    return G_SOURCE_CONTINUE;
}

// The idle source behind a deferred quit_loop runs this once; returning G_SOURCE_REMOVE keeps it
// from ending a later loop as well.
gboolean quit_soon(void*) noexcept {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

// Creates the GTK objects behind the DesktopLayer interface and runs the loop they live on. The
// static casts in create_window and choose_folder are unchecked, so the web view and the parent
// window passed in must be of this layer's own GTK classes.
class GtkDesktopLayer final : public DesktopLayer {
public:
    // gtk_init_check reports a display that cannot be opened as false, where gtk_init would end
    // the process.
    bool open_display() override { return gtk_init_check(nullptr, nullptr) != FALSE; }

    std::unique_ptr<WebView> create_web_view(WebViewSpec spec) override {
        return std::make_unique<GtkWebView>(std::move(spec));
    }

    std::unique_ptr<Window> create_window(const WindowSpec& spec, WebView& content,
                                          WindowEvents events) override {
        return std::make_unique<GtkAppWindow>(spec, static_cast<GtkWebView&>(content),
                                              std::move(events));
    }

    std::unique_ptr<TrayIndicator> create_tray(const std::vector<TrayMenuItem>& items,
                                               std::function<void(const std::string&)> on_choice,
                                               std::string& error) override {
        return GtkTrayIndicator::build_menu(items, std::move(on_choice), error);
    }

    std::optional<std::string> grab_key(const KeyCombination& combination,
                                        std::function<void(bool pressed)> handler) override {
        // The display is open only once the window opened: the grabs attach on first use.
        if (!grabs_) {
            grabs_ = X11KeyGrabs::attach();
            // A failed attach leaves grabs_ null, so the next grab_key tries again.
            if (!grabs_) {
                return std::string("the desktop is not an X11 display");
            }
        }
        return grabs_->grab(combination, std::move(handler));
    }

    std::optional<std::string> ungrab_key(const KeyCombination& combination) override {
        // Null here means no grab_key call has attached yet, so there is nothing to release.
        if (!grabs_) {
            return std::string("that combination is not grabbed");
        }
        return grabs_->ungrab(combination);
    }

    std::optional<std::uint64_t> active_window() override { return active_desktop_window(); }
    bool activate_window(std::uint64_t window) override { return activate_desktop_window(window); }

    bool post(std::function<void()> closure) override { return queue_.post(std::move(closure)); }

    void choose_folder(const std::string& title, Window* parent,
                       std::function<void(std::optional<std::string>)> done) override {
        GtkWindow* over =
            parent != nullptr ? static_cast<GtkAppWindow*>(parent)->gtk_window() : nullptr;
        // The folder chosen last is kept for this run only.
        show_folder_chooser(over, title, folder_chooser_start(last_chosen_folder_),
                            [this, done = std::move(done)](std::optional<std::string> chosen) {
                                // The folder is stored before `done` runs, so a dialog opened from
                                // within `done` already starts there; a cancelled dialog keeps the
                                // earlier folder. The closure holds `this`, so the layer must
                                // outlive an open dialog.
                                if (chosen) {
                                    last_chosen_folder_ = *chosen;
                                }
                                done(std::move(chosen));
                            });
    }
    void close_posts() override { queue_.close(); }

    void run_loop(std::function<void()> on_quit_signal) override {
        // Both sources keep the address of the parameter, not a copy of the function, so they may
        // exist only while run_loop is on the stack.
        const guint term = g_unix_signal_add(SIGTERM, quit_signal_arrived, &on_quit_signal);
        const guint interrupt = g_unix_signal_add(SIGINT, quit_signal_arrived, &on_quit_signal);
        gtk_main();
        // gtk_main has returned; removing the sources now keeps a later signal from reaching a
        // handler that is gone.
        g_source_remove(term);
        g_source_remove(interrupt);
    }

    void quit_loop() override {
        // On the loop's own thread the running loop ends when this turn returns; from elsewhere
        // (or before the loop runs) the request waits for the loop.
        if (g_main_context_is_owner(g_main_context_default()) && gtk_main_level() > 0) {
            gtk_main_quit();
        } else {
            // g_idle_add may be called from any thread, unlike gtk_main_quit.
            g_idle_add(quit_soon, nullptr);
        }
    }

private:
    MainLoopQueue queue_;
    std::unique_ptr<X11KeyGrabs> grabs_;
    /// The folder the last folder dialog returned, where the next one opens.
    std::optional<std::string> last_chosen_folder_;
};

}  // namespace
}  // namespace tsl::platform::desktop::gtk

// The entry point that makes the layer, with C linkage so that it can be looked up by its plain
// name. An exception must not cross that boundary, so a failed construction is reported as null.
// The caller takes ownership of the object.
extern "C" __attribute__((visibility("default"))) tsl::platform::desktop::DesktopLayer*
tsl_desktop_layer_create() {
    try {
        return new tsl::platform::desktop::gtk::GtkDesktopLayer();
    } catch (...) {
        return nullptr;
    }
}

// Returns the interface string this shared object was compiled with, which lets the loading side
// compare it with its own before using the layer.
extern "C" __attribute__((visibility("default"))) const char* tsl_desktop_layer_interface() {
    return TSL_DESKTOP_LAYER_INTERFACE;
}
