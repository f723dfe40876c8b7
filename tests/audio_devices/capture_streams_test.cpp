/*
 * Exercises opening, falling back, pausing, resuming, rebuilding and stopping the microphone and
 * loopback streams against a scripted host, with no real sound hardware. A test usually fills the
 * host with the standard devices, makes a CaptureStreams on it, opens it with a sink, then changes
 * the host or delivers blocks and compares the outcome. What is compared is the exact log text,
 * the reported device selections, the labels of the open streams and the start times of the
 * frames. Frames can reach the sink from other threads, so the sinks that record anything use a
 * lock or an atomic. Host, frame log and selection list are declared before the streams that refer
 * to them, and so outlive them.
 */
#include "audio_devices/capture_streams.h"

#include "app/wire/event_payloads.h"
#include "common/log.h"
#include "platform/audio/scripted_audio_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsl::audio_devices {
namespace {

using platform::audio::AudioDevice;
using platform::audio::Direction;
using platform::audio::SampleBlock;
using platform::audio::SampleFormat;
using platform::audio::scripted_input;
using platform::audio::scripted_output;
using platform::audio::ScriptedAudioHost;
using platform::audio::StreamConfig;

// One channel means the sample count is also the time base: 16 samples are 1 ms, so a block of
// 4800 samples lasts 300 ms.
constexpr StreamConfig kMic16k{16000, 1, SampleFormat::F32};
constexpr StreamConfig kSpeakers48k{48000, 2, SampleFormat::F32};

// Frames received by a capture's sink, from any thread.
struct FrameLog {
    // Held for pushes and for reads alike, because loopback frames may arrive while the test
    // thread polls starts_of.
    std::mutex mutex;
    std::vector<audio::AudioFrame> frames;

    // The returned sink keeps a pointer to this log, so the log must outlive every stream that
    // holds the sink.
    audio::FrameSink sink() {
        return [this](audio::AudioFrame frame) {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(frame));
        };
    }
    // Copies the start times, in order of arrival, of one source's frames. Callers get a snapshot
    // and can index it without the lock while more frames come in.
    std::vector<std::uint64_t> starts_of(std::uint8_t source) {
        std::lock_guard lock(mutex);
        std::vector<std::uint64_t> starts;
        for (const auto& f : frames) {
            if (f.source == source) {
                starts.push_back(f.start_ms);
            }
        }
        return starts;
    }
};

// A microphone (default input), a second input and speakers (default output).
void add_standard_devices(ScriptedAudioHost& host) {
    // The short ids are what the scripts and deliver use; the readable names are what preferences,
    // selections and log lines use. A test that mixes the two up asks for a device that does not
    // exist.
    host.add_device(scripted_input("m", "Microphone", kMic16k));
    host.add_device(scripted_input("h", "Headset Mic", kMic16k));
    host.add_device(scripted_output("s", "Speakers", kSpeakers48k));
    host.set_default(Direction::Input, "m");
    host.set_default(Direction::Output, "s");
}

struct Opened {
    CaptureStreams streams;
    std::vector<std::string> selections;
};

// Keeps the order of the stream list, which matters to the callers: a rebuilt stream stands behind
// the ones that stayed open, so a rebuilt microphone gives loopback, mic.
std::vector<std::string> labels_of(const CaptureStreams& streams) {
    std::vector<std::string> labels;
    for (const auto& e : streams.streams) {
        labels.emplace_back(e.label);
    }
    return labels;
}

// Must run before the streams are opened, or the selections made while opening are missed. The
// list is held by reference and has to outlive the observer. Selections are stored as JSON so that
// a whole one compares as a single string.
void install_recorder(CaptureStreams& streams, std::vector<std::string>& selections) {
    streams.observer = [&selections](AudioDeviceSelection s) {
        selections.push_back(app::to_json(s));
    };
}

