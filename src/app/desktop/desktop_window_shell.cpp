#include "app/desktop/desktop_window_shell.h"

#include "app/desktop/desktop_ports.h"
#include "app/web/embedded_page.h"

#include <fmt/format.h>

namespace tsl::app::desktop {

DesktopWindowShell::DesktopWindowShell(platform::desktop::DesktopLayerPtr layer)
    : host_(DesktopHost::make(std::move(layer))) {}

app::AppHandlePtr DesktopWindowShell::handle() {
    return host_;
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
    options.on_window_event = desktop_window_events(host_);
    if (auto opened = host_->open(std::move(*context_), std::move(options)); !opened) {
        return fail(fmt::format("GTK build error: {:#}", opened.error()));
    }
    context_.reset();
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
