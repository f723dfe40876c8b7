// The benchmark run and the qualification through the real executable: a 20-minute reference set
// of seven samples, mostly silence, five with one burst of speech-like sound, measured with
// whisper on a tiny model that says the ground truth; the reports judged, edited and refused.
#include "benchmark/report_assembly.h"
#include "benchmark/report_json.h"
#include "benchmark/reference_set_fixture.h"
#include "benchmark/report_fixture.h"
#include "support/process.h"
#include "support/tiny_whisper_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tsl::benchmark {
namespace {

namespace fs = std::filesystem;

using test::kSetSaying;
using test::write_reference_set;

// Bytes are read unchanged, so a verdict file can be compared exactly with captured standard
// output. A file that can't be opened gives an empty string, and the failure then shows in
// whatever check is made on the text.
std::string read_run_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller starts a process that reads it.
void write_run_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The limit of 300,000 ms, five minutes, holds for each process and not for a whole test:
// WhisperRunThenQualification starts six in turn.
tsl::test::ProcessResult run_benchmark_run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{tsl::test::app_executable()};
    argv.insert(argv.end(), args.begin(), args.end());
    tsl::test::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(300000);
    // Two threads per call keep a loaded machine usable; the figures stay the same.
    options.env["TESSALINE_STT_THREADS"] = "2";
    return run_process(argv, options);
}

// ASSERT macros can't be used in a function that returns a value, so a failed parse is recorded
// with EXPECT and a default report goes back to the caller, whose own checks still run.
BenchmarkReport parse(const std::string& text) {
    auto report = BenchmarkReport::deserialize(text);
    EXPECT_TRUE(report) << report.error().message();
    return report ? *report : BenchmarkReport{};
}

// The set and the model are written once and shared by the suite's tests. Files that a test adds
// are still there for the next one, so a new test needs names not yet in use and must leave the
// manifest and samples as they are.
class BenchmarkRun : public ::testing::Test {
protected:
    // The order counts, as each path builds on the temporary folder. The argument 120.0 gives a
    // set of 1,200 seconds, ten times as much and exactly the 20-minute minimum; 114.0 gives the
    // 19-minute set that RunRefusals needs.
    static void SetUpTestSuite() {
        dir_ = new tsl::test::TempDir();
        folder_ = new fs::path(fs::path(dir_->path()) / "set");
        manifest_ = new std::string(write_reference_set(*folder_, 120.0));
        model_ = new std::string(*dir_ / "tiny.bin");
        ASSERT_TRUE(
            tsl::test::write_tiny_whisper_model(*model_, tsl::test::tiny_model_saying(kSetSaying)));
    }
    // Reverse order of creation, so the temporary folder's object outlives the paths built from
    // it.
    static void TearDownTestSuite() {
        delete model_;
        delete manifest_;
        delete folder_;
        delete dir_;
    }
    static std::vector<std::string> benchmark(std::vector<std::string> options) {
        std::vector<std::string> args{"benchmark", *manifest_, *model_};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }
    // The report written to standard output by a successful run, after the engines' own lines.
    static std::string run_to_stdout(std::vector<std::string> options) {
        const auto result = run_benchmark_run(benchmark(std::move(options)));
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // The pretty-printed report opens with a brace alone on its line, which is how lines
        // printed before it are skipped. Without such a brace the whole output is returned, and
        // the caller's parse reports the problem.
        const auto start = result.out.find("{\n");
        return start == std::string::npos ? result.out : result.out.substr(start);
    }
    static tsl::test::TempDir* dir_;
    static fs::path* folder_;
    static std::string* manifest_;
    static std::string* model_;
};
tsl::test::TempDir* BenchmarkRun::dir_ = nullptr;
fs::path* BenchmarkRun::folder_ = nullptr;
std::string* BenchmarkRun::manifest_ = nullptr;
std::string* BenchmarkRun::model_ = nullptr;

