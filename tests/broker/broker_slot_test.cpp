// The broker slot: waiting for the start, replacing what it holds, the provider switch's
// replacement, the stop at exit, and the page's broker_url command answered without holding up
// the thread that delivers it.
#include "app/startup/broker_setup.h"
#include "app/command_test_host.h"
#include "broker/broker_state.h"
#include "broker/broker_watch.h"
#include "broker/fixture_broker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <fstream>
#include <future>
#include <thread>

namespace tsl::broker {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

BrokerLaunchSpec mock_slot_spec() {
    return BrokerLaunchSpec("mock", std::nullopt, std::nullopt);
}

/// A fixture broker that announces `port` and then waits.
std::filesystem::path ready_broker(const TempDir& dir, int port) {
    return test::write_fixture_broker(dir, "echo 'TESSALINE_BROKER_READY http://127.0.0.1:" +
                                               std::to_string(port) + "'\nexec sleep 60");
}

BrokerStart started_fixture(const std::filesystem::path& path) {
    ::unsetenv("TESSALINE_BROKER_URL");
    return start_broker(path, mock_slot_spec());
}

BrokerStart info_only(BrokerKind kind, std::optional<std::string> url,
                      std::optional<std::string> error = std::nullopt) {
    return BrokerStart{BrokerInfo{kind, std::move(url), std::move(error)}, std::nullopt};
}

TEST(BrokerSlot, WaitersWakeWhenTheStartIsStored) {
    BrokerState state(std::nullopt);
    auto waiting = std::async(std::launch::async, [&] { return state.wait_info(); });
    std::promise<BrokerInfo> later;
    state.when_filled([&](const BrokerInfo& info) { later.set_value(info); });
    auto later_info = later.get_future();
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(later_info.wait_for(0ms), std::future_status::timeout);

    state.store(info_only(BrokerKind::Bundled, "ws://127.0.0.1:9/ws"));
    const BrokerInfo expected{BrokerKind::Bundled, "ws://127.0.0.1:9/ws", std::nullopt};
    EXPECT_EQ(waiting.get(), expected);
    EXPECT_EQ(later_info.get(), expected);

    // Filled: answered at once, on the calling thread.
    std::optional<BrokerInfo> now;
    state.when_filled([&](const BrokerInfo& info) { now = info; });
    EXPECT_EQ(now, expected);
}

TEST(BrokerSlot, StoringAgainStopsTheHeldBroker) {
    TempDir one;
    TempDir two;
    BrokerState state(std::nullopt);
    state.store(started_fixture(ready_broker(one, 1001)));
    const auto held = state.held_process();
    ASSERT_TRUE(held);
    const int first_pid = held->pid;
    state.store(started_fixture(ready_broker(two, 1002)));
    EXPECT_FALSE(test::process_exists(first_pid));
    EXPECT_EQ(test::without_token(state.wait_info().url),
              std::optional<std::string>("ws://127.0.0.1:1002/ws"));
}

TEST(BrokerSlot, Replacement) {
    TempDir old_dir;
    TempDir new_dir;
    TempDir failing_dir;
    TempDir empty;
    const auto failing =
        test::write_fixture_broker(failing_dir, "echo 'no such model' >&2\nexit 2");
    ::unsetenv("TESSALINE_BROKER_URL");

    {
        SCOPED_TRACE("a ready replacement takes over; the old broker is gone");
        BrokerState state(ready_broker(new_dir, 2002));
        state.store(started_fixture(ready_broker(old_dir, 2001)));
        const int old_pid = state.held_process()->pid;
        EXPECT_TRUE(
            std::holds_alternative<std::monostate>(replace_broker(state, mock_slot_spec())));
        EXPECT_EQ(test::without_token(state.wait_info().url),
                  std::optional<std::string>("ws://127.0.0.1:2002/ws"));
        EXPECT_FALSE(test::process_exists(old_pid));
    }
    {
        SCOPED_TRACE("a failed replacement keeps the old broker and its address");
        BrokerState state(failing);
        state.store(started_fixture(ready_broker(old_dir, 2003)));
        const auto outcome = replace_broker(state, mock_slot_spec());
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
        EXPECT_EQ(std::get<std::string>(outcome),
                  "the broker exited with code 2 before it was ready: no such model");
        EXPECT_EQ(test::without_token(state.wait_info().url),
                  std::optional<std::string>("ws://127.0.0.1:2003/ws"));
        const auto held = state.held_process();
        ASSERT_TRUE(held);
        EXPECT_FALSE(held->ended);  // still running
    }
    {
        SCOPED_TRACE("the executable vanished: the developer fall-back is no replacement");
        BrokerState state(std::filesystem::path(empty.path()) / "gone.exe");
        state.store(started_fixture(ready_broker(old_dir, 2004)));
        const auto outcome =
            replace_broker(state, mock_slot_spec(), BrokerStartOptions{30s, empty.path()});
        EXPECT_EQ(std::get<std::string>(outcome), "the replacement broker did not become ready");
        EXPECT_EQ(state.wait_info().kind, BrokerKind::Bundled);
    }
    for (const auto& [kind, refusal] :
         {std::pair{BrokerKind::External, ReplaceRefusal::External},
          std::pair{BrokerKind::DevFallback, ReplaceRefusal::DevFallback}}) {
        SCOPED_TRACE(to_string(kind));
        BrokerState state(ready_broker(new_dir, 2005));
        state.store(info_only(kind, "ws://127.0.0.1:5099/ws"));
        const auto outcome = replace_broker(state, mock_slot_spec());
        ASSERT_TRUE(std::holds_alternative<ReplaceRefusal>(outcome));
        EXPECT_EQ(std::get<ReplaceRefusal>(outcome), refusal);
        EXPECT_EQ(state.wait_info().kind, kind);
    }
}

TEST(BrokerSlot, StopAtExitOnlyForABrokerStartedHere) {
    TempDir dir;
    {
        BrokerState state(std::nullopt);
        state.store(started_fixture(ready_broker(dir, 3001)));
        const int pid = state.held_process()->pid;
        log::Capture log;
        state.stop_on_exit();
        EXPECT_EQ(log.out(), "[app] exiting - stopping the bundled broker\n");
        EXPECT_FALSE(test::process_exists(pid));
        EXPECT_EQ(test::without_token(state.wait_info().url),
                  std::optional<std::string>("ws://127.0.0.1:3001/ws"));
        log::Capture again;
        state.stop_on_exit();
        EXPECT_EQ(again.out(), "");
    }
    for (const auto kind : {BrokerKind::DevFallback, BrokerKind::External, BrokerKind::Failed}) {
        SCOPED_TRACE(to_string(kind));
        BrokerState state(std::nullopt);
        state.store(info_only(kind, "ws://127.0.0.1:5099/ws"));
        log::Capture log;
        state.stop_on_exit();
        EXPECT_EQ(log.out(), "");
    }
}

/// A fixture broker that counts its starts in `dir`/starts (one line each, the time in
/// nanoseconds) and writes its process id to `dir`/pid.{n}; it fails the starts `fail_from` to
/// `fail_to` and any start while the file `dir`/fail exists, takes a second longer while
/// `dir`/slow exists, and otherwise announces port 4100 plus its start's number.
std::filesystem::path counting_broker(const TempDir& dir, int fail_from = 0, int fail_to = -1) {
    const std::string starts = dir / "starts";
    const std::string at = dir.path();
    return test::write_fixture_broker(
        dir, "date +%s%N >> '" + starts + "'\nn=$(wc -l < '" + starts + "')\necho $$ > '" + at +
                 "/pid.'$n\nif [ -e '" + at + "/fail' ]; then exit 3; fi\nif [ -e '" + at +
                 "/slow' ]; then sleep 1; fi\nif [ $n -ge " + std::to_string(fail_from) +
                 " ] && [ $n -le " + std::to_string(fail_to) +
                 " ]; then exit 3; fi\necho \"TESSALINE_BROKER_READY http://127.0.0.1:$((4100 + "
                 "n))\"\nexec sleep 60");
}

/// Makes (or removes) the flag file `name` of a counting broker.
void set_flag(const TempDir& dir, const char* name, bool on) {
    if (on) {
        std::ofstream(dir / name) << "1";
    } else {
        std::filesystem::remove(dir / name);
    }
}

/// The process id the counting broker's start `n` wrote, 0 when it has not yet.
int pid_of_start(const TempDir& dir, int n) {
    std::ifstream in(dir / ("pid." + std::to_string(n)));
    int pid = 0;
    in >> pid;
    return pid;
}

std::vector<long long> start_times(const TempDir& dir) {
    std::vector<long long> times;
    std::ifstream in(dir / "starts");
    for (long long t = 0; in >> t;) {
        times.push_back(t);
    }
    return times;
}

/// Waits up to `limit` for `done`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::optional<std::string> address_of(BrokerState& state) {
    return test::without_token(state.wait_info().url);
}

