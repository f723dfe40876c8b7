// The stt mode of the real executable: an 8 kHz WAV (resampled on loading) transcribed by a
// tiny model several times on one reused whisper state.
#include "stt_cloud/fake_realtime_server.h"
#include "support/process.h"
#include "support/tiny_whisper_model.h"
#include "support/tone_wav.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <regex>

namespace tsl {
namespace {

// Timings differ from run to run and the machine's description from machine to machine.
std::string without_timings(const std::string& out) {
    // Needs a decimal digit before " ms", so "12.3 ms" becomes T while the segment time "3000 ms"
    // stays. The audio length "2.5s" stays as well, so tests still check both exactly.
    std::string shown =
        std::regex_replace(out, std::regex(R"(\d+\.\d ms|RTF \d+\.\d\dx|[+-]\d+\.\d%)"), "T");
    shown = std::regex_replace(shown, std::regex(R"(system info: [^\n]*)"), "system info: I");
    // Either count may be a number or a word, as \w+ takes both. The thread count 2 is literal:
    // output with another count is left as it is and then fails the comparison.
    return std::regex_replace(shown, std::regex(R"(threads: 2 \(\w+ physical / \w+ logical)"),
                              "threads: 2 (P / L");
}

// Each test gets its own temporary directory, which is also the working directory of the
// executable, so tests can pass bare names such as call.wav.
class SttMode : public testing::Test {
protected:
    test::ProcessResult run_stt(const std::vector<std::string>& args,
                                std::map<std::string, std::optional<std::string>> env = {}) {
        return run_mode("stt", args, std::move(env));
    }

    // Both modes are started here, so they share the same defaults. The environment is taken by
    // value because it is completed below and then moved into the options.
    test::ProcessResult run_mode(const std::string& mode, const std::vector<std::string>& args,
                                 std::map<std::string, std::optional<std::string>> env) {
        std::vector<std::string> argv{test::app_executable(), mode};
        argv.insert(argv.end(), args.begin(), args.end());
        test::ProcessOptions options;
        options.env = std::move(env);
        // emplace leaves an existing entry alone, so a test's own value wins: the cloud tests keep
        // their consent, and the others get this entry without a value. Two threads are what
        // without_timings expects.
        options.env.emplace("TESSALINE_STT_THREADS", "2");
        options.env.emplace("TESSALINE_CLOUD_STT_CONSENT", std::nullopt);
        options.working_dir = dir_.path();
        options.timeout = std::chrono::seconds(120);
        return test::run_process(argv, options);
    }

    // The file name is fixed, so a second call in one test would overwrite the first model.
    std::string model(const test::TinyWhisperModelSpec& spec) {
        const auto path = dir_ / "tiny.bin";
        // Not an ASSERT, because those macros return without a value and can't be used in a
        // function that returns a string.
        EXPECT_TRUE(test::write_tiny_whisper_model(path, spec));
        return path;
    }