// A square wave with a period of 16 samples: indexes 0 to 7 are 0.5, 8 to 15 are -0.5, and 16
// starts again at 0.5. At 16 kHz that is a 1 kHz tone, so a delivered block is not silence.
std::vector<float> tone_block(std::size_t samples) {
    std::vector<float> block(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        block[i] = (i % 16 < 8) ? 0.5f : -0.5f;
    }
    return block;
}

// Builds the expected text with the same to_json as the recorder, so the tests check the values of
// a selection and not the JSON layout. A null requested means that no device was asked for.
std::string selection_json(const char* kind, const char* requested, const char* selected,
                           bool fell_back, bool used_default) {
    audio_devices::AudioDeviceSelection s;
    // The string_view makes this a comparison of characters and not of pointers. Any kind other
    // than input gives Output.
    s.kind = std::string_view(kind) == "input" ? audio_devices::AudioDeviceKind::Input
                                               : audio_devices::AudioDeviceKind::Output;
    if (requested != nullptr) {
        s.requested_name = requested;
    }
    s.selected_name = selected;
    s.fell_back = fell_back;
    s.used_default = used_default;
    return app::to_json(s);
}

// One row of the opening table. The script changes the standard devices before the streams are
// made, and a null script leaves them as they are. The err text has to match everything captured,
// so one extra log line fails the case.
struct OpenCase {
    const char* name;
    std::function<void(ScriptedAudioHost&)> script;
    audio_devices::AudioPreferences preferences;
    std::string err;
    std::vector<std::string> selections;
    std::vector<std::string> opened;
    std::string error;  // empty: success
};

