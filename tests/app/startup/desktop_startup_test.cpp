// The desktop start-up order, the context thread's stack and exit code, and the build error.
#include "app/app_state.h"
#include "app/startup/desktop_startup.h"
#include "app/headless/headless_host.h"
#include "common/log.h"
#include "broker/broker_state.h"
#include "provider/provider_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tsl::app {
namespace {

/// Records the calls of the start-up; its context builder and build can be made to fail.
class FakeShell final : public DesktopShell {
public:
    explicit FakeShell(const log::Capture& log) : log_(log) {}

    AppHandlePtr handle() override { return host_; }
    HeadlessHost* handle_host() { return host_.get(); }
    bool register_single_instance() override {
        record("single-instance");
        return !handed_over;
    }
    void register_global_shortcuts() override { record("global-shortcuts"); }
    void install_command_handler(CommandHandler handler) override {
        record("dispatcher");
        states_seen_at_dispatcher = host_->state<AppState>() != nullptr &&
                                    host_->state<provider::ProviderState>() != nullptr;
        handler_ = std::move(handler);
    }
    void install_setup_step(SetupStep step) override {
        record("setup-step");
        setup_ = std::move(step);
    }
    void install_window_event_handler() override { record("window-events"); }
    void build_context(const std::optional<std::string>& source) override {
        broker_source = source;
        record("context");
        context_thread = std::this_thread::get_id();
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &context_stack_bytes);
        pthread_attr_destroy(&attributes);
        if (context_failure) {
            throw std::runtime_error(*context_failure);
        }
    }
    Status build() override {
        record("build");
        if (build_failure) {
            return fail(*build_failure);
        }
        setup_(host_);
        return {};
    }
    int run_event_loop() override {
        record("event-loop");
        if (event_loop) {
            event_loop();
            return 0;
        }
        // One call through the installed dispatcher, as the page's first call would arrive.
        CommandCall call{"selected_playbook", nlohmann::json::object(),
                         [this](CommandResult r) { first_reply = r.value_or("error"); }, host_};
        handler_(call);
        return 0;
    }

    /// Sends a call through the installed dispatcher; true when it was handled.
    bool handles(const std::string& command) {
        CommandCall call{command, nlohmann::json::object(), [](CommandResult) {}, host_};
        return handler_(call);
    }

    std::vector<std::string> calls;
    bool playbook_line_first = false;
    bool states_seen_at_dispatcher = false;
    std::thread::id context_thread;
    std::size_t context_stack_bytes = 0;
    std::optional<std::string> broker_source;
    std::optional<std::string> context_failure;
    std::optional<std::string> build_failure;
    std::string first_reply;
    /// Replaces the one call above when set.
    std::function<void()> event_loop;

    /// Sends `command` through the installed dispatcher; its answer lands in `replies`.
    void call(const std::string& command) {
        CommandCall call{command, nlohmann::json::object(),
                         [this, command](CommandResult r) {
                             std::lock_guard lock(replies_mutex);
                             replies[command] = r ? *r : "error: " + r.error();
                         },
                         host_};
        handler_(call);
    }
    /// Sends one call as it is through the installed dispatcher.
    void dispatch(CommandCall& call) { handler_(call); }
    std::optional<std::string> reply(const std::string& command) {
        std::lock_guard lock(replies_mutex);
        const auto it = replies.find(command);
        return it == replies.end() ? std::nullopt : std::optional(it->second);
    }
    /// Plays the event loop until `command` is answered (at most about five seconds).
    std::optional<std::string> wait_for_reply(const std::string& command) {
        for (int turn = 0; turn < 500 && !reply(command); ++turn) {
            host_->run_posted();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return reply(command);
    }

    std::mutex replies_mutex;
    std::map<std::string, std::string> replies;
    /// The single-instance service found a running copy and handed this start over.
    bool handed_over = false;

private:
    void record(std::string what) {
        if (calls.empty()) {
            playbook_line_first = log_.out() == "[app] playbook: interview\n";
        }
        calls.push_back(std::move(what));
    }

    const log::Capture& log_;
    std::shared_ptr<HeadlessHost> host_ = std::make_shared<HeadlessHost>();
    CommandHandler handler_;
    SetupStep setup_;
};

TEST(DesktopStartup, RunsEveryStepInOrder) {
    log::Capture log;
    FakeShell shell(log);
    bool setup_ran = false;
    const int code = run_desktop_startup("interview", shell, [&](const AppHandlePtr& app) {
        setup_ran = app->state<AppState>() != nullptr;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(shell.playbook_line_first);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"single-instance", "global-shortcuts",
                                                     "dispatcher", "setup-step", "window-events",
                                                     "context", "build", "event-loop"}));
    EXPECT_TRUE(shell.states_seen_at_dispatcher);
    EXPECT_TRUE(setup_ran);
    EXPECT_EQ(shell.first_reply, R"("interview")");
}

