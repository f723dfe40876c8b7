/*
 * Drives the capture state publisher against fakes and compares what it does, line by line and in
 * order. The fake host, the fake desktop and the log sink write into one shared trace; closures
 * that the publisher posts wait in the host's queue and add their lines only when run_posted()
 * runs them. Work for detached threads is recorded apart and sorted, because its order is not
 * fixed. A typical test stores a state and sets flags, publishes, runs the queue, takes the trace
 * and then checks the stored state and flags. Taking also empties the trace, so table rows can
 * share one fixture.
 */
#include "app/capture_state/capture_state_publisher.h"

#include "app/app_state.h"
#include "app/capture_state/capture_state_services.h"
#include "app/capture_status.h"
#include "common/log.h"
#include "stt_cloud/cloud_consent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tsl::app {
namespace {

using namespace std::chrono_literals;

// Everything the publisher does, in the order it happens: log lines, shortcut takes, events,
// titles, posts, and (when the test runs the queue) the posted closures.
class Trace {
public:
    void add(std::string line) {
        // The host, the desktop fake and the log sink all hold this object, and a line may come
        // from another thread, so the list is touched only under the mutex.
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // Leaves an empty list behind, so the next take() returns only what came after this one.
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// An application handle that writes every call into the trace and queues posted closures until
// run_posted().
class TraceHost final : public AppHandle {
public:
    explicit TraceHost(std::shared_ptr<Trace> trace) : trace_(std::move(trace)) {}

    Status emit(std::string_view name, std::string payload_json) override {
        // Recorded before the failure is returned, so a failed send shows as the attempt followed
        // by the publisher's error line.
        trace_->add(fmt::format("emit {} {}", name, payload_json));
        if (emit_failure) {
            return fail(*emit_failure);
        }
        return {};
    }
    // Only "main" ever exists, and only while has_main is set; clearing it leads the publisher to
    // log an error instead of setting a title.
    bool has_window(std::string_view label) const override { return has_main && label == "main"; }
    Status set_window_title(std::string_view label, std::string_view title) override {
        // As with emit, the attempt is in the trace even when the call then fails.
        trace_->add(fmt::format("title {} {}", label, title));
        if (title_failure) {
            return fail(*title_failure);
        }
        return {};
    }
    Status post(std::function<void()> closure) override {
        // A refused closure is dropped, not queued: its effect, such as the tray line, must then
        // be missing from the trace.
        if (post_failure) {
            trace_->add("post refused");
            return fail(*post_failure);
        }
        trace_->add("post");
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(closure));
        return {};
    }
    ManagedStates& states() override { return states_; }

    // Runs closures in the order they were posted, on the calling thread, until the queue is
    // empty; one posted by a running closure is run as well.
    void run_posted() {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    return;
                }
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            // Called after the inner block has released the mutex: post() takes the same mutex, so
            // a closure that posts again would otherwise block on its own thread.
            next();
        }
    }

