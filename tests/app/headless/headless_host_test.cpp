// The headless application handle: event order, event-name checks, titles and posted closures.
#include "app/headless/headless_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tsl::app {
namespace {

// Events of different threads may mix freely; what counts is that none is lost and that each
// thread's own events stay in order.
TEST(HeadlessHost, EventsFromManyThreadsKeepEachThreadsOrder) {
    HeadlessHost host;
    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    std::vector<std::thread> emitters;
    for (int t = 0; t < kThreads; ++t) {
        emitters.emplace_back([&host, t] {
            for (int i = 0; i < kEach; ++i) {
                // The payload carries the thread and its running number. A fatal failure here ends
                // only this thread's lambda, and the count below then comes out short.
                ASSERT_TRUE(host.emit("capture-state", fmt::format("[{},{}]", t, i)).has_value());
            }
        });
    }
    for (auto& emitter : emitters) {
        emitter.join();
    }
    const auto payloads = host.payloads_of("capture-state");
    ASSERT_EQ(payloads.size(), std::size_t{kThreads * kEach});
    // The number expected next from each thread. The sequence [2,0], [0,0], [2,1] passes, while
    // [2,1] ahead of [2,0] fails.
    std::vector<int> next(kThreads, 0);
    for (const auto& payload : payloads) {
        int t = 0;
        int i = 0;
        ASSERT_EQ(std::sscanf(payload.c_str(), "[%d,%d]", &t, &i), 2);
        EXPECT_EQ(i, next[t]++);
    }
}

TEST(HeadlessHost, InvalidEventNamesAndInjectedFailuresAreErrors) {
    HeadlessHost host;
    // In turn an empty name, a space, an exclamation mark and a letter outside ASCII.
    for (const auto name : {"", "capture state", "tray-action!", "hotkeý"}) {
        SCOPED_TRACE(name);
        const auto emitted = host.emit(name, "null");
        ASSERT_FALSE(emitted.has_value());
        EXPECT_NE(emitted.error().message().find("invalid event name"), std::string::npos);
    }
    EXPECT_TRUE(host.emit("app:window/mode_2", "null").has_value());
    host.fail_emits("the page is gone");
    // The name is valid here, so the error is the injected text and not the complaint about names.
    EXPECT_EQ(host.emit("hotkey", "{}").error().message(), "the page is gone");
    // Just the one accepted event is recorded; the four bad names and the injected failure leave
    // no trace.
    EXPECT_EQ(host.events().size(), 1u);
}

TEST(HeadlessHost, TitlesNeedTheWindow) {
    // A host built without options has no window, so setting a title fails even for the main
    // label.
    HeadlessHost windowless;
    EXPECT_FALSE(windowless.has_window(kMainWindowLabel));
    EXPECT_FALSE(windowless.set_window_title(kMainWindowLabel, "Tessaline").has_value());

    HeadlessHost host(HeadlessHost::Options{{"main"}, HeadlessHost::PostMode::OnDemand});
    ASSERT_TRUE(host.set_window_title("main", "Tessaline — Listening").has_value());
    EXPECT_EQ(host.titles(), (std::vector<TitleChange>{{"main", "Tessaline — Listening"}}));
}

TEST(HeadlessHost, OnDemandRunsPostedClosuresInOrderIncludingNestedOnes) {
    HeadlessHost host;
    std::vector<int> ran;
    // The first closure posts another one while the queue is being run. That one goes behind the
    // second closure, which is already waiting, hence the order 1, 2, 3.
    ASSERT_TRUE(host.post([&] {
                        ran.push_back(1);
                        (void)host.post([&] { ran.push_back(3); });
                    })
                    .has_value());
    ASSERT_TRUE(host.post([&] { ran.push_back(2); }).has_value());
    EXPECT_TRUE(ran.empty());
    // The count includes the closure posted during the run, so one call empties the queue.
    EXPECT_EQ(host.run_posted(), 3u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    host.close_loop();
    EXPECT_FALSE(host.post([] {}).has_value());
    // The number counts accepted posts, not waiting ones: it is still 3 after all have run, and
    // the post refused after closing is not added.
    EXPECT_EQ(host.posted_count(), 3u);
}

TEST(HeadlessHost, LoopThreadRunsClosuresOnOneOtherThreadInOrder) {
    HeadlessHost host(HeadlessHost::Options{{}, HeadlessHost::PostMode::LoopThread});
    std::vector<int> ran;  // touched only by the loop thread until drain()
    // Goes up whenever a closure finds itself on a different thread from the one before. The
    // stored id starts as that of no thread, so the first closure brings it to 1.
    std::atomic<int> distinct_threads{0};
    std::thread::id loop_thread;
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // The value is copied into the closure because i has moved on by the time it runs.
                // Poster 0 sends 0 to 49 and poster 1 sends 100 to 149.
                ASSERT_TRUE(host.post([&, value = t * 100 + i] {
                                    if (loop_thread != std::this_thread::get_id()) {
                                        loop_thread = std::this_thread::get_id();
                                        ++distinct_threads;
                                    }
                                    ran.push_back(value);
                                })
                                .has_value());
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // Joining the posters only means that everything is queued. The closures must also have run
    // before the vector is read here.
    host.drain();
    ASSERT_EQ(ran.size(), 100u);
    EXPECT_EQ(distinct_threads.load(), 1);
    EXPECT_NE(loop_thread, std::this_thread::get_id());
    // One below the first value of each poster, so that 0 and 100 pass the strict comparison.
    // Dividing a value by 100 gives its poster back.
    int last[2] = {-1, 99};
    for (const int value : ran) {
        const int t = value / 100;
        EXPECT_GT(value, last[t]);
        last[t] = value;
    }
}

}  // namespace
}  // namespace tsl::app
