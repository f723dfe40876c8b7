// A stream whose partials are decoded on its own thread, over fake decoders that block until the
// test lets them go: appending never waits for a decode, the final goes before the partial that
// runs and decodes at the caller's priority while partials decode below it, a partial of an ended
// or restarted stream is never handed out, and a failed partial (also one that throws) is dropped.
#include "live_stream.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tsl::standins {
namespace {

using namespace std::chrono_literals;

// A partial decoder that blocks inside each call until released (or asked to stop), and a final
// decoder that records when it ran; the log says in which order things happened.
struct BlockingDecoders {
    std::mutex mutex;
    std::condition_variable changed;
    int partials_entered = 0;
    bool release = false;
    bool finish_when_stopped = false;  // a partial asked to stop at its last step ends anyway
    enum class Failure { None, Returned, Thrown, ThrownNonStandard } fail_partials = Failure::None;
    std::vector<std::string> log;
    std::vector<std::size_t> final_samples;

    void note(std::string what) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(what));
        changed.notify_all();
    }
    template <class Predicate>
    bool wait_for(Predicate done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, done);
    }
    StreamDecoders decoders() {
        return {[this](std::span<const float> audio, DecodeShape) -> Result<Recognition> {
                    note("final");
                    std::lock_guard lock(mutex);
                    final_samples.push_back(audio.size());
                    return Recognition{"final " + std::to_string(audio.size()), 0};
                },
                [this](std::span<const float> audio, DecodeShape,
                       const std::atomic<bool>& stop) -> Result<std::optional<Recognition>> {
                    std::unique_lock lock(mutex);
                    ++partials_entered;
                    changed.notify_all();
                    // The stop flag rises without a notification, as it does for whisper.cpp,
                    // which looks at it between the steps of its graphs.
                    for (int i = 0; i < 2000 && !release && !stop.load(); ++i) {
                        changed.wait_for(lock, 5ms);
                    }
                    const bool stopped = !release && stop.load();
                    const bool timed_out = !release && !stopped;
                    const bool finish = release || (stopped && finish_when_stopped);
                    lock.unlock();
                    note(timed_out ? "partial timed out"
                                   : (stopped ? "partial stopped" : "partial done"));
                    switch (fail_partials) {
                        case Failure::None:
                            break;
                        case Failure::Returned:
                            return fail("the decode failed");
                        case Failure::Thrown:
                            throw std::bad_alloc();
                        case Failure::ThrownNonStandard:
                            throw 7;
                    }
                    if (!finish) {
                        return std::optional<Recognition>{};
                    }
                    return std::optional<Recognition>(
                        Recognition{"partial " + std::to_string(audio.size()), 0});
                }};
    }
    void let_go() {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    // Polled until the stream's thread has put its partial out.
    static std::optional<Recognition> next_partial(LiveStream& stream) {
        for (int i = 0; i < 2000; ++i) {
            if (auto partial = stream.take_partial()) {
                return partial;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }
};

const std::vector<float> kSecond(16000, 0.25f);

std::unique_ptr<LiveStream> start(BlockingDecoders& fake) {
    auto stream = LiveStream::start(fake.decoders(), PacedStream(2, false));
    EXPECT_TRUE(stream);
    return std::move(*stream);
}

TEST(LiveStream, AppendingReturnsWhileAPartialDecodeBlocks) {
    BlockingDecoders fake;
    auto stream = start(fake);
    stream->append(kSecond.data(), kSecond.size());
    ASSERT_TRUE(fake.wait_for([&] { return fake.partials_entered == 1; }));
    // The decode blocks; more audio goes in at once and nothing is ready yet.
    const auto before = std::chrono::steady_clock::now();
    stream->append(kSecond.data(), kSecond.size());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
    EXPECT_EQ(stream->size(), 32000u);
    EXPECT_FALSE(stream->take_partial().has_value());

    fake.let_go();
    const auto partial = BlockingDecoders::next_partial(*stream);
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->text.rfind("partial ", 0), 0u);
}

TEST(LiveStream, TheFinalStopsTheRunningPartialAndRunsBeforeItCouldResume) {
    BlockingDecoders fake;
    auto stream = start(fake);
    stream->append(kSecond.data(), kSecond.size());
    ASSERT_TRUE(fake.wait_for([&] { return fake.partials_entered == 1; }));
    auto final = stream->final();
    ASSERT_TRUE(final);
    EXPECT_EQ(final->text, "final 16000");
    EXPECT_EQ(fake.log, (std::vector<std::string>{"partial stopped", "final"}));
    EXPECT_FALSE(stream->take_partial().has_value());
}

TEST(LiveStream, APartialReadyAtTheEndpointIsDroppedAndNothingFollowsTheFinal) {
    BlockingDecoders fake;
    fake.let_go();
    auto stream = start(fake);
    stream->append(kSecond.data(), kSecond.size());
    ASSERT_TRUE(fake.wait_for([&] { return fake.log.size() == 1; }));  // "partial done"
    stream->append(kSecond.data(), kSecond.size());                    // a second one comes due
    ASSERT_TRUE(fake.wait_for([&] { return fake.log.size() == 2; }));
    auto final = stream->final();
    ASSERT_TRUE(final);
    EXPECT_EQ(final->text, "final 32000");  // all of the audio
    EXPECT_FALSE(stream->take_partial().has_value());
    stream->append(kSecond.data(), kSecond.size());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fake.partials_entered, 2);  // no partial decode after the endpoint
}

