// Runs inside the test environment: a private PulseAudio server with the null sinks "Speakers"
// (default) and "Headset", and the source "Microphone" (default) remapped from the headset's
// monitor.
#include "app/wire/event_payloads.h"
#include "audio_devices/recording_app.h"
#include "app/commands/audio_device_commands.h"
#include "audio_devices/capture_streams.h"
#include "audio_devices/device_listing.h"
#include "audio_devices/microphone_check.h"
#include "app/session/selection_events.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/audio/system_audio_host.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace tsl::audio_devices {
namespace {

using platform::audio::system_audio_host;

// Writes the low byte first, as WAV files require, whatever the byte order of the machine. 48000
// is 0xBB80 and becomes the bytes 80 BB 00 00.
void put_u32(std::ofstream& out, std::uint32_t v) {
    const char bytes[] = {static_cast<char>(v), static_cast<char>(v >> 8),
                          static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    out.write(bytes, 4);
}
void put_u16(std::ofstream& out, std::uint16_t v) {
    const char bytes[] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    out.write(bytes, 2);
}

// A 48 kHz stereo 16-bit sine of amplitude 0.5.
std::string write_sine(const test::TempDir& dir, double seconds) {
    const std::string path = dir / "sine.wav";
    const std::uint32_t rate = 48000;
    // Two seconds give 96000 frames and 384000 data bytes, as a frame holds two channels of two
    // bytes.
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    const std::uint32_t data_bytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    // The RIFF size counts what follows this field: 36 more header bytes and the samples. The
    // whole header takes 44 bytes.
    put_u32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    // The format chunk is 16 bytes long: PCM (1), two channels, the frame rate, the bytes per
    // second, the bytes per frame and the bits per sample. The order and widths are fixed by the
    // format, so each field must keep its u16 or u32 writer.
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 2);
    put_u32(out, rate);
    put_u32(out, rate * 4);
    put_u16(out, 4);
    put_u16(out, 16);
    out.write("data", 4);
    put_u32(out, data_bytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // 16384 is half of the 16-bit range, which gives the amplitude of 0.5 and leaves the
        // conversion far from overflow.
        const auto s =
            static_cast<std::int16_t>(16384.0 * std::sin(2 * std::numbers::pi * 440 * t));
        // Both channels carry the same sample, so averaging them to mono keeps the amplitude. The
        // cast to unsigned keeps the bit pattern of negative samples.
        put_u16(out, static_cast<std::uint16_t>(s));
        put_u16(out, static_cast<std::uint16_t>(s));
    }
    // The stream is closed as the function returns, which flushes it, so the file is complete when
    // the caller plays it. It lives in the temporary directory, which must therefore outlive the
    // playback.
    return path;
}

// Blocks until paplay exits, so the call takes about as long as the sound. A failed ASSERT in here
// leaves only this helper; the calling test goes on with the failure recorded.
void play_into(const std::string& sink, const std::string& wav) {
    const auto played = test::run_process({"paplay", "-d", sink, wav});
    ASSERT_EQ(played.exit_code, 0) << played.err;
}

// Sums in double to limit rounding over many small squares, and answers 0 for an empty frame
// instead of dividing by zero. A sine of amplitude 0.5 gives 0.5 / sqrt(2), about 0.354.
float frame_rms(const audio::AudioFrame& frame) {
    double sum = 0;
    for (float s : frame.samples) {
        sum += static_cast<double>(s) * s;
    }
    return frame.samples.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / frame.samples.size()));
}

// Per source: frame count, loudest frame, whether the frames were consecutive 480-sample slots.
struct SourceMeter {
    std::size_t frames = 0;
    float loudest = 0.0f;
    // Both flags start true and are only ever combined with "and", so a single bad frame clears
    // them for good. They also stay true when no frame arrives, which is why the tests check the
    // frame count as well.
    bool consecutive = true;
    bool whole_frames = true;
    std::uint64_t next_start = 0;
};

// Gathers the frames of both sources behind one mutex, since frames may arrive on other threads
// while a test reads the totals. The sink keeps a pointer to this object, so it must outlive the
// streams that use the sink.
struct Meters {
    std::mutex mutex;
    SourceMeter sources[2];

