// The command-line modes measured as whole processes, each against its comparison in one run,
// the two sides alternating (which one goes first changes every iteration):
// - BM_UnknownMode: an unknown mode (the list of modes, exit code 2) against an empty program;
//   goal: under 20 ms.
// - BM_KbPeakMemory: `kb` over 5,000 notes against `find … -exec cat` over the same folder; goal:
//   at most 20 MiB peak resident memory.
// - BM_SttAgainstWhisperCli: `stt` on a 10 s file against whisper.cpp's own command-line tool,
//   built from the same source tree, with the same model, language, threads, context (CPU only,
//   flash attention off, as the engine loads its model) and decoding (greedy, one candidate, the
//   shipped temperature fallback); goal: within 1.1 times its wall time.
// - BM_SttMp3PeakMemory: `stt` on 30 minutes of 48 kHz stereo MP3 against `stt` on the same 30
//   minutes as a 16 kHz mono WAV (2 s in a smoke run; sox and lame make both at run time), with
//   the tiny model; goal: "peak_ratio" (MP3 over WAV peak resident memory) at most 1.25.
// - BM_SttTaggedMp3PeakMemory: `stt` on 3 s of MP3 behind a 100 MiB ID3v2 tag (1 MiB in a smoke
//   run) against `stt` on the same 3 s without it; goal: "peak_ratio" at most 1.5.
// - BM_SttMp3PastTheHourPeakMemory: `stt` on an MP3 of 3605 s, which it refuses, against `stt` on
//   one of 3590 s (8 kHz mono; 3 s and 2 s in a smoke run); goal: "peak_ratio" at most 1.25.
// Both MP3 memory cases name a model file that is not there: each run ends once the file is
// loaded (or refused), with exit code 1.
// Each reports both sides' wall time from the fork to the exit (mean, least and median) and mean
// total CPU time (every thread, user and system) in milliseconds, the peak memory in MiB and
// "ratio" (ours over the comparison, by median wall time: a run that another process on the
// machine slows down moves a mean, not the median); the iteration time is ours.
#include "child_run.h"
#include "median.h"
#include "platform/cpu/processor_counts.h"
#include "smoke.h"
#include "support/id3v2_tag.h"
#include "support/process.h"
#include "support/tiny_whisper_model.h"
#include "support/tone_wav.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tsl::bench::ChildRun;
using tsl::bench::run_child;

const std::string kApp = TSL_BUILD_DIR "/tessaline-client-native";
constexpr std::uint64_t kSttThreads = 4;

// The engine never runs more threads than the processors it may use, so on a machine (or an
// affinity mask) with fewer than four the tool must get the same smaller count. A smoke run gives
// both one, as to every engine in it.
std::string stt_threads() {
    if (tsl::bench::smoke_run()) {
        return "1";
    }
    const std::uint64_t processors = tsl::platform::logical_core_count();
    return std::to_string(processors == 0 ? kSttThreads : std::min(kSttThreads, processors));
}

struct Side {
    std::vector<double> walls_ms;
    double cpu_ms = 0;
    double peak_mib = 0;

    void add(const ChildRun& run) {
        walls_ms.push_back(run.wall_ms);
        cpu_ms += run.cpu_ms;
        peak_mib = std::max(peak_mib, run.peak_mib);
    }
    double runs() const { return static_cast<double>(walls_ms.size()); }
    double mean_wall() const {
        return walls_ms.empty() ? 0
                                : std::accumulate(walls_ms.begin(), walls_ms.end(), 0.0) / runs();
    }
    double min_wall() const {
        return walls_ms.empty() ? 0 : *std::min_element(walls_ms.begin(), walls_ms.end());
    }
    double median_wall() const { return tsl::bench::median(walls_ms); }
    double mean_cpu() const { return walls_ms.empty() ? 0 : cpu_ms / runs(); }
};

struct Command {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    int expected_exit = 0;
};

