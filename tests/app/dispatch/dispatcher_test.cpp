// The command dispatcher: name matching, the inline/task split, the input reading rules and the
// bodies of the shell's own commands, driven through the test host as the page would call them.
#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/commands/invoke_handler.h"
#include "app/command_test_host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace tsl::test {
namespace {

// The near misses differ by case, an outer space, a hyphen, one letter too few or too many, and
// camel case. Any trimming or case folding in the lookup would let one of them through.
TEST(Dispatcher, NamesMatchOnlyExactly) {
    CommandTestHost host;
    const std::string_view near_misses[] = {
        "Capture_state",       "CAPTURE_STATE",   "capture_state ", " capture_state",
        "capture-state",       "capture_stat",    "capture_states", "",
        "native-clock-sample", "selectedPlaybook"};
    for (const auto name : near_misses) {
        SCOPED_TRACE(name);
        const auto reply = host.call(name);
        // An unknown name is reported as not handled, unlike a known command that fails, which is
        // handled but not ok.
        EXPECT_FALSE(reply.handled);
        // The name is repeated as it came, spaces included. The empty name therefore gives two
        // spaces in a row between "command" and "not".
        EXPECT_EQ(reply.body, fmt::format("command {} not found", name));
    }
    EXPECT_TRUE(host.call("capture_state").handled);
    // Neither the refused names nor the successful query may emit an event to the page.
    EXPECT_TRUE(host.host().events().empty());
    EXPECT_EQ(host.log().out(), "");
}

// Moving a command between the two kinds changes the thread it runs on, so the inline names are
// pinned one by one and the task commands by their number. A new command needs a change here.
TEST(Dispatcher, FifteenInlineAndSixteenTaskCommands) {
    const std::set<std::string_view> inline_names{"broker_url",
                                                  "capture_state",
                                                  "cloud_stt_available",
                                                  "complete_provider_handoff",
                                                  "log_from_webview",
                                                  "native_clock_sample",
                                                  "pause_capture",
                                                  "provider_status",
                                                  "resume_capture",
                                                  "save_audio_preferences",
                                                  "save_provider_credential",
                                                  "selected_playbook",
                                                  "set_window_mode",
                                                  "stop_capture",
                                                  "window_mode"};
    std::set<std::string_view> seen_inline;
    std::size_t tasks = 0;
    for (const auto& entry : app::command_table()) {
        SCOPED_TRACE(entry.name);
        // Each entry has exactly one of the two handlers. With both or neither set the two
        // comparisons agree and the check fails.
        EXPECT_NE(entry.run_inline == nullptr, entry.run_task == nullptr);
        EXPECT_GE(entry.name.size(), 10u);
        EXPECT_LE(entry.name.size(), 26u);
        // Comparing addresses, not names, also catches a duplicate: two entries with the same name
        // cannot both be the one that the lookup returns.
        EXPECT_EQ(app::find_command(entry.name), &entry);
        if (entry.run_inline != nullptr) {
            seen_inline.insert(entry.name);
        } else {
            ++tasks;
        }
    }
    EXPECT_EQ(seen_inline, inline_names);
    EXPECT_EQ(tasks, 16u);
}

// Inline commands answer before the dispatcher returns, on the calling thread; task commands
// answer from the runtime's threads.
TEST(Dispatcher, InlineAnswersOnTheCallingThreadTasksElsewhere) {
    CommandTestHost host;
    const auto caller = std::this_thread::get_id();
    for (const auto& [name, expect_inline] :
         {std::pair{"selected_playbook", true}, std::pair{"list_audio_devices", false}}) {
        SCOPED_TRACE(name);
        // Shared with the callback, so the promise outlives this loop pass if an assertion leaves
        // early or the answering thread is still inside set_value when the wait below ends.
        auto answered_on = std::make_shared<std::promise<std::thread::id>>();
        auto answer = answered_on->get_future();
        app::CommandCall call{name, nlohmann::json::object(),
                              [answered_on](app::CommandResult) {
                                  answered_on->set_value(std::this_thread::get_id());
                              },
                              host.app()};
        // True means that the name was found and the call taken on; for a task command the answer
        // may still be to come.
        ASSERT_TRUE(app::invoke_handler(call, host.runtime()));
        if (expect_inline) {
            // A wait of zero seconds does not give a late answer time to arrive, so it must have
            // been there when invoke_handler returned.
            ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        }
        // For the task command get() blocks until the answer comes, and the thread that gave it
        // must differ from this one.
        EXPECT_EQ(answer.get() == caller, expect_inline);
    }
}

// One call with its exact reply. The views own nothing, so the text behind them must live until
// expect_replies returns.
struct InputCase {
    std::string_view name;
    std::string_view args;
    bool ok;
    std::string_view body;
};

// Sends the calls in order to the same host, so effects of one call carry over to the next. Every
// case must be handled, even a failing one: a bad input is an answer from a known command, not an
// unknown name.
void expect_replies(CommandTestHost& host, std::initializer_list<InputCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.name, c.args));
        const auto reply = host.call(c.name, c.args);
        EXPECT_TRUE(reply.handled);
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.body, c.body);
    }
}

