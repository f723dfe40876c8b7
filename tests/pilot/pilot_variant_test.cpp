// The transcription mode of the test-only build over its test folder, one engine per candidate
// each hearing its own tiny model's words; the product, whose pins refuse those models; and the
// test build's folder, which carries every library the product loads from beside itself.
#include "common/log.h"
#include "platform/data_protection/secret_service.h"
#include "stt/candidate/host_profile.h"
#include "stt/selection/pilot_installation.h"
#include "stt/selection/pilot_resolution.h"
#include "support/process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <vector>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

const std::string kTestDir = TSL_PILOT_TEST_DIR;

// The two paths are relative to the "stt" folder below kTestDir. The words differ from the
// sentence that is spoken, so finding them in the output tells which model answered.
struct Candidate {
    const char* name;
    const char* runtime;
    const char* model;
    const char* words;
};

// Two tests take the Nemotron entry by index 0, so it has to stay first. Nemotron and Parakeet
// share one runtime file and differ in name, model and words.
constexpr Candidate kCandidates[] = {
    {"nemotron", "nemo/nemo_speech_asr_c.dll", "models/nemotron-3.5-asr-streaming-0.6b.q8_0.gguf",
     "nemotron hears the caller"},
    {"parakeet", "nemo/nemo_speech_asr_c.dll", "models/parakeet-tdt-0.6b-v3.q8_0.gguf",
     "parakeet hears the caller"},
    {"qwen", "qwen/audiocpp.dll", "models/qwen3-asr-0.6b-q8_0.gguf", "qwen hears the caller"},
};

// Name, runtime and model come from the same entry, so a run cannot pair one candidate's model
// with another's runtime.
ProcessOptions candidate_options(const Candidate& candidate) {
    ProcessOptions options;
    options.env["TESSALINE_STT_CANDIDATE"] = candidate.name;
    options.env["TESSALINE_STT_RUNTIME_PATH"] =
        fmt::format("{}/stt/{}", kTestDir, candidate.runtime);
    options.env["TESSALINE_STT_MODEL_PATH"] = fmt::format("{}/stt/{}", kTestDir, candidate.model);
    options.env["TESSALINE_STT_THREADS"] = std::string("1");
    options.env["TESSALINE_STT_LANGUAGE"] = std::nullopt;
    options.timeout = 60s;
    return options;
}

// GoogleTest builds a new fixture for each test, so each has its own folder and recording. A
// failed assertion in SetUp keeps the test body from running.
class PilotVariant : public testing::Test {
protected:
    void SetUp() override {
        const auto spoken = run_process(
            {"espeak-ng", "-w", dir_ / "speech.wav", "the caller asks about an invoice"});
        ASSERT_EQ(spoken.exit_code, 0) << spoken.err;
    }
    TempDir dir_;
};

TEST_F(PilotVariant, EachCandidateTranscribesThroughOurRuntimeWithItsOwnModel) {
    // The checks in the loop are EXPECTs, so one failing candidate does not hide the results of
    // those after it.
    for (const auto& candidate : kCandidates) {
        const auto result = run_process(
            {fmt::format("{}/tessaline-client-native", kTestDir), "stt", dir_ / "speech.wav"},
            candidate_options(candidate));
        EXPECT_EQ(result.exit_code, 0) << candidate.name << "\n" << result.out << result.err;
        EXPECT_NE(result.out.find(candidate.words), std::string::npos) << candidate.name << "\n"
                                                                       << result.out << result.err;
        for (const auto& other : kCandidates) {
            // Entries are told apart by address, which works because both loops bind references
            // into the same array. With copies, a candidate would count as its own rival and its
            // expected words would be refused.
            if (&other != &candidate) {
                EXPECT_EQ(result.out.find(other.words), std::string::npos) << result.out;
            }
        }
    }
}

TEST_F(PilotVariant, TheProductRefusesTheTinyModelsWithTheIntegrityReason) {
    // The product's own pins over the test folder: the runtimes are ours, the models are not the
    // published ones.
    log::Capture capture;
    // The resolver runs inside the test process, so its log lines land in the capture above. The
    // product's own run further down is judged by its exit code and standard error instead.
    const auto resolved =
        stt::resolve_candidate_in_roots({fmt::format("{}/stt", kTestDir)}, stt::host_profile(),
                                        stt::installed_pilot().pins, stt::SttPreference::Nemotron);
    ASSERT_FALSE(resolved);
    // The returned reason is one general sentence that does not say which file failed; the log
    // line checked next names the model and the mismatch.
    EXPECT_EQ(resolved.error(),
              "The installed model or runtime is missing, incomplete, or failed its integrity "
              "check.");
    EXPECT_NE(capture.err().find("nemotron model 'Nemotron 3.5 ASR streaming 0.6B Q8 GGUF "
                                 "(5359861c739e955e79d9a303bcbc70fb988958b1)' checksum mismatch"),
              std::string::npos)
        << capture.err();
    // The word must not occur anywhere in the captured errors: only the model is at fault, and the
    // runtime passes its pin.
    EXPECT_EQ(capture.err().find("runtime"), std::string::npos) << capture.err();

    // The same refusal through the executable, with the files named by environment variables. The
    // expected message repeats the model path exactly as candidate_options builds it.
    const auto product = run_process({app_executable(), "stt", dir_ / "speech.wav"},
                                     candidate_options(kCandidates[0]));
    EXPECT_EQ(product.exit_code, 1) << product.out << product.err;
    EXPECT_NE(product.err.find(
                  fmt::format("checksum mismatch at '{}/stt/{}'", kTestDir, kCandidates[0].model)),
              std::string::npos)
        << product.err;
}

