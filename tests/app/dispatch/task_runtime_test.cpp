// The blocking-task pool: a step's result answers the call, and a step that does not finish
// answers with its step text.
#include "app/dispatch/blocking_step.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace tsl::app {
namespace {

// Turns the callback into a plain return value: the step is handed to the runtime and the caller
// blocks until the callback has filled the promise. It works for steps on another thread and for
// those run in place, where the answer is already there when get() is called. A step that never
// answers would hang the test here.
CommandResult run(TaskRuntime& runtime, BlockingStep step) {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    runtime.run_step(std::move(step),
                     [&answer](CommandResult result) { answer.set_value(std::move(result)); });
    return future.get();
}

TEST(BlockingStep, ResultsAndFailures) {
    TaskRuntime runtime;
    struct Case {
        std::string_view what;
        std::function<CommandResult()> body;
        CommandResult expected;
    };
    // An error that the body returns itself is passed on unchanged. The step's text is put in
    // front only when the body throws. Throwing 42 covers a value that is not a std::exception and
    // so has no message to quote.
    const Case cases[] = {
        {"value", [] { return CommandResult(R"({"a":1})"); }, R"({"a":1})"},
        {"body error", [] { return CommandResult(command_error("the chosen folder is gone")); },
         command_error("the chosen folder is gone")},
        {"exception", []() -> CommandResult { throw std::runtime_error("index out of range"); },
         command_error("knowledge-base read did not finish: the worker stopped with an "
                       "exception: index out of range")},
        {"foreign exception", []() -> CommandResult { throw 42; },
         command_error("knowledge-base read did not finish: the worker stopped with an unknown "
                       "exception")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(runtime, {"knowledge-base read", c.body}), c.expected);
    }
}

TEST(BlockingStep, RunsOffTheCallingThreadUnlessTold) {
    TaskRuntime runtime;
    const auto caller = std::this_thread::get_id();
    // Written on the pool's thread and read after run() has returned. The promise and future
    // inside run() order the two, so no lock is needed.
    std::thread::id pooled;
    std::thread::id in_place;
    (void)run(runtime, {"pooled", [&] {
                            pooled = std::this_thread::get_id();
                            return CommandResult("null");
                        }});
    (void)run(runtime, {"in place",
                        [&] {
                            in_place = std::this_thread::get_id();
                            return CommandResult("null");
                        },
                        false});
    // The step's third field decides: left out, the body goes to another thread; false keeps it on
    // the caller's.
    EXPECT_NE(pooled, caller);
    EXPECT_EQ(in_place, caller);
}

// Two steps of the same command run at the same time: nothing in the runtime serialises them.
TEST(BlockingStep, StepsRunConcurrently) {
    TaskRuntime runtime(1, 2);
    std::promise<void> first_started;
    std::promise<void> release_first;
    // Holds the first step inside its body until the test lets it go.
    auto release = release_first.get_future().share();
    std::promise<CommandResult> first_answer;
    std::promise<CommandResult> second_answer;
    runtime.run_step({"first",
                      [&] {
                          first_started.set_value();
                          release.wait();
                          return CommandResult("1");
                      }},
                     [&](CommandResult r) { first_answer.set_value(std::move(r)); });
    // Without this wait the second step could run before the first had begun, and the test would
    // pass without any overlap.
    first_started.get_future().wait();
    runtime.run_step({"second", [] { return CommandResult("2"); }},
                     [&](CommandResult r) { second_answer.set_value(std::move(r)); });
    // The first step is still blocked at this point. A runtime that ran steps one after the other
    // would never deliver this answer, so the test would hang rather than fail.
    EXPECT_EQ(second_answer.get_future().get(), CommandResult("2"));
    release_first.set_value();
    EXPECT_EQ(first_answer.get_future().get(), CommandResult("1"));
    // The steps and callbacks refer to the promises above by reference, and those are destroyed
    // before the runtime, which was declared first. The wait therefore comes while they still
    // exist.
    runtime.wait_idle();
}

}  // namespace
}  // namespace tsl::app