// A side that cannot be opened is logged and left out, and opening still succeeds as long as the
// other side works. Selections are expected just for the sides that opened, microphone before
// speakers.
TEST(OpenCaptureStreams, DeviceChoiceAndFallback) {
    const std::string mic_default = selection_json("input", nullptr, "Microphone", false, true);
    const std::string speakers_default = selection_json("output", nullptr, "Speakers", false, true);
    // Makes a script that swaps the microphone for one with another configuration, or with a
    // configuration that cannot be read. The inner lambda copies its values, because the arguments
    // are gone by the time the script runs.
    auto replace_mic = [](StreamConfig config, std::optional<std::string> config_error) {
        return [=](ScriptedAudioHost& host) {
            host.lose_device("m");
            AudioDevice mic = scripted_input("m", "Microphone", config);
            if (config_error) {
                // The device stays listed and only its configuration is an error, so the failure
                // shows up as a config query and not as a missing input.
                mic.input_config = Result<StreamConfig>(fail(*config_error));
            }
            host.add_device(mic);
            // The default is named again after the swap, so the case does not depend on whether it
            // survives the removal.
            host.set_default(Direction::Input, "m");
        };
    };
    const OpenCase cases[] = {
        {"no preference opens both defaults",
         nullptr,
         {},
         "",
         {mic_default, speakers_default},
         {"mic", "loopback"},
         ""},
        {"requested input not connected",
         nullptr,
         {"USB Mic", std::nullopt, false},
         "[capture] requested input device USB Mic is unavailable; using Microphone (OS "
         "default)\n",
         {selection_json("input", "USB Mic", "Microphone", true, true), speakers_default},
         {"mic", "loopback"},
         ""},
        {"requested output not connected",
         nullptr,
         {std::nullopt, "TV", false},
         "[capture] requested output device TV is unavailable; using Speakers (OS default)\n",
         {mic_default, selection_json("output", "TV", "Speakers", true, true)},
         {"mic", "loopback"},
         ""},
        {"requested device fails to open, the default works",
         [](ScriptedAudioHost& h) { h.fail_build("h", "device busy"); },
         {"Headset Mic", std::nullopt, false},
         "[capture] requested input device Headset Mic is unavailable; using Microphone (OS "
         "default)\n",
         {selection_json("input", "Headset Mic", "Microphone", true, true), speakers_default},
         {"mic", "loopback"},
         ""},
        {"requested device and default both fail",
         [](ScriptedAudioHost& h) {
             // The two devices fail at different stages, the requested one at play and the default
             // at build, so the message proves that each reason is reported with its own device.
             h.fail_play("h", "gone");
             h.fail_build("m", "busy");
         },
         {"Headset Mic", std::nullopt, false},
         "[capture] mic could not open a input device: requested endpoint Headset Mic failed "
         "(mic stream play failed: gone); default endpoint Microphone also failed (mic stream "
         "build failed: busy) — continuing without it\n",
         {speakers_default},
         {"loopback"},
         ""},
        {"a failing default gets no second attempt",
         [](ScriptedAudioHost& h) { h.fail_build("m", "busy"); },
         {},
         "[capture] mic could not open a input device: mic stream build failed: busy — "
         "continuing without it\n",
         {speakers_default},
         {"loopback"},
         ""},
        {"the default is the same failed device",
         [](ScriptedAudioHost& h) {
             // With the default cleared, the fallback for Microphone leads back to the very device
             // that just failed. The message then names that situation in place of a second
             // failure.
             h.set_default(Direction::Input, std::nullopt);
             h.fail_build("m", "busy");
         },
         {"Microphone", std::nullopt, false},
         "[capture] mic could not open a input device: mic stream build failed: busy; the "
         "system returned the same failed device as its default — continuing without it\n",
         {speakers_default},
         {"loopback"},
         ""},
        {"the requested device fails, the default of the same name works",
         [](ScriptedAudioHost& h) {
             // The second device shares the name but has its own id. The fallback must still be
             // tried, which shows that a name alone does not make two devices the same. The
             // selection then has equal requested and selected names and yet counts as a fallback.
             h.add_device(scripted_input("m2", "Microphone", kMic16k));
             h.set_default(Direction::Input, "m2");
             h.fail_build("m", "busy");
         },
         {"Microphone", std::nullopt, false},
         "[capture] requested input device Microphone is unavailable; using Microphone (OS "
         "default)\n",
         {selection_json("input", "Microphone", "Microphone", true, true), speakers_default},
         {"mic", "loopback"},
         ""},
        {"configuration cannot be read",
         replace_mic(kMic16k, "device busy"),
         {},
         "[capture] mic could not open a input device: mic config query failed: device busy — "
         "continuing without it\n",
         {speakers_default},
         {"loopback"},
         ""},
        {"unsupported sample format",
         replace_mic({16000, 1, SampleFormat::F64}, std::nullopt),
         {},
         "[capture] mic could not open a input device: mic stream build failed: unsupported "
         "sample format: F64 — continuing without it\n",
         {speakers_default},
         {"loopback"},
         ""},
        {"no output device",
         [](ScriptedAudioHost& h) { h.lose_device("s"); },
         {},
         "[capture] no output device available — continuing without loopback\n",
         {mic_default},
         {"mic"},
         ""},
        {"no device at all",
         [](ScriptedAudioHost& h) {
             // With the inputs and the output gone neither side can open, and this is the one row
             // in which opening returns an error.
             h.lose_device("m");
             h.lose_device("h");
             h.lose_device("s");
         },
         {},
         "[capture] no input device available — continuing without mic\n[capture] no output "
         "device available — continuing without loopback\n",
         {},
         {},
         "no capture devices available (neither mic nor loopback)"},
    };
    // Every row gets a new host and new streams, so a scripted failure cannot leak into the next
    // row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAudioHost host;
        add_standard_devices(host);
        if (c.script) {
            c.script(host);
        }
        FrameLog log_frames;
        std::vector<std::string> selections;
        CaptureStreams streams = make_capture_streams(host, c.preferences, audio::CaptureGate());
        install_recorder(streams, selections);
        // Starts right before the opening, so err holds the lines of this call and nothing from
        // the setup.
        log::Capture lines;
        const Status opened = open_capture_streams(streams, log_frames.sink());
        EXPECT_EQ(lines.err(), c.err);
        EXPECT_EQ(selections, c.selections);
        EXPECT_EQ(labels_of(streams), c.opened);
        // A successful opening keeps the sink in the streams, where a later rebuild can use it; a
        // failed one leaves it unset.
        if (c.error.empty()) {
            EXPECT_TRUE(opened);
            EXPECT_TRUE(streams.sink.has_value());
        } else {
            // An ASSERT, because reading the error below needs a failed status.
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().message(), c.error);
            EXPECT_FALSE(streams.sink.has_value());
        }
        // The filler belongs to the loopback: it has to exist when that side opened and be absent
        // when it did not, even if the microphone is running.
        const bool loopback_open =
            std::find(c.opened.begin(), c.opened.end(), "loopback") != c.opened.end();
        EXPECT_EQ(streams.filler.has_value(), loopback_open);
        // Also runs after a failed opening, so stopping has to cope with a capture that has no
        // streams.
        stop_capture_streams(streams);
    }
}

