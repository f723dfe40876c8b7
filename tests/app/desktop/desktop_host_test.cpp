// The desktop host in a real window under the test display, showing a probe page (fixture_page/)
// that drives the bridge and reports what it saw. A fake dispatcher stands in for the commands
// and records every call that reaches it, so a refusal can be told apart from a failed command.
#include "app/dispatch/command_call.h"
#include "app/web/content_security_policy.h"
#include "app/web/generated_context.h"
#include "common/log.h"
#include "app/desktop/desktop_host.h"
#include "platform/desktop/desktop_layer_loader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsl::test::fixture {
app::web::EmbeddedPage compiled_embedded_page();
}

namespace tsl::app::desktop {
namespace {

// Four threads of 250 events give 1000 numbers, 0 to 999, so the event whose number is kEventCount
// - 1 = 999 is the last one.
constexpr int kEmitterThreads = 4;
constexpr int kEventsPerThread = 250;
constexpr int kEventCount = kEmitterThreads * kEventsPerThread;

// Filled in by FakeCommands while the host's loop runs and by SetUpTestSuite around it. The tests
// read it without a lock, which works because the loop has returned and the fake's threads are
// joined before the first test starts.
struct ProbeRun {
    // A step reported twice keeps its later result, and a message without a space is stored with
    // an empty result.
    std::map<std::string, std::string> steps;  // "<step>" -> "<result>"
    std::vector<std::string> dispatched;       // command names that reached the dispatcher
    std::string log_out;
    std::string log_err;
    std::string expected_policy;
    bool finished = false;
    std::chrono::steady_clock::duration opening{};  // the window and its view made
    std::chrono::steady_clock::duration running{};  // the page's run in the event loop
};

// The probe page's whole run may take this long: it takes seconds when it works, and only a
// loaded machine makes it slow. Below the test program's own time limit, so that a slow run still
// reports what it saw.
constexpr std::chrono::seconds kProbeRunLimit{180};

class FakeCommands {
public:
    explicit FakeCommands(ProbeRun& run) : run_(run) {}
    // Emitter threads use `host`, `emit_order_` and `next_seq_`, so they have to end here, before
    // the members are destroyed. A std::thread destroyed while still joinable would end the
    // program.
    ~FakeCommands() {
        for (auto& t : threads_) {
            t.join();
        }
    }

    // Must be set before the window opens: handle() and the emitter threads dereference it without
    // a check.
    std::shared_ptr<DesktopHost> host;

    // Takes one command from the host; false means the fake does not know the name. `mutex_` stays
    // held through the reply, and the emitters need only `emit_order_`, so they can start while
    // this call is still under way.
    bool handle(app::CommandCall& call) {
        std::lock_guard lock(mutex_);
        // Recorded before the name is looked at, so dispatch_count() also sees commands that are
        // answered with an error, dropped or unknown here.
        run_.dispatched.push_back(call.name);
        // The page reports its results through this command: "done" ends the run, anything else is
        // one step.
        if (call.name == "log_from_webview") {
            const std::string msg = std::get<nlohmann::json>(call.args).value("msg", "");
            if (msg == "done") {
                run_.finished = true;
                host->quit();
            } else {
                // Splits at the first space only, because results contain spaces themselves:
                // "failure rejected string there is no session to pause" becomes step "failure"
                // with the result "rejected string there is no session to pause".
                const auto space = msg.find(' ');
                run_.steps[msg.substr(0, space)] =
                    space == std::string::npos ? "" : msg.substr(space + 1);
            }
            call.respond(app::null_reply());
        } else if (call.name == "native_clock_sample") {
            call.respond(std::string(R"({"monotonicNs":42})"));
        } else if (call.name == "capture_state") {
            // Answered later from another thread.
            threads_.emplace_back([respond = std::move(call.respond)] {
                // The pause lets handle() return first, so the reply really comes late and from
                // another thread. The callback was moved into this thread because `call` is only a
                // reference to the caller's object.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                respond(std::string(R"({"state":"idle","failure":null})"));
            });
        } else if (call.name == "pause_capture") {
            call.respond(app::command_error("there is no session to pause"));
        } else if (call.name == "stop_capture") {
            // Dropped without an answer.
        } else if (call.name == "start_capture") {
            // Answered before the emitters start, so the reply does not wait for any of the 1000
            // events.
            call.respond(app::null_reply());
            start_emitters();
        } else if (call.name == "resume_capture") {
            // The event sent after this reply carries the number -1, which lies outside the
            // emitters' 0 to 999 and so cannot be mistaken for one of theirs.
            call.respond(app::null_reply());
            (void)host->emit("capture-state", R"({"seq":-1,"last":false})");
        } else {
            return false;
        }
        return true;
    }

private:
    // Called with `mutex_` held, which guards `threads_`. Meant to run once per fake: a second
    // call would go on counting from 1000, and none of its events would be marked as last.
    void start_emitters() {
        for (int t = 0; t < kEmitterThreads; ++t) {
            threads_.emplace_back([this] {
                for (int i = 0; i < kEventsPerThread; ++i) {
                    // The sequence number is drawn and emitted under one lock: that fixes the
                    // emit order across threads.
                    std::lock_guard order(emit_order_);
                    // The four threads share this counter, so which thread sends which number
                    // varies from run to run, while the numbers themselves go out as 0, 1, 2 and
                    // so on.
                    const int seq = next_seq_++;
                    (void)host->emit("capture-state",
                                     fmt::format(R"({{"seq":{},"last":{}}})", seq,
                                                 seq == kEventCount - 1 ? "true" : "false"));
                    if (seq == kEventCount - 1) {
                        // The text would close a string literal, run a statement and end a script
                        // element if it were pasted into source unescaped. It is sent while the
                        // lock is still held by the thread that drew 999, so it follows every
                        // numbered event.
                        const std::string hostile =
                            nlohmann::json{
                                {"text", "\u2028\"); globalThis.pwned = 1; (\"</script>"}}
                                .dump();
                        (void)host->emit("tray-action", hostile);
                    }
                }
            });
        }
    }

