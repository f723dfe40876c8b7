#pragma once
// What the desktop start-up needs of the window system, in the order it uses it. The desktop host
// implements it with the real window and page; HeadlessShell stands in without a display. Called
// from the main thread only, except build_context (the context thread).
#include "app/app_handle.h"
#include "app/commands/invoke_handler.h"
#include "common/error.h"

#include <functional>
#include <optional>
#include <string>

namespace tsl::app {

/// The set-up step, run by the shell once, on the main thread, while it builds the application.
/// It reports its own problems and never fails the build.
using SetupStep = std::function<void(const AppHandlePtr& app)>;

class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    /// The handle of the application being built; the start-up manages its states through it.
    virtual AppHandlePtr handle() = 0;

    /// Makes this the running copy, so that a later start focuses it instead of opening a
    /// window of its own. False when another copy already runs: this start was handed over to it
    /// and ends.
    virtual bool register_single_instance() = 0;
    /// The global-shortcut service, with no shortcut yet.
    virtual void register_global_shortcuts() = 0;

    virtual void install_command_handler(CommandHandler handler) = 0;
    virtual void install_setup_step(SetupStep step) = 0;
    virtual void install_window_event_handler() = 0;

    /// Builds the application context (the compiled-in configuration and the embedded page), with
    /// `broker_source` added to the page policy's connect-src when given. Runs on a thread of its
    /// own with an 8 MiB stack; throws when the context cannot be built.
    virtual void build_context(const std::optional<std::string>& broker_source) = 0;

    /// Builds the application from the context and runs the set-up step. Fails with
    /// "{framework} build error: {text}".
    virtual Status build() = 0;

    /// Runs the event loop on the calling (main) thread until the application exits; returns the
    /// exit code.
    virtual int run_event_loop() = 0;
};

}  // namespace tsl::app