// A missing key and a null one get different texts when the key is required, but count the same
// when it is optional. For the generation number the largest accepted value is 2^64 - 1. One more
// no longer fits an unsigned 64-bit integer, is parsed as a floating-point number and is quoted
// back as 1.8446744073709552e+19.
TEST(Dispatcher, InputReadingRules) {
    CommandTestHost host;
    // Which error comes back shows the order of the steps. For save_kb_sources a wrong type in
    // released is reported although this host has no configuration directory, so the inputs are
    // read before the body looks for one. A null released gets past the reading and fails on the
    // directory instead.
    expect_replies(
        host,
        {
            {"log_from_webview", "{}", false,
             "command log_from_webview is missing the required key msg"},
            {"log_from_webview", R"({"msg":null})", false,
             "invalid value for key msg of command log_from_webview: expected a string, got null"},
            {"log_from_webview", R"({"msg":7})", false,
             "invalid value for key msg of command log_from_webview: expected a string, got the "
             "number 7"},
            {"set_window_mode", R"({"mode":"HUD"})", false,
             R"(invalid value for key mode of command set_window_mode: unknown name "HUD", )"
             R"(expected "hud" or "full")"},
            {"set_window_mode", R"({"mode":"hud"})", false, "there is no main window to switch"},
            {"complete_provider_handoff", "{}", false,
             "command complete_provider_handoff is missing the required key handoffGeneration"},
            {"complete_provider_handoff", R"({"handoffGeneration":-1})", false,
             "invalid value for key handoffGeneration of command complete_provider_handoff: "
             "expected an unsigned 64-bit integer, got the number -1"},
            {"complete_provider_handoff", R"({"handoffGeneration":1.5})", false,
             "invalid value for key handoffGeneration of command complete_provider_handoff: "
             "expected an unsigned 64-bit integer, got the number 1.5"},
            {"complete_provider_handoff", R"({"handoffGeneration":"12"})", false,
             "invalid value for key handoffGeneration of command complete_provider_handoff: "
             R"(expected an unsigned 64-bit integer, got the string "12")"},
            {"complete_provider_handoff", R"({"handoffGeneration":18446744073709551616})", false,
             "invalid value for key handoffGeneration of command complete_provider_handoff: "
             "expected an unsigned 64-bit integer, got the number 1.8446744073709552e+19"},
            // Nothing pending: acknowledged without a change.
            {"complete_provider_handoff", R"({"handoffGeneration":18446744073709551615})", true,
             "null"},
            // A missing or null optional model id proceeds without one (to the broker state,
            // which this host does not manage).
            {"activate_provider", R"({"providerId":"mock"})", false,
             "command activate_provider needs the managed state for its field brokerState, which "
             "is not managed"},
            {"activate_provider", R"({"providerId":"mock","modelId":null})", false,
             "command activate_provider needs the managed state for its field brokerState, which "
             "is not managed"},
            {"activate_provider", R"({"providerId":"mock","modelId":5})", false,
             "invalid value for key modelId of command activate_provider: expected a string, got "
             "the number 5"},
            {"activate_provider", R"({"modelId":"x"})", false,
             "command activate_provider is missing the required key providerId"},
            // The bad provider id fails before the credential is read.
            {"save_provider_credential", R"({"providerId":1})", false,
             "invalid value for key providerId of command save_provider_credential: expected a "
             "string, got the number 1"},
            {"save_provider_credential", R"({"providerId":"openai-live"})", false,
             "command save_provider_credential is missing the required key credential"},
            {"save_audio_preferences", R"({"preferences":"x"})", false,
             "invalid value for key preferences of command save_audio_preferences: expected "
             R"(struct AudioPreferences, got the string "x")"},
            {"set_cloud_stt_consent", R"({"enabled":"yes"})", false,
             "invalid value for key enabled of command set_cloud_stt_consent: expected a "
             R"(boolean, got the string "yes")"},
            {"save_kb_sources", R"({"sources":[],"released":null})", false,
             "this run has no configuration directory, so the source list cannot be saved"},
            {"save_kb_sources", R"({"sources":[],"released":"a"})", false,
             "invalid value for key released of command save_kb_sources: expected a sequence, got "
             R"(the string "a")"},
            {"start_capture", "{}", false, "start_capture is not available in this build yet"},
        });
    // The refused log_from_webview calls must not have printed anything, not even an empty line.
    EXPECT_EQ(host.log().out(), "");
}

