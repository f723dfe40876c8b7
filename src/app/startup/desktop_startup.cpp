#include "app/startup/desktop_startup.h"

#include "app/desktop_integration/desktop_services.h"
#include "app/startup/broker_setup.h"
#include "app/startup/startup_states.h"
#include "app/web/external_broker_source.h"
#include "common/log.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace tsl::app {
namespace {

struct SizedThreadJob {
    const std::function<void()>* body = nullptr;
    bool succeeded = false;
    std::string failure;
};

void* run_sized_thread_job(void* raw) noexcept {
    auto* job = static_cast<SizedThreadJob*>(raw);
    try {
        (*job->body)();
        job->succeeded = true;
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

[[noreturn]] void thread_creation_failed() {
    std::fflush(stdout);
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::fflush(stderr);
    // Other threads may already run; ending without static destructors keeps them out of the way.
    std::_Exit(kContextThreadFailedExitCode);
}

}  // namespace

bool run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        thread_creation_failed();
    }
    if (pthread_attr_setstacksize(&attributes, stack_bytes) != 0) {
        pthread_attr_destroy(&attributes);
        thread_creation_failed();
    }
    SizedThreadJob job;
    job.body = &body;
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, run_sized_thread_job, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        thread_creation_failed();
    }
    pthread_join(thread, nullptr);
    if (!job.succeeded) {
        log::error("[app] the generated application context failed during creation: {}",
                   job.failure);
    }
    return job.succeeded;
}

int run_desktop_startup(const std::string& playbook, DesktopShell& shell, SetupStep setup) {
    log::info("[app] playbook: {}", playbook);
    shell.register_single_instance();
    shell.register_global_shortcuts();

    const AppHandlePtr app = shell.handle();
    manage_startup_states(app->states(), playbook);
    manage_desktop_integration(app);

    // Shared with the installed handler: it serves calls until the shell lets go of it.
    auto runtime = std::make_shared<TaskRuntime>();
    shell.install_command_handler(
        [runtime](CommandCall& call) { return invoke_handler(call, *runtime); });
    shell.install_setup_step(std::move(setup));
    shell.install_window_event_handler();

    // The page may reach an external broker only if its policy says so: decided once, here.
    const char* external = std::getenv("TESSALINE_BROKER_URL");
    const web::ExternalBrokerSource broker =
        web::external_broker_source(external ? std::optional<std::string>(external) : std::nullopt);
    if (broker.note) {
        log::info("{}", *broker.note);
    }
    if (!run_on_sized_thread(kContextThreadStackBytes,
                             [&shell, &broker] { shell.build_context(broker.source); })) {
        return kContextThreadFailedExitCode;
    }

    if (auto built = shell.build(); !built) {
        std::fflush(stdout);
        log::error("{}", render_report(built.error()));
        return 1;
    }
    const int exit_code = shell.run_event_loop();
    stop_broker_on_exit(*app);
    return exit_code;
}

}  // namespace tsl::app