// The set-up step runs on its own thread while the loop answers the page: the commands that read
// nothing it installs answer at once, the others wait for it and never answer from the initial
// states (without the set-up step's BrokerState, broker_url would answer "not available").
TEST(DesktopStartup, CommandsNeedingTheSetUpStepWaitForIt) {
    log::Capture log;
    FakeShell shell(log);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread::id setup_thread;
    const broker::BrokerInfo info{broker::BrokerKind::External, "ws://127.0.0.1:9/ws",
                                  std::nullopt};
    shell.event_loop = [&] {
        shell.call("selected_playbook");
        shell.call("broker_url");
        shell.call("load_hotkey_settings");
        EXPECT_EQ(shell.reply("selected_playbook"), R"("interview")");
        for (int turn = 0; turn < 10; ++turn) {
            shell.handle_host()->run_posted();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(shell.reply("broker_url"), std::nullopt);
        EXPECT_EQ(shell.reply("load_hotkey_settings"), std::nullopt);
        release.set_value();
        EXPECT_EQ(shell.wait_for_reply("broker_url"), broker::broker_info_json(info));
        EXPECT_NE(shell.wait_for_reply("load_hotkey_settings"), std::nullopt);
    };
    const int code = run_desktop_startup("interview", shell, [&](const AppHandlePtr& app) {
        setup_thread = std::this_thread::get_id();
        released.wait();
        auto state = std::make_shared<broker::BrokerState>(std::nullopt);
        app->states().manage<broker::BrokerState>(state);
        state->fill(broker::BrokerSlotContent{info, std::nullopt});
    });
    EXPECT_EQ(code, 0);
    EXPECT_NE(setup_thread, std::this_thread::get_id());
}

// Calls keep arriving while the set-up thread ends and the gate opens, with nothing ordering the
// two: each is answered exactly once, from the state the step installed, whether it was held or
// came after the gate opened.
TEST(DesktopStartup, CommandsArrivingAsTheGateOpensAreEachAnsweredOnce) {
    log::Capture log;
    FakeShell shell(log);
    const broker::BrokerInfo info{broker::BrokerKind::External, "ws://127.0.0.1:9/ws",
                                  std::nullopt};
    std::atomic<bool> setup_done = false;
    std::mutex answers_mutex;
    std::vector<std::vector<std::string>> answers;
    shell.event_loop = [&] {
        const auto send = [&] {
            std::size_t index = 0;
            {
                std::lock_guard lock(answers_mutex);
                index = answers.size();
                answers.emplace_back();
            }
            CommandCall call{"broker_url", nlohmann::json::object(),
                             [&, index](CommandResult r) {
                                 std::lock_guard lock(answers_mutex);
                                 answers[index].push_back(r ? *r : "error: " + r.error());
                             },
                             shell.handle()};
            shell.dispatch(call);
        };
        for (int after_setup = 0; after_setup < 50;) {
            send();
            shell.handle_host()->run_posted();
            after_setup += setup_done.load() ? 1 : 0;
        }
        for (int turn = 0; turn < 500; ++turn) {
            shell.handle_host()->run_posted();
            std::lock_guard lock(answers_mutex);
            if (std::ranges::all_of(answers, [](const auto& a) { return !a.empty(); })) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    const int code = run_desktop_startup("interview", shell, [&](const AppHandlePtr& app) {
        auto state = std::make_shared<broker::BrokerState>(std::nullopt);
        app->states().manage<broker::BrokerState>(state);
        state->fill(broker::BrokerSlotContent{info, std::nullopt});
        setup_done = true;
    });
    EXPECT_EQ(code, 0);
    std::lock_guard lock(answers_mutex);
    for (std::size_t index = 0; index < answers.size(); ++index) {
        EXPECT_EQ(answers[index], std::vector<std::string>{broker::broker_info_json(info)})
            << "call " << index << " of " << answers.size();
    }
}

TEST(DesktopStartup, AStartHandedOverToTheRunningCopyEndsAtOnceWithZero) {
    log::Capture log;
    FakeShell shell(log);
    shell.handed_over = true;
    bool setup_ran = false;
    EXPECT_EQ(
        run_desktop_startup("interview", shell, [&](const AppHandlePtr&) { setup_ran = true; }), 0);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"single-instance"}));
    EXPECT_FALSE(setup_ran);
}