    test::TempDir dir_;
};

TEST_F(SttMode, ThreeRunsOnOneStatePassTheGate) {
    // 2.5 s at 8000 Hz are 20000 samples, which resampling to 16000 Hz doubles to the 40000 in the
    // report.
    test::write_tone_wav(dir_ / "call.wav", 8000, 2.5);
    // The 3.0 comes back as the segment end of 3000 ms, which lies past the 2.5 s of audio: the
    // printed time is the model's and is not cut to the recording.
    const auto tiny = model(test::tiny_model_saying("how do i reset my password", 3.0));
    // A run count with a leading plus sign is accepted and shown as 3.
    const auto result = run_stt({"call.wav", tiny, "en", "+3"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(without_timings(result.out),
              "Tessaline STT test\n"
              "  model: " +
                  tiny +
                  "\n"
                  "  wav:   call.wav\n"
                  "  lang:  en\n"
                  "  runs:  3\n"
                  "  audio: 40000 samples (2.5s @ 16000 Hz mono)\n"
                  "\n"
                  "[stt] whisper system info: I\n"
                  "[stt] threads: 2 (P / L cores, TESSALINE_STT_THREADS override)\n"
                  "  run 1: T for 2.5s of audio (T)\n"
                  "  run 2: T for 2.5s of audio (T)\n"
                  "  run 3: T for 2.5s of audio (T)\n"
                  "\n"
                  "--- transcript ---\n"
                  "[0 .. 3000 ms] how do i reset my password\n"
                  "\n"
                  "first call T (T)\n"
                  "later calls mean T over 2 run(s) (T), T vs the first\n"
                  "all 3 runs returned identical text on one reused whisper state.\n"
                  "STT GATE PASSED — whisper.cpp produced a transcript on the CPU.\n");
    // Compared as a whole, so one more line on stderr would fail the test.
    EXPECT_EQ(result.err, "[stt] resampling 8000 Hz -> 16000 Hz (linear)\n");
}

TEST_F(SttMode, SilentTranscriptFailsAfterItsReport) {
    test::write_tone_wav(dir_ / "quiet.wav", 16000, 1.0);
    // Language and run count are left out, which is why the report must show "(auto)" and 1.
    const auto result = run_stt({"quiet.wav", model(test::TinyWhisperModelSpec{})});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("  lang:  (auto)\n  runs:  1\n"), std::string::npos) << result.out;
    // The report is printed in full before the failure: an empty segment keeps its time stamp and
    // the space after it.
    EXPECT_NE(result.out.find("--- transcript ---\n[0 .. 0 ms] \n\nfirst call "), std::string::npos)
        << result.out;
    // With one run there is nothing to average, so this line must be missing.
    EXPECT_EQ(result.out.find("later calls"), std::string::npos);
    EXPECT_EQ(result.err, "Error: STT produced an empty transcript\n");
}

TEST_F(SttMode, ForeignModelFailsToLoadWithItsCause) {
    test::write_tone_wav(dir_ / "call.wav", 16000, 1.0);
    // The first four bytes, "defi" or 64 65 66 69, read as a little-endian number give the
    // 0x69666564 named in the error below.
    std::ofstream(dir_ / "foreign.bin") << "definitely not a model";
    const auto result = run_stt({"call.wav", "foreign.bin"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "Error: loading whisper model 'foreign.bin'\n\nCaused by:\n"
              "    not a whisper model file (magic 0x69666564, expected 0x67676d6c)\n");
    EXPECT_EQ(result.out.find("--- transcript ---"), std::string::npos);
}

TEST_F(SttMode, MissingAudioFileIsTheLoadersError) {
    const auto result = run_stt({"absent.wav", "tiny.bin"});
    EXPECT_EQ(result.exit_code, 1);
    // rfind from position 0 can only match at the start, so this is a prefix test. The loader's
    // own wording is left open; just the file name has to appear.
    EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("absent.wav"), std::string::npos) << result.err;
    // The audio line would be printed after a successful load, so its absence shows that the run
    // stopped there.
    EXPECT_EQ(result.out.find("  audio: "), std::string::npos);
}

// An explicit candidate is never replaced by whisper: an unknown one or one without its files is
// refused before anything is recorded or loaded, in the stt and mic modes alike.
TEST_F(SttMode, AnIncompleteExplicitCandidateIsRefused) {
    struct Case {
        std::string_view name;
        std::string mode;
        std::map<std::string, std::optional<std::string>> env;
        std::string error;
    };
    const Case cases[] = {
        {"an unknown candidate",
         "stt",
         {{"TESSALINE_STT_CANDIDATE", " Cloud "}},
         "unknown local STT candidate 'cloud'; expected whisper, qwen, parakeet or nemotron. Cloud "
         "STT is not a fallback for an explicit local candidate"},
        {"a pilot candidate without its runtime",
         "stt",
         {{"TESSALINE_STT_CANDIDATE", "nemotron"}, {"TESSALINE_STT_MODEL_PATH", "m.nemo"}},
         "explicit local candidate 'nemotron' requires TESSALINE_STT_RUNTIME_PATH; no cloud or "
         "Whisper fallback will be used"},
        {"a pilot candidate without either path",
         "mic",
         {{"TESSALINE_STT_CANDIDATE", "parakeet"}},
         "explicit local candidate 'parakeet' requires TESSALINE_STT_MODEL_PATH; no cloud or "
         "Whisper fallback will be used"},
    };
    // The recording and the whisper model are both usable, so the candidate setting is the one
    // reason left for a refusal, and falling back to whisper would show up as a success.
    test::write_tone_wav(dir_ / "call.wav", 16000, 1.0);
    const auto tiny = model(test::tiny_model_saying("hello world"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = c.env;
        // Fills in just the paths a case doesn't give, so values from the developer's shell can't
        // complete a candidate that should be incomplete.
        env.emplace("TESSALINE_STT_RUNTIME_PATH", std::nullopt);
        env.emplace("TESSALINE_STT_MODEL_PATH", std::nullopt);
        const auto result = run_mode(c.mode,
                                     c.mode == "stt" ? std::vector<std::string>{"call.wav", tiny}
                                                     : std::vector<std::string>{"1", tiny},
                                     std::move(env));
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "Error: " + c.error + "\n");
        // Not even the header may appear, which places the refusal before any work of the mode.
        EXPECT_EQ(result.out, "");
    }
}

// The header names the model file of the engine that runs, not the mode's whisper model.
TEST_F(SttMode, AnExplicitPilotCandidateIsTheModelShown) {
    test::write_tone_wav(dir_ / "call.wav", 16000, 1.0);
    // Both files exist, so the candidate counts as complete and the run gets as far as the header;
    // their contents then make the loading fail.
    std::ofstream(dir_ / "pilot.nemo") << "not the pinned model";
    std::ofstream(dir_ / "runtime.so") << "not the pinned runtime";
    // The whisper path given here is never created. It must not appear in the output, since the
    // candidate's model takes its place.
    const auto result = run_stt({"call.wav", "models/ggml-base.bin"},
                                {{"TESSALINE_STT_CANDIDATE", "nemotron"},
                                 {"TESSALINE_STT_MODEL_PATH", "pilot.nemo"},
                                 {"TESSALINE_STT_RUNTIME_PATH", "runtime.so"}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.out.starts_with("Tessaline STT test\n  model: pilot.nemo\n")) << result.out;
    EXPECT_EQ(result.out.find("ggml-base"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("--- transcript ---"), std::string::npos) << result.out;
}

TEST_F(SttMode, ConsentInTheEnvironmentTranscribesInTheCloud) {
    test::write_tone_wav(dir_ / "call.wav", 16000, 1.0);
    const auto tiny = model(test::tiny_model_saying("hello world"));
    // The server uses this test authority, and SSL_CERT_FILE below points the executable at its
    // certificate so that the connection can be verified.
    const auto pki = test::make_test_pki(dir_, "Stt Mode Test Authority");
    test::RealtimeScript script;
    // The transcript must be the completed text, trimmed. Were the delta added to it, "the cloud"
    // would appear twice.
    script.events = {test::delta_event("the cloud "),
                     test::completed_event(" the cloud heard it ")};
    test::FakeRealtimeServer server(&pki, script);
    // The local model says "hello world", so the cloud text in the transcript proves which engine
    // ran. Consent is accepted with spaces around it, and leaving the model variable without a
    // value brings in the default name checked in the notice and in the request target.
    const auto result =
        run_stt({"call.wav", tiny, "en"}, {{"TESSALINE_CLOUD_STT_CONSENT", " yes "},
                                           {"TESSALINE_CLOUD_STT_API_KEY", "sk-x"},
                                           {"TESSALINE_CLOUD_STT_URL", server.url()},
                                           {"TESSALINE_CLOUD_STT_MODEL", std::nullopt},
                                           {"SSL_CERT_FILE", pki.ca_file}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(fmt::format(
                  "\n[stt] CLOUD STT ACTIVE — audio for this session is sent to {} (model "
                  "'gpt-realtime-whisper'). This is the opt-in, consented path; on-device "
                  "whisper.cpp is the default.\n",
                  server.url())),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("--- transcript ---\n[0 .. 0 ms] the cloud heard it\n"),
              std::string::npos)
        << result.out;
    // The whisper header line must be missing: with consent, the local engine isn't reported at
    // all.
    EXPECT_EQ(result.out.find("whisper system info"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
    // The key has to reach the server, as the authorization header below shows, but must not be
    // printed on either stream.
    EXPECT_EQ((result.out + result.err).find("sk-x"), std::string::npos);
    const auto exchanges = server.exchanges();
    // ASSERT stops the test here if nothing was exchanged, since the next lines index the first
    // entry.
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].headers.at("authorization"), "Bearer sk-x");
    EXPECT_EQ(exchanges[0].target, "/v1/realtime?model=gpt-realtime-whisper");
}

TEST_F(SttMode, RunsWhoseTextDiffersFromTheFirstAreNamedAndFailTheGate) {
    test::write_tone_wav(dir_ / "call.wav", 16000, 1.0);
    const auto tiny = model(test::tiny_model_saying("hello world"));
    const auto pki = test::make_test_pki(dir_, "Stt Mode Test Authority");
    test::RealtimeScript script;
    // Each run is one exchange: runs 2 and 4 hear something else than run 1, run 3 the same.
    script.events_by_connection = {{test::completed_event("the same words")},
                                   {test::completed_event("other words")},
                                   {test::completed_event("the same words")},
                                   {test::completed_event("more words")}};
    test::FakeRealtimeServer server(&pki, script);
    const auto result =
        run_stt({"call.wav", tiny, "en", "4"}, {{"TESSALINE_CLOUD_STT_CONSENT", "yes"},
                                                {"TESSALINE_CLOUD_STT_API_KEY", "sk-x"},
                                                {"TESSALINE_CLOUD_STT_URL", server.url()},
                                                {"TESSALINE_CLOUD_STT_MODEL", std::nullopt},
                                                {"SSL_CERT_FILE", pki.ca_file}});
    EXPECT_EQ(result.exit_code, 1) << result.out;
    const std::string shown = without_timings(result.out);
    // Run 4 follows run 3 directly, so a run that matches run 1 gets no note.
    EXPECT_NE(shown.find("  run 2: T for 1.0s of audio (T)\n"
                         "    text differs from run 1: \"other words\"\n"
                         "  run 3: T for 1.0s of audio (T)\n"
                         "  run 4: T for 1.0s of audio (T)\n"
                         "    text differs from run 1: \"more words\"\n"),
              std::string::npos)
        << result.out;
    // The transcript shown is that of run 1, even though later runs differed.
    EXPECT_NE(shown.find("--- transcript ---\n[0 .. 0 ms] the same words\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(shown.find("identical text"), std::string::npos) << result.out;
    // Runs are compared with run 1, not with the one before. Run 3 differs from run 2, so
    // comparing neighbours would have listed [2, 3, 4].
    EXPECT_EQ(result.err,
              "Error: the reused whisper state produced different text on run(s) [2, 4] — state "
              "reuse is not transcript-neutral on this build\n");
}

}  // namespace
}  // namespace tsl
