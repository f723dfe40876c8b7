/*
 * Drives the start-up of the desktop run around one DesktopHost, made in the constructor. The
 * install functions and build_context() only store what build() later uses, so they have to come
 * first. build() opens the window, registers the desktop services and runs the setup step;
 * run_event_loop() follows it.
 */
#include "app/desktop/desktop_window_shell.h"

#include "app/desktop/desktop_layer_ports.h"
#include "app/web/app_config.h"
#include "app/web/embedded_page.h"
#include "app/desktop_integration/second_instance.h"
#include "common/log.h"

#include <fmt/format.h>

namespace tsl::app::desktop {

DesktopWindowShell::DesktopWindowShell(platform::desktop::DesktopLayerPtr layer)
    : host_(DesktopHost::make(std::move(layer))) {}

app::AppHandlePtr DesktopWindowShell::handle() {
    return host_;
}

// True means this start goes on, false that a running instance has taken it over. A check that
// cannot be made counts as true.
bool DesktopWindowShell::register_single_instance() {
    using platform::desktop::SecondStart;
    auto claim = platform::desktop::claim_single_instance(
        platform::desktop::single_instance_folder(app::web::kAppIdentifier),
        platform::desktop::this_start(),
        [host = std::weak_ptr<DesktopHost>(host_)](SecondStart start) {
            const auto app = host.lock();
            if (!app) {
                return;
            }
            // Posted so that the second start is handled on the event loop; one that arrives
            // before the loop runs waits for it.
            auto posted = app->post([app, start = std::move(start)] {
                app::on_second_instance(*app, start.arguments, start.working_directory);
            });
            if (!posted) {
                log::error("[app] a second start could not be handed to the window: {:#}",
                           posted.error());
            }
        });
    if (!claim) {
        log::error(
            "[app] the single-instance check is unavailable, so this start runs on its own: {:#}",
            claim.error());
        return true;
    }
    if (claim->handed_over()) {
        log::info("[app] Tessaline is already running - it was asked to show its window");
        return false;
    }
    instance_ = std::move(claim->first);
    return true;
}

void DesktopWindowShell::install_window_event_handler() {
    route_window_events_ = true;
}

void DesktopWindowShell::install_command_handler(app::CommandHandler handler) {
    commands_ = std::move(handler);
}

void DesktopWindowShell::install_setup_step(app::SetupStep step) {
    setup_ = std::move(step);
}

void DesktopWindowShell::build_context(const std::optional<std::string>& broker_source) {
    context_.emplace(
        app::web::generated_context_thread_body(app::web::compiled_embedded_page(), broker_source));
}

Status DesktopWindowShell::build() {
    if (!context_) {
        return fail("GTK build error: the application context was not built");
    }
    DesktopHostOptions options;
    options.commands = commands_;
    if (route_window_events_) {
        options.on_window_event = desktop_window_events(host_);
        options.on_quit_signal = desktop_quit_signal(host_);
    }
    if (auto opened = host_->open(std::move(*context_), std::move(options)); !opened) {
        return fail(fmt::format("GTK build error: {:#}", opened.error()));
    }
    // open() was given the contents, so the emptied context makes another build() fail until
    // build_context() has run again.
    context_.reset();
    // The services need the opened window, and the setup step can look them up in the states, so
    // the order is open, services, setup.
    manage_desktop_ports(host_);
    if (setup_) {
        setup_(host_);
    }
    return {};
}

int DesktopWindowShell::run_event_loop() {
    return host_->run();
}

}  // namespace tsl::app::desktop
