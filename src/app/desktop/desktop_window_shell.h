#pragma once
// The desktop shell of the real program: the start-up sequence drives it to build the context
// from the compiled-in page, open the window "main" with its page, run the set-up step and run
// the event loop, through the desktop host over the loaded desktop layer. Main thread only,
// except build_context (the context thread).
#include "app/startup/desktop_shell.h"
#include "app/web/generated_context.h"
#include "app/desktop/desktop_host.h"

#include <memory>
#include <optional>

namespace tsl::app::desktop {

class DesktopWindowShell final : public app::DesktopShell {
public:
    explicit DesktopWindowShell(platform::desktop::DesktopLayerPtr layer);

    app::AppHandlePtr handle() override;
    // The single-instance service belongs to the desktop-integration layer; until it is built
    // there is nothing to register. The global-shortcut service needs the display, so it is
    // managed with the window in build() and grabs nothing until a session claims its keys.
    void register_single_instance() override {}
    void register_global_shortcuts() override {}
    void install_command_handler(app::CommandHandler handler) override;
    void install_setup_step(app::SetupStep step) override;
    // The handler is installed in build(): a minimised window runs the minimise rule; the window
    // closes when asked and the event loop ends with it.
    void install_window_event_handler() override {}
    /// Builds the context from the compiled-in page; throws when it cannot be built.
    void build_context(const std::optional<std::string>& broker_source) override;
    /// Opens the window; fails with "GTK build error: {text}".
    Status build() override;
    int run_event_loop() override;

private:
    std::shared_ptr<DesktopHost> host_;
    app::CommandHandler commands_;
    app::SetupStep setup_;
    std::optional<app::web::AppContext> context_;
};

}  // namespace tsl::app::desktop