// The list of attempts shows what the log cannot: m is tried once, although it is both the choice
// and the fallback, and then s. Opening succeeds on the loopback alone.
TEST(OpenCaptureStreams, AFailingDefaultIsTriedOnce) {
    ScriptedAudioHost host;
    add_standard_devices(host);
    host.fail_build("m", "busy");
    CaptureStreams streams = make_capture_streams(host, {}, audio::CaptureGate());
    log::Capture lines;
    ASSERT_TRUE(open_capture_streams(streams, [](audio::AudioFrame) {}));
    EXPECT_EQ(host.build_attempts(), (std::vector<std::string>{"m", "s"}));
    stop_capture_streams(streams);
}

// The label is padded to the eight characters of loopback, so mic gets five more spaces and the
// device names line up. A device without a name is printed as <unknown>.
TEST(OpenCaptureStreams, PrintsOneOpenedLinePerStreamWithThePaddedLabel) {
    ScriptedAudioHost host;
    add_standard_devices(host);
    host.lose_device("m");
    host.lose_device("h");
    // Without a readable name it cannot be found as the default either: it is the only input.
    host.add_device(scripted_input("m", std::nullopt, {44100, 2, SampleFormat::I16}));
    CaptureStreams streams = make_capture_streams(host, {}, audio::CaptureGate());
    log::Capture lines;
    ASSERT_TRUE(open_capture_streams(streams, [](audio::AudioFrame) {}));
    EXPECT_EQ(lines.out(),
              "[capture] mic      <unknown> | 44100 Hz, 2 ch, I16\n"
              "[capture] loopback Speakers | 48000 Hz, 2 ch, F32\n");
    stop_capture_streams(streams);
}

