// Which window a final decodes over: the whole one where the processors it has would finish it
// before the host's queue of its speaker's audio could fill, else one sized to its audio; and the
// processors a final can count on, from the free ones, the other speakers' running finals and
// their open streams.
#include "final_window.h"
#include "processor_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::standins {
namespace {

constexpr std::size_t kSecond = 16000;

TEST(FinalWindow, TheWholeWindowWhereItsProcessorsFinishItInTimeElseOneSizedToTheAudio) {
    struct Case {
        const char* what;
        std::size_t samples;
        std::optional<double> whole_window_s;  // of one processor's time
        double processors;
        int expected;  // 0: the whole window
    };
    const Case cases[] = {
        {"base size on a processor of its own", 3 * kSecond, 1.4, 1, 0},
        {"base size sharing the one free processor with the other speaker", 3 * kSecond, 1.4, 0.5,
         150 + 32},
        {"none free", 3 * kSecond, 1.4, 0, 150 + 32},
        {"a machine too slow for one processor", 3 * kSecond, 2.5, 1, 150 + 32},
        {"... but not for two", 3 * kSecond, 2.5, 2, 0},
        {"just within the host's queue", 3 * kSecond, 1.92, 1, 0},
        {"a cheap model beside other work", 3 * kSecond, 0.2, 0.5, 0},
        {"not yet known, a processor of its own", 3 * kSecond, std::nullopt, 1, 0},
        {"not yet known, half of one", 3 * kSecond, std::nullopt, 0.5, 150 + 32},
        {"a short utterance: the floor", kSecond / 2, 1.4, 0.5, kFinalMinAudioCtx},
        {"a started position counts whole", 8 * kSecond + 1, 1.4, 0.5, 401 + 32},
        {"longer than the window: all of it", 40 * kSecond, 1.4, 0, 1500},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(final_audio_ctx(c.samples, c.whole_window_s, c.processors, 1500), c.expected)
            << c.what;
    }
}

// Where the finals after the first of a run decode: the first has a free processor of its own.
struct LaterFinals {
    double processors = 1;
    bool on_free_processors = true;
};

// A run of finals over 3 s of audio, each whole window costing what `whole_window_s` gives for it
// (by its number among the whole ones, the last repeated), recorded where a final on free
// processors of its own ran it: a letter a final, W for the whole window, S for a sized one.
std::string finals_of_a_run(std::size_t finals, const std::vector<double>& whole_window_s,
                            LaterFinals later) {
    WholeWindowCost cost;
    std::string windows;
    std::size_t whole = 0;
    for (std::size_t final = 0; final < finals; ++final) {
        const LaterFinals where = final == 0 ? LaterFinals{} : later;
        const FinalWindow window =
            cost.choose(3 * kSecond, where.processors, where.on_free_processors, 1500);
        if (window.audio_ctx != 0) {
            windows += 'S';
            continue;
        }
        windows += 'W';
        const double took = whole_window_s[std::min(whole++, whole_window_s.size() - 1)];
        if (where.on_free_processors && where.processors >= 1) {
            cost.record(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(took)),
                        1, window.retry);
        }
    }
    return windows;
}

TEST(FinalWindow, AWholeWindowGivenUpIsTriedAgainAndKeptWhereItFitsAgain) {
    struct Case {
        const char* what;
        std::vector<double> whole_window_s;  // of one processor's time, one by one
        LaterFinals later;
        std::string_view expected;
    };
    const Case cases[] = {
        {"in time from the start", {1.4}, {}, "WWWWWWWWWWWWWWWWWWWWWW"},
        {"one slow whole window, then ones in time", {2.9, 1.4}, {}, "WSSSSWWWWWWWWWWWWWWWWW"},
        {"a slow retry waits twice as long", {2.9, 3.5, 1.4}, {}, "WSSSSWSSSSSSSSWWWWWWWW"},
        {"a machine that stays slow: ever rarer tries",
         {2.5},
         {},
         "WSSSSWSSSSSSSSWSSSSSSSSSSSSSSSSWSSSSSSSSSS"},
        {"later finals with half a processor: no try",
         {2.9, 1.4},
         {0.5, true},
         "WSSSSSSSSSSSSSSSSSSSSS"},
        {"later finals on processors other work keeps busy: no try",
         {2.9, 1.4},
         {1, false},
         "WSSSSSSSSSSSSSSSSSSSSS"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(finals_of_a_run(c.expected.size(), c.whole_window_s, c.later), c.expected)
            << c.what;
    }
}

TEST(FinalWindow, AFinalOnFreeProcessorsKeepsTheWholeWindowAndOneWithoutGetsASizedOne) {
    struct Case {
        const char* what;
        std::vector<int> free;
        int other_open_streams;
        bool other_final_runs;  // the other speaker's final holds processors first
        int expected;
    };
    const Case cases[] = {
        {"two idle processors, the other speaker talking", {6, 7}, 1, false, 0},
        {"two idle processors, the other speaker's final running", {6, 7}, 1, true, 0},
        {"one of them busy, the other speaker quiet", {6}, 0, false, 0},
        {"one of them busy, the other speaker talking", {6}, 1, false, 150 + 32},
        {"one of them busy, the other speaker's final on the free one", {6}, 1, true, 150 + 32},
        {"both half taken: none free", {}, 1, false, 150 + 32},
    };
    const std::vector<float> three_seconds(3 * kSecond);
    for (const auto& c : cases) {
        ProcessorBudget budget([&] { return c.free; });
        budget.stream_opened();  // this final's own
        for (int other = 0; other < c.other_open_streams; ++other) {
            budget.stream_opened();
        }
        std::optional<ProcessorLease> other_final;
        if (c.other_final_runs) {
            other_final.emplace(budget.take_for_final(2));
        }
        const ProcessorLease lease = budget.take_for_final(2);
        EXPECT_EQ(final_audio_ctx(three_seconds.size(), 1.4, lease.share(), 1500), c.expected)
            << c.what;
    }
}

}  // namespace
}  // namespace tsl::standins
