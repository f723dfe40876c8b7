#pragma once
// The desktop shell of the real program: the start-up sequence drives it to build the context
// from the compiled-in page, open the window "main" with its page, run the set-up step and run
// the event loop, through the desktop host over the loaded desktop layer. Main thread only,
// except build_context (the context thread).
#include "app/startup/desktop_shell.h"
#include "app/web/generated_context.h"
#include "app/desktop/desktop_host.h"
#include "platform/desktop/single_instance.h"

#include <memory>
#include <optional>

namespace tsl::app::desktop {

class DesktopWindowShell final : public app::DesktopShell {
public:
    explicit DesktopWindowShell(platform::desktop::DesktopLayerPtr layer);

    app::AppHandlePtr handle() override;
    /// Claims the single instance of this user; a later start is handed to on_second_instance
    /// on the event-loop thread. When the claim cannot be made at all (no usable runtime
    /// folder) this start runs on its own after saying so.
    bool register_single_instance() override;
    // The global-shortcut service needs the display, so it is managed with the window in build()
    // and grabs nothing until a session claims its keys.
    void register_global_shortcuts() override {}
    void install_command_handler(app::CommandHandler handler) override;
    void install_setup_step(app::SetupStep step) override;
    /// Routes the window's moves, resizes and close requests to on_window_event.
    void install_window_event_handler() override;
    /// Builds the context from the compiled-in page; throws when it cannot be built.
    void build_context(const std::optional<std::string>& broker_source) override;
    /// Opens the window; fails with "GTK build error: {text}".
    Status build() override;
    int run_event_loop() override;

private:
    std::shared_ptr<DesktopHost> host_;
    app::CommandHandler commands_;
    app::SetupStep setup_;
    bool route_window_events_ = false;
    std::unique_ptr<platform::desktop::SingleInstance> instance_;
    std::optional<app::web::AppContext> context_;
};

}  // namespace tsl::app::desktop
