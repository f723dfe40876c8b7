#pragma once
// The desktop shell without a window system: its handle is a HeadlessHost whose own thread plays
// the event-loop thread, and its event loop waits for SIGINT or SIGTERM. Construct it on the main
// thread before any other thread starts, so that those signals reach only the waiting loop.
#include "app/startup/desktop_shell.h"
#include "app/headless/headless_host.h"

#include <memory>

namespace tsl::app {

class HeadlessShell final : public DesktopShell {
public:
    /// Blocks SIGINT and SIGTERM for this thread and every thread started after it.
    HeadlessShell();

    AppHandlePtr handle() override;
    bool register_single_instance() override { return true; }
    void register_global_shortcuts() override {}
    void install_command_handler(CommandHandler handler) override;
    void install_setup_step(SetupStep step) override;
    void install_window_event_handler() override {}
    void build_context(const std::optional<std::string>&) override {}
    Status build() override;
    /// Returns 0 once SIGINT or SIGTERM arrived.
    int run_event_loop() override;

    /// The installed dispatcher (empty before install_command_handler).
    const CommandHandler& command_handler() const { return handler_; }

private:
    std::shared_ptr<HeadlessHost> host_;
    CommandHandler handler_;
    SetupStep setup_;
};

}  // namespace tsl::app