/// The slot of a running counting broker, watched, with short pauses between failed tries (or
/// the ones given).
std::shared_ptr<BrokerState> watched_slot(const std::filesystem::path& path,
                                          std::vector<std::chrono::milliseconds> pauses = {
                                              100ms, 200ms, 300ms}) {
    auto state = std::make_shared<BrokerState>(path);
    state->store(started_fixture(path));
    BrokerWatchOptions options;
    options.restart_pauses = std::move(pauses);
    options.liveness = std::nullopt;  // the fixture serves no health check
    EXPECT_TRUE(start_broker_watch(state, mock_slot_spec, std::move(options)));
    return state;
}

int held_pid(BrokerState& state) {
    return state.held_process()->pid;
}

// A broker that exits unasked is reaped at once and replaced by a new one on a new address with
// a new token and proof key; broker_url waits meanwhile. Failed tries are repeated after the
// pauses, the last one again and again.
TEST(BrokerWatch, ABrokerThatDiesIsReapedAndReplaced) {
    struct Case {
        const char* name;
        int signal;
        const char* line;
    };
    const Case cases[] = {
        {"killed", SIGKILL, "[app] the bundled broker exited (signal 9); starting a new one\n"},
        {"terminated", SIGTERM,
         "[app] the bundled broker exited (signal 15); starting a new one\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        log::Capture log;
        auto state = watched_slot(counting_broker(dir));
        const std::string first_url = state->wait_info().url.value_or("");
        const int pid = held_pid(*state);
        ::kill(pid, c.signal);
        EXPECT_TRUE(eventually([&] { return !test::process_exists(pid); }, 2s)) << "left unreaped";
        EXPECT_TRUE(eventually([&] {
            return address_of(*state) == std::optional<std::string>("ws://127.0.0.1:4102/ws");
        }));
        const std::string url = state->wait_info().url.value_or("");
        EXPECT_NE(test::token_of(url), test::token_of(first_url));
        EXPECT_NE(test::proof_key_of(url), test::proof_key_of(first_url));
        EXPECT_NE(log.out().find(c.line), std::string::npos) << log.out();
    }

    TempDir dir;
    log::Capture log;
    auto state = watched_slot(counting_broker(dir, 2, 5));
    ::kill(held_pid(*state), SIGKILL);
    ASSERT_TRUE(eventually([&] {
        return address_of(*state) == std::optional<std::string>("ws://127.0.0.1:4106/ws");
    }));
    const auto times = start_times(dir);
    ASSERT_EQ(times.size(), 6u);
    const std::vector<long long> pauses_ms = {100, 200, 300, 300};
    for (std::size_t i = 0; i < pauses_ms.size(); ++i) {
        EXPECT_GE((times[i + 2] - times[i + 1]) / 1'000'000, pauses_ms[i])
            << "before try " << i + 2;
    }
    EXPECT_NE(log.err().find("[app] broker failed to start: the broker exited with code 3"),
              std::string::npos);
}

// A broker stopped on purpose is not a death: neither the exit stop nor a provider switch starts
// another one, and once the exit stop was asked a broker that dies is not replaced.
TEST(BrokerWatch, AStopThatWasAskedForIsNoDeath) {
    {
        SCOPED_TRACE("a provider switch");
        TempDir dir;
        log::Capture log;
        auto state = watched_slot(counting_broker(dir));
        ASSERT_TRUE(
            std::holds_alternative<std::monostate>(replace_broker(*state, mock_slot_spec())));
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(start_times(dir).size(), 2u);
        EXPECT_EQ(address_of(*state), std::optional<std::string>("ws://127.0.0.1:4102/ws"));
        EXPECT_EQ(log.out().find("exited"), std::string::npos) << log.out();
    }
    {
        SCOPED_TRACE("the exit stop");
        TempDir dir;
        log::Capture log;
        auto state = watched_slot(counting_broker(dir));
        const int pid = held_pid(*state);
        state->stop_on_exit();
        EXPECT_FALSE(test::process_exists(pid));
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(start_times(dir).size(), 1u);
        EXPECT_EQ(log.out().find("exited"), std::string::npos) << log.out();
    }
}

// A broker that runs but no longer answers its health check (stopped by a signal) is killed by
// its id, reaped and replaced as a dead one is; one that answers is left alone.
TEST(BrokerWatch, ABrokerThatStopsAnsweringIsEndedAndReplaced) {
    if (!std::filesystem::exists(test::built_broker())) {
        GTEST_SKIP() << "this build has no stand-in broker";
    }
    ::unsetenv("TESSALINE_BROKER_URL");
    log::Capture log;
    auto state = std::make_shared<BrokerState>(test::built_broker());
    state->store(start_broker(test::built_broker(), mock_slot_spec()));
    ASSERT_TRUE(state->held_process()) << log.err();
    BrokerWatchOptions options;
    options.restart_pauses = {100ms};
    options.liveness = LivenessCheck{100ms, 500ms, 2};
    ASSERT_TRUE(start_broker_watch(state, mock_slot_spec, std::move(options)));
    const int pid = held_pid(*state);
    const auto first_url = state->wait_info().url;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(held_pid(*state), pid) << "a broker that answers was replaced: " << log.err();

    ::kill(pid, SIGSTOP);
    EXPECT_TRUE(eventually(
        [&] {
            const auto held = state->held_process();
            return held && held->pid != pid;
        },
        10s))
        << log.out() << log.err();
    EXPECT_FALSE(test::process_exists(pid)) << "left unreaped";
    EXPECT_NE(state->wait_info().url, first_url);
    EXPECT_NE(log.out().find("[app] the bundled broker stopped answering; ending it and starting "
                             "a new one\n"),
              std::string::npos)
        << log.out();
    state->stop_on_exit();
}

/// Makes the counting broker's starts fail, kills the held one and waits until the first failed
/// try of its replacement is over (the watch then pauses).
bool kill_into_failing_replacement(const TempDir& dir, BrokerState& state,
                                   const log::Capture& log) {
    set_flag(dir, "fail", true);
    ::kill(held_pid(state), SIGKILL);
    return eventually(
        [&] { return log.err().find("broker failed to start") != std::string::npos; });
}

// A provider switch never waits for a dead broker's replacement: it takes the slot at once, also
// while the replacement pauses between failed tries, and its own broker wins; a switch that fails
// hands the slot back, and the replacement goes on. Once the exit stop was asked, a replacement
// that becomes ready is not kept.
TEST(BrokerWatch, ASwitchTakesOverFromAReplacementAndTheStopEndsALateOne) {
    {
        SCOPED_TRACE("a switch while the replacement pauses");
        TempDir dir;
        log::Capture log;
        auto state = watched_slot(counting_broker(dir), {30s});
        ASSERT_TRUE(kill_into_failing_replacement(dir, *state, log));
        set_flag(dir, "fail", false);
        auto switched = std::async(std::launch::async, [&] {
            return std::holds_alternative<std::monostate>(replace_broker(*state, mock_slot_spec()));
        });
        const bool answered = switched.wait_for(5s) == std::future_status::ready;
        if (!answered) {
            state->fill(BrokerSlotContent{BrokerInfo{BrokerKind::Failed, std::nullopt, "x"}, {}});
        }
        ASSERT_TRUE(answered) << "the switch waited for the replacement's pause";
        EXPECT_TRUE(switched.get());
        EXPECT_EQ(address_of(*state), std::optional<std::string>("ws://127.0.0.1:4103/ws"));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(start_times(dir).size(), 3u) << "the watch started another one";
    }
    {
        SCOPED_TRACE("a switch that fails hands the slot back");
        TempDir dir;
        log::Capture log;
        auto state = watched_slot(counting_broker(dir), {300ms});
        ASSERT_TRUE(kill_into_failing_replacement(dir, *state, log));
        EXPECT_TRUE(std::holds_alternative<std::string>(replace_broker(*state, mock_slot_spec())));
        set_flag(dir, "fail", false);
        EXPECT_TRUE(eventually([&] { return state->held_process().has_value(); }, 5s))
            << "the replacement stopped trying";
    }
    {
        SCOPED_TRACE("the exit stop during a replacement's start");
        TempDir dir;
        log::Capture log;
        auto state = watched_slot(counting_broker(dir));
        set_flag(dir, "slow", true);
        ::kill(held_pid(*state), SIGKILL);
        ASSERT_TRUE(eventually([&] { return pid_of_start(dir, 2) != 0; }));
        state->stop_on_exit();
        const int late = pid_of_start(dir, 2);
        EXPECT_TRUE(eventually([&] { return !test::process_exists(late); }, 5s))
            << "the replacement that became ready after the stop is still running";
    }
}

// A provider switch whose broker becomes ready only after the exit stop was asked: that broker is
// not kept but stopped, and the one the switch replaced is gone too.
TEST(BrokerSlot, ASwitchsBrokerReadyAfterTheExitStopIsNotKept) {
    TempDir old_dir;
    TempDir new_dir;
    const std::string at = new_dir.path();
    BrokerState state(test::write_fixture_broker(
        new_dir, "echo $$ > '" + at + "/pid'\nwhile [ ! -e '" + at +
                     "/go' ]; do sleep 0.02; done\n"
                     "echo 'TESSALINE_BROKER_READY http://127.0.0.1:4301'\nexec sleep 60"));
    state.store(started_fixture(ready_broker(old_dir, 4300)));
    const int old_pid = state.held_process()->pid;
    auto switched =
        std::async(std::launch::async, [&] { return replace_broker(state, mock_slot_spec()); });
    int pid = 0;
    ASSERT_TRUE(eventually([&] {
        std::ifstream in(new_dir / "pid");
        return static_cast<bool>(in >> pid) && pid > 0;
    }));
    state.stop_on_exit();
    std::ofstream(new_dir / "go") << "1";
    switched.get();
    EXPECT_FALSE(test::process_exists(pid)) << "the switch's broker was kept after the stop";
    EXPECT_FALSE(test::process_exists(old_pid));
}

// Whatever the start thread's launch record or start throws, the slot is filled with the failure,
// so broker_url answers instead of waiting for ever, and the program goes on.
TEST(BrokerStartThread, AStartThatThrowsStillFillsTheSlot) {
    struct Case {
        const char* name;
        std::function<BrokerLaunchSpec()> spec;
        const char* error;
    };
    const Case cases[] = {
        {"a std::exception",
         []() -> BrokerLaunchSpec { throw std::runtime_error("the key could not be read"); },
         "the broker start failed: the key could not be read"},
        {"another value", []() -> BrokerLaunchSpec { throw 42; },
         "the broker start failed: an exception of an unknown type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture log;
        auto state = std::make_shared<BrokerState>(std::nullopt);
        std::promise<BrokerInfo> filled;
        state->when_filled([&](const BrokerInfo& info) { filled.set_value(info); });
        auto answer = filled.get_future();
        ASSERT_TRUE(start_broker_thread([state] { return state; }, std::nullopt, c.spec));
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the slot was never filled";
        const BrokerInfo info = answer.get();
        EXPECT_EQ(info.kind, BrokerKind::Failed);
        EXPECT_EQ(info.error, std::optional<std::string>(c.error));
    }
}

// broker_url is an inline command: it must not hold up the thread that delivers page calls
// while the broker starts, and answers as soon as the slot is filled.
TEST(BrokerUrlCommand, AnswersWhenTheSlotIsFilledWithoutBlocking) {
    test::CommandTestHost host;
    {
        SCOPED_TRACE("no broker state: the placeholder at once");
        const auto reply = host.call("broker_url");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, "broker_url is not available in this build yet");
    }
    auto state = std::make_shared<BrokerState>(std::nullopt);
    host.app()->states().manage<BrokerState>(state);

    const auto delivered_on = std::this_thread::get_id();
    auto pending = host.start("broker_url", nlohmann::json::object());
    // The dispatcher has returned; the call is still unanswered.
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);

    std::thread filler([&] {
        state->store(
            info_only(BrokerKind::Failed, std::nullopt, "the broker stopped before it was ready"));
    });
    filler.join();
    const auto reply = pending.get();
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body,
              R"({"kind":"failed","url":null,"error":"the broker stopped before it was ready"})");

    // Filled: answered before the dispatcher returns.
    auto at_once = host.start("broker_url", nlohmann::json::object());
    ASSERT_EQ(at_once.wait_for(0ms), std::future_status::ready);
    EXPECT_EQ(at_once.get().body, reply.body);
    EXPECT_EQ(std::this_thread::get_id(), delivered_on);
}

