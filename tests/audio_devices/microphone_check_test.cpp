/*
 * Tests the microphone check from the level of a single block up to the reply given to the page.
 * block_level measures a block, LevelMeter limits how often that happens and hands the level to an
 * emitter, and RecordingApp keeps the emitted payloads for comparison. run_microphone_check does
 * this over an opened stream for a given time, and check_microphone_level_reply adds the error
 * prefix and the closing zero. The checks occupy the calling thread, so Talker delivers the audio
 * from a second one.
 */
#include "audio_devices/microphone_check.h"

#include "app/audio_settings_state.h"
#include "app/wire/event_payloads.h"
#include "audio_devices/recording_app.h"
#include "app/commands/audio_device_commands.h"
#include "common/log.h"
#include "common/text_result.h"
#include "platform/audio/scripted_audio_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace tsl::audio_devices {
namespace {

/// The levels of a check, emitted to the page as the application does.
LevelEmitter emits_to(RecordingApp& app) {
    // The emitter holds a reference to the app, so the app must outlive the meter or check that
    // uses it. The result of the emit is passed on, which lets the meter see and log a failure.
    return [&app](float level) { return app::emit_microphone_level(app, level); };
}

using platform::audio::Direction;
using platform::audio::SampleBlock;
using platform::audio::SampleFormat;
using platform::audio::scripted_input;
using platform::audio::ScriptedAudioHost;
using platform::audio::StreamConfig;

constexpr StreamConfig kCheckedMic16k{16000, 1, SampleFormat::F32};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The block is built from a span, which does not own its samples, so the arrays behind the cases
// must live as long as the table.
struct LevelCase {
    const char* name;
    SampleBlock block;
    float level;
};

// The level is the root of the mean square over all samples. For {inf, 1} the infinite sample
// counts as 0 but still belongs to the divisor: (0 + 1) / 2 = 0.5, hence sqrt(0.5). For the stereo
// block it is (0.25 + 0 + 0.25 + 0) / 4 = 0.125.
TEST(BlockLevel, ClampsEverySampleAndCountsNonFiniteOnesAsSilence) {
    static const float full[] = {1.0f, 1.0f, 1.0f};
    static const float negative_full[] = {-1.0f, -1.0f};
    // Clamped to 1 and -1 these give a level of 1; unclamped they would give sqrt((4 + 9) / 2),
    // about 2.55.
    static const float above[] = {2.0f, -3.0f};
    static const float nans[] = {kNaN, kNaN};
    static const float half_infinite[] = {kInf, 1.0f};
    static const float stereo[] = {0.5f, 0.0f, 0.5f, 0.0f};  // measured over both channels
    // The signed minimum has no positive counterpart in 16 bits, so a level taken with integer
    // negation could overflow. It must come out as full scale.
    static const std::int16_t i16_min[] = {-32768, -32768};
    // Unsigned samples are centred on 32768, so this value is silence, whereas a sample of 0 would
    // be the negative extreme.
    static const std::uint16_t u16_mid[] = {32768, 32768};
    const LevelCase cases[] = {
        {"empty", SampleBlock(std::span<const float>()), 0.0f},
        {"full scale", SampleBlock(std::span<const float>(full)), 1.0f},
        {"negative full scale", SampleBlock(std::span<const float>(negative_full)), 1.0f},
        {"above full scale is clamped", SampleBlock(std::span<const float>(above)), 1.0f},
        {"NaN", SampleBlock(std::span<const float>(nans)), 0.0f},
        {"infinity counts as 0", SampleBlock(std::span<const float>(half_infinite)),
         std::sqrt(0.5f)},
        {"stereo", SampleBlock(std::span<const float>(stereo)), std::sqrt(0.125f)},
        {"I16 minimum", SampleBlock(std::span<const std::int16_t>(i16_min)), 1.0f},
        {"U16 midpoint is silence", SampleBlock(std::span<const std::uint16_t>(u16_mid)), 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(block_level(c.block), c.level);
    }
}

TEST(LevelMeter, MeasuresTheFirstBlockAtOnceThenAtMostEvery100Ms) {
    RecordingApp host;
    // The empty second member means nothing has been measured yet, so the first block is due
    // whatever its timestamp.
    LevelMeter meter{emits_to(host), std::nullopt};
    static const float half[] = {0.5f, -0.5f};
    const SampleBlock block{std::span<const float>(half)};
    const std::uint64_t ms = 1'000'000;
    // The 100 ms run from the last measured block and not on a fixed grid. After 100 the next due
    // time is 200, met by the block at 205; that moves the next one to 305, so the block at 300 is
    // skipped.
    for (std::uint64_t t : {0ull, 10ull, 20ull, 99ull, 100ull, 150ull, 205ull, 300ull}) {
        on_mic_check_block(meter, block, t * ms);
    }
    EXPECT_EQ(host.payloads_of("microphone-level"),
              (std::vector<std::string>{"0.5", "0.5", "0.5"}));  // at 0, 100 and 205 ms

    host.fail_emits("page gone");
    log::Capture lines;
    // 400 is 195 ms after the last measurement, so this block is due and its emit fails. The
    // failure becomes one log line and does not reach the caller, which in a real check is the
    // audio callback.
    on_mic_check_block(meter, block, 400 * ms);
    EXPECT_EQ(lines.err(), "[mic-check] emit level failed: page gone\n");
}

// Delivers a steady block to the device until stopped, as the device thread would.
class Talker {
public:
    Talker(ScriptedAudioHost& host, std::string id)
        : thread_([&host, id = std::move(id), this] {
              // 160 samples are 10 ms of mono audio at 16 kHz, the same as the sleep below, so
              // blocks arrive at roughly real-time pace. A constant 0.25 has a level of exactly
              // 0.25.
              const std::vector<float> block(160, 0.25f);
              while (running_.load()) {
                  host.deliver(id, SampleBlock(std::span<const float>(block)));
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~Talker() {
        // The flag must be cleared before the join, or the loop would never end and the join would
        // wait forever.
        running_ = false;
        thread_.join();
    }

private:
    // Declared before the thread because members are initialised in this order: the thread reads
    // the flag as soon as it starts.
    std::atomic<bool> running_{true};
    std::thread thread_;
};

TEST(RunMicrophoneCheck, MeasuresTheDefaultWhenTheRequestedMicrophoneIsMissing) {
    ScriptedAudioHost host;
    host.add_device(scripted_input("m", "Microphone", kCheckedMic16k));
    host.set_default(Direction::Input, "m");
    RecordingApp app;
    log::Capture lines;
    // The result needs a value before the inner scope assigns it. An error is used so that a check
    // that never ran could not pass for a successful one.
    Result<AudioDeviceSelection> checked = fail("not run");
    {
        // The inner scope ends the talker before the results are inspected, so no block is being
        // delivered while the streams are counted. The host is declared earlier and so outlives
        // the thread that refers to it.
        Talker talker(host, "m");
        checked =
            run_microphone_check(host, "USB Mic", std::chrono::milliseconds(350), emits_to(app));
    }
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(
        app::to_json(*checked),
        R"({"kind":"input","requestedName":"USB Mic","selectedName":"Microphone","fellBack":true,"usedDefault":true})");
    EXPECT_EQ(lines.out(), "[capture] mic-check Microphone | 16000 Hz, 1 ch, F32\n");
    EXPECT_EQ(lines.err(), "");  // no "requested ... unavailable" line in a check
    const auto levels = app.payloads_of("microphone-level");
    // In 350 ms levels are due at about 0, 100, 200 and 300 ms, so four are expected. The bounds
    // of 2 and 5 leave room for a slow or uneven scheduler.
    ASSERT_GE(levels.size(), 2u);
    EXPECT_LE(levels.size(), 5u);
    EXPECT_EQ(levels.front(), "0.25");
    EXPECT_EQ(host.open_streams("m"), 0u);  // the check stream is gone when the check returns
}

// The attempts list the device ids for which a stream was to be built, in order. They show how far
// a check got and that it tried no second device.
struct CheckFailureCase {
    const char* name;
    std::function<void(ScriptedAudioHost&)> script;
    std::optional<std::string> requested;
    std::string error;
    std::vector<std::string> attempts;
};

TEST(RunMicrophoneCheck, FailuresNameTheirCauseAndNeverRetry) {
    const CheckFailureCase cases[] = {
        {"no input device",
         [](ScriptedAudioHost&) {},
         std::nullopt,
         "no microphone device available",
         {}},
        {"enumeration fails without a default",
         [](ScriptedAudioHost& h) { h.fail_enumeration("no server"); },
         std::nullopt,
         "input-device enumeration failed: no server",
         {}},
        {"unsupported format",
         [](ScriptedAudioHost& h) {
             // The format is refused before a stream is built, so the expected attempts are empty
             // although the device exists.
             h.add_device(scripted_input("m", "Microphone", {8000, 1, SampleFormat::U8}));
         },
         std::nullopt,
         "unsupported microphone sample format: U8",
         {}},
        {"requested device fails to open: no fallback attempt",
         [](ScriptedAudioHost& h) {
             h.add_device(scripted_input("m", "Microphone", kCheckedMic16k));
             h.add_device(scripted_input("h", "Headset Mic", kCheckedMic16k));
             // "m" is a working default, so a fallback would succeed here. The expected attempts
             // hold only "h", which proves that a device found by name but failing to open is
             // reported and not replaced.
             h.set_default(Direction::Input, "m");
             h.fail_build("h", "device busy");
         },
         "Headset Mic",
         "device busy",
         {"h"}},
        {"play fails",
         [](ScriptedAudioHost& h) {
             h.add_device(scripted_input("m", "Microphone", kCheckedMic16k));
             // Here the stream is built and only starting it fails, so the attempt is recorded and
             // the error is that of play.
             h.fail_play("m", "stream thread gone");
         },
         std::nullopt,
         "stream thread gone",
         {"m"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAudioHost host;
        c.script(host);
        RecordingApp app;
        log::Capture lines;
        // The duration is kept at 1 ms because these checks fail before they measure anything.
        auto checked =
            run_microphone_check(host, c.requested, std::chrono::milliseconds(1), emits_to(app));
        ASSERT_FALSE(checked);
        EXPECT_EQ(render_joined(checked.error()), c.error);
        EXPECT_EQ(host.build_attempts(), c.attempts);
    }
}

TEST(CheckMicrophoneLevelReply, EndsEveryCheckWithAZeroLevel) {
    app::AudioSettingsState settings;
    // The temporary returned by lock() lives until the end of this statement, so the settings are
    // no longer locked when the check runs.
    settings.settings.lock()->preferences.input_device = "Microphone";
    {
        ScriptedAudioHost host;  // no device at all
        RecordingApp app;
        log::Capture lines;
        auto reply =
            app::check_microphone_level_reply(host, app, settings, std::chrono::milliseconds(1));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "microphone check failed: no microphone device available");
        // Even a check that never opened a stream sends one zero, so the level shown on the page
        // returns to rest after a failure too.
        EXPECT_EQ(app.payloads_of("microphone-level"), std::vector<std::string>{"0.0"});
    }
    {
        ScriptedAudioHost host;
        host.add_device(scripted_input("m", "Microphone", kCheckedMic16k));
        RecordingApp app;
        log::Capture lines;
        // Held in an optional so that it can be filled inside the talker's scope and read after
        // the talker has been joined.
        std::optional<TextResult<AudioDeviceSelection>> reply;
        {
            Talker talker(host, "m");
            reply = app::check_microphone_level_reply(host, app, settings,
                                                      std::chrono::milliseconds(250));
        }
        ASSERT_TRUE(*reply);
        EXPECT_EQ((*reply)->selected_name, "Microphone");
        EXPECT_FALSE((*reply)->fell_back);
        const auto levels = app.payloads_of("microphone-level");
        ASSERT_GE(levels.size(), 2u);
        EXPECT_EQ(levels.front(), "0.25");
        // The zero comes after the last measured level. In the other order, a late 0.25 would stay
        // on display after the check had ended.
        EXPECT_EQ(levels.back(), "0.0");
    }
}

}  // namespace
}  // namespace tsl::audio_devices