    audio::FrameSink sink() {
        return [this](audio::AudioFrame frame) {
            // Computed before the lock is taken, so the mutex is held just for the update of the
            // totals.
            const float rms = frame_rms(frame);
            std::lock_guard lock(mutex);
            // The source number is used directly as an index, so it must be 0 or 1.
            SourceMeter& m = sources[frame.source];
            ++m.frames;
            m.loudest = std::max(m.loudest, rms);
            // A whole frame has 480 samples, which at 16 kHz last exactly 30 ms, so the count and
            // the two times must agree.
            m.whole_frames = m.whole_frames && frame.samples.size() == audio::kFrameSamples &&
                             frame.end_ms == frame.start_ms + 30;
            // A filler frame and a stream frame may swap places; their slots stay distinct.
            m.consecutive = m.consecutive && frame.start_ms % 30 == 0;
            m.next_start = std::max(m.next_start, frame.end_ms);
        };
    }
    // Returns a copy made under the lock, so the caller reads a consistent set of values even if
    // frames still arrive.
    SourceMeter of(std::uint8_t source) {
        std::lock_guard lock(mutex);
        return sources[source];
    }
};

// Leaves out the sample rate, which is up to the server, so the expected rows do not depend on its
// configuration.
std::vector<std::string> row_texts(const std::vector<AudioDeviceInfo>& rows) {
    std::vector<std::string> texts;
    for (const auto& r : rows) {
        texts.push_back(r.name + "|" + std::string(to_string(r.kind)) + "|" +
                        (r.is_default ? "default" : "-"));
    }
    return texts;
}

