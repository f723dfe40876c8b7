// Where our recogniser's decodes run: on the processors that its meter finds free of other work
// (here from readings made up by the test, which say that other programs keep some processors of
// this process's mask busy), or anywhere in the mask when none is free; and the window its finals
// decode over on them.
#include "platform/cpu/thread_processors.h"
#include "support/tiny_whisper_model.h"
#include "whisper_recogniser.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tsl::standins {
namespace {

// Readings of `mask` in which the processors of `busy` are busy all the time and nothing else is.
ProcessorUseSource readings_with_busy(std::vector<int> mask, std::vector<int> busy) {
    const auto since = std::chrono::steady_clock::now();
    return [=] {
        platform::ProcessorUseReading reading;
        reading.taken = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(reading.taken - since).count();
        for (const int processor : mask) {
            const bool kept_busy = std::find(busy.begin(), busy.end(), processor) != busy.end();
            reading.processors.push_back({processor, kept_busy ? elapsed : 0.0});
        }
        reading.busy_known = true;
        return reading;
    };
}

// Readings of `mask` in which the processors that `busy` names at each reading have been busy since
// the reading before, and nothing else is.
ProcessorUseSource readings_with_changing_load(std::vector<int> mask,
                                               std::function<std::vector<int>()> busy) {
    struct Totals {
        std::mutex mutex;
        std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
        std::map<int, double> busy_s;
    };
    auto totals = std::make_shared<Totals>();
    return [=] {
        std::lock_guard lock(totals->mutex);
        platform::ProcessorUseReading reading;
        reading.taken = std::chrono::steady_clock::now();
        for (const int processor : busy()) {
            totals->busy_s[processor] +=
                std::chrono::duration<double>(reading.taken - totals->last).count();
        }
        totals->last = reading.taken;
        for (const int processor : mask) {
            reading.processors.push_back({processor, totals->busy_s[processor]});
        }
        reading.busy_known = true;
        return reading;
    };
}

std::vector<int> processors_of_thread(pid_t thread) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    std::vector<int> processors;
    if (sched_getaffinity(thread, sizeof mask, &mask) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &mask)) {
                processors.push_back(cpu);
            }
        }
    }
    return processors;
}

TEST(WhisperRecogniser, ADecodeRunsOnTheProcessorsOtherProgramsLeaveFree) {
    const std::vector<int> mask = platform::this_thread_processors();
    if (mask.size() < 2) {
        GTEST_SKIP() << "needs two processors";
    }
    const auto path = std::filesystem::temp_directory_path() /
                      ("processors-" + std::to_string(getpid()) + ".bin");
    ASSERT_TRUE(test::write_tiny_whisper_model(path.string(), test::tiny_model_saying("here")));
    struct Case {
        const char* what;
        std::vector<int> busy;
        bool confined;  // false: runs anywhere in the mask
    };
    const Case cases[] = {
        {"the last processor busy", {mask.back()}, true},
        {"the first processor busy", {mask.front()}, true},
        {"every processor busy", mask, false},
    };
    const std::vector<float> audio(3 * 16000, 0.1f);
    for (const auto& c : cases) {
        auto recogniser = WhisperRecogniser::load(path.string(), readings_with_busy(mask, c.busy));
        ASSERT_TRUE(recogniser) << render_joined(recogniser.error());
        // The decoding thread's processors, watched from here while it decodes (whisper.cpp's
        // threads start from it and inherit them), other than the mask it starts and ends with;
        // a few decodes, as one may end between two looks.
        std::set<std::vector<int>> confined;
        for (int decode = 0; decode < (c.confined ? 20 : 3) && confined.empty(); ++decode) {
            std::atomic<pid_t> decoder{0};
            std::atomic<bool> done{false};
            std::thread decoding([&] {
                decoder = static_cast<pid_t>(syscall(SYS_gettid));
                auto heard = (*recogniser)->recognise(audio.data(), audio.size(), "en", {0, 2});
                EXPECT_TRUE(heard);
                done = true;
            });
            while (!done) {
                if (decoder != 0) {
                    auto now = processors_of_thread(decoder);
                    if (!now.empty() && now != mask) {
                        confined.insert(std::move(now));
                    }
                }
            }
            decoding.join();
        }
        EXPECT_EQ(!confined.empty(), c.confined) << c.what;
        for (const auto& processors : confined) {
            for (const int processor : processors) {
                EXPECT_EQ(std::count(c.busy.begin(), c.busy.end(), processor), 0)
                    << c.what << ": ran on busy processor " << processor;
            }
        }
    }
    std::filesystem::remove(path);
}

// The windows of finals: a tiny model that hears "here" in a file of the test's own, and a mask of
// at least two processors, so that some can be busy while others are free.
class WhisperRecogniserFinals : public ::testing::Test {
protected:
    void SetUp() override {
        if (mask.size() < 2) {
            GTEST_SKIP() << "needs two processors";
        }
        ASSERT_TRUE(test::write_tiny_whisper_model(path.string(), test::tiny_model_saying("here")));
    }
    void TearDown() override { std::filesystem::remove(path); }

    const std::vector<int> mask = platform::this_thread_processors();
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("finals-" + std::to_string(getpid()) + ".bin");
};