// The bound is 128 levels for the whole argument object. With 127 arrays the total is 128 and the
// reader still gets to complain about the type; with 128 arrays it is 129 and the depth error
// comes first. The key "unread" is not one the command asks for, yet its nesting is refused too,
// so the check does not depend on which keys are read.
TEST(Dispatcher, ArgumentsNestedPastTheBoundAreRefusedBeforeAnyReader) {
    CommandTestHost host;
    // Builds an object with one key holding arrays inside each other: two levels under "a" give
    // {"a":[[]]}. The returned strings are temporaries that the cases only view; they last until
    // the end of the full expression, which covers the whole expect_replies call.
    const auto nested = [](std::string_view key, std::size_t levels) {
        return fmt::format(R"({{"{}":{}{}}})", key, std::string(levels, '['),
                           std::string(levels, ']'));
    };
    // The argument object is level 1, so 127 arrays inside it are the deepest call read.
    expect_replies(
        host, {
                  {"save_audio_preferences", nested("preferences", 127), false,
                   "invalid value for key preferences of command save_audio_preferences: expected "
                   "a string or null, got an array"},
                  {"save_audio_preferences", nested("preferences", 128), false,
                   "the arguments of save_audio_preferences nest deeper than 128 levels"},
                  {"save_audio_preferences", nested("preferences", 30'000), false,
                   "the arguments of save_audio_preferences nest deeper than 128 levels"},
                  {"save_kb_sources", nested("sources", 30'000), false,
                   "the arguments of save_kb_sources nest deeper than 128 levels"},
                  {"log_from_webview", nested("unread", 30'000), false,
                   "the arguments of log_from_webview nest deeper than 128 levels"},
              });
    EXPECT_EQ(host.log().out(), "");
}

TEST(Dispatcher, RawBytesAreRefusedForEveryKey) {
    CommandTestHost host;
    // The payload is bytes instead of a JSON object, so there is no key to look up. The error
    // still names the key that the command wanted first.
    const auto reply = host.call_raw("log_from_webview", {'h', 'i'});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body,
              "command log_from_webview expected a value for key msg but received a raw byte "
              "payload");
    EXPECT_EQ(host.log().out(), "");
}

TEST(Dispatcher, MissingManagedStateNamesItsField) {
    // Without managed states the commands are still found, so the calls count as handled and fail
    // while their inputs are gathered. The text names the field that asked for the state, which is
    // why it says "state" for one command and "appState" for another.
    CommandTestHost host(CommandTestHost::Options{.manage_states = false});
    expect_replies(host, {
                             {"capture_state", "{}", false,
                              "command capture_state needs the managed state for its field "
                              "state, which is not managed"},
                             {"provider_status", "{}", false,
                              "command provider_status needs the managed state for its field "
                              "appState, which is not managed"},
                             {"load_kb_sources", "{}", false,
                              "command load_kb_sources needs the managed state for its field "
                              "config, which is not managed"},
                         });
}

// An error text repeats a value from the page only by its first characters, however long the
// value: the reply to a name or a mode of a megabyte stays a short line.
TEST(Dispatcher, ErrorTextsQuoteOnlyTheStartOfAnOutsideValue) {
    CommandTestHost host;
    // One mebibyte of a single letter, long enough that a reply repeating the value in full could
    // not match the short expected text.
    const std::string huge(1024 * 1024, 'h');
    // The cut comes after 64 characters, and the ellipsis stands directly behind them, inside the
    // quotes where the value is quoted.
    const std::string start = std::string(64, 'h') + "…";
    struct Case {
        std::string name;
        std::string args;
        std::string body;
    };
    // The cut has to hold on separate paths: the command name itself, a name looked up in a fixed
    // set, and a value of the wrong type. The last case makes sure that a short value gets no
    // ellipsis.
    const Case cases[] = {
        {huge, "{}", "command " + start + " not found"},
        {"set_window_mode", R"({"mode":")" + huge + R"("})",
         "invalid value for key mode of command set_window_mode: unknown name \"" + start +
             "\", expected \"hud\" or \"full\""},
        {"set_cloud_stt_consent", R"({"enabled":")" + huge + R"("})",
         "invalid value for key enabled of command set_cloud_stt_consent: expected a boolean, got "
         "the string \"" +
             start + "\""},
        // A short value is quoted whole.
        {"set_window_mode", R"({"mode":"compact"})",
         R"(invalid value for key mode of command set_window_mode: unknown name "compact", )"
         R"(expected "hud" or "full")"},
    };
    for (const auto& c : cases) {
        // Only the first 60 characters go into the trace, to keep a failure report readable.
        SCOPED_TRACE(c.body.substr(0, 60));
        const auto reply = host.call(c.name, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, c.body);
    }
}

// One call gives one line: a line break or a control byte in the message is written out, so the
// page cannot print a line that passes for one of the application's own.
TEST(ShellCommands, LogFromWebviewPrintsOneLineWithControlsWrittenOut) {
    CommandTestHost host;
    struct Case {
        std::string_view args;
        std::string_view line;
    };
    const Case cases[] = {
        {R"({"msg":"quoted \"text\" \\ é "})", R"([webview] quoted "text" \ é )"},
        {R"j({"msg":"x\n[app] capture state: Running (forged line)"})j",
         R"j([webview] x\n[app] capture state: Running (forged line))j"},
        {R"({"msg":"a\r\tb\u001b[2Jc\u0007\u007f\u0000d\u0085e"})",
         R"([webview] a\r\tb\x1b[2Jc\x07\x7f\x00d\u0085e)"},
    };
    // The host's log keeps growing over the calls, so the expected text is collected in the same
    // order and compared once at the end. An extra line from any call would show up there.
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto reply = host.call("log_from_webview", c.args);
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.body, "null");
        expected += std::string(c.line) + "\n";
    }
    EXPECT_EQ(host.log().out(), expected);
    EXPECT_EQ(host.log().err(), "");
}