TEST(DesktopStartup, TheTaskRuntimeEndsWithTheStartUpNotWithTheDispatcherItLent) {
    // A call that ends on a runtime thread may drop the application's last reference; the
    // dispatcher the host keeps must not own the runtime then, or its end would join itself.
    log::Capture log;
    FakeShell shell(log);
    EXPECT_EQ(run_desktop_startup("interview", shell, [](const AppHandlePtr&) {}), 0);
    EXPECT_EQ(shell.first_reply, R"("interview")");
    EXPECT_FALSE(shell.handles("selected_playbook"));
}

// A capture thread still running when the event loop has ended holds the application; its end
// must not be the application's last release. Kept then, released with the shell otherwise.
TEST(DesktopStartup, ACaptureThreadOutlivingTheLoopNeverReleasesTheApplicationLast) {
    for (const bool capture_running : {false, true}) {
        SCOPED_TRACE(capture_running ? "capture thread running" : "no capture thread");
        log::Capture log;
        std::weak_ptr<AppHandle> app;
        AppHandlePtr capture_thread_hold;
        {
            FakeShell shell(log);
            app = shell.handle();
            shell.event_loop = [&] {
                shell.handle()->state<AppState>()->capture_thread_running->store(capture_running);
            };
            ASSERT_EQ(run_desktop_startup("interview", shell, [](const AppHandlePtr&) {}), 0);
            if (capture_running) {
                capture_thread_hold = shell.handle();
            }
        }
        capture_thread_hold.reset();  // as the capture thread would, at its end
        EXPECT_EQ(app.expired(), !capture_running);
    }
}

TEST(DesktopStartup, ContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
    log::Capture log;
    FakeShell shell(log);
    ASSERT_EQ(run_desktop_startup("interview", shell, [](const AppHandlePtr&) {}), 0);
    EXPECT_NE(shell.context_thread, std::this_thread::get_id());
    EXPECT_GE(shell.context_stack_bytes, kContextThreadStackBytes);
}

TEST(DesktopStartup, ExternalBrokerSourceIsDecidedBeforeTheContextThread) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> source;
        std::string note;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, ""},
        {"wss://broker.example/ws?key=hidden", "wss://broker.example",
         "[app] page policy: connect-src also admits the external broker at "
         "wss://broker.example\n"},
        {"ws://broker.example:7000/ws", std::nullopt,
         "[app] page policy left as configured: TESSALINE_BROKER_URL is plain ws:// or http:// to "
         "a host that is not loopback; an external broker needs wss:// or https://\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        c.value ? ::setenv("TESSALINE_BROKER_URL", c.value->c_str(), 1)
                : ::unsetenv("TESSALINE_BROKER_URL");
        log::Capture log;
        FakeShell shell(log);
        ASSERT_EQ(run_desktop_startup("interview", shell, [](const AppHandlePtr&) {}), 0);
        EXPECT_EQ(shell.broker_source, c.source);
        EXPECT_EQ(log.out(), "[app] playbook: interview\n" + c.note);
    }
    ::unsetenv("TESSALINE_BROKER_URL");
}

TEST(DesktopStartup, FailingContextThreadEndsWith101) {
    log::Capture log;
    FakeShell shell(log);
    shell.context_failure = "asset table is damaged";
    EXPECT_EQ(run_desktop_startup("interview", shell, [](const AppHandlePtr&) {}), 101);
    EXPECT_EQ(shell.calls.back(), "context");
    EXPECT_EQ(log.err(),
              "[app] the generated application context failed during creation: asset table is "
              "damaged\n");
}

TEST(DesktopStartup, BuildErrorIsReportedWithExitCode1) {
    log::Capture log;
    FakeShell shell(log);
    shell.build_failure = "desktop build error: no display";
    EXPECT_EQ(run_desktop_startup("interview", shell, [](const AppHandlePtr&) {}), 1);
    EXPECT_EQ(shell.calls.back(), "build");
    EXPECT_EQ(log.err(), "Error: desktop build error: no display\n");
}

}  // namespace
}  // namespace tsl::app