TEST_F(WhisperRecogniserFinals, AFinalDecodesOverTheWholeWindowOnFreeProcessorsAndASizedOneElse) {
    const std::vector<int> all_but_first(mask.begin() + 1, mask.end());
    struct Case {
        const char* what;
        std::vector<int> busy;
        bool other_speaker_talks;  // the other speaker's stream is open
        int expected;              // for both finals; 0: the whole window
    };
    const Case cases[] = {
        {"every processor free", {}, true, 0},
        {"every processor busy", mask, false, 150 + 32},
        {"one processor free, which the other speaker may need", all_but_first, true, 150 + 32},
    };
    const std::vector<float> audio(3 * 16000, 0.1f);
    for (const auto& c : cases) {
        auto recogniser = WhisperRecogniser::load(path.string(), readings_with_busy(mask, c.busy));
        ASSERT_TRUE(recogniser) << render_joined(recogniser.error());
        (*recogniser)->stream_opened();  // the final's own
        if (c.other_speaker_talks) {
            (*recogniser)->stream_opened();
        }
        // The second final knows what the first whole window cost. That cost is the real one:
        // where the machine made the first whole window miss the live queue's time, the second
        // final is rightly sized, so it is not judged (the rule itself is tested on made-up costs).
        std::chrono::steady_clock::duration first_took{};
        for (int final = 0; final < 2; ++final) {
            const auto started = std::chrono::steady_clock::now();
            auto heard = (*recogniser)->recognise(audio.data(), audio.size(), "en", {0, 2});
            ASSERT_TRUE(heard) << render_joined(heard.error());
            EXPECT_EQ(heard->text, "here") << c.what;
            if (final == 0) {
                first_took = std::chrono::steady_clock::now() - started;
            } else if (c.expected == 0 && first_took > kFinalDeadline / 2) {
                continue;
            }
            EXPECT_EQ(heard->audio_ctx, c.expected) << c.what << ", final " << final;
        }
        // A window asked for is kept, whatever the processors.
        auto sized = (*recogniser)->recognise(audio.data(), audio.size(), "en", {256, 2});
        ASSERT_TRUE(sized) << render_joined(sized.error());
        EXPECT_EQ(sized->audio_ctx, 256) << c.what;
    }
}

TEST_F(WhisperRecogniserFinals, AWholeWindowKnownToFitHalfAProcessorIsKeptBesideOtherWork) {
    std::mutex mutex;
    std::vector<int> busy;
    auto recogniser = WhisperRecogniser::load(path.string(), readings_with_changing_load(mask, [&] {
                                                  std::lock_guard lock(mutex);
                                                  return busy;
                                              }));
    ASSERT_TRUE(recogniser) << render_joined(recogniser.error());
    (*recogniser)->stream_opened();  // the final's own
    (*recogniser)->stream_opened();  // the other speaker's
    const std::vector<float> audio(3 * 16000, 0.1f);
    const auto started = std::chrono::steady_clock::now();
    auto first = (*recogniser)->recognise(audio.data(), audio.size(), "en", {0, 1});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(first) << render_joined(first.error());
    EXPECT_EQ(first->audio_ctx, 0);  // on free processors: what a whole window costs is learnt
    if (took * 2 > kFinalDeadline * 3 / 4) {
        GTEST_SKIP() << "the machine is too busy for the tiny model's whole window to fit half a "
                        "processor";
    }
    {
        std::lock_guard lock(mutex);
        busy.assign(mask.begin() + 1, mask.end());  // one processor left for both speakers
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the meter's second
    auto second = (*recogniser)->recognise(audio.data(), audio.size(), "en", {0, 1});
    ASSERT_TRUE(second) << render_joined(second.error());
    EXPECT_EQ(second->audio_ctx, 0);  // the tiny model's window costs far less than the deadline
}

// One whole window made slow (4 s, over twice the host's queue: even counted half beside a fast
// one it would not fit) sizes the next finals on free processors; the fifth tries the whole
// window again, and its own cost, a tiny model's, keeps it from then on.
TEST_F(WhisperRecogniserFinals, AfterASlowWholeWindowTheFifthSizedFinalTriesItAgain) {
    ::setenv(kSlowFirstWholeFinalVariable, "4000", 1);
    auto recogniser = WhisperRecogniser::load(path.string(), readings_with_busy(mask, {}));
    ::unsetenv(kSlowFirstWholeFinalVariable);
    ASSERT_TRUE(recogniser) << render_joined(recogniser.error());
    (*recogniser)->stream_opened();  // the final's own
    (*recogniser)->stream_opened();  // the other speaker's
    const std::vector<float> audio(3 * 16000, 0.1f);
    std::string windows;
    for (int final = 0; final < 8; ++final) {
        const auto started = std::chrono::steady_clock::now();
        auto heard = (*recogniser)->recognise(audio.data(), audio.size(), "en", {0, 1});
        ASSERT_TRUE(heard) << render_joined(heard.error());
        windows += heard->audio_ctx == 0 ? 'W' : 'S';
        if (final > 0 && heard->audio_ctx == 0 &&
            std::chrono::steady_clock::now() - started > kFinalDeadline / 2) {
            GTEST_SKIP() << "the machine is too busy for the tiny model's whole window to fit";
        }
    }
    EXPECT_EQ(windows, "WSSSSWWW");
}

}  // namespace
}  // namespace tsl::standins