    bool has_main = true;
    // The three failure texts work as switches: while one is empty its call succeeds, and a text
    // makes each such call fail with it until the test resets it.
    std::optional<std::string> emit_failure;
    std::optional<std::string> title_failure;
    std::optional<std::string> post_failure;

private:
    std::shared_ptr<Trace> trace_;
    ManagedStates states_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

// Counts what runs on the publisher's detached threads and lets the test wait for it.
class ThreadWork {
public:
    void record(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    // Waits until `count` lines arrived (at most 5 s), then a short grace for unexpected extras.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate also covers lines that arrived before the wait began, so a notification
        // sent early is not missed. After 5 s the wait gives up and the caller's comparison shows
        // what is absent.
        changed_.wait_for(lock, 5s, [&] { return lines_.size() >= count; });
        // Ends early when one line too many arrives; otherwise it costs the full 50 ms. With a
        // count of 0 the wait above returns at once and this is the whole wait, which is how a
        // test checks that no thread work was started.
        changed_.wait_for(lock, 50ms, [&] { return lines_.size() > count; });
        std::vector<std::string> lines = std::exchange(lines_, {});
        std::sort(lines.begin(), lines.end());  // the threads finish in any order
        return lines;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

std::string_view action_name(HotkeyAction action) {
    constexpr std::string_view names[] = {"push", "pause", "hide", "mode"};
    // The enum value is the index, so this list must follow the order of HotkeyAction: Push is 0
    // and Mode is 3. An action added there needs a name here, or the read goes past the end of the
    // array.
    return names[static_cast<std::size_t>(action)];
}

class FakeDesktop final : public CaptureDesktopServices {
public:
    FakeDesktop(std::shared_ptr<Trace> trace, std::shared_ptr<ThreadWork> work)
        : trace_(std::move(trace)), work_(std::move(work)) {}

    std::optional<HotkeyRegistration> take_hotkey_registration(AppHandle& app,
                                                               HotkeyAction action) override {
        auto& app_state = *app.state<AppState>();
        // The stored state at this moment shows that the release comes before the store.
        trace_->add(fmt::format("take {} (stored {})", action_name(action),
                                to_string(capture_state_snapshot(app_state).state)));
        auto slots = app_state.hotkey_registrations.lock();
        // Empties the slot while it hands out the registration, so one registration can be taken
        // only once; a later publication finds nothing to release.
        return std::exchange((*slots)[static_cast<std::size_t>(action)], std::nullopt);
    }
    // Only builds the text; the line is recorded when the returned closure runs. With push and
    // mode taken from fill_shortcuts() it reads "release push:100 mode:103", which shows that the
    // registrations taken from the slots are the ones handed on, and in which order.
    std::function<void()> session_hotkey_release(AppHandle&,
                                                 std::vector<TakenHotkey> taken) override {
        std::string line = "release";
        for (const auto& t : taken) {
            line += fmt::format(" {}:{}", action_name(t.action), t.registration.key);
        }
        // The closure owns a share of the ThreadWork, so it stays valid on a detached thread that
        // outlives this fake.
        return [work = work_, line = std::move(line)] { work->record(line); };
    }
    void sync_tray_with_capture_state(AppHandle&, CaptureState state,
                                      CaptureFailure failure) override {
        // Written when the posted closure runs, so this line comes after every "post" line of the
        // same publication.
        trace_->add(fmt::format("tray {}", debug_form(state, failure)));
    }
    void show_window_after_session_end(AppHandle&) override { trace_->add("show window"); }

private:
    std::shared_ptr<Trace> trace_;
    std::shared_ptr<ThreadWork> work_;
};

class FakeCredentials final : public CredentialDeletionService {
public:
    explicit FakeCredentials(std::shared_ptr<ThreadWork> work) : work_(std::move(work)) {}
    std::function<void()> deferred_credential_deletion(AppHandle&) override {
        // Nothing is recorded when the closure is made, only when it runs; a deletion that is
        // prepared but never started would leave its line missing.
        return [work = work_] { work->record("credential deletion"); };
    }

private:
    std::shared_ptr<ThreadWork> work_;
};

class CapturePublisherTest : public testing::Test {
protected:
    CapturePublisherTest()
        : trace_(std::make_shared<Trace>()),
          work_(std::make_shared<ThreadWork>()),
          host_(std::make_shared<TraceHost>(trace_)),
          app_state_(std::make_shared<AppState>("support")) {
        host_->states().manage(app_state_);
        // The interface is named as the type on purpose: states are found by the type they were
        // managed under, and the publisher asks for the interface, not for FakeDesktop.
        host_->states().manage<CaptureDesktopServices>(
            std::make_shared<FakeDesktop>(trace_, work_));
        host_->states().manage<CredentialDeletionService>(std::make_shared<FakeCredentials>(work_));
        // Log lines go into the same trace as the host's calls, so their place among the other
        // steps is checked too. The sink holds its own share of the trace, and the sink it
        // replaces is kept for the destructor.
        previous_sink_ = log::set_sink([trace = trace_](log::Stream stream, std::string_view line) {
            trace->add(fmt::format("{} {}", stream == log::Stream::Out ? "out" : "err", line));
        });
    }
    // The sink is shared by the whole process; without putting the old one back, later tests would
    // log into this test's trace.
    ~CapturePublisherTest() override { log::set_sink(std::move(previous_sink_)); }

    // Gives each listed action a key of 100 plus its enum value (Push 100, Pause 101, Mode 103),
    // so a key in a release line tells which slot it came from. Slots that are not listed stay as
    // they were.
    void fill_shortcuts(std::initializer_list<HotkeyAction> actions) {
        auto slots = app_state_->hotkey_registrations.lock();
        for (const HotkeyAction action : actions) {
            (*slots)[static_cast<std::size_t>(action)] =
                HotkeyRegistration{4, 100 + static_cast<std::uint32_t>(action)};
        }
    }

    // Sets the starting state behind the publisher's back, so nothing is logged, sent or posted
    // for it; the failure goes back to its default.
    void store(CaptureState state) {
        *lock_capture_status(*app_state_->capture_state) = CaptureStatus{state, {}};
    }

    // What the publication did on the calling thread, then what its posted closures did.
    std::vector<std::string> publish_and_run(CaptureState state, CaptureFailure failure) {
        publish_capture_state(host_, state, failure);
        // Must run before the trace is taken, or the tray and window lines would be missing here
        // and turn up in the next take().
        host_->run_posted();
        return trace_->take();
    }

    std::shared_ptr<Trace> trace_;
    std::shared_ptr<ThreadWork> work_;
    std::shared_ptr<TraceHost> host_;
    std::shared_ptr<AppState> app_state_;
    log::Sink previous_sink_;
};

// One row per state, and two for the states whose texts depend on the failure. Idle,
// CheckingMicrophone, Stopped and DeviceLost give up the shortcuts; Running, Paused and
// DeviceDegraded keep them. Stopped and DeviceLost post twice, for the tray and for showing the
// window, and Stopped alone also starts the credential deletion.
TEST_F(CapturePublisherTest, StepsAndTextsForEveryState) {
    struct Case {
        CaptureState state;
        // Passed for every state but shown only for DeviceLost and DeviceDegraded: the Running row
        // passes Transcription and still expects "failure":null in the event.
        CaptureFailure failure;
        std::vector<std::string> trace;
        // Lines from the detached threads in sorted order, as wait_for() returns them: "credential
        // deletion" stands before "release" for that reason and not because it runs first.
        std::vector<std::string> threads;
    };
    const Case cases[] = {
        {CaptureState::Idle,
         CaptureFailure::AudioDevice,
         {"out [app] capture state: Idle", "take push (stored running)",
          "take mode (stored running)", R"(emit capture-state {"state":"idle","failure":null})",
          "title main Tessaline", "post", "tray Idle"},
         {"release push:100 mode:103"}},
        {CaptureState::CheckingMicrophone,
         CaptureFailure::AudioDevice,
         {"out [app] capture state: CheckingMicrophone", "take push (stored running)",
          "take mode (stored running)",
          R"(emit capture-state {"state":"checking-microphone","failure":null})",
          "title main Tessaline — Checking microphone", "post", "tray CheckingMicrophone"},
         {"release push:100 mode:103"}},
        {CaptureState::Running,
         CaptureFailure::Transcription,
         {"out [app] capture state: Running",
          R"(emit capture-state {"state":"running","failure":null})",
          "title main Tessaline — Listening", "post", "tray Running"},
         {}},
        {CaptureState::Paused,
         CaptureFailure::AudioDevice,
         {"out [app] capture state: Paused",
          R"(emit capture-state {"state":"paused","failure":null})",
          "title main Tessaline — Paused", "post", "tray Paused"},
         {}},
        {CaptureState::Stopped,
         CaptureFailure::AudioDevice,
         {"out [app] capture state: Stopped", "take push (stored running)",
          "take mode (stored running)", R"(emit capture-state {"state":"stopped","failure":null})",
          "title main Tessaline — Ended", "post", "post", "tray Stopped", "show window"},
         {"credential deletion", "release push:100 mode:103"}},
        {CaptureState::DeviceLost,
         CaptureFailure::AudioDevice,
         {"out [app] capture state: DeviceLost(AudioDevice)", "take push (stored running)",
          "take mode (stored running)",
          R"(emit capture-state {"state":"device-lost","failure":"audio-device"})",
          "title main Tessaline — No audio", "post", "post", "tray DeviceLost(AudioDevice)",
          "show window"},
         {"release push:100 mode:103"}},
        {CaptureState::DeviceLost,
         CaptureFailure::Transcription,
         {"out [app] capture state: DeviceLost(Transcription)", "take push (stored running)",
          "take mode (stored running)",
          R"(emit capture-state {"state":"device-lost","failure":"transcription"})",
          "title main Tessaline — STT stopped", "post", "post", "tray DeviceLost(Transcription)",
          "show window"},
         {"release push:100 mode:103"}},
        {CaptureState::DeviceDegraded,
         CaptureFailure::AudioDevice,
         {"out [app] capture state: DeviceDegraded(AudioDevice)",
          R"(emit capture-state {"state":"device-degraded","failure":"audio-device"})",
          "title main Tessaline — Audio problem", "post", "tray DeviceDegraded(AudioDevice)"},
         {}},
        {CaptureState::DeviceDegraded,
         CaptureFailure::Transcription,
         {"out [app] capture state: DeviceDegraded(Transcription)",
          R"(emit capture-state {"state":"device-degraded","failure":"transcription"})",
          "title main Tessaline — STT problem", "post", "tray DeviceDegraded(Transcription)"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(debug_form(c.state, c.failure));
        // Each row starts from Running, so "(stored running)" in a take line proves that the new
        // state was not yet stored when the shortcuts were taken.
        store(CaptureState::Running);
        fill_shortcuts({HotkeyAction::Push, HotkeyAction::Mode});
        EXPECT_EQ(publish_and_run(c.state, c.failure), c.trace);
        // Rows without thread work wait for 0 lines, so an unexpected release or deletion within
        // the grace time fails them.
        EXPECT_EQ(work_->wait_for(c.threads.size()), c.threads);
        // The stored failure is the one passed in, even for a state whose event says null. The
        // extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(capture_state_snapshot(*app_state_), (CaptureStatus{c.state, c.failure}));
        // Clear what a state that keeps the shortcuts left behind.
        *app_state_->hotkey_registrations.lock() = HotkeyRegistrations{};
    }
}

// Publishing a state that is already stored is not skipped: log line, event, title and posts all
// come again.
TEST_F(CapturePublisherTest, RepeatsEveryStepForTheSameState) {
    const std::vector<std::string> once = {
        "out [app] capture state: Stopped",
        R"(emit capture-state {"state":"stopped","failure":null})",
        "title main Tessaline — Ended",
        "post",
        "post",
        "tray Stopped",
        "show window"};
    // No shortcuts are filled in here, so neither run has a take line, in contrast to the Stopped
    // row of the table above.
    store(CaptureState::Stopped);
    EXPECT_EQ(publish_and_run(CaptureState::Stopped, CaptureFailure::AudioDevice), once);
    EXPECT_EQ(publish_and_run(CaptureState::Stopped, CaptureFailure::AudioDevice), once);
    // Nothing was registered, so no release thread; each Stopped starts its own deletion.
    EXPECT_EQ(work_->wait_for(2),
              (std::vector<std::string>{"credential deletion", "credential deletion"}));
}

TEST_F(CapturePublisherTest, ACloudFailureRepeatsTheStoredStateWithItsLineAndChangesNothing) {
    // Filled so that the check of slot 0 at the end means something: a cloud failure must not
    // release the push shortcut, whatever state is stored.
    fill_shortcuts({HotkeyAction::Push});
    *lock_capture_status(*app_state_->capture_state) =
        CaptureStatus{CaptureState::DeviceDegraded, CaptureFailure::Transcription};
    // Sends the stored state again with the added cloudFailure text. The expected trace has no
    // title, no post and no "capture state:" line, so the taskbar, the tray and the window are
    // left alone.
    publish_cloud_failure(*host_, "connecting to 127.0.0.1:9: Connection refused");
    host_->run_posted();
    EXPECT_EQ(trace_->take(),
              (std::vector<std::string>{
                  "err [app] cloud transcription failed: connecting to 127.0.0.1:9: Connection "
                  "refused",
                  R"(emit capture-state {"state":"device-degraded","failure":"transcription",)"
                  R"("cloudFailure":"connecting to 127.0.0.1:9: Connection refused"})"}));
    EXPECT_EQ(capture_state_snapshot_of(*app_state_->capture_state),
              (CaptureStatus{CaptureState::DeviceDegraded, CaptureFailure::Transcription}));
    EXPECT_TRUE((*app_state_->hotkey_registrations.lock())[0]);
}

// Each row breaks one step of the same DeviceLost publication. The broken step adds an error line
// right after the attempt, and the steps after it still come in their usual order. No shortcuts
// are filled, so no take lines appear.
TEST_F(CapturePublisherTest, FailedStepsAreLoggedAndTheRestStillRuns) {
    struct Case {
        const char* name;
        // Breaks one thing on a host that has just been put back to normal; the quitting row
        // changes the application state instead.
        std::function<void(TraceHost&, AppState&)> arrange;
        std::vector<std::string> trace;
    };
    // With posts refused there are two refusals and two error lines, since the tray and the window
    // are scheduled independently. While quitting there is a single post: the tray is still
    // updated but the window is never scheduled.
    const Case cases[] = {
        {"no main window",
         [](TraceHost& host, AppState&) { host.has_main = false; },
         {"out [app] capture state: DeviceLost(Transcription)",
          R"(emit capture-state {"state":"device-lost","failure":"transcription"})",
          "err [app] no main window to title — state DeviceLost(Transcription) not shown in the "
          "taskbar",
          "post", "post", "tray DeviceLost(Transcription)", "show window"}},
        {"the event cannot be sent",
         [](TraceHost& host, AppState&) { host.emit_failure = "the page is gone"; },
         {"out [app] capture state: DeviceLost(Transcription)",
          R"(emit capture-state {"state":"device-lost","failure":"transcription"})",
          "err [app] emit capture-state failed: the page is gone",
          "title main Tessaline — STT stopped", "post", "post", "tray DeviceLost(Transcription)",
          "show window"}},
        {"the title cannot be set",
         [](TraceHost& host, AppState&) { host.title_failure = "no title bar"; },
         {"out [app] capture state: DeviceLost(Transcription)",
          R"(emit capture-state {"state":"device-lost","failure":"transcription"})",
          "title main Tessaline — STT stopped", "err [app] set window title failed: no title bar",
          "post", "post", "tray DeviceLost(Transcription)", "show window"}},
        {"the event loop refuses closures",
         [](TraceHost& host, AppState&) { host.post_failure = "event loop closed"; },
         {"out [app] capture state: DeviceLost(Transcription)",
          R"(emit capture-state {"state":"device-lost","failure":"transcription"})",
          "title main Tessaline — STT stopped", "post refused",
          "err [tray] could not schedule the tray update: event loop closed", "post refused",
          "err [window] could not schedule showing the window: event loop closed"}},
        {"quitting: the window stays out of sight",
         [](TraceHost&, AppState& state) { state.quitting = true; },
         {"out [app] capture state: DeviceLost(Transcription)",
          R"(emit capture-state {"state":"device-lost","failure":"transcription"})",
          "title main Tessaline — STT stopped", "post", "tray DeviceLost(Transcription)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one host and one state, so what the previous row broke is undone before
        // the next one is arranged.
        host_->has_main = true;
        host_->emit_failure.reset();
        host_->title_failure.reset();
        host_->post_failure.reset();
        app_state_->quitting = false;
        c.arrange(*host_, *app_state_);
        EXPECT_EQ(publish_and_run(CaptureState::DeviceLost, CaptureFailure::Transcription),
                  c.trace);
        // The state is stored whichever step failed, so readers of the snapshot do not depend on
        // the event or the title getting through.
        EXPECT_EQ(capture_state_snapshot(*app_state_).state, CaptureState::DeviceLost);
    }
}

// The shortcut mutex gets milder treatment than the capture state mutex: when it is poisoned the
// publisher leaves the shortcuts alone, logs nothing about it and carries out the other steps,
// instead of ending the process.
TEST_F(CapturePublisherTest, PoisonedShortcutMutexSkipsTheReleaseSilently) {
    fill_shortcuts({HotkeyAction::Pause});
    try {
        auto slots = app_state_->hotkey_registrations.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    // Makes sure the throw above really poisoned the mutex; otherwise the missing take line would
    // have to be explained some other way.
    ASSERT_TRUE(app_state_->hotkey_registrations.is_poisoned());
    EXPECT_EQ(publish_and_run(CaptureState::Idle, CaptureFailure::AudioDevice),
              (std::vector<std::string>{"out [app] capture state: Idle",
                                        R"(emit capture-state {"state":"idle","failure":null})",
                                        "title main Tessaline", "post", "tray Idle"}));
    EXPECT_TRUE(work_->wait_for(0).empty());
    // Slot 1 is Pause. The registration is still there, so it was not dropped without a release;
    // locking a poisoned registration mutex still gives access to the slots.
    EXPECT_TRUE((*app_state_->hotkey_registrations.lock())[1].has_value());
}

TEST(CapturePublisherDeathTest, PoisonedCaptureStateMutexIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto host = std::make_shared<TraceHost>(std::make_shared<Trace>());
    const auto app_state = std::make_shared<AppState>("support");
    host->states().manage(app_state);
    // Poisoned outside EXPECT_DEATH: under the threadsafe style the child runs this test from its
    // beginning, so it poisons its own mutex before it reaches the statement that must die.
    try {
        auto locked = app_state->capture_state->lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_DEATH(publish_capture_state(host, CaptureState::Running, CaptureFailure::AudioDevice),
                 "capture state mutex poisoned");
    // Reading is as fatal as publishing: a predicate must not answer from a state that a failed
    // holder may have left half written. The parent process survives both checks, because the
    // statements run in children.
    EXPECT_DEATH((void)provider_change_allowed(*app_state), "capture state mutex poisoned");
}

// The loop's three Stopped cases: a pipeline retired by a model hand-off, a requested stop
// (the session ends), and an end nobody asked for.
TEST_F(CapturePublisherTest, LoopStoppedCases) {
    struct Case {
        const char* name;
        bool handoff;
        // Stored in the gate's `stopped` flag, which is what tells a requested stop from an end
        // that nobody asked for.
        bool stop_requested;
        bool lost_before;
        std::optional<std::string> published;  // the event payload, none when nothing is sent
        bool session_active_after;
        bool device_lost_after;
        bool device_degraded_after;
        std::vector<std::string> log;  // out/err lines other than the publisher's
        // True only where the session ends: the pause and stop flags of the gate and the cloud
        // consent are then cleared together.
        bool gate_reset;
    };
    // name, hand-off, stop requested, lost before, event, then session_active, device_lost and
    // device_degraded after, other log lines, gate and consent cleared.
    const Case cases[] = {
        {"hand-off stop: the session is preserved and nothing is published",
         true,
         true,
         true,
         std::nullopt,
         false,
         false,
         false,
         {"out [app] paused model hand-off: retiring pipeline stopped; session preserved"},
         false},
        {"requested stop: the session ends, then Stopped",
         false,
         true,
         true,
         R"({"state":"stopped","failure":null})",
         false,
         false,
         false,
         {"out [app] session ended — a new session needs consent again"},
         true},
        {"nobody asked: Stopped, the session kept and marked lost",
         false,
         false,
         false,
         R"({"state":"stopped","failure":null})",
         true,
         true,
         true,
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(CaptureState::Paused);
        // Every flag that a row may clear is set first, so a cleared flag can be told from one
        // that was never touched; only `lost_before` and the stop request vary by row.
        app_state_->session_active->store(true);
        app_state_->device_lost->store(c.lost_before);
        app_state_->device_degraded->store(true);
        app_state_->failure_kind->store(kFailureKindTranscription);
        app_state_->model_handoff_active->store(c.handoff);
        // Starts from a clean gate, since the hand-off row leaves `paused` and `stopped` set
        // behind it.
        audio::reset_capture_gate(app_state_->capture_gate);
        audio::set_capture_paused(app_state_->capture_gate, true);
        app_state_->capture_gate->stopped.store(c.stop_requested);
        // Gives the consent that the session end has to take back; the previous value returned
        // here is of no interest.
        stt_cloud::exchange_cloud_stt_consent(true);

        // The context is built only now, after the flags are set. Transcription is passed as the
        // failure on purpose: the unrequested end must still be recorded as an audio device
        // failure.
        publish_loop_capture_state(loop_publish_context(host_, *app_state_), CaptureState::Stopped,
                                   CaptureFailure::Transcription);
        host_->run_posted();
        const auto trace = trace_->take();

        std::vector<std::string> events;
        std::vector<std::string> other_log;
        for (const auto& line : trace) {
            if (line.starts_with("emit ")) {
                // Cuts off the prefix "emit capture-state ", so what is left is the JSON payload
                // alone and can be compared with `published`.
                events.push_back(line.substr(std::string_view("emit capture-state ").size()));
            } else if ((line.starts_with("out ") || line.starts_with("err ")) &&
                       line.find("capture state:") == std::string::npos) {
                other_log.push_back(line);
            }
        }
        // Compares whole lists, so a second event fails the test just as a missing one does.
        EXPECT_EQ(events, c.published ? std::vector<std::string>{*c.published}
                                      : std::vector<std::string>{});
        EXPECT_EQ(other_log, c.log);
        // On a hand-off this flag goes false as well, together with lost and degraded. What
        // survives of the session is the consent, the gate and the stored state.
        EXPECT_EQ(app_state_->session_active->load(), c.session_active_after);
        EXPECT_EQ(app_state_->device_lost->load(), c.device_lost_after);
        EXPECT_EQ(app_state_->device_degraded->load(), c.device_degraded_after);
        // Without a publication the state is still the Paused stored at the top of the loop.
        EXPECT_EQ(capture_state_snapshot(*app_state_).state,
                  c.published ? CaptureState::Stopped : CaptureState::Paused);
        // The session end clears the gate and the consent; the other two leave them.
        EXPECT_EQ(!app_state_->capture_gate->paused.load(), c.gate_reset);
        // The unrequested end never had the stop flag set, so finding it clear there is no sign of
        // a reset; the second half of the condition allows for that row.
        EXPECT_EQ(!app_state_->capture_gate->stopped.load(), c.gate_reset || !c.stop_requested);
        // Reads the consent by exchanging it: the old value comes back, and false is left behind
        // for the next row.
        EXPECT_EQ(stt_cloud::exchange_cloud_stt_consent(false), !c.gate_reset);
        // The kind was set to Transcription before the call and Transcription was passed in, so
        // only a deliberate write can have made it the audio device kind.
        if (!c.handoff && !c.stop_requested) {
            EXPECT_EQ(app_state_->failure_kind->load(), kFailureKindAudioDevice);
        }
        // Collects the deletion line of this row, so that it cannot be counted in the next one.
        work_->wait_for(c.published ? 1 : 0);  // the credential deletion of Stopped
    }
}

// Both ways end the session with the same flags, gate and consent cleared; they differ only in
// whether Stopped is published afterwards.
TEST_F(CapturePublisherTest, EndingTheSessionOutsideTheLoop) {
    // The stop command without a capture thread, and the model change that gives up.
    struct Case {
        const char* name;
        std::function<void(const AppHandlePtr&, AppState&)> end;
        // False for the bare session end: its one log line is then the entire trace, and no event,
        // title or post follows.
        bool publishes;
    };
    const Case cases[] = {
        {"stop command without a capture thread",
         [](const AppHandlePtr& app, AppState& state) {
             end_session_and_publish_stopped(app, state);
         },
         true},
        {"model change: the session end alone",
         [](const AppHandlePtr&, AppState& state) {
             end_session_consent(state.capture_gate, session_flags(state));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a paused session with every flag, the gate and the consent set, so each of
        // the checks below can fail.
        store(CaptureState::Paused);
        app_state_->session_active->store(true);
        app_state_->device_lost->store(true);
        app_state_->device_degraded->store(true);
        audio::set_capture_paused(app_state_->capture_gate, true);
        app_state_->capture_gate->stopped.store(true);
        stt_cloud::exchange_cloud_stt_consent(true);

        c.end(host_, *app_state_);
        host_->run_posted();
        const auto trace = trace_->take();
        // An ASSERT, because front() on an empty list is undefined.
        ASSERT_FALSE(trace.empty());
        // The session-end line comes before the Stopped line, which pins the order: first the
        // session is ended, then the state is announced.
        EXPECT_EQ(trace.front(), "out [app] session ended — a new session needs consent again");
        EXPECT_EQ(trace.size() > 1, c.publishes);
        if (c.publishes) {
            EXPECT_EQ(trace[1], "out [app] capture state: Stopped");
        }
        EXPECT_FALSE(app_state_->session_active->load());
        EXPECT_FALSE(app_state_->device_lost->load());
        EXPECT_FALSE(app_state_->device_degraded->load());
        EXPECT_FALSE(app_state_->capture_gate->paused.load());
        EXPECT_FALSE(app_state_->capture_gate->stopped.load());
        EXPECT_FALSE(stt_cloud::exchange_cloud_stt_consent(false));
        work_->wait_for(c.publishes ? 1 : 0);
    }
}

// Follows three flags through single publications: lost, degraded and the kind of failure behind
// them. The rule at stake is that a loss outranks a degradation, so a later degraded state adds
// its flag but does not overwrite the kind recorded for the loss.
TEST_F(CapturePublisherTest, LoopFailureStatesKeepTheFlagsInStep) {
    struct Case {
        const char* name;
        bool lost_before;
        bool degraded_before;
        // Picks the entry point: the one for returned devices, which first drops the old loss, or
        // the ordinary one.
        bool devices_back;
        CaptureState state;
        CaptureFailure failure;
        bool lost_after;
        bool degraded_after;
        std::uint8_t kind_after;
    };
    constexpr auto T = kFailureKindTranscription;
    constexpr auto A = kFailureKindAudioDevice;
    // In the last row lost and degraded are both set and the devices come back, but as
    // DeviceDegraded with Transcription: lost goes false, while degraded ends up true with the
    // transcription kind. The row before it comes back as Running, so both flags end false.
    const Case cases[] = {
        {"degraded records its kind", false, false, false, CaptureState::DeviceDegraded,
         CaptureFailure::Transcription, false, true, T},
        {"degraded after lost keeps the lost kind", true, false, false,
         CaptureState::DeviceDegraded, CaptureFailure::Transcription, true, true, A},
        {"lost records its kind", false, false, false, CaptureState::DeviceLost,
         CaptureFailure::Transcription, true, false, T},
        {"running changes no flag", false, false, false, CaptureState::Running,
         CaptureFailure::Transcription, false, false, A},
        {"devices back after a lost device clear both flags", true, true, true,
         CaptureState::Running, CaptureFailure::AudioDevice, false, false, A},
        {"devices back with a worker gone leave its loss alone", true, true, true,
         CaptureState::DeviceDegraded, CaptureFailure::Transcription, false, true, T},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_state_->device_lost->store(c.lost_before);
        app_state_->device_degraded->store(c.degraded_before);
        // Each row starts with the audio device kind, so a transcription kind afterwards proves a
        // write, and an audio device kind in a Transcription row proves that none took place.
        app_state_->failure_kind->store(A);
        const LoopPublishContext context = loop_publish_context(host_, *app_state_);
        if (c.devices_back) {
            publish_loop_devices_back(context, c.state, c.failure);
        } else {
            publish_loop_capture_state(context, c.state, c.failure);
        }
        EXPECT_EQ(app_state_->device_lost->load(), c.lost_after);
        EXPECT_EQ(app_state_->device_degraded->load(), c.degraded_after);
        EXPECT_EQ(app_state_->failure_kind->load(), c.kind_after);
        EXPECT_EQ(capture_state_snapshot(*app_state_), (CaptureStatus{c.state, c.failure}));
        // Nothing here checks the trace per row, but it has to be emptied for the check at the end
        // of the test.
        trace_->take();
    }

    // A loop of an older session: the flags and the state belong to the newer one.
    store(CaptureState::DeviceDegraded);
    app_state_->device_degraded->store(true);
    // Made before the generation is raised, so from the next line on it belongs to a session that
    // is over.
    const LoopPublishContext older = loop_publish_context(host_, *app_state_);
    app_state_->session_generation->fetch_add(1);
    publish_loop_devices_back(older, CaptureState::Running, CaptureFailure::AudioDevice);
    EXPECT_TRUE(app_state_->device_degraded->load());
    EXPECT_EQ(capture_state_snapshot(*app_state_).state, CaptureState::DeviceDegraded);
    // The outdated loop leaves no trace at all, not even a log line, besides leaving the flag and
    // the state as they were.
    EXPECT_TRUE(trace_->take().empty());
}

TEST_F(CapturePublisherTest, ProviderPredicates) {
    struct Case {
        CaptureState state;
        bool session_active;
        // Paused allows a change whether or not the session is active; Idle and Stopped allow it
        // only without an active session; the other states in the table refuse it.
        bool change_allowed;  // also reconfigure and credential edit
        // Stricter than the column before it: a paused capture still counts as a listening
        // session, even with session_active false, so both Paused rows allow a change and yet say
        // false here.
        bool no_session;
    };
    const Case cases[] = {
        {CaptureState::Idle, false, true, true},
        {CaptureState::Stopped, false, true, true},
        {CaptureState::Paused, true, true, false},
        {CaptureState::Paused, false, true, false},
        {CaptureState::Stopped, true, false, false},  // the loop ended without a stop request
        {CaptureState::Idle, true, false, false},
        {CaptureState::Running, true, false, false},
        {CaptureState::CheckingMicrophone, false, false, false},
        {CaptureState::DeviceLost, true, false, false},
        {CaptureState::DeviceDegraded, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} active={}", to_string(c.state), c.session_active));
        store(c.state);
        app_state_->session_active->store(c.session_active);
        // The three predicates are checked against one column, so a rule changed for one of them
        // alone fails here.
        EXPECT_EQ(provider_change_allowed(*app_state_), c.change_allowed);
        EXPECT_EQ(provider_reconfigure_allowed(*app_state_), c.change_allowed);
        EXPECT_EQ(credential_edit_allowed(*app_state_), c.change_allowed);
        EXPECT_EQ(no_listening_session(*app_state_), c.no_session);
    }
}

// The desktop and credential services are optional: with only the AppState managed, publishing
// Stopped must neither crash nor log a complaint.
TEST(CapturePublisherDefaults, WithoutRegisteredServicesNothingElseHappens) {
    const auto trace = std::make_shared<Trace>();
    const auto host = std::make_shared<TraceHost>(trace);
    const auto app_state = std::make_shared<AppState>("support");
    host->states().manage(app_state);
    // Catches the log in place of the fixture's sink, so the expected trace below has no "out"
    // line.
    log::Capture capture;
    publish_capture_state(host, CaptureState::Stopped, CaptureFailure::AudioDevice);
    // The two posted closures do run, but without a desktop service they have nothing to call: two
    // "post" lines, and no tray or window line after them.
    host->run_posted();
    EXPECT_EQ(trace->take(),
              (std::vector<std::string>{R"(emit capture-state {"state":"stopped","failure":null})",
                                        "title main Tessaline — Ended", "post", "post"}));
    EXPECT_EQ(capture.out(), "[app] capture state: Stopped\n");
}

}  // namespace
}  // namespace tsl::app
