#pragma once
// The desktop host: the window "main" with its web view showing the embedded page, the page
// bridge (calls checked against the permission table before the command dispatcher sees them,
// events delivered in emit order) and the event loop, all over the desktop layer's interface.
// Implements the application handle.
//
// Lifecycle: make() gives the handle (the start-up manages its states through it before any
// window exists); open() starts the web view loading the page, builds the window around it and
// shows it; run() runs the event loop. Closures posted and events emitted before the loop runs
// wait for it.
//
// Thread rule: make(), open(), run() and the window operations run on the main thread, the one
// that runs the event loop; the application-handle functions (emit, post, set_window_title,
// has_window, states) and quit() may be called from any thread.
#include "app/app_handle.h"
#include "app/commands/invoke_handler.h"
#include "app/web/generated_context.h"
#include "common/error.h"
#include "platform/desktop/desktop_layer.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tsl::app::desktop {

/// What happens to a window; handlers run on the event-loop thread.
enum class WindowEventKind {
    /// The window's frame moved (the user, the window manager or the program moved it).
    Moved,
    /// The window's inner size changed, or it was minimised or unminimised.
    Resized,
    /// The user asked to close the window. The handler may keep it open (`keep_open`) and close
    /// it later with destroy_window().
    CloseRequested,
    /// The window is gone; the event loop ends after this.
    Destroyed,
};

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
    bool keep_open = false;
};

struct DesktopHostOptions {
    /// The command dispatcher (invoke_handler bound to its runtime). Required.
    app::CommandHandler commands;
    /// Optional window-event handler.
    std::function<void(WindowEvent&)> on_window_event;
    /// Optional: what SIGINT and SIGTERM do (event-loop thread); without it they end the loop.
    std::function<void()> on_quit_signal;
};

class DesktopHost final : public app::AppHandle, public std::enable_shared_from_this<DesktopHost> {
public:
    /// A host without a window yet, over the loaded desktop layer. The calling thread becomes the
    /// event-loop thread.
    static std::shared_ptr<DesktopHost> make(platform::desktop::DesktopLayerPtr layer);

    /// Opens the display, starts loading the page into the web view and shows the window of the
    /// configuration around it. Fails when there is no display, when the configuration has no
    /// window "main" or no page, or when the host is already open.
    Status open(app::web::AppContext context, DesktopHostOptions options);
    ~DesktopHost() override;
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    Status emit(std::string_view name, std::string payload_json) override;
    bool has_window(std::string_view label) const override;
    Status set_window_title(std::string_view label, std::string_view title) override;
    Status post(std::function<void()> closure) override;
    app::ManagedStates& states() override;

    /// Runs the event loop until the window is gone or quit() is called; SIGINT and SIGTERM run
    /// the options' `on_quit_signal`, or end the loop without one.
    /// Returns the process exit code (0).
    int run();
    /// Ends the event loop (any thread).
    void quit();
    /// Destroys the window `label` (event-loop thread); the loop ends when no window is left.
    Status destroy_window(std::string_view label);

    /// The context given to open() (event-loop thread, after open()).
    const app::web::AppContext& context() const;

    /// The desktop layer the host runs on; its operations belong to the event-loop thread.
    platform::desktop::DesktopLayer& layer() const;
    /// The window "main" (event-loop thread); null before open() and once it is gone.
    platform::desktop::Window* main_window() const;
    /// Whether the calling thread runs the event loop.
    bool on_event_loop_thread() const;

    struct Impl;

private:
    explicit DesktopHost(platform::desktop::DesktopLayerPtr layer);
    /// Opens the display and starts loading `page` into a web view configured as `window`,
    /// served under `policy` (as configured; the hashes are added per file).
    Status start_view(const app::web::EmbeddedPage& page, const app::web::WindowConfig& window,
                      const std::string& policy);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tsl::app::desktop