    ProbeRun& run_;
    std::mutex mutex_;
    // Kept apart from `mutex_` so that emitting never waits for a command being handled; it also
    // guards `next_seq_`.
    std::mutex emit_order_;
    int next_seq_ = 0;
    std::vector<std::thread> threads_;
};

/// Ends the host's loop after `limit` unless the run ends first.
class Watchdog {
public:
    Watchdog(std::shared_ptr<DesktopHost> host, std::chrono::seconds limit)
        : thread_([this, host = std::move(host), limit] {
              std::unique_lock lock(mutex_);
              // The predicate covers a run that ends before this wait begins as well as spurious
              // wake-ups. wait_for returns false only when the limit has passed with `done_` still
              // unset.
              if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
                  host->quit();
              }
          }) {}
    ~Watchdog() {
        {
            // Setting the flag under the lock keeps the change from falling between the thread's
            // check and its sleep, where the notification would be lost and the join would last
            // until the limit.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    // Declared last, because the thread starts during construction and uses the three members
    // above at once.
    std::thread thread_;
};

// Opens the window once for the whole suite; each test then checks a different part of the same
// recorded run.
class DesktopHostProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new ProbeRun();
        // Outlives the inner block, so the logs are read only after the watchdog has ended and the
        // fake has joined its threads.
        log::Capture capture;
        {
            // Declared before the watchdog and so destroyed after it. The command callback below
            // holds a reference to this object, which therefore has to last as long as the loop
            // runs.
            FakeCommands fake(*run_);
            auto layer = platform::desktop::load_desktop_layer(
                std::string(TSL_BUILD_DIR) + "/" + platform::desktop::kDesktopLayerFile);
            ASSERT_TRUE(layer) << render_report(layer.error());
            fake.host = DesktopHost::make(std::move(*layer));
            auto context =
                app::web::build_generated_context(tsl::test::fixture::compiled_embedded_page());
            // Worked out here because `context` is moved into open() further down.
            run_->expected_policy = app::web::served_content_security_policy(
                context.config.content_security_policy,
                app::web::script_hashes_for(*context.page, "/index.html"));
            DesktopHostOptions options;
            options.commands = [&fake](app::CommandCall& call) { return fake.handle(call); };
            const auto began = std::chrono::steady_clock::now();
            const Status opened = fake.host->open(std::move(context), std::move(options));
            ASSERT_TRUE(opened) << opened.error().message();
            const auto open = std::chrono::steady_clock::now();
            run_->opening = open - began;
            // Started only after the window is open, so the limit covers the page's run and not
            // the opening.
            Watchdog watchdog(fake.host, kProbeRunLimit);
            // Returns after quit(), called either on the page's "done" or by the watchdog; only
            // the first sets `finished`.
            fake.host->run();
            run_->running = std::chrono::steady_clock::now() - open;
        }
        run_->log_out = capture.out();
        run_->log_err = capture.err();
    }
    static void TearDownTestSuite() { delete run_; }

    // A missing step gets a text of its own, so a failure shows whether the page reported an empty
    // result or nothing.
    static std::string step(const std::string& name) {
        const auto it = run_->steps.find(name);
        return it == run_->steps.end() ? "(not reported)" : it->second;
    }
    static int dispatch_count(const std::string& command) {
        return static_cast<int>(
            std::count(run_->dispatched.begin(), run_->dispatched.end(), command));
    }