// One measured run feeds the whole test. Its report is checked field by field and against a second
// run, then edited to chosen times so that the later pass and fail verdicts don't depend on the
// machine's speed.
TEST_F(BenchmarkRun, WhisperRunThenQualification) {
    const auto output = *folder_ / "run1.json";
    const auto written = run_benchmark_run(benchmark({"--output", output.string()}));
    ASSERT_EQ(written.exit_code, 0) << written.err;
    const std::string confirmation = "wrote local benchmark report to " +
                                     (fs::canonical(*folder_) / "run1.json").string() + "\n";
    // The newline put in front makes sure the confirmation is a whole line of its own and the last
    // one, whatever the engine printed earlier.
    EXPECT_TRUE(written.out.ends_with("\n" + confirmation)) << written.out;
    EXPECT_EQ(written.out.find('{'), std::string::npos);
    const std::string text = read_run_text(output);
    const BenchmarkReport report = parse(text);

    EXPECT_EQ(report.engine, "whisper");
    EXPECT_EQ(report.decoder, "shipped-whisper-defaults");
    EXPECT_EQ(report.vad, "product-adaptive-v2");
    EXPECT_FALSE(report.context_carry_over);
    EXPECT_EQ(report.model, *model_);
    EXPECT_EQ(report.language, "de");
    EXPECT_EQ(report.vad_config, (vad::VadConfig{600, 5000}));
    EXPECT_EQ(report.timing_method, std::string(kLiveTimingMethod));
    EXPECT_EQ(report.reference_seconds, 1200.0);
    EXPECT_EQ(report.wer, 0.0);
    EXPECT_EQ(report.critical_term_recall, 1.0);
    EXPECT_EQ(report.quiet_onset_first_word_hits, 3u);
    // Exact equality works because the division is repeated on the parsed values; it would break
    // if writing or reading the JSON rounded either number.
    EXPECT_EQ(report.real_time_factor, report.processing_seconds / 1200.0);
    const auto& latency = report.latency;
    EXPECT_EQ(latency.segments, 5u);
    EXPECT_EQ(latency.final_events, 5u);
    EXPECT_EQ(latency.partial_events, 0u);
    EXPECT_EQ(latency.first_partial_segments, 0u);
    EXPECT_FALSE(latency.first_partial_seconds);
    // All five segments end in a pause, none at the length cap or the end of the input, so the
    // longest release delay is the 600 ms hangover itself.
    EXPECT_EQ(latency.timing.pause_segments, 5u);
    EXPECT_EQ(latency.timing.cap_segments + latency.timing.end_of_input_segments, 0u);
    EXPECT_EQ(latency.timing.max_vad_release_delay_ms, 600u);
    EXPECT_EQ(latency.final_processing_seconds, report.processing_seconds);
    ASSERT_EQ(report.utterances.size(), 7u);
    // Summed in the order of the report's entries, because floating-point addition depends on
    // order and the total is compared exactly below.
    double entries_seconds = 0.0;
    for (const auto& u : report.utterances) {
        entries_seconds += u.processing_seconds;
        SCOPED_TRACE(u.id);
        const bool silent = u.scenario == Scenario::NoSpeech;
        EXPECT_EQ(u.emitted_utterances, silent ? 0u : 1u);
        EXPECT_EQ(u.hypothesis_words, silent ? 0u : 2u);
        // The longest pause segment is an optional value: an entry that produced no segment has
        // none, rather than a zero.
        EXPECT_EQ(u.timing.max_pause_segment_ms.has_value(), !silent);
        // An entry without segments still has its clock read, around no engine call.
        if (silent) {
            EXPECT_GE(u.processing_seconds, 0.0);
        } else {
            EXPECT_GT(u.processing_seconds, 0.0);
        }
    }
    // The run's processing time is its entries' times added up in manifest order.
    EXPECT_EQ(report.processing_seconds, entries_seconds);

    // A second run to standard output differs only in its timing values.
    const std::string second_text = run_to_stdout({});
    const auto second = *folder_ / "run2.json";
    write_run_text(second, second_text);
    // The second run's fingerprint is computed here from its parsed report and compared with the
    // one stored in the first. They can match only because timing values stay out of it.
    EXPECT_EQ(*quality_fingerprint(parse(second_text)), report.quality_fingerprint);

    const auto qualified =
        run_benchmark_run({"benchmark-qualify", output.string(), second.string()});
    EXPECT_EQ(qualified.exit_code, 0) << qualified.err;
    EXPECT_EQ(qualified.err, "");
    // The newline and two spaces pick out the verdict's own "passed" field. Those of the single
    // criteria are indented by six spaces and would not match.
    EXPECT_NE(qualified.out.find("\n  \"passed\": true,\n"), std::string::npos) << qualified.out;
    EXPECT_NE(qualified.out.find("\"qualityFingerprintMatch\": true"), std::string::npos);
    EXPECT_EQ(qualified.out.back(), '\n');

    // The same report with chosen processing seconds: 12 and 18 pass, 200 fails gate 12 only.
    auto with_seconds = [&](const std::string& name, double seconds) {
        BenchmarkReport edited = report;
        edited.processing_seconds = seconds;
        // The factor has to follow the edited seconds, as qualification refuses a report whose
        // timing values disagree. Over 1,200 seconds, 12 gives 0.01, 18 gives 0.015 and 200 gives
        // 0.1666. The fingerprint can stay, since timing doesn't enter it.
        edited.real_time_factor = seconds / edited.reference_seconds;
        const auto path = *folder_ / name;
        write_run_text(path, benchmark_report_pretty_text(edited) + "\n");
        return path.string();
    };
    const auto twelve = with_seconds("s12.json", 12);
    const auto eighteen = with_seconds("s18.json", 18);
    const auto slow = with_seconds("s200.json", 200);
    EXPECT_EQ(run_benchmark_run({"benchmark-qualify", twelve, eighteen}).exit_code, 0);

    // A failed verdict is still printed in full on standard output; only the exit code and the
    // error line mark the failure. The criterion lists its actual values in the order of the
    // arguments, so 0.01 comes before 0.1666.
    const auto failed = run_benchmark_run({"benchmark-qualify", twelve, slow});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err,
              "Error: local STT candidate 'whisper' failed one or more binding qualification "
              "gates\n");
    EXPECT_NE(failed.out.find("\n  \"passed\": false,\n"), std::string::npos);
    EXPECT_NE(failed.out.find(R"("criterion": "real_time_factor",
      "passed": false,
      "actual": [
        0.01,
        0.16666666666666666
      ],)"),
              std::string::npos)
        << failed.out;
    // The inner search finds the overall "passed": false, and the outer one goes on from the next
    // character. The hit must lie directly behind the real_time_factor name, six spaces into the
    // next line, which shows that no criterion listed earlier failed.
    EXPECT_EQ(failed.out.find("\"passed\": false", failed.out.find("\"passed\": false,\n") + 1),
              failed.out.find("\"criterion\": \"real_time_factor\"") +
                  std::string("\"criterion\": \"real_time_factor\",\n      ").size())
        << "only gate 12 fails";

    // Written to a file: the same text, and the confirmation line before the error.
    const auto verdict = *dir_ / "verdicts/verdict.json";
    const auto to_file =
        run_benchmark_run({"benchmark-qualify", twelve, slow, "--output", verdict});
    EXPECT_EQ(to_file.exit_code, 1);
    EXPECT_EQ(to_file.out, "wrote local qualification verdict to " + verdict + "\n");
    EXPECT_EQ(read_run_text(verdict), failed.out);
}