// Covers a whole run without faults: the microphone's timeline follows the samples delivered, the
// loopback's follows the clock, and both end with the stop.
TEST(OpenCaptureStreams, MicrophoneBlocksBecomeConsecutiveFramesAndLoopbackIsFilled) {
    ScriptedAudioHost host;
    add_standard_devices(host);
    FrameLog frames;
    CaptureStreams streams = make_capture_streams(host, {}, audio::CaptureGate());
    log::Capture lines;
    ASSERT_TRUE(open_capture_streams(streams, frames.sink()));

    const std::vector<float> block = tone_block(4800);  // 300 ms at 16 kHz
    EXPECT_EQ(host.deliver("m", SampleBlock(std::span<const float>(block))), 1u);
    const auto mic = frames.starts_of(audio::kMicrophoneSource);
    // At 30 ms a frame, 300 ms hold ten whole frames. Asking for eight leaves room for samples
    // that are still held back.
    ASSERT_GE(mic.size(), 8u);
    for (std::size_t i = 0; i < mic.size(); ++i) {
        // Frames follow each other without gap or overlap from zero: frame 3 has to start at 90
        // ms.
        EXPECT_EQ(mic[i], i * 30);
    }
    // The loopback delivers nothing, yet the filler keeps its timeline with the clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The filler works in real time, so the test polls for its first two frames. The five seconds
    // only limit how long a failure takes; the size check after the loop turns a timeout into a
    // failed test.
    while (frames.starts_of(audio::kLoopbackSource).size() < 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto loopback = frames.starts_of(audio::kLoopbackSource);
    ASSERT_GE(loopback.size(), 2u);
    EXPECT_EQ(loopback[0], 0u);
    EXPECT_EQ(loopback[1], 30u);

    // Stopping closes the streams on both devices and removes the filler, but the sink stays set.
    stop_capture_streams(streams);
    EXPECT_EQ(host.open_streams("m"), 0u);
    EXPECT_EQ(host.open_streams("s"), 0u);
    EXPECT_FALSE(streams.filler.has_value());
    EXPECT_TRUE(streams.sink.has_value());
    // Counted once the stop has returned. The 100 ms that follow are longer than three frames, so
    // a filler that was still running would be noticed.
    const std::size_t after_stop = frames.starts_of(audio::kLoopbackSource).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(frames.starts_of(audio::kLoopbackSource).size(), after_stop);
}

TEST(PauseCaptureStreams, PausesEveryStreamAndReportsOnesThatCannot) {
    ScriptedAudioHost host;
    add_standard_devices(host);
    // Only the microphone refuses to pause. It has to keep playing with a logged notice, and the
    // speakers must be paused all the same.
    host.fail_pause("m", "not supported");
    CaptureStreams streams = make_capture_streams(host, {}, audio::CaptureGate());
    log::Capture lines;
    ASSERT_TRUE(open_capture_streams(streams, [](audio::AudioFrame) {}));
    pause_capture_streams(streams);
    EXPECT_EQ(lines.err(),
              "[capture] stream mic pause not supported by the backend: not supported — frames "
              "are dropped at the gate instead\n");
    EXPECT_EQ(host.playing_streams("m"), 1u);
    EXPECT_EQ(host.playing_streams("s"), 0u);
    // Despite its name the call first tries to resume: the paused loopback plays again here
    // without having been lost.
    ASSERT_TRUE(rebuild_capture_stream(streams));
    EXPECT_EQ(host.playing_streams("s"), 1u);
    stop_capture_streams(streams);
}

// One row of the resume table. Here out carries the lines about streams that were reopened, and
// err the failures and the reasons for a rebuild.
struct RebuildCase {
    const char* name;
    std::function<void(ScriptedAudioHost&)> script;  // runs after open, before the resume
    std::string err;
    std::string out;
    std::vector<std::string> labels;
    std::string error;  // empty: success
    std::vector<std::string> new_selections;
};

TEST(RebuildCaptureStream, ResumeRebuildsWhatDoesNotComeBack) {
    // When the headset takes over, its selection has fell_back and used_default both false: no
    // device was requested, and the headset is not reported as the system default. In the rows
    // where a side cannot be reopened, the other side keeps its stream, yet the call returns an
    // error that names the lost one.
    const RebuildCase cases[] = {
        {"everything resumes", nullptr, "", "", {"mic", "loopback"}, "", {}},
        {"microphone unplugged, no other input",
         [](ScriptedAudioHost& h) {
             // The headset goes as well, or the rebuild would move to it. Two devices are lost but
             // one stream error is expected, since the headset has no open stream.
             h.lose_device("h");
             h.lose_device("m");
         },
         "[capture] stream error: the device was removed\n"
         "[capture] mic stream could not be resumed — rebuilding it\n"
         "[capture] no input device available — continuing without mic\n",
         "",
         {"loopback"},
         "capture could not be restarted for: mic",
         {}},
        {"microphone unplugged, another input remains",
         [](ScriptedAudioHost& h) { h.lose_device("m"); },
         "[capture] stream error: the device was removed\n"
         "[capture] mic stream could not be resumed — rebuilding it\n",
         "[capture] mic      Headset Mic | 16000 Hz, 1 ch, F32\n"
         "[capture] mic stream rebuilt after a failed resume\n",
         {"loopback", "mic"},
         "",
         {selection_json("input", nullptr, "Headset Mic", false, false)}},
        {"loopback does not resume and cannot be reopened",
         [](ScriptedAudioHost& h) { h.fail_play("s", "stream thread gone"); },
         "[capture] loopback stream could not be resumed — rebuilding it\n"
         "[capture] loopback could not open a output device: loopback stream play failed: "
         "stream thread gone — continuing without it\n",
         "",
         {"mic"},
         "capture could not be restarted for: loopback",
         {}},
        {"both sides lost",
         [](ScriptedAudioHost& h) {
             // With both sides gone the microphone is handled first, and the error lists both
             // labels in that order, separated by a comma.
             h.lose_device("h");
             h.lose_device("m");
             h.lose_device("s");
         },
         "[capture] stream error: the device was removed\n"
         "[capture] stream error: the device was removed\n"
         "[capture] mic stream could not be resumed — rebuilding it\n"
         "[capture] no input device available — continuing without mic\n"
         "[capture] loopback stream could not be resumed — rebuilding it\n"
         "[capture] no output device available — continuing without loopback\n",
         "",
         {},
         "capture could not be restarted for: mic, loopback",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAudioHost host;
        add_standard_devices(host);
        std::vector<std::string> selections;
        CaptureStreams streams = make_capture_streams(host, {}, audio::CaptureGate());
        install_recorder(streams, selections);
        {
            // Swallows the lines of opening and pausing, so the capture made further down starts
            // empty.
            log::Capture quiet;
            ASSERT_TRUE(open_capture_streams(streams, [](audio::AudioFrame) {}));
            pause_capture_streams(streams);
        }
        // Drops the selections reported while opening; what is compared later comes from the
        // resume alone.
        selections.clear();
        // Has to start before the script, because losing a device already logs a stream error that
        // belongs to the expected text.
        log::Capture lines;
        if (c.script) {
            c.script(host);
        }
        const Status resumed = rebuild_capture_stream(streams);
        EXPECT_EQ(lines.err(), c.err);
        EXPECT_EQ(lines.out(), c.out);
        EXPECT_EQ(labels_of(streams), c.labels);
        EXPECT_EQ(selections, c.new_selections);
        if (c.error.empty()) {
            EXPECT_TRUE(resumed);
        } else {
            ASSERT_FALSE(resumed);
            EXPECT_EQ(resumed.error().message(), c.error);
        }
        // The filler is the capture's until it stops, whatever happened to the loopback stream.
        EXPECT_TRUE(streams.filler.has_value());
        stop_capture_streams(streams);
        // Holds for the failed rows too: once stopped, a side that could not be reopened is no
        // longer owed, and the call succeeds with nothing to do.
        EXPECT_TRUE(rebuild_capture_stream(streams));  // nothing left to resume
    }
}

// A stream counts as ended only when the sound server ended it, and until the resume rebuilds it.
TEST(EndedStreamCount, CountsWhatTheServerEndedUntilTheResume) {
    struct Case {
        const char* name;
        std::function<void(ScriptedAudioHost&)> script;
        std::size_t ended;
        std::string err;
    };
    // An overrun is logged like a removal but leaves the count at 0, so the count cannot be
    // derived from the number of error lines.
    const Case cases[] = {
        {"a failure the stream survives",
         [](ScriptedAudioHost& h) { h.report_stream_error("m", "buffer overrun"); }, 0,
         "[capture] stream error: buffer overrun\n"},
        {"the microphone removed", [](ScriptedAudioHost& h) { h.lose_device("m"); }, 1,
         "[capture] stream error: the device was removed\n"},
        {"both sides removed",
         [](ScriptedAudioHost& h) {
             h.lose_device("m");
             h.lose_device("s");
         },
         2,
         "[capture] stream error: the device was removed\n"
         "[capture] stream error: the device was removed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAudioHost host;
        add_standard_devices(host);
        CaptureStreams streams = make_capture_streams(host, {}, audio::CaptureGate());
        log::Capture lines;
        ASSERT_TRUE(open_capture_streams(streams, [](audio::AudioFrame) {}));
        EXPECT_EQ(ended_stream_count(streams), 0u);
        c.script(host);
        EXPECT_EQ(ended_stream_count(streams), c.ended);
        EXPECT_EQ(lines.err(), c.err);
        // The microphone is rebuilt on the headset; a loopback without a device is dropped.
        (void)rebuild_capture_stream(streams);
        // Zero is reached in two ways, by replacing an ended stream or by dropping it. The status
        // is ignored because the last row loses its only output and the rebuild reports that.
        EXPECT_EQ(ended_stream_count(streams), 0u);
        stop_capture_streams(streams);
    }
}

// The timeline belongs to the side and not to the device: frames from the headset must continue
// where those of the microphone ended.
TEST(RebuildCaptureStream, ARebuiltStreamContinuesItsTimeline) {
    ScriptedAudioHost host;
    add_standard_devices(host);
    FrameLog frames;
    CaptureStreams streams = make_capture_streams(host, {}, audio::CaptureGate());
    log::Capture lines;
    ASSERT_TRUE(open_capture_streams(streams, frames.sink()));
    const std::vector<float> block = tone_block(4800);
    host.deliver("m", SampleBlock(std::span<const float>(block)));
    // The number of frames so far is also the index of the first frame after the rebuild. It must
    // not be zero, since the last check reads the element before it.
    const std::size_t before = frames.starts_of(audio::kMicrophoneSource).size();
    ASSERT_GT(before, 0u);

    host.lose_device("m");
    ASSERT_TRUE(rebuild_capture_stream(streams));
    EXPECT_EQ(host.deliver("h", SampleBlock(std::span<const float>(block))), 1u);
    const auto mic = frames.starts_of(audio::kMicrophoneSource);
    ASSERT_GT(mic.size(), before);
    // With ten frames before the loss, the last one starts at 270 ms and the first from the
    // headset at 300 ms, not at 0.
    EXPECT_EQ(mic[before], before * 30);
    EXPECT_EQ(mic[before - 1] + 30, mic[before]);
    stop_capture_streams(streams);
}

// A side a rebuild could not open is tried by every later rebuild, which fails while its device
// is missing and succeeds once it is back, the side continuing its timeline.
TEST(RebuildCaptureStream, ASideARebuildLostIsTriedAgainUntilItsDeviceIsBack) {
    // The lost devices are all those that could serve the side, so the rebuild finds no
    // substitute. That is why the microphone row also loses the headset.
    struct Case {
        const char* name;
        std::vector<std::string> lost_devices;
        AudioDevice returning;
        std::string label;
        std::vector<std::string> labels_while_missing;
    };
    const Case cases[] = {
        {"microphone", {"h", "m"}, scripted_input("m", "Microphone", kMic16k), "mic", {"loopback"}},
        {"loopback", {"s"}, scripted_output("s", "Speakers", kSpeakers48k), "loopback", {"mic"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAudioHost host;
        add_standard_devices(host);
        FrameLog frames;
        CaptureStreams streams = make_capture_streams(host, {}, audio::CaptureGate());
        log::Capture quiet;
        ASSERT_TRUE(open_capture_streams(streams, frames.sink()));
        const std::vector<float> block = tone_block(4800);
        host.deliver("m", SampleBlock(std::span<const float>(block)));
        const std::size_t mic_before = frames.starts_of(audio::kMicrophoneSource).size();
        for (const auto& id : c.lost_devices) {
            host.lose_device(id);
        }
        const std::string error = "capture could not be restarted for: " + c.label;
        // The first failure removes the stream from the list, but the side must stay remembered;
        // the next call checks that.
        const Status first = rebuild_capture_stream(streams);
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().message(), error);

        {
            log::Capture lines;
            const Status again = rebuild_capture_stream(streams);
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error().message(), error);
            EXPECT_EQ(labels_of(streams), c.labels_while_missing);
            // Position 0 means that err has to begin with this line. More may follow, such as the
            // reason why the new attempt failed.
            EXPECT_EQ(lines.err().find("[capture] " + c.label +
                                       " stream is missing since an earlier resume — rebuilding "
                                       "it\n"),
                      0u)
                << lines.err();
        }

        // Only the device comes back; no default is set again, and the rebuild has to find it as
        // it is.
        host.add_device(c.returning);
        {
            log::Capture lines;
            ASSERT_TRUE(rebuild_capture_stream(streams));
            // Searched for anywhere in the output, because the line describing the opened stream
            // comes before it.
            EXPECT_NE(lines.out().find("[capture] " + c.label +
                                       " stream rebuilt after a failed resume\n"),
                      std::string::npos)
                << lines.out();
        }
        // The side that returned is expected at the end, behind the one that stayed open.
        std::vector<std::string> every_side = c.labels_while_missing;
        every_side.push_back(c.label);
        EXPECT_EQ(labels_of(streams), every_side);
        // Checked for the microphone alone, whose frames depend only on the delivered samples. The
        // filler adds loopback frames by the clock, so their number cannot be known in advance.
        if (c.label == kMicLabel) {
            ASSERT_EQ(host.deliver("m", SampleBlock(std::span<const float>(block))), 1u);
            const auto mic = frames.starts_of(audio::kMicrophoneSource);
            ASSERT_GT(mic.size(), mic_before);
            EXPECT_EQ(mic[mic_before], mic_before * 30);
        }
        {
            // An empty err shows that the side was forgotten as missing once it was back;
            // otherwise the notice about an earlier resume would be repeated.
            log::Capture lines;
            EXPECT_TRUE(rebuild_capture_stream(streams));  // nothing is missing any more
            EXPECT_EQ(lines.err(), "");
        }
        stop_capture_streams(streams);
    }
}

// Blocks arrive on a "device thread" while the capture thread pauses, resumes, loses and
// rebuilds a side and stops.
TEST(CaptureStreamsConcurrency, DeliveriesRaceWithPauseRebuildAndStop) {
    ScriptedAudioHost host;
    add_standard_devices(host);
    // Atomic because the sink can be called by the device thread and by the filler at the same
    // time.
    std::atomic<std::size_t> frame_count{0};
    audio::CaptureGate gate;
    CaptureStreams streams = make_capture_streams(host, {}, gate);
    log::Capture lines;
    ASSERT_TRUE(open_capture_streams(streams, [&](audio::AudioFrame) { ++frame_count; }));

    std::atomic<bool> delivering{true};
    // Both blocks last 30 ms: 480 samples of one channel at 16 kHz, and 2880 samples of two
    // channels, 1440 each, at 48 kHz.
    std::thread device([&] {
        const std::vector<float> mic_block = tone_block(480);
        const std::vector<float> speaker_block = tone_block(2880);
        while (delivering.load()) {
            // Blocks go to both inputs in every pass, so deliveries also hit the headset at the
            // moment the microphone side moves to it. The results are ignored, as a device may
            // have no stream just then.
            for (const char* id : {"m", "h"}) {
                host.deliver(id, SampleBlock(std::span<const float>(mic_block)));
            }
            host.deliver("s", SampleBlock(std::span<const float>(speaker_block)));
        }
    });
    for (int round = 0; round < 20; ++round) {
        // The gate closes before the streams pause, so blocks that arrive in between are dropped
        // there. It opens again before the resume, so a stream that comes back is not muted.
        audio::set_capture_paused(gate, true);
        pause_capture_streams(streams);
        // Loses the microphone once, halfway and while paused, so the same round's rebuild has to
        // move to the headset under load.
        if (round == 10) {
            host.lose_device("m");
        }
        audio::set_capture_paused(gate, false);
        // An EXPECT and not an ASSERT: leaving the test early would destroy a thread that is still
        // joinable, which ends the program.
        EXPECT_TRUE(rebuild_capture_stream(streams));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Stops while the device thread is still delivering, which is the race to be tested; the flag
    // is cleared only afterwards. The join then ends the deliveries before the host goes out of
    // scope.
    stop_capture_streams(streams);
    delivering = false;
    device.join();
    EXPECT_GT(frame_count.load(), 0u);
    EXPECT_EQ(labels_of(streams), std::vector<std::string>{});
}

}  // namespace
}  // namespace tsl::audio_devices