TEST(BrokerUrlCommand, SetupStartsTheBrokerOnItsOwnThread) {
    TempDir dir;
    const auto path = test::write_fixture_broker(
        dir, "sleep 0.3\necho 'TESSALINE_BROKER_READY http://127.0.0.1:4001'\nexec sleep 60");
    ::unsetenv("TESSALINE_BROKER_URL");
    test::CommandTestHost host;
    const auto began = std::chrono::steady_clock::now();
    app::start_suggestion_broker(
        host.app(), path,
        [] {
            return app::BrokerLaunchSpec{"mock", std::nullopt, std::nullopt};
        },
        {}, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 250ms);  // the start runs elsewhere
    ASSERT_NE(host.app()->state<BrokerState>(), nullptr);
    const auto reply = host.call("broker_url");
    const auto url = nlohmann::json::parse(reply.body)["url"].get<std::string>();
    EXPECT_EQ(reply.body, R"({"kind":"bundled","url":")" + url + R"(","error":null})");
    EXPECT_EQ(test::without_token(url), std::optional<std::string>("ws://127.0.0.1:4001/ws"));

    const int pid = host.app()->state<BrokerState>()->held_process()->pid;
    app::stop_broker_on_exit(*host.app());
    EXPECT_FALSE(test::process_exists(pid));
}

}  // namespace
}  // namespace tsl::broker