TEST(Qualify, RefusesUnsoundReportsBeforeAnyVerdict) {
    tsl::test::TempDir dir;
    BenchmarkReport report = test::sample_report();
    // The sample's factor and fingerprint are recomputed first, so that the base report is
    // consistent and each case below is refused for its own edit alone.
    report.real_time_factor = report.processing_seconds / report.reference_seconds;
    report.quality_fingerprint = *quality_fingerprint(report);
    const std::string text = benchmark_report_pretty_text(report) + "\n";
    const auto good = dir / "good.json";
    write_run_text(good, text);

    // Replaces the first match only. The lambda's deduced return type drops the reference that
    // replace gives back, so callers get a copy and not a reference to the local string.
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string changed = text;
        const auto at = changed.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return changed.replace(at, from.size(), to);
    };
    BenchmarkReport off = report;
    off.real_time_factor += 1e-6;
    const std::string p = dir / "bad.json";
    struct Case {
        const char* name;
        std::string text;
        std::string err;
    };
    // The expected errors are prefixes. The renamed variant's stops after "at line ", which leaves
    // the position in the pretty text unchecked.
    const Case cases[] = {
        {"schema 2", edited("\"schemaVersion\": 3", "\"schemaVersion\": 2"),
         "Error: unsupported benchmark report schema 2; expected 3\n"},
        {"a renamed variant",
         edited("\"scenario\": \"quiet_onset\"", "\"scenario\": \"QuietOnset\""),
         "Error: parsing benchmark report '" + p +
             "'\n\nCaused by:\n    unknown variant `QuietOnset`, expected one of `general`, "
             "`device_support`, `quiet_onset`, `short_interjection`, `constant_noise`, "
             "`no_speech` at line "},
        {"real-time factor off by 1e-6", benchmark_report_pretty_text(off) + "\n",
         "Error: benchmark report '" + p + "' has inconsistent timing values\n"},
        {"a missing file", "",
         "Error: reading benchmark report '" + p +
             "'\n\nCaused by:\n    No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the same path, so the previous file must go first; otherwise the
        // missing-file case, marked by its empty text, would find the old one.
        fs::remove(p);
        if (!c.text.empty()) {
            write_run_text(p, c.text);
        }
        // The bad report is tried in both positions. Even when the good one comes first, nothing
        // may reach standard output before the refusal.
        for (const auto& args :
             {std::vector<std::string>{p, good}, std::vector<std::string>{good, p}}) {
            const auto result = run_benchmark_run({"benchmark-qualify", args[0], args[1]});
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
        }
    }

    // A hand-edited fingerprint is never trusted: the verdict carries the recomputed one.
    const auto forged = dir / "forged.json";
    write_run_text(forged, edited(report.quality_fingerprint, "sha256:forged"));
    const auto judged = run_benchmark_run({"benchmark-qualify", good, forged});
    EXPECT_EQ(judged.exit_code, 1);  // the sample report fails several gates
    EXPECT_EQ(judged.out.find("sha256:forged"), std::string::npos);
    EXPECT_NE(judged.out.find("\"qualityFingerprintMatch\": true"), std::string::npos);
    EXPECT_NE(judged.out.find("\"qualityFingerprints\": [\n    \"" + report.quality_fingerprint +
                              "\",\n    \"" + report.quality_fingerprint + "\"\n  ]"),
              std::string::npos)
        << judged.out;
}

