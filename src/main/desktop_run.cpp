#include "main/desktop_run.h"

#include "common/log.h"

#include <csignal>
#include <pthread.h>

namespace tsl::cli {

int run_desktop(const std::string& playbook) {
    log::info("[app] playbook: {}", playbook);
    // Until the window exists the event loop only waits for a request to end.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}

}  // namespace tsl::cli