// Runs both commands once per iteration, alternating which goes first, and reports the counters.
void compare(benchmark::State& state, const Command& ours, const Command& theirs) {
    Side our_side;
    Side their_side;
    int iteration = 0;
    for (auto _ : state) {
        ChildRun mine;
        ChildRun other;
        if (iteration++ % 2 == 0) {
            mine = run_child(ours.argv, ours.env);
            other = run_child(theirs.argv, theirs.env);
        } else {
            other = run_child(theirs.argv, theirs.env);
            mine = run_child(ours.argv, ours.env);
        }
        if (mine.exit_code != ours.expected_exit || other.exit_code != theirs.expected_exit) {
            state.SkipWithError("a command ended with an unexpected exit code");
            return;
        }
        our_side.add(mine);
        their_side.add(other);
        state.SetIterationTime(mine.wall_ms / 1000.0);
    }
    state.counters["ours_ms"] = our_side.mean_wall();
    state.counters["ours_min_ms"] = our_side.min_wall();
    state.counters["ours_median_ms"] = our_side.median_wall();
    state.counters["ours_cpu_ms"] = our_side.mean_cpu();
    state.counters["ours_peak_MiB"] = our_side.peak_mib;
    state.counters["theirs_ms"] = their_side.mean_wall();
    state.counters["theirs_min_ms"] = their_side.min_wall();
    state.counters["theirs_median_ms"] = their_side.median_wall();
    state.counters["theirs_cpu_ms"] = their_side.mean_cpu();
    state.counters["theirs_peak_MiB"] = their_side.peak_mib;
    state.counters["ratio"] =
        their_side.median_wall() > 0 ? our_side.median_wall() / their_side.median_wall() : 0;
}

void BM_UnknownMode(benchmark::State& state) {
    compare(state, Command{{kApp, "no-such-mode"}, {}, 2}, Command{{"/bin/true"}, {}, 0});
}

// 5,000 small notes over 50 sub-folders (50 in a smoke run), made once.
const tsl::test::TempDir& notes() {
    static const auto folder = [] {
        auto made = std::make_unique<tsl::test::TempDir>();
        const int count = tsl::bench::measured_or_smoke(5000, 50);
        for (int i = 0; i < count; ++i) {
            const fs::path topic = fs::path(made->path()) / ("topic" + std::to_string(i % 50));
            fs::create_directories(topic);
            std::ofstream(topic / ("note" + std::to_string(i) + ".md"))
                << "# Note " << i << "\n\nCustomer asked how to reset the password on device " << i
                << ".\nAnswer: hold the button for ten seconds, then follow the set-up guide.\n";
        }
        return made;
    }();
    return *folder;
}

void BM_KbPeakMemory(benchmark::State& state) {
    const std::string folder = notes().path();
    compare(
        state, Command{{kApp, "kb", folder}, {}, 0},
        Command{{"/bin/sh", "-c", "find '" + folder + "' -name '*.md' -exec cat {} + >/dev/null"},
                {},
                0});
}

// A 10 s file (1 s in a smoke run) and the tiny model that transcribes it, made once.
struct SttFixture {
    tsl::test::TempDir dir;
    std::string wav = dir / "call.wav";
    std::string model = dir / "tiny.bin";

    SttFixture() {
        const double seconds = tsl::bench::measured_or_smoke(10.0, 1.0);
        tsl::test::write_tone_wav(wav, 16000, seconds, 220.0, 0.3);
        if (!tsl::test::write_tiny_whisper_model(
                model, tsl::test::tiny_model_saying("how do i reset my password", seconds))) {
            std::abort();
        }
    }
};

void BM_SttAgainstWhisperCli(benchmark::State& state) {
    static const SttFixture fixture;
    const std::string threads = stt_threads();
    compare(state,
            Command{{kApp, "stt", fixture.wav, fixture.model, "en", "1"},
                    {{"TESSALINE_STT_THREADS", threads}},
                    0},
            Command{{TSL_WHISPER_CLI, "-m", fixture.model, "-f", fixture.wav, "-l", "en", "-t",
                     threads, "-bs", "1", "-bo", "1", "-ng", "-nfa"},
                    {},
                    0});
}

// 30 minutes of two tones (2 s in a smoke run) as a 48 kHz stereo MP3 and a 16 kHz mono WAV, and
// the tiny model, made once.
struct SttFileFixture {
    tsl::test::TempDir dir;
    std::string mp3 = dir / "call.mp3";
    std::string wav = dir / "call.wav";
    std::string model = dir / "tiny.bin";