// The leading plus in "+700" is accepted and read as 700. The measured release delay is 720 ms,
// not 700, although the default of 600 comes back as exactly 600, so the setting can't be taken as
// the expected delay.
TEST_F(BenchmarkRun, TheWhisperComparisonPair) {
    const BenchmarkReport pair = parse(run_to_stdout(
        {"--decoder", "greedy", "--context", "on", "--vad", "adaptive", "--hangover-ms", "+700"}));
    EXPECT_EQ(pair.decoder, "greedy-best-of-1");
    EXPECT_TRUE(pair.context_carry_over);
    EXPECT_EQ(pair.vad, "adaptive-v2");
    EXPECT_EQ(pair.vad_config, (vad::VadConfig{700, 5000}));
    EXPECT_EQ(pair.latency.timing.max_vad_release_delay_ms, 720u);
    EXPECT_EQ(pair.latency.segments, 5u);
}

TEST_F(BenchmarkRun, RunRefusals) {
    const auto short_set = write_reference_set(fs::path(dir_->path()) / "short", 114.0);
    const auto folder = fs::canonical(*folder_).string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    // " Qwen " is reported as 'qwen', so names are trimmed and lowercased before they are checked,
    // and "nemotron-3.5" is accepted as a name for Nemotron. The last error stops before its
    // cause, as only a prefix is compared.
    const Case cases[] = {
        {"qwen with context", benchmark({"--candidate", " Qwen ", "--context", "on"}),
         "Error: decoder/context comparison knobs apply only to Whisper; 'qwen' must use its "
         "production adapter defaults\n"},
        {"nemotron with a decoder", benchmark({"--candidate", "nemotron", "--decoder", "greedy"}),
         "Error: decoder/context comparison knobs apply only to Whisper; 'nemotron' must use its "
         "production adapter defaults\n"},
        {"nemotron without a runtime", benchmark({"--candidate", "nemotron-3.5"}),
         "Error: explicit Nemotron candidate has no runtime path; no cloud or Whisper fallback "
         "will be used\n"},
        {"a 19-minute set",
         {"benchmark", short_set, *model_},
         "Error: reference set is 19.0 minutes; requires at least 20.0 minutes\n"},
        {"a report outside the set's folder", benchmark({"--output", *dir_ / "out.json"}),
         "Error: private benchmark output must stay below '" + folder + "'\n"},
        {"a manifest that is not there",
         {"benchmark", *dir_ / "none.json", *model_},
         "Error: reading manifest '" + (*dir_ / "none.json") + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run_benchmark_run(c.args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out.find('{'), std::string::npos);
        const auto at = result.err.find("Error:");
        // Other lines may come before the error, hence the search. The test has to stop when there
        // is none, because substr would throw on npos.
        ASSERT_NE(at, std::string::npos) << result.err;
        EXPECT_EQ(result.err.substr(at, c.err.size()), c.err);
    }
    EXPECT_FALSE(fs::exists(*dir_ / "out.json"));
}

}  // namespace
}  // namespace tsl::benchmark
