// A thread's body that throws ends only that thread: what it threw (a std::exception or any other
// value) reaches the failure handler, or the log when there is none, and a handler that throws in
// turn ends the thread quietly too. A throw that left the thread would end this test program.
#include "common/thread_start.h"

#include "common/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace tsl::test {
namespace {

struct ThrowCase {
    std::string_view label;
    std::function<void()> body;
    std::string_view reason;
};

const ThrowCase kThrowCases[] = {
    {"std::exception", [] { throw std::runtime_error("the reading failed"); },
     "the reading failed"},
    {"another value", [] { throw 42; }, "an exception of an unknown type"},
};

TEST(ThreadStart, WhatTheBodyThrowsReachesTheHandlerOnItsThread) {
    for (const auto& c : kThrowCases) {
        SCOPED_TRACE(c.label);
        std::string reason;
        auto thread = start_thread({"[test]", "the thrower"}, c.body,
                                   [&](std::string_view why) { reason = why; });
        ASSERT_TRUE(thread) << render_joined(thread.error());
        thread->join();
        EXPECT_EQ(reason, c.reason);
    }
}

TEST(ThreadStart, WithoutAHandlerTheThrowIsLoggedWithTheThreadsName) {
    log::Capture lines;
    auto thread = start_thread({"[test]", "the thrower"}, kThrowCases[0].body);
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_EQ(lines.err(), "[test] the thrower stopped: the reading failed\n");
}

TEST(ThreadStart, AHandlerThatThrowsEndsTheThreadQuietly) {
    log::Capture lines;
    auto thread = start_thread({"[test]", "the thrower"}, kThrowCases[1].body,
                               [](std::string_view) { throw std::runtime_error("again"); });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_EQ(lines.err(), "");
}

}  // namespace
}  // namespace tsl::test
