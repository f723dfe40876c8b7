#include "app/startup/desktop_startup.h"

#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/desktop_integration/desktop_services.h"
#include "app/startup/broker_setup.h"
#include "app/startup/setup_gate.h"
#include "app/startup/startup_states.h"
#include "app/web/external_broker_source.h"
#include "common/log.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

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

/// The dispatcher behind the set-up gate: a command that needs what the set-up step installs is
/// held until the step has run, then dispatched on the event loop. It borrows `runtime`: once
/// the runtime is gone it handles nothing.
CommandHandler gated_dispatcher(std::weak_ptr<TaskRuntime> runtime,
                                std::shared_ptr<SetupGate> gate) {
    return [runtime = std::move(runtime), gate = std::move(gate)](CommandCall& call) {
        const auto serving = runtime.lock();
        if (find_command(call.name) == nullptr || !serving) {
            return false;
        }
        if (runs_before_setup(call.name) || gate->is_open()) {
            return invoke_handler(call, *serving);
        }
        auto held = std::make_shared<CommandCall>(std::move(call));
        std::function<void()> run = [runtime, held] {
            if (const auto still = runtime.lock()) {
                invoke_handler(*held, *still);
            }
        };
        if (!gate->hold(run)) {
            run();  // the step ended meanwhile
        }
        return true;
    };
}

/// Runs the set-up step and opens the gate. The step reports its own problems; whatever escapes
/// it is reported here, so the held commands run in any case.
void run_setup_then_open(const SetupStep& setup, SetupGate& gate, const AppHandlePtr& app) {
    try {
        if (setup) {
            setup(app);
        }
    } catch (const std::exception& e) {
        log::error("[app] the set-up step failed: {}", e.what());
    } catch (...) {
        log::error("[app] the set-up step failed");
    }
    gate.open(*app);
}

/// A capture thread that outlives the event loop (a transcription in flight past the close's
/// wait, or a loop ended by a signal) still holds the application, and its end would release it
/// last: the window, the web view and the desktop layer would end on that thread while the
/// process exits. The application is then kept for the rest of the process, whose end frees it.
/// Read once the task runtime is joined, so that no start can begin a session after it.
void keep_past_a_running_capture_thread(const AppHandlePtr& app) {
    const auto state = app->state<AppState>();
    if (state && state->capture_thread_running->load()) {
        static_cast<void>(new AppHandlePtr(app));
    }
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
    if (!shell.register_single_instance()) {
        return 0;
    }
    shell.register_global_shortcuts();

    const AppHandlePtr app = shell.handle();
    manage_startup_states(app->states(), playbook);
    manage_desktop_integration(app);

    // The dispatcher only borrows the runtime: its last owner is this function, so the runtime's
    // threads are joined here, on the thread that runs the event loop. A call ending on one of
    // those threads may release the application last; were the runtime still the dispatcher's
    // then, its destruction would join the very thread it runs on.
    auto runtime = std::make_shared<TaskRuntime>();
    auto gate = std::make_shared<SetupGate>();
    shell.install_command_handler(gated_dispatcher(runtime, gate));
    // The shell calls the step on the main thread while it builds; the step's work runs on a
    // thread of its own, so the event loop answers the page meanwhile.
    std::thread setup_thread;
    shell.install_setup_step(
        [setup = std::move(setup), gate, &setup_thread](const AppHandlePtr& built) {
            try {
                setup_thread =
                    std::thread([setup, gate, built] { run_setup_then_open(setup, *gate, built); });
            } catch (const std::system_error&) {
                run_setup_then_open(setup, *gate, built);
            }
        });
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

    // The set-up thread ends before the start-up returns, whatever the way out.
    struct JoinSetup {
        std::thread& thread;
        ~JoinSetup() {
            if (thread.joinable()) {
                thread.join();
            }
        }
    } join_setup{setup_thread};

    if (auto built = shell.build(); !built) {
        std::fflush(stdout);
        log::error("{}", render_report(built.error()));
        return 1;
    }
    const int exit_code = shell.run_event_loop();
    // However the loop ended, a start still queued or running opens no session from here on.
    if (const auto state = app->state<AppState>()) {
        state->quitting.store(true);
    }
    // The broker state is complete once the set-up step has run.
    if (setup_thread.joinable()) {
        setup_thread.join();
    }
    stop_broker_on_exit(*app);
    runtime.reset();
    keep_past_a_running_capture_thread(app);
    return exit_code;
}

}  // namespace tsl::app