// A replay of a track pair through our Nemotron runtime, named explicitly: both speakers get a
// final from that engine and its words never reach the output.
TEST_F(PilotVariant, ReplayRunsThroughOurNemotronRuntime) {
    // The third value is the silence in seconds put before the speech, which is cut to at most 2.2
    // s. The user speaks from 0.3 to 2.5 at the latest, the other from 2.6 to 4.8, so the two
    // never overlap and both tracks end within 5 seconds.
    for (const auto& [name, text, delay] :
         {std::tuple{"user", "the caller asks about an invoice", "0.3"},
          std::tuple{"other", "we can send you a copy today", "2.6"}}) {
        const auto raw = dir_ / (std::string(name) + ".raw.wav");
        ASSERT_EQ(run_process({"espeak-ng", "-w", raw, text}).exit_code, 0);
        // sox turns whatever format espeak-ng wrote into 16 kHz, mono, 16-bit. Trim comes before
        // pad; in the other order the cut would count the silence and remove the later speaker's
        // words.
        const auto resampled =
            run_process({"sox", raw, "-r", "16000", "-c", "1", "-b", "16",
                         dir_ / (std::string(name) + ".wav"), "trim", "0", "2.2", "pad", delay});
        ASSERT_EQ(resampled.exit_code, 0) << resampled.err;
    }
    const Candidate& nemotron = kCandidates[0];
    // candidate_options is not used here, since the candidate, runtime, model and language are
    // given as arguments.
    ProcessOptions options;
    options.env["TESSALINE_STT_THREADS"] = std::string("1");
    options.timeout = 60s;
    const auto result =
        run_process({fmt::format("{}/tessaline-client-native", kTestDir), "replay",
                     dir_ / "user.wav", dir_ / "other.wav", "--candidate", "Nemotron", "--runtime",
                     fmt::format("{}/stt/{}", kTestDir, nemotron.runtime), "--model",
                     fmt::format("{}/stt/{}", kTestDir, nemotron.model), "--language", "auto"},
                    options);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // The closing space ends the value, so 50 would not pass for 5.
    EXPECT_NE(result.out.find("REPLAY_EVIDENCE candidate=nemotron scenario=Short max_seconds=5 "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(" stt_errors=0 invalid_batches=0 worker_losses=0 "),
              std::string::npos)
        << result.out;
    // The spaces on both sides matter here too: a count such as 10 is not mistaken for 0.
    EXPECT_EQ(result.out.find(" user_finals=0 "), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(" other_finals=0 "), std::string::npos) << result.out;
    // This phrase is common to the words of all three candidates, so a single search covers them.
    EXPECT_EQ((result.out + result.err).find("hears the caller"), std::string::npos)
        << result.out << result.err;
}

// The libraries of ours beside the product's executable, loaded at run time, are beside the test
// build's too: without one its runs fail where the product's work (the Secret Service body's
// absence leaves the credential store unavailable).
TEST(PilotFolder, CarriesEveryLibraryTheProductLoadsFromBesideItself) {
    const std::filesystem::path product = std::filesystem::path(app_executable()).parent_path();
    // The names are collected from the product's folder at run time, so a newly added library is
    // covered without a change here.
    std::vector<std::string> libraries;
    for (const auto& entry : std::filesystem::directory_iterator(product)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("libtessaline-") && name.ends_with(".so")) {
            libraries.push_back(name);
        }
    }
    // Without this check an empty list would let the loop below pass with nothing compared.
    ASSERT_NE(std::find(libraries.begin(), libraries.end(),
                        platform::data_protection::kSecretServiceFile),
              libraries.end())
        << "the product's build has no Secret Service body beside its executable";
    // EXPECT rather than ASSERT, so that one run reports each missing library.
    for (const std::string& name : libraries) {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(kTestDir) / name))
            << name << " is missing from " << kTestDir;
    }
}

}  // namespace
}  // namespace tsl::test
