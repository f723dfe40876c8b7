// Reading a knowledge folder of small notes: the reader in process, the kb mode as a process, and
// `find … -exec cat` over the same folder as the floor to compare with. Each reports documents
// per second ("docs_per_s"); the folders hold 5,000 notes (the document cap) and 6,000 (above it),
// in a smoke run 50 and 60.
#include "kb/kb_folder_guard.h"
#include "kb/kb_source_read.h"
#include "smoke.h"
#include "support/process.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace {

namespace fs = std::filesystem;

// One generated folder per note count, kept for the whole run. Notes spread over 50 sub-folders
// with a few hundred bytes of Markdown each.
fs::path notes_folder(int count) {
    static std::map<int, std::unique_ptr<tsl::test::TempDir>> folders;
    auto& slot = folders[count];
    if (!slot) {
        slot = std::make_unique<tsl::test::TempDir>();
        for (int i = 0; i < count; ++i) {
            const fs::path folder = fs::path(slot->path()) / ("topic" + std::to_string(i % 50));
            fs::create_directories(folder);
            std::ofstream(folder / ("note" + std::to_string(i) + ".md"))
                << "# Note " << i << "\n\nCustomer asked how to reset the password on device " << i
                << ".\nAnswer: hold the button for ten seconds, then follow the set-up guide.\n"
                << "- tags: support, reset, faq\n";
        }
    }
    return slot->path();
}

tsl::kb::KbSourceSpec spec_for(const fs::path& folder) {
    tsl::kb::KbSourceSpec spec;
    spec.id = "bench";
    spec.label = "Bench";
    spec.type = "folder";
    spec.path = folder.string();
    return spec;
}

void BM_KbReaderInProcess(benchmark::State& state) {
    const auto spec = spec_for(notes_folder(static_cast<int>(state.range(0))));
    tsl::kb::KbWhitelist whitelist;
    tsl::kb::admit_source_folder(spec, whitelist, false);
    std::uint64_t docs = 0;
    bool truncated = false;
    for (auto _ : state) {
        auto read = tsl::kb::read_source_for_cli(whitelist, spec);
        docs += read->stats.files_indexed;
        truncated = read->stats.truncated;
        benchmark::DoNotOptimize(read);
    }
    state.counters["docs_per_s"] =
        benchmark::Counter(static_cast<double>(docs), benchmark::Counter::kIsRate);
    state.counters["truncated"] = truncated ? 1 : 0;
}

void BM_KbModeProcess(benchmark::State& state) {
    const fs::path folder = notes_folder(static_cast<int>(state.range(0)));
    const std::uint64_t per_run = std::min<std::int64_t>(state.range(0), 5000);
    for (auto _ : state) {
        const auto result =
            tsl::test::run_process({TSL_BUILD_DIR "/tessaline-client-native", "kb", folder});
        if (result.exit_code != 0) {
            state.SkipWithError(result.err.c_str());
            return;
        }
    }
    state.counters["docs_per_s"] = benchmark::Counter(
        static_cast<double>(per_run * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FindExecCat(benchmark::State& state) {
    const fs::path folder = notes_folder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto result = tsl::test::run_process(
            {"/bin/sh", "-c",
             "find '" + folder.string() + "' -name '*.md' -exec cat {} + > /dev/null"});
        if (result.exit_code != 0) {
            state.SkipWithError(result.err.c_str());
            return;
        }
    }
    state.counters["docs_per_s"] = benchmark::Counter(
        static_cast<double>(state.range(0) * state.iterations()), benchmark::Counter::kIsRate);
}

// The note counts of the two folders.
void note_counts(benchmark::internal::Benchmark* bench) {
    bench->Arg(tsl::bench::measured_or_smoke(5000, 50))
        ->Arg(tsl::bench::measured_or_smoke(6000, 60));
}

BENCHMARK(BM_KbReaderInProcess)->Apply(note_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KbModeProcess)->Apply(note_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindExecCat)->Apply(note_counts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