TEST(PulseAudioDevices, TheListNamesSinksAndSourcesButNoMonitors) {
    auto rows = collect_audio_devices(system_audio_host());
    ASSERT_TRUE(rows) << rows.error().message();
    const auto texts = row_texts(*rows);
    // Looks for each row separately instead of comparing the whole list, so further devices on the
    // server do not matter.
    for (const char* expected :
         {"Microphone|input|default", "Speakers|output|default", "Headset|output|-"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    }
    for (const auto& row : *rows) {
        // PulseAudio offers a monitor source for each sink, and its description normally starts
        // with "Monitor of". Such a source must not be listed as a microphone.
        EXPECT_EQ(row.name.find("Monitor"), std::string::npos) << row.name;
        EXPECT_TRUE(row.sample_rate.has_value()) << row.name;
    }
    // Inputs first, then outputs.
    EXPECT_TRUE(std::is_partitioned(rows->begin(), rows->end(), [](const AudioDeviceInfo& r) {
        return r.kind == audio_devices::AudioDeviceKind::Input;
    }));
}

TEST(PulseAudioDevices, ASinePlayedIntoTheSpeakersArrivesOnTheirLoopbackOnly) {
    test::TempDir dir;
    const std::string wav = write_sine(dir, 2.0);
    // Declared before the streams, so it is destroyed after them and the sink never refers to a
    // dead object.
    Meters meters;
    auto app = std::make_shared<RecordingApp>();
    CaptureStreams streams =
        make_capture_streams(system_audio_host(), {}, audio::new_capture_shared_state());
    // The observer must be attached before the streams are opened, because the selections are
    // reported during opening.
    app::with_selection_observer(streams, app);
    log::Capture lines;
    ASSERT_TRUE(open_capture_streams(streams, meters.sink()));
    EXPECT_EQ(lines.err(), "");
    EXPECT_NE(lines.out().find("[capture] mic      Microphone | "), std::string::npos)
        << lines.out();
    EXPECT_NE(lines.out().find("[capture] loopback Speakers | "), std::string::npos) << lines.out();
    EXPECT_EQ(
        app->payloads_of("audio-device-selection"),
        (std::vector<std::string>{
            R"({"kind":"input","requestedName":null,"selectedName":"Microphone","fellBack":false,"usedDefault":true})",
            R"({"kind":"output","requestedName":null,"selectedName":"Speakers","fellBack":false,"usedDefault":true})"}));

    // This returns when playback has ended; the pause after it gives the last of the audio time to
    // pass through the server and the capture path.
    play_into("tsl_speakers", wav);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // A pause and resume on the live server keeps both streams.
    pause_capture_streams(streams);
    // Both streams survived the pause, so this call succeeds by resuming them. The empty error log
    // checked below shows that none had to be replaced.
    EXPECT_TRUE(rebuild_capture_stream(streams));
    // Stopped before the meters are read, so the totals cover the complete run.
    stop_capture_streams(streams);
    EXPECT_EQ(lines.err(), "");

    const SourceMeter loopback = meters.of(audio::kLoopbackSource);
    const SourceMeter mic = meters.of(audio::kMicrophoneSource);
    // 16000 / 480 is about 33 frames per second, so two seconds of sound give about 66. Asking for
    // more than 30 tolerates a slow start of the stream.
    EXPECT_GT(loopback.frames, 30u);    // about 33 frames per second of 16 kHz audio
    EXPECT_GT(loopback.loudest, 0.1f);  // the sine's RMS is about 0.35
    EXPECT_TRUE(loopback.whole_frames);
    EXPECT_TRUE(loopback.consecutive);
    EXPECT_GT(mic.frames, 0u);
    // The microphone is fed from the headset's monitor, so a sine in the speakers must not reach
    // it. A loud microphone here would mean that the two sources were mixed up.
    EXPECT_LT(mic.loudest, 0.01f);  // the microphone hears the headset, not the speakers
    EXPECT_TRUE(mic.whole_frames);
}

TEST(PulseAudioDevices, MissingRequestedDevicesFallBackToTheDefaults) {
    auto app = std::make_shared<RecordingApp>();
    CaptureStreams streams = make_capture_streams(
        system_audio_host(), {"No Such Mic", "No Such Speakers", false}, audio::CaptureGate());
    app::with_selection_observer(streams, app);
    log::Capture lines;
    // The frames are thrown away, since this test is about the selection alone.
    ASSERT_TRUE(open_capture_streams(streams, [](audio::AudioFrame) {}));
    stop_capture_streams(streams);
    EXPECT_EQ(
        app->payloads_of("audio-device-selection"),
        (std::vector<std::string>{
            R"({"kind":"input","requestedName":"No Such Mic","selectedName":"Microphone","fellBack":true,"usedDefault":true})",
            R"({"kind":"output","requestedName":"No Such Speakers","selectedName":"Speakers","fellBack":true,"usedDefault":true})"}));
    // A missing device is reported twice: as a selection event with fellBack set, and as a log
    // line that names the replacement. Opening still succeeds, with the input handled before the
    // output.
    EXPECT_EQ(lines.err(),
              "[capture] requested input device No Such Mic is unavailable; using Microphone (OS "
              "default)\n"
              "[capture] requested output device No Such Speakers is unavailable; using Speakers "
              "(OS default)\n");
}

// A null sink renders in blocks of up to 2 s until a new low-latency reader's request takes
// effect, so the check's stream may hear nothing for its first 2 s: the check runs its full 3 s.
TEST(PulseAudioDevices, TheMicrophoneCheckHearsTheHeadsetAndEndsAtZero) {
    test::TempDir dir;
    const std::string wav = write_sine(dir, 3.0);
    RecordingApp app;
    app::AudioSettingsState settings;
    // A name that does not exist sends the check to the default microphone, so fallback and
    // measurement are tested together.
    settings.settings.lock()->preferences.input_device = "No Such Mic";
    log::Capture lines;
    // Playback needs its own thread because the check occupies this one. It is joined before the
    // first ASSERT, as leaving the test with a joinable thread would terminate the program.
    std::thread player([&] { play_into("tsl_headset", wav); });
    auto reply = app::check_microphone_level_reply(system_audio_host(), app, settings,
                                                   kMicrophoneCheckDuration);
    player.join();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(
        app::to_json(*reply),
        R"({"kind":"input","requestedName":"No Such Mic","selectedName":"Microphone","fellBack":true,"usedDefault":true})");
    const auto levels = app.payloads_of("microphone-level");
    ASSERT_GE(levels.size(), 3u) << lines.out() << lines.err();
    // In 3 s levels can fall due at 0, 100 and so on up to 3000 ms, which makes 31, and the
    // closing zero brings the limit to 32.
    EXPECT_LE(levels.size(), 32u);  // at most one per 100 ms, plus the final zero
    EXPECT_EQ(levels.back(), "0.0");
    double loudest = 0;
    // The loudest level is judged instead of the first one, because the stream may start with
    // silence. Each payload is a plain JSON number, so it can be parsed directly.
    for (const auto& level : levels) {
        loudest = std::max(loudest, std::stod(level));
    }
    EXPECT_GT(loudest, 0.1);
}

TEST(PulseAudioDevices, ALoopbackWhoseSinkIsRemovedIsRebuiltOnTheDefault) {
    // The sink is created for this test, so removing it does not disturb the devices of the
    // others. Its description "Temporary" is the device name requested below.
    const auto loaded =
        test::run_process({"pactl", "load-module", "module-null-sink", "sink_name=tsl_temporary",
                           "sink_properties=device.description=Temporary"});
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    // pactl prints the index of the loaded module and a newline. The index is needed to unload
    // exactly this module later, and the newline must not become part of the argument.
    const std::string module(trim(loaded.out));

    auto app = std::make_shared<RecordingApp>();
    CaptureStreams streams = make_capture_streams(
        system_audio_host(), {std::nullopt, "Temporary", false}, audio::CaptureGate());
    app::with_selection_observer(streams, app);
    log::Capture lines;
    ASSERT_TRUE(open_capture_streams(streams, [](audio::AudioFrame) {}));
    EXPECT_NE(lines.out().find("[capture] loopback Temporary | "), std::string::npos);

    // The sink is removed while capture is paused, so the loss has to be noticed when the streams
    // are resumed.
    pause_capture_streams(streams);
    ASSERT_EQ(test::run_process({"pactl", "unload-module", module}).exit_code, 0);
    // The loss of the stream is reported some time after the module is unloaded, so the log is
    // polled for up to 5 s. Rebuilding before that could still find a stream that looks alive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (lines.err().find("[capture] stream error: ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(rebuild_capture_stream(streams)) << lines.err();
    // The two lines are matched as one text, so their order counts: first the failed resume, then
    // the fallback. "Temporary" is looked up again during the rebuild and is no longer there, so
    // the default takes over.
    EXPECT_NE(lines.err().find("[capture] loopback stream could not be resumed — rebuilding it\n"
                               "[capture] requested output device Temporary is unavailable; "
                               "using Speakers (OS default)\n"),
              std::string::npos)
        << lines.err();
    EXPECT_NE(lines.out().find("[capture] loopback stream rebuilt after a failed resume"),
              std::string::npos);
    // The rebuilt stream takes the place of the failed one: there are still two streams, and the
    // loopback is still the second.
    ASSERT_EQ(streams.streams.size(), 2u);
    EXPECT_EQ(streams.streams[1].label, kLoopbackLabel);
    stop_capture_streams(streams);
}

// Without a server nothing opens, every path answers with the enumeration error, and nothing
// crashes. Runs last in this program; it restores the environment.
TEST(PulseAudioDevices, WithoutAServerOpeningFailsCleanly) {
    test::TempDir empty;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string saved_runtime = runtime != nullptr ? runtime : "";
    ::unsetenv("PULSE_SERVER");
    ::setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);

    log::Capture lines;
    CaptureStreams streams = make_capture_streams(system_audio_host(), {}, audio::CaptureGate());
    // One missing device alone would not fail the opening; the error comes when neither the
    // microphone nor the loopback could be opened. The cause for each is found in the log, not in
    // this error.
    const Status opened = open_capture_streams(streams, [](audio::AudioFrame) {});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "no capture devices available (neither mic nor loopback)");
    // Only the start of the message is compared, because the text after the last colon is the
    // reason for the failed connection.
    EXPECT_NE(lines.err().find("[capture] mic could not open a input device: input-device "
                               "enumeration failed: could not connect to the PulseAudio server: "),
              std::string::npos)
        << lines.err();
    EXPECT_NE(lines.err().find("[capture] loopback could not open a output device: "
                               "output-device enumeration failed: could not connect to the "
                               "PulseAudio server: "),
              std::string::npos)
        << lines.err();

    RecordingApp app;
    app::AudioSettingsState settings;
    auto reply = app::check_microphone_level_reply(system_audio_host(), app, settings,
                                                   std::chrono::seconds(3));
    ASSERT_FALSE(reply);
    // rfind with position 0 matches at the very start or not at all, so this tests for a prefix
    // without searching the rest of the text.
    EXPECT_EQ(reply.error().rfind("microphone check failed: input-device enumeration failed: "
                                  "could not connect to the PulseAudio server: ",
                                  0),
              0u)
        << reply.error();
    // The closing zero is sent without a server too, and it is the only level.
    EXPECT_EQ(app.payloads_of("microphone-level"), std::vector<std::string>{"0.0"});

    // The device list answers with an empty list and an issue instead of an error, so the page
    // gets a regular payload. The issue names the inputs because they are listed first and that
    // failure ends the listing.
    const auto payload = list_audio_devices_reply(system_audio_host(), settings);
    EXPECT_TRUE(payload.devices.empty());
    ASSERT_TRUE(payload.issue.has_value());
    EXPECT_EQ(payload.issue->rfind("input-device enumeration failed: ", 0), 0u);

    ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

}  // namespace
}  // namespace tsl::audio_devices