TEST(ShellCommands, SelectedPlaybookIsTheUntrimmedText) {
    // The outer spaces and the quotes must survive; the only change in the reply is the JSON
    // escaping.
    CommandTestHost host(CommandTestHost::Options{.playbook = "  sales \"q\"  "});
    const auto reply = host.call("selected_playbook");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, R"("  sales \"q\"  ")");
}

// The answer is not always the stored pair. A stored transcription failure is reported with the
// device-degraded state, but with the paused state the same stored failure is answered as null.
TEST(ShellCommands, CaptureStateAnswersTheStoredPair) {
    CommandTestHost host;
    EXPECT_EQ(host.call("capture_state").body, R"({"state":"idle","failure":null})");
    // The test writes into the state that the command reads, so no capture has to run to reach
    // these combinations.
    auto& state = host.state<app::AppState>();
    *state.capture_state->lock() = {app::CaptureState::DeviceDegraded,
                                    app::CaptureFailure::Transcription};
    EXPECT_EQ(host.call("capture_state").body,
              R"({"state":"device-degraded","failure":"transcription"})");
    *state.capture_state->lock() = {app::CaptureState::Paused, app::CaptureFailure::Transcription};
    EXPECT_EQ(host.call("capture_state").body, R"({"state":"paused","failure":null})");
}

