// The mic, record and capture modes of the real executable against the private PulseAudio
// server of the test environment: audio played into the "Speakers" sink reaches the loopback
// side, audio played into the "Headset" sink reaches the default microphone.
#include "support/process.h"
#include "support/tiny_whisper_model.h"
#include "support/tone_wav.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tsl {
namespace {

using namespace std::chrono_literals;

// Each test gets its own fixture object, and so its own folder and tone file. The program under
// test runs inside that folder, which is why relative paths such as takes/x.WAV are looked up
// under dir_.
class CaptureModes : public testing::Test {
protected:
    // Three seconds of a 300 Hz tone at amplitude 0.37: longer than the two-second recording, and
    // far enough above silence for the loudness checks.
    void SetUp() override { test::write_tone_wav(dir_ / "tone.wav", 16000, 3.0, 300.0, 0.37); }

    test::ProcessOptions options() const {
        test::ProcessOptions o;
        o.working_dir = dir_.path();
        o.env["TESSALINE_STT_THREADS"] = "2";
        o.timeout = 60s;
        return o;
    }

    // Starts the mode, plays the tone into `sink` once `cue` shows on its output, and waits.
    test::ProcessResult run_while_playing(const std::vector<std::string>& mode,
                                          const std::string& cue, const std::string& sink) {
        std::vector<std::string> argv{test::app_executable()};
        argv.insert(argv.end(), mode.begin(), mode.end());
        test::RunningProcess process(argv, options());
        // Playing before the cue could spend the tone while the program is still starting up. The
        // checks in this helper are EXPECT, not ASSERT, because ASSERT needs a function that
        // returns void.
        EXPECT_TRUE(process.wait_for_out(cue, 20s)) << process.out() << process.err();
        // paplay returns once the tone has been played, so the mode is capturing alongside it and
        // is only waited for afterwards.
        const auto played = test::run_process({"paplay", "-d", sink, dir_ / "tone.wav"});
        EXPECT_EQ(played.exit_code, 0) << played.err;
        return process.wait(60s);
    }

    test::TempDir dir_;
};

TEST_F(CaptureModes, RecordOtherWritesTwoSecondsOf16kHzMono16Bit) {
    // The test does not create the takes folder, so the mode has to do that itself. The upper-case
    // extension must be kept in both the file name and the closing message.
    const auto result =
        run_while_playing({"record", "other", "2", "takes/x.WAV"}, "begin now", "tsl_speakers");
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("\nrecording Other for 2s; begin now\n"), std::string::npos)
        << result.out;

    std::ifstream in(dir_ / "takes/x.WAV", std::ios::binary);
    const std::string wav(std::istreambuf_iterator<char>(in), {});
    ASSERT_GE(wav.size(), 44u);
    // The offsets are those of the plain 44-byte WAV header: format tag at 20, channels at 22,
    // rate at 24, bits per sample at 34 and data size at 40. The fields are little-endian and are
    // copied as they stand, so this relies on a little-endian host.
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0, data = 0;
    std::memcpy(&format, wav.data() + 20, 2);
    std::memcpy(&channels, wav.data() + 22, 2);
    std::memcpy(&rate, wav.data() + 24, 4);
    std::memcpy(&bits, wav.data() + 34, 2);
    std::memcpy(&data, wav.data() + 40, 4);
    EXPECT_EQ(format, 1);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 16000u);
    EXPECT_EQ(bits, 16);
    // Two seconds of captured audio exactly, however long the streams took to start.
    EXPECT_EQ(data, 2u * 16000 * 2);
    // Nothing may follow the samples: 44 + 64000 gives 64044 bytes.
    EXPECT_EQ(wav.size(), 44u + data);
    EXPECT_NE(result.out.find("wrote 2.0s of private Other audio to takes/x.WAV\n"),
              std::string::npos)
        << result.out;
    // Compared for equality, so any permission for group or others fails, whatever the umask.
    EXPECT_EQ(std::filesystem::status(dir_ / "takes/x.WAV").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The tone really arrived: some sample is far from silence.
    bool loud = false;
    // Samples are two bytes each, and at + 1 keeps the last read inside the file. A 0.37 tone
    // peaks near 12000 of 32767, so 3000 leaves room for some loss of volume.
    for (std::size_t at = 44; at + 1 < wav.size() && !loud; at += 2) {
        std::int16_t sample = 0;
        std::memcpy(&sample, wav.data() + at, 2);
        loud = std::abs(sample) > 3000;
    }
    EXPECT_TRUE(loud);
}

TEST_F(CaptureModes, MicRecordsTheHeadsetAndTranscribesIt) {
    const auto model = dir_ / "tiny.bin";
    // The generated model gives this sentence for audio that holds no speech, so the test covers
    // the way from microphone to transcript, not the quality of recognition.
    ASSERT_TRUE(test::write_tiny_whisper_model(
        model, test::tiny_model_saying("how do i reset my password", 3.0)));
    const auto result =
        run_while_playing({"mic", "3", model, "en"}, ">>> speak now <<<", "tsl_headset");
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // rfind from position 0 can match only at the start, so this banner must be the very first
    // output.
    EXPECT_EQ(result.out.rfind("Tessaline mic -> STT test\n  model: " + model +
                                   "\n  lang:  en\n  recording 3s from the default mic, then "
                                   "transcribing on the CPU.\n\n",
                               0),
              0u)
        << result.out;
    EXPECT_NE(result.out.find("  ...1/3s\n  ...2/3s\n  ...3/3s\n\n  captured "), std::string::npos)
        << result.out;
    // A peak of zero would mean that the stream ran but delivered silence.
    EXPECT_EQ(result.out.find("peak amplitude: 0.0000"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  wrote raw capture to mic-diag.wav — play it back to check by "
                              "ear\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "mic-diag.wav"));
    EXPECT_NE(result.out.find(") ---\nhow do i reset my password\n"), std::string::npos)
        << result.out;
}

TEST_F(CaptureModes, MicForZeroSecondsCapturesNothing) {
    // No tone is played and no model file is written here. The expected error is about the missing
    // audio, so the absent model must not be what gets reported.
    const auto result =
        test::run_process({test::app_executable(), "mic", "0", "tiny.bin"}, options());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out.find("  ...1/"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  captured 0 samples (0.0s @ 16000 Hz mono)\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("Error: no mic audio captured (is a microphone available?)\n"),
              std::string::npos)
        << result.err;
}

TEST_F(CaptureModes, CaptureMetersBothSidesAndPasses) {
    const auto result = run_while_playing({"capture"}, "so BOTH meters move.", "tsl_speakers");
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // The width of 2 pads single digits, giving "[ 1s]" up to "[10s]". All ten seconds must have a
    // microphone line, even though the tone goes to the other side.
    for (int second = 1; second <= 10; ++second) {
        EXPECT_NE(result.out.find(fmt::format("[{:2}s] mic(User)   frames=", second)),
                  std::string::npos);
    }
    // The tone of amplitude 0.37 shows as a full bar on the loopback side.
    EXPECT_NE(result.out.find("|##############################\n"), std::string::npos)
        << result.out;
    // The leading newline ties the heading to the start of a line, with the microphone total
    // directly below it.
    EXPECT_NE(result.out.find("\n--- spike summary ---\nmic(User)   total frames: "),
              std::string::npos);
    EXPECT_NE(result.out.find(
                  "GATE PASSED — both mic and PulseAudio loopback captured at 16 kHz mono.\n"),
              std::string::npos)
        << result.out;
}

}  // namespace
}  // namespace tsl
