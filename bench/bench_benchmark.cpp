// Scoring a reference set: 2,000 entries whose ground truths have 30 words, each hypothesis with
// a few substituted, dropped and inserted words, aligned over words and characters and assembled
// into a report with its quality fingerprint. One thread. Reports utterances per second. And
// loading a manifest whose one long entry has 80,000 words, each of them a critical term (1.3 MB):
// reports milliseconds per load.
#include "benchmark/reference_manifest.h"
#include "benchmark/report_assembly.h"
#include "benchmark/utterance_scoring.h"
#include "smoke.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tsl::benchmark;

// Times two jobs on generated data: scoring pairs of reference and hypothesis into a report, and
// loading a manifest from disk. The pairs are made once before timing, and each iteration scores
// all of them and assembles one report. The manifest is built as JSON text and written to a
// temporary folder, which the load loop reads again on each pass and which is removed afterwards.
struct Case {
    ReferenceEntry entry;
    std::string hypothesis;
};

std::vector<Case> make_cases(std::size_t count, std::size_t words) {
    const std::vector<std::string> pool = {
        "Müller", "Straße",  "grün",      "Übung",     "schön",    "Größe",  "Äpfel", "Tür",
        "fünf",   "Bücher",  "Haus",      "heute",     "morgen",   "Bitte",  "danke", "Anruf",
        "Konto",  "Vertrag", "Kündigung", "Lieferung", "Rechnung", "Termin", "Kunde", "Zahlung"};
    // The fixed seed gives the same words and errors on every run, so timings stay comparable.
    // Adding or reordering a draw below changes all the data after it.
    std::mt19937 random(7);
    std::vector<Case> cases;
    for (std::size_t i = 0; i < count; ++i) {
        Case c;
        c.entry.id = "utt-" + std::to_string(i);
        c.entry.audio = "a.wav";
        c.entry.speaker = i % 2 == 0 ? Speaker::User : Speaker::Other;
        c.entry.scenario = i % 7 == 0 ? Scenario::QuietOnset : Scenario::General;
        std::vector<std::string> reference;
        for (std::size_t w = 0; w < words; ++w) {
            reference.push_back(pool[random() % pool.size()]);
        }
        // Needs at least five words per entry. The two words are joined by a plain space in the
        // reference text too, since its first comma comes before word 6.
        c.entry.critical_terms = {reference[3] + " " + reference[4]};
        auto hypothesis = reference;
        // One substitution, one deletion and one insertion, in that order, so 30 words become 29
        // and then 30 again. The deletion can hit the substituted word, and the insertion lands
        // before an existing word, not at the end.
        hypothesis[random() % hypothesis.size()] = "falsch";
        hypothesis.erase(hypothesis.begin() +
                         static_cast<std::ptrdiff_t>(random() % hypothesis.size()));
        hypothesis.insert(
            hypothesis.begin() + static_cast<std::ptrdiff_t>(random() % hypothesis.size()), "äh");
        for (std::size_t w = 0; w < reference.size(); ++w) {
            // The parentheses pick the separator before the word is appended: nothing for word 0,
            // a comma and space for words 6, 12, 18 and 24, otherwise a space.
            c.entry.reference += (w == 0 ? "" : w % 6 == 0 ? ", " : " ") + reference[w];
        }
        c.entry.reference += ".";
        for (std::size_t w = 0; w < hypothesis.size(); ++w) {
            c.hypothesis += (w == 0 ? "" : " ") + hypothesis[w];
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

void BM_ScoreReferenceSet(benchmark::State& state) {
    const auto cases = make_cases(static_cast<std::size_t>(state.range(0)), 30);
    for (auto _ : state) {
        // Rebuilt in each iteration because the report builder is handed the inputs by move.
        ReportInputs inputs{.engine = "bench",
                            .language = "de",
                            .model = "m",
                            .manifest_digest = {},
                            .decoder = "c",
                            .context_carry_over = false,
                            .vad = "external",
                            .processing_seconds = 1.0,
                            .vad_config = {},
                            .latency = {},
                            .utterances = {}};
        for (const auto& c : cases) {
            inputs.utterances.push_back(
                score_utterance(c.entry, c.hypothesis, 16000 * 6, 0.0, 1, {}));
        }
        auto report = build_benchmark_report(std::move(inputs));
        benchmark::DoNotOptimize(report);
    }
    state.counters["utterances_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScoreReferenceSet)
    ->Arg(tsl::bench::measured_or_smoke(2000, 20))
    ->Unit(benchmark::kMillisecond);

// The entries every set needs, then one of `words` distinct words whose terms are those words.
std::string long_entry_manifest(std::size_t words) {
    std::string reference;
    std::string terms;
    for (std::size_t i = 0; i < words; ++i) {
        const std::string word = "w" + std::to_string(i);
        reference += (i > 0 ? " " : "") + word;
        // Two words give the terms "w0","w1" beside the reference w0 w1. Letters and digits need
        // no JSON escaping.
        terms += (i > 0 ? ",\"" : "\"") + word + "\"";
    }
    return R"({"version":1,"language":"de","entries":[)"
           R"({"id":"q","audio":"q.wav","speaker":"user","scenario":"quiet_onset","reference":"Hallo"},)"
           R"({"id":"s","audio":"s.wav","speaker":"other","scenario":"short_interjection","reference":"Ja"},)"
           R"({"id":"c","audio":"c.wav","speaker":"user","scenario":"constant_noise","reference":"Tag"},)"
           R"({"id":"l","audio":"l.wav","speaker":"user","scenario":"general","reference":")" +
           reference + R"(","critical_terms":[)" + terms + "]}]}";
}

void BM_LoadManifestWithManyCriticalTerms(benchmark::State& state) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/bench-manifest-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(folder) + "/m.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first load reads it.
    std::ofstream(path, std::ios::binary)
        << long_entry_manifest(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto loaded = load_reference_manifest(path);
        if (!loaded) {
            // Leaves the loop rather than the function, so the file and then its emptied folder
            // are still removed below.
            state.SkipWithError("the manifest did not load");
            break;
        }
        benchmark::DoNotOptimize(loaded);
    }
    ::unlink(path.c_str());
    ::rmdir(folder);
}
BENCHMARK(BM_LoadManifestWithManyCriticalTerms)
    ->Arg(tsl::bench::measured_or_smoke(80'000, 100))
    ->Unit(benchmark::kMillisecond);

}  // namespace