// Answers whether the cloud route is configured (an API key in the environment); no input is read.
TEST(ShellCommands, CloudTranscriptionAvailability) {
    CommandTestHost host;
    ::unsetenv("TESSALINE_CLOUD_STT_API_KEY");
    // The variable is removed first because the environment running the tests may already hold
    // one. The argument is unknown to the command and must not cause an error.
    auto reply = host.call("cloud_stt_available", R"({"ignored":1})");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "false");
    ::setenv("TESSALINE_CLOUD_STT_API_KEY", "sk-test", 1);
    // The same host now answers true, so the variable is looked up on each call and not remembered
    // from the first. Raw bytes are accepted here, while log_from_webview refuses them, because
    // this command asks for no key.
    reply = host.call_raw("cloud_stt_available", {'x'});
    ::unsetenv("TESSALINE_CLOUD_STT_API_KEY");
    // By now the variable has been removed again. It belongs to the whole process, so leaving it
    // set would change the result of later tests.
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "true");
}

TEST(ShellCommands, NativeClockSampleNeverDecreases) {
    CommandTestHost host;
    std::uint64_t previous = 0;
    for (int i = 0; i < 200; ++i) {
        const auto reply = host.call("native_clock_sample");
        // Fatal, because the body of a failed reply need not be JSON and parsing it could throw.
        ASSERT_TRUE(reply.ok);
        const auto sample = nlohmann::json::parse(reply.body);
        ASSERT_EQ(sample.size(), 1u);
        // Read as an unsigned integer: a floating-point number would lose the last digits of a
        // large nanosecond count, and the comparison below would no longer be exact.
        ASSERT_TRUE(sample.at("monotonicNs").is_number_unsigned()) << reply.body;
        const auto now = sample.at("monotonicNs").get<std::uint64_t>();
        // Equal samples are allowed, since two calls can fall within one tick of the clock.
        EXPECT_GE(now, previous);
        previous = now;
    }
}

// Calls from several threads at once, inline and task commands mixed: each is answered once.
TEST(Dispatcher, ConcurrentCallsAreEachAnsweredOnce) {
    CommandTestHost host;
    std::vector<std::thread> callers;
    // Raised by all four callers at once, so a plain int would be a data race.
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // The remainder of i picks the command, so each thread makes 17 clock, 17 state
                // and 16 device-list calls, and inline and task commands overlap between threads.
                const char* name = i % 3 == 0   ? "native_clock_sample"
                                   : i % 3 == 1 ? "capture_state"
                                                : "list_audio_devices";
                if (host.call(name).handled) {
                    ++answered;
                }
            }
        });
    }
    for (auto& caller : callers) {
        // The callers use the host and the counter by reference, so they must end before either
        // goes out of scope and before the total is read.
        caller.join();
    }
    // 4 threads with 50 calls each. A call that was not handled would leave the total short.
    EXPECT_EQ(answered.load(), 200);
}

}  // namespace
}  // namespace tsl::test
