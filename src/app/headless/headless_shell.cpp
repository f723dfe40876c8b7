/*
 * Stands in for a desktop event loop by waiting for a stop signal. handle() creates the host on
 * first use, and build() does so through it when a setup step is installed; one of them must have
 * run before run_event_loop(), which uses that host directly.
 */
#include "app/headless/headless_shell.h"

#include <csignal>
#include <pthread.h>

namespace tsl::app {
namespace {

sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

HeadlessShell::HeadlessShell() {
    const sigset_t signals = stop_signals();
    // sigwait() needs these signals blocked; unblocked, their default action would end the
    // process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

AppHandlePtr HeadlessShell::handle() {
    if (!host_) {
        host_ = std::make_shared<HeadlessHost>(
            HeadlessHost::Options{{}, HeadlessHost::PostMode::LoopThread});
    }
    return host_;
}

void HeadlessShell::install_command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
}

void HeadlessShell::install_setup_step(SetupStep step) {
    setup_ = std::move(step);
}

Status HeadlessShell::build() {
    if (setup_) {
        setup_(handle());
    }
    return {};
}

int HeadlessShell::run_event_loop() {
    const sigset_t signals = stop_signals();
    int received = 0;
    sigwait(&signals, &received);
    // Later posts fail from here on, while the host's thread can still finish what was queued.
    host_->close_loop();
    return 0;
}

}  // namespace tsl::app