    static ProbeRun* run_;
};
ProbeRun* DesktopHostProbe::run_ = nullptr;

TEST_F(DesktopHostProbe, PageRanToTheEnd) {
    std::string reported;
    for (const auto& [name, result] : run_->steps) {
        reported += fmt::format("{} {}\n", name, result);
    }
    using Seconds = std::chrono::duration<double>;
    EXPECT_TRUE(run_->finished) << fmt::format(
        "the probe page did not report \"done\" within {} s; the window opened in {:.1f} s and "
        "the page ran for {:.1f} s\nsteps reported:\n{}log:\n{}{}",
        kProbeRunLimit.count(), Seconds(run_->opening).count(), Seconds(run_->running).count(),
        reported, run_->log_out, run_->log_err);
}

TEST_F(DesktopHostProbe, BridgeHasItsFourMembersAndIsFrozen) {
    EXPECT_EQ(step("shape"), "appVersion,invoke,listen,startDragging");
    EXPECT_EQ(step("frozen"), "true");
    EXPECT_EQ(step("version"), "0.4.2");
}

TEST_F(DesktopHostProbe, PageIsASecureContextOnTheEmbeddedOrigin) {
    EXPECT_EQ(step("origin"), "true tessaline://app");
    EXPECT_EQ(step("policy"), run_->expected_policy);
}

TEST_F(DesktopHostProbe, CommandsAnswerWithValuesAndErrorTexts) {
    struct Case {
        const char* step;
        const char* result;
    };
    // The third and fourth cases show the two ways to fail: pause_capture answers with an error
    // text, while stop_capture lets its call go unanswered and the page still gets a rejection.
    const Case cases[] = {
        {"clock", R"(resolved {"monotonicNs":42})"},
        {"reply-from-thread", R"(resolved {"state":"idle","failure":null})"},
        {"failure", "rejected string there is no session to pause"},
        {"dropped", "rejected string the command ended without an answer"},
        {"bad-args", "rejected string the arguments of start_capture are not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(step(c.step), c.result);
    }
}

TEST_F(DesktopHostProbe, CallsOutsideThePermissionTableNeverReachTheDispatcher) {
    // Same order as the probe's list.
    const char* refused[] = {
        "set_always_on_top", "host:window_close",    "plugin:global-shortcut|register",
        "Start_Capture",     "native_clock_sample ", "no_such_command"};
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(refused[i]);
        // Steps are numbered by position, "refused-0" for set_always_on_top up to "refused-5" for
        // no_such_command, so a change to this list needs the same change in the probe.
        EXPECT_EQ(step(fmt::format("refused-{}", i)),
                  fmt::format("rejected string command \"{}\" is not allowed", refused[i]));
        // The exact name is counted. "Start_Capture" and "native_clock_sample " differ from
        // permitted names only by case or a trailing space, and must not be matched loosely.
        EXPECT_EQ(dispatch_count(refused[i]), 0);
    }
    EXPECT_EQ(dispatch_count("start_capture"), 1);  // the call with malformed arguments did not
}

TEST_F(DesktopHostProbe, ContentSecurityPolicyBlocksUnhashedScripts) {
    EXPECT_EQ(step("inline-ran"), "false");
    EXPECT_EQ(step("eval-ran"), "blocked EvalError");
    EXPECT_EQ(step("dynamic-inline-ran"), "false");
}

TEST_F(DesktopHostProbe, EventsFromWorkerThreadsArriveInEmitOrder) {
    EXPECT_EQ(step("events"), fmt::format("{} true", kEventCount));
    EXPECT_EQ(step("hostile"), "true true");  // the payload stayed data
    EXPECT_EQ(step("emit"), R"({"mode":"hud"})");
    EXPECT_EQ(step("after-unlisten"), "0");
    // rfind with position 0 is a prefix test, so whatever follows the fixed wording may vary.
    EXPECT_EQ(step("bad-event-name").rfind("rejected string invalid event name", 0), 0u)
        << step("bad-event-name");
}

TEST_F(DesktopHostProbe, ViewNeverLeavesTheEmbeddedPage) {
    EXPECT_EQ(step("window-open"), "true");
    EXPECT_EQ(step("still"), "tessaline://app/index.html");
}

TEST_F(DesktopHostProbe, CallArgumentsAreNeverLogged) {
    // Both streams are searched, since the secret-like text must not turn up at any log level.
    EXPECT_EQ(run_->log_out.find("sk-never-logged"), std::string::npos) << run_->log_out;
    EXPECT_EQ(run_->log_err.find("sk-never-logged"), std::string::npos) << run_->log_err;
}

}  // namespace
}  // namespace tsl::app::desktop