    SttFileFixture() {
        const std::string seconds = tsl::bench::measured_or_smoke<std::string>("1800", "2");
        const std::string synth = " synth " + seconds + " sine 220 sine 330";
        const ChildRun mp3_made = run_child({"/bin/sh", "-c",
                                             "sox -q -n -r 48000 -c 2 -b 16 -t wav -" + synth +
                                                 " | lame --silent -b 128 - '" + mp3 + "'"});
        const ChildRun wav_made =
            run_child({"sox", "-q", "-n", "-r", "16000", "-c", "1", "-b", "16", wav, "synth",
                       seconds, "sine", "220", "sine", "330"});
        if (mp3_made.exit_code != 0 || wav_made.exit_code != 0 ||
            !tsl::test::write_tiny_whisper_model(
                model, tsl::test::tiny_model_saying("how do i reset my password"))) {
            std::abort();
        }
    }
};

void BM_SttMp3PeakMemory(benchmark::State& state) {
    static const SttFileFixture fixture;
    const std::map<std::string, std::string> env{{"TESSALINE_STT_THREADS", stt_threads()}};
    compare(state, Command{{kApp, "stt", fixture.mp3, fixture.model, "en", "1"}, env, 0},
            Command{{kApp, "stt", fixture.wav, fixture.model, "en", "1"}, env, 0});
    const double wav_peak = state.counters["theirs_peak_MiB"];
    state.counters["peak_ratio"] = wav_peak > 0 ? state.counters["ours_peak_MiB"] / wav_peak : 0;
}

// The stt mode on `ours` against it on `theirs`, each ending after the file's load for want of
// the model; "peak_ratio" is ours over theirs.
void compare_mp3_loads(benchmark::State& state, const std::string& ours, const std::string& theirs,
                       const std::string& missing_model) {
    compare(state, Command{{kApp, "stt", ours, missing_model}, {}, 1},
            Command{{kApp, "stt", theirs, missing_model}, {}, 1});
    const double their_peak = state.counters["theirs_peak_MiB"];
    state.counters["peak_ratio"] =
        their_peak > 0 ? state.counters["ours_peak_MiB"] / their_peak : 0;
}

// `seconds` of a 440 Hz tone at `rate` Hz mono as an MP3 at `path`; false when sox or lame fail.
bool make_tone_mp3(const std::string& path, int rate, const std::string& seconds) {
    return run_child({"/bin/sh", "-c",
                      "sox -q -n -r " + std::to_string(rate) + " -c 1 -b 16 -t wav - synth " +
                          seconds + " sine 440 | lame --silent -b 32 - '" + path + "'"})
               .exit_code == 0;
}

// 3 s of MP3, and the same behind an ID3v2 tag of 100 MiB (1 MiB in a smoke run), made once.
struct TaggedMp3Fixture {
    tsl::test::TempDir dir;
    std::string plain = dir / "call.mp3";
    std::string tagged = dir / "tagged.mp3";

    TaggedMp3Fixture() {
        if (!make_tone_mp3(plain, 44100, "3")) {
            std::abort();
        }
        std::ifstream in(plain, std::ios::binary);
        const std::string audio((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(tagged, std::ios::binary)
            << tsl::test::id3v2_tag(3, tsl::bench::measured_or_smoke<std::size_t>(100, 1) << 20)
            << audio;
    }
};

void BM_SttTaggedMp3PeakMemory(benchmark::State& state) {
    static const TaggedMp3Fixture fixture;
    compare_mp3_loads(state, fixture.tagged, fixture.plain, fixture.dir / "missing.bin");
}

// MP3s of 3605 s and 3590 s at 8 kHz mono (3 s and 2 s in a smoke run), made once.
struct HourMp3Fixture {
    tsl::test::TempDir dir;
    std::string past = dir / "past.mp3";
    std::string within = dir / "within.mp3";

    HourMp3Fixture() {
        if (!make_tone_mp3(past, 8000, tsl::bench::measured_or_smoke<std::string>("3605", "3")) ||
            !make_tone_mp3(within, 8000, tsl::bench::measured_or_smoke<std::string>("3590", "2"))) {
            std::abort();
        }
    }
};

void BM_SttMp3PastTheHourPeakMemory(benchmark::State& state) {
    static const HourMp3Fixture fixture;
    compare_mp3_loads(state, fixture.past, fixture.within, fixture.dir / "missing.bin");
}

BENCHMARK(BM_UnknownMode)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(20));
BENCHMARK(BM_KbPeakMemory)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(6));
BENCHMARK(BM_SttAgainstWhisperCli)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(15));
BENCHMARK(BM_SttMp3PeakMemory)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(2));

BENCHMARK(BM_SttTaggedMp3PeakMemory)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(2));
BENCHMARK(BM_SttMp3PastTheHourPeakMemory)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(2));

}  // namespace