TEST(LiveStream, ARestartDropsTheOldUtterancesPartials) {
    BlockingDecoders fake;
    auto stream = start(fake);
    stream->append(kSecond.data(), kSecond.size());
    ASSERT_TRUE(fake.wait_for([&] { return fake.partials_entered == 1; }));
    stream->restart();  // stops the running one; its result never comes
    EXPECT_EQ(fake.log, (std::vector<std::string>{"partial stopped"}));
    EXPECT_EQ(stream->size(), 0u);
    fake.let_go();
    const std::vector<float> half(8000, 0.5f);
    stream->append(half.data(), half.size());
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(stream->take_partial().has_value());  // half a second of the new one: none due
    stream->append(half.data(), half.size());
    const auto partial = BlockingDecoders::next_partial(*stream);
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->text, "partial 16000");  // the new utterance's audio only
}

TEST(LiveStream, APartialThatEndsAfterARestartAskedItToStopIsNeverHandedOut) {
    BlockingDecoders fake;
    fake.finish_when_stopped = true;
    auto stream = start(fake);
    stream->append(kSecond.data(), kSecond.size());
    ASSERT_TRUE(fake.wait_for([&] { return fake.partials_entered == 1; }));
    stream->restart();  // the partial ends with a result, which belongs to the old utterance
    EXPECT_EQ(fake.log, (std::vector<std::string>{"partial stopped"}));
    EXPECT_FALSE(stream->take_partial().has_value());
    fake.let_go();
    stream->append(kSecond.data(), kSecond.size());
    const auto partial = BlockingDecoders::next_partial(*stream);
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->text, "partial 16000");
}

TEST(LiveStream, AFailedPartialIsDroppedAndTheStreamGoesOn) {
    using Failure = BlockingDecoders::Failure;
    for (const Failure failure : {Failure::Returned, Failure::Thrown, Failure::ThrownNonStandard}) {
        BlockingDecoders fake;
        fake.let_go();
        fake.fail_partials = failure;
        auto stream = start(fake);
        stream->append(kSecond.data(), kSecond.size());
        ASSERT_TRUE(fake.wait_for([&] { return fake.log.size() == 1; }));
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(stream->take_partial().has_value());
        stream->append(kSecond.data(), kSecond.size());  // the thread goes on decoding partials
        ASSERT_TRUE(fake.wait_for([&] { return fake.log.size() == 2; }))
            << static_cast<int>(failure);
        auto final = stream->final();
        ASSERT_TRUE(final);
        EXPECT_EQ(final->text, "final 32000");
    }
}

int nice_of_this_thread() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

TEST(LiveStream, PartialsDecodeBelowTheCallersPriorityAndTheFinalAtIt) {
    const int caller = nice_of_this_thread();
    if (caller > 14) {
        GTEST_SKIP() << "runs at nice " << caller << ": no room to lower a thread";
    }
    std::mutex mutex;
    std::condition_variable decoded;
    std::optional<int> partial_nice;
    std::optional<int> final_nice;
    StreamDecoders decoders{[&](std::span<const float>, DecodeShape) -> Result<Recognition> {
                                std::lock_guard lock(mutex);
                                final_nice = nice_of_this_thread();
                                return Recognition{"final", 0};
                            },
                            [&](std::span<const float>, DecodeShape,
                                const std::atomic<bool>&) -> Result<std::optional<Recognition>> {
                                std::lock_guard lock(mutex);
                                partial_nice = nice_of_this_thread();
                                decoded.notify_all();
                                return std::optional<Recognition>(Recognition{"partial", 0});
                            }};
    auto stream = LiveStream::start(std::move(decoders), PacedStream(2, false));
    ASSERT_TRUE(stream);
    (*stream)->append(kSecond.data(), kSecond.size());
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(decoded.wait_for(lock, 10s, [&] { return partial_nice.has_value(); }));
    }
    ASSERT_TRUE((*stream)->final());
    std::lock_guard lock(mutex);
    EXPECT_EQ(*partial_nice, caller + 5);
    ASSERT_TRUE(final_nice.has_value());
    EXPECT_EQ(*final_nice, caller);
}

}  // namespace
}  // namespace tsl::standins
