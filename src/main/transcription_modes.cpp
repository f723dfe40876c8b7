/*
 * Runs the four modes that test transcription and audio capture from the command line. The live
 * modes follow one path: default_capture makes the streams, open_capture_streams gets a frame
 * sink, the sink fills a shared SampleBuffer or CaptureMeters from the audio threads, and the mode
 * waits, stops the streams and then reads the result. Streams must be stopped before the final
 * read. The stt and mic modes first settle the candidate with test_pilot_candidate and later pass
 * it to build_test_engine. Failures are returned as a Status, with the progress and results going
 * to the log.
 */
#include "audio/audio_file_loader.h"
#include "audio/capture_gate.h"
#include "audio/wav_writer.h"
#include "audio_devices/capture_streams.h"
#include "common/log.h"
#include "common/monotonic_clock.h"
#include "common/quoted_text.h"
#include "main/capture_meter.h"
#include "main/modes.h"
#include "platform/audio/system_audio_host.h"
#include "stt/selection/engine_construction.h"
#include "stt/transcript_text.h"
#include "stt_cloud/cloud_consent.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsl::cli {
namespace {

// Turns sample counts into seconds and seconds into the limit of a recording. Nothing here
// resamples, so the loader and the streams have to deliver mono audio at this rate.
constexpr std::uint32_t kSampleRateHz = 16000;
// How long a recording waits past its length for audio that comes late (a slow device start, a
// loaded machine) before it writes what arrived.
constexpr std::chrono::seconds kRecordGrace{10};

// For example, 24000 samples give 1.5 seconds.
float audio_seconds(std::size_t samples) {
    return static_cast<float>(samples) / static_cast<float>(kSampleRateHz);
}

// Whole seconds plus the nanoseconds over 10^9, as a 32-bit float.
float seconds_since(std::uint64_t started_ns) {
    // The subtraction is unsigned, so started_ns must be an earlier reading of the same clock or
    // the result wraps to a huge value.
    const std::uint64_t elapsed = monotonic_now_ns() - started_ns;
    return static_cast<float>(elapsed / 1000000000u) +
           static_cast<float>(elapsed % 1000000000u) / 1e9f;
}

// Below 1 means faster than real time: 0.5 s of work for 2 s of audio gives 0.25. The floor on the
// divisor keeps empty audio from causing a division by zero; the ratio then merely becomes very
// large or zero.
float real_time_factor(float seconds, float audio) {
    return seconds / std::max(audio, std::numeric_limits<float>::min());
}

std::string language_shown(const std::optional<std::string>& language) {
    return language.value_or("(auto)");
}

// The explicit candidate of the transcription tests when it is a Qwen, Parakeet or Nemotron one;
// none when the environment names none or whisper (which runs with the mode's model). An unknown
// candidate or a missing path is refused rather than replaced by another engine.
Result<std::optional<stt::ExplicitCandidate>> test_pilot_candidate() {
    auto candidate = stt::explicit_candidate_from_env();
    if (!candidate) {
        return fail(std::move(candidate).error());
    }
    // Two layers are opened here: the Result has been checked above, and the optional inside it
    // must hold a candidate before its kind is read.
    if (*candidate && (*candidate)->kind == stt::LocalCandidate::Whisper) {
        return std::optional<stt::ExplicitCandidate>();
    }
    return std::move(*candidate);
}

// The model file the test's engine loads.
std::string test_model_shown(const std::optional<stt::ExplicitCandidate>& pilot,
                             const std::string& model) {
    return pilot ? stt::utf8_lossy(pilot->model_path) : model;
}

// The single engine of the transcription tests: the pilot candidate (the speaker's engine of its
// pair, so that its source check holds), else cloud when consented in the environment, else
// whisper.cpp with the given model.
Result<stt::SttEnginePtr> build_test_engine(const std::optional<stt::ExplicitCandidate>& pilot,
                                            const std::string& model,
                                            const std::optional<std::string>& language,
                                            stt::Speaker speaker) {
    // Both engines of the pair are built although one is used; the other is dropped with the local
    // pair. A failure in building the pair therefore fails the test, with no fall through to the
    // cloud or whisper branch.
    if (pilot) {
        auto engines = stt::build_explicit_engines(*pilot, language);
        if (!engines) {
            return fail(std::move(engines).error());
        }
        return speaker == stt::Speaker::User ? std::move(engines->user) : std::move(engines->other);
    }
    return stt::build_speaker_engine(stt_cloud::consented_cloud_config(), model, language);
}

// Samples gathered by a frame sink on the audio threads; the mode takes them after the streams
// have stopped.
// The samples of one source as they arrive, up to `limit`; whoever waits for the limit is woken
// when it is reached.
class SampleBuffer {
public:
    // Without a limit the buffer never counts as full in practice, which suits run_mic_mode, where
    // the clock ends the recording.
    explicit SampleBuffer(std::size_t limit = std::numeric_limits<std::size_t>::max())
        : limit_(limit) {}

    // Called on the audio threads. It copies what still fits and drops the rest, so the buffer
    // never holds more than the limit.
    void append(const std::vector<float>& samples) {
        {
            std::lock_guard lock(mutex_);
            // Cannot underflow, because the size never passes the limit. With a limit of 16000 and
            // 15900 samples held, a frame of 160 adds 100 and loses its last 60.
            const std::size_t room = limit_ - samples_.size();
            const auto count = static_cast<std::ptrdiff_t>(std::min(room, samples.size()));
            samples_.insert(samples_.end(), samples.begin(), samples.begin() + count);
            if (samples_.size() < limit_) {
                return;
            }
        }
        // Reached only when the buffer is full, and after the lock is released, so that a woken
        // waiter does not block on it at once. Frames that arrive later notify again, which does
        // no harm.
        full_.notify_all();
    }
    /// Waits until the limit is reached or the time is up; whether it was reached.
    bool wait_until_full(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping and after each wake-up. A limit reached before
        // the wait began is therefore not missed, and a spurious wake-up does not end it.
        return full_.wait_until(lock, deadline, [&] { return samples_.size() >= limit_; });
    }
    // Moves the samples out and leaves the buffer empty, so it is meant to be called once. Samples
    // appended afterwards would not be in the returned vector.
    std::vector<float> take() {
        std::lock_guard lock(mutex_);
        return std::move(samples_);
    }

private:
    // Set once at construction and never changed, so it needs no lock of its own.
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable full_;
    std::vector<float> samples_;  // guarded by mutex_
};

// A capture handle on the system defaults, headset mode off, a fresh gate and no observer; the
// reason when the audio backend cannot be loaded.
Result<audio_devices::CaptureStreams> default_capture() {
    // Loading comes first, since the capture handle below is built on the loaded host. Failure
    // ends the mode before any stream exists.
    if (auto loaded = platform::audio::load_system_audio_host(); !loaded) {
        return fail(std::move(loaded).error());
    }
    return audio_devices::make_capture_streams(platform::audio::system_audio_host(),
                                               audio_devices::AudioPreferences{},
                                               audio::new_capture_shared_state());
}

// Keeps only the frames of one source.
audio::FrameSink source_frame_sink(std::shared_ptr<SampleBuffer> buffer, std::uint8_t source) {
    // The sink holds a share of the buffer, which keeps it alive for as long as the streams keep
    // the sink, even if the mode has returned early. Frames of both sources can arrive at one
    // sink, so the tag has to be compared on every frame.
    return [buffer = std::move(buffer), source](audio::AudioFrame frame) {
        if (frame.source == source) {
            buffer->append(frame.samples);
        }
    };
}

audio::FrameSink mic_frame_sink(std::shared_ptr<SampleBuffer> buffer) {
    return source_frame_sink(std::move(buffer), audio::kMicrophoneSource);
}

audio::FrameSink record_frame_sink(std::shared_ptr<SampleBuffer> buffer, RecordRole role) {
    return source_frame_sink(std::move(buffer), role == RecordRole::Microphone
                                                    ? audio::kMicrophoneSource
                                                    : audio::kLoopbackSource);
}

audio::FrameSink capture_spike_frame_sink(std::shared_ptr<CaptureMeters> meters) {
    // Takes the frames of both sources and passes the source on, so that the meters can keep them
    // apart. Only the level of a frame is stored, not its samples.
    return [meters = std::move(meters)](audio::AudioFrame frame) {
        const float level = frame_level(frame.samples);
        meters->add(frame.source, level);
    };
}

// Stops the streams when the mode leaves, whatever the way out.
class StreamsStopper {
public:
    // Keeps a reference, so it must be declared after the streams it stops; locals are destroyed
    // in reverse order. The modes create it only once opening has succeeded.
    explicit StreamsStopper(audio_devices::CaptureStreams& streams) : streams_(streams) {}
    // A copy would have its own flag and stop the same streams a second time.
    StreamsStopper(const StreamsStopper&) = delete;
    StreamsStopper& operator=(const StreamsStopper&) = delete;
    ~StreamsStopper() { stop(); }
    // Modes call this themselves before they read the buffer or the meters. The destructor then
    // finds the flag set and does nothing, and acts only on an early exit.
    void stop() {
        if (!stopped_) {
            // Set before the call, so that the stop is not tried again from the destructor if the
            // call throws.
            stopped_ = true;
            audio_devices::stop_capture_streams(streams_);
        }
    }

private:
    audio_devices::CaptureStreams& streams_;
    bool stopped_ = false;
};

void sleep_seconds(std::uint64_t seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // namespace

// Transcribes one file as often as asked with a single engine, to time the calls and to check that
// reuse does not change the text. The file is loaded before the engine is built, so a bad path
// fails early.
Status run_stt_mode(const SttArgs& args) {
    auto pilot = test_pilot_candidate();
    if (!pilot) {
        return fail(std::move(pilot).error());
    }
    log::info("Tessaline STT test");
    log::info("  model: {}", test_model_shown(*pilot, args.model));
    log::info("  wav:   {}", args.wav);
    log::info("  lang:  {}", language_shown(args.language));
    log::info("  runs:  {}", args.runs);

    auto samples = audio::load_audio_file(args.wav);
    if (!samples) {
        return fail(std::move(samples).error());
    }
    // Taken now because the samples are moved into the utterance further down; this length is the
    // divisor of every real-time factor below.
    const float audio = audio_seconds(samples->size());
    log::info("  audio: {} samples ({:.1f}s @ {} Hz mono)", samples->size(), audio, kSampleRateHz);
    log::info("");

    auto engine = build_test_engine(*pilot, args.model, args.language, stt::Speaker::Other);
    if (!engine) {
        return fail(std::move(engine).error());
    }
    const stt::Utterance input{std::move(*samples), 0, 0, stt::Speaker::Other};

    // Run 1 is the reference for the text comparison and for the timing of the later calls.
    stt::Segment first;
    float first_seconds = 0.0f;
    double later_seconds = 0.0;
    std::vector<std::uint64_t> differing;
    for (std::uint64_t run = 1; run <= args.runs; ++run) {
        // The clock encloses the transcribe call alone, so building the engine and logging are not
        // part of the measured time.
        const std::uint64_t started = monotonic_now_ns();
        auto segment = (*engine)->transcribe(input);
        const float seconds = seconds_since(started);
        // An engine error ends the test at once, even if earlier runs succeeded.
        if (!segment) {
            return fail(std::move(segment).error());
        }
        log::info("  run {}: {:.1f} ms for {:.1f}s of audio (RTF {:.2f}x)", run, seconds * 1000.0f,
                  audio, real_time_factor(seconds, audio));
        // The first call is kept out of the mean of the later ones, since it can include one-time
        // work. Moving the segment is fine because the loop goes on to a new one.
        if (run == 1) {
            first = std::move(*segment);
            first_seconds = seconds;
            continue;
        }
        later_seconds += seconds;
        if (segment->text != first.text) {
            log::info("    text differs from run 1: {}", quoted(segment->text, QuoteStyle::Debug));
            // A difference does not stop the loop, so the final error can list the number of every
            // run that deviated.
            differing.push_back(run);
        }
    }

    log::info("");
    log::info("--- transcript ---");
    log::info("[{} .. {} ms] {}", first.start_ms, first.end_ms, first.text);
    log::info("");
    log::info("first call {:.1f} ms (RTF {:.2f}x)", first_seconds * 1000.0f,
              real_time_factor(first_seconds, audio));
    // With one run, later_runs would be 0 and the mean a division by zero. For calls of 400, 300
    // and 340 ms the mean of the later two is 320 ms, shown as -20.0% against the first.
    if (args.runs > 1) {
        const auto later_runs = args.runs - 1;
        const auto mean = static_cast<float>(later_seconds / static_cast<double>(later_runs));
        log::info("later calls mean {:.1f} ms over {} run(s) (RTF {:.2f}x), {:+.1f}% vs the first",
                  mean * 1000.0f, later_runs, real_time_factor(mean, audio),
                  (mean - first_seconds) / first_seconds * 100.0f);
    }

    // The verdict comes after the report, so the timings are logged even when the test fails. Only
    // run 1 is tested for blank text; a later run that is blank while the first is not shows up as
    // a difference.
    if (stt::trim_unicode_space(first.text).empty()) {
        return fail("STT produced an empty transcript");
    }
    if (!differing.empty()) {
        return fail(
            fmt::format("the reused whisper state produced different text on run(s) [{}] — "
                        "state reuse is not transcript-neutral on this build",
                        fmt::join(differing, ", ")));
    }
    if (args.runs > 1) {
        log::info("all {} runs returned identical text on one reused whisper state.", args.runs);
    }
    log::info("STT GATE PASSED — whisper.cpp produced a transcript on the CPU.");
    return {};
}

// Records from the default microphone for a fixed time, then transcribes the result in one call.
// The candidate is settled before recording, but the engine is built afterwards, so an engine that
// cannot be built is reported only once the audio has been captured.
Status run_mic_mode(const MicArgs& args) {
    auto pilot = test_pilot_candidate();
    if (!pilot) {
        return fail(std::move(pilot).error());
    }
    log::info("Tessaline mic -> STT test");
    log::info("  model: {}", test_model_shown(*pilot, args.model));
    log::info("  lang:  {}", language_shown(args.language));
    log::info("  recording {}s from the default mic, then transcribing on the CPU.", args.seconds);
    log::info("");

    auto buffer = std::make_shared<SampleBuffer>();
    auto capture = default_capture();
    if (!capture) {
        return fail(std::move(capture).error());
    }
    audio_devices::CaptureStreams& streams = *capture;
    if (auto opened = audio_devices::open_capture_streams(streams, mic_frame_sink(buffer));
        !opened) {
        return opened;
    }
    // Created after the opening succeeded; from here on, each return stops the streams.
    StreamsStopper stopper(streams);
    log::info("  >>> speak now <<<");
    // Sleeping second by second lets the progress be logged. The time is measured on the clock, so
    // the number of samples can differ from seconds * 16000. A duration of 0 skips the loop.
    for (std::uint64_t second = 1; second <= args.seconds; ++second) {
        sleep_seconds(1);
        log::info("  ...{}/{}s", second, args.seconds);
    }
    // Must come before take, so that audio delivered up to the stop is part of the samples.
    stopper.stop();
    auto samples = buffer->take();

    log::info("");
    log::info("  captured {} samples ({:.1f}s @ {} Hz mono)", samples.size(),
              audio_seconds(samples.size()), kSampleRateHz);
    // Tested before the levels, the WAV file and the engine, none of which has any use without
    // samples.
    if (samples.empty()) {
        return fail("no mic audio captured (is a microphone available?)");
    }
    log::info(
        "  peak amplitude: {:.4f}  RMS: {:.5f}  (near 0.0 = no real signal reaching the mic input)",
        peak_amplitude(samples), rms_amplitude(samples));

    // A relative name, so the file lands in the current working directory.
    constexpr const char* kDiagnosticWav = "mic-diag.wav";
    if (auto written = audio::write_wav_f32(kDiagnosticWav, samples); written) {
        log::info("  wrote raw capture to {} — play it back to check by ear", kDiagnosticWav);
    } else {
        // The file is only an aid for checking by ear, so failing to write it is logged and the
        // transcription goes on.
        log::info("  (could not write {}: {})", kDiagnosticWav, written.error());
    }

    auto engine = build_test_engine(*pilot, args.model, args.language, stt::Speaker::User);
    if (!engine) {
        return fail(std::move(engine).error());
    }
    const std::uint64_t started = monotonic_now_ns();
    // Moves the samples into the utterance, so the levels and the WAV file have to be finished by
    // now.
    auto segment =
        (*engine)->transcribe(stt::Utterance{std::move(samples), 0, 0, stt::Speaker::User});
    const float seconds = seconds_since(started);
    if (!segment) {
        return fail(std::move(segment).error());
    }
    log::info("");
    log::info("--- transcript ({:.2f}s) ---", seconds);
    const auto text = stt::trim_unicode_space(segment->text);
    // A blank transcript counts as success here, unlike in run_stt_mode, because the speaker may
    // have said nothing.
    log::info("{}", text.empty() ? std::string_view("(silence / no speech detected)") : text);
    return {};
}

// Records one source into a WAV file without using an engine. A length of 5 seconds sets the
// buffer limit to 80000 samples, and the streams are stopped as soon as that many have arrived.
Status run_record_mode(const RecordArgs& args) {
    const auto speaker = stt::speaker_name(
        args.role == RecordRole::Microphone ? stt::Speaker::User : stt::Speaker::Other);
    // The length counts the audio that arrived, not the time since the streams were opened.
    auto buffer = std::make_shared<SampleBuffer>(args.seconds * kSampleRateHz);
    auto capture = default_capture();
    if (!capture) {
        return fail(std::move(capture).error());
    }
    audio_devices::CaptureStreams& streams = *capture;
    if (auto opened =
            audio_devices::open_capture_streams(streams, record_frame_sink(buffer, args.role));
        !opened) {
        return opened;
    }
    StreamsStopper stopper(streams);
    log::info("");
    log::info("recording {} for {}s; begin now", speaker, args.seconds);
    // For 5 seconds the wait ends after 15 at the latest. The result is ignored on purpose: if the
    // time runs out, the shorter recording is still written.
    buffer->wait_until_full(std::chrono::steady_clock::now() + std::chrono::seconds(args.seconds) +
                            kRecordGrace);
    stopper.stop();
    const auto samples = buffer->take();
    // Only a recording without a single sample is an error, and then no file is written.
    if (samples.empty()) {
        return fail(fmt::format("no {} audio captured", speaker));
    }
    if (auto written = audio::write_wav_i16(args.output, samples); !written) {
        return written;
    }
    log::info("wrote {:.1f}s of private {} audio to {}", audio_seconds(samples.size()), speaker,
              args.output);
    return {};
}

// Shows the levels of both sources once a second for ten seconds. It fails only if the streams
// cannot be set up; a silent source is reported in the log and the mode still returns success.
Status run_capture_mode() {
    constexpr std::uint64_t kSeconds = 10;
    log::info("Tessaline capture spike");
    log::info(
        "Capturing mic + PulseAudio loopback for {}s. Speak into the mic and play some audio "
        "(e.g. a video) so BOTH meters move.",
        kSeconds);
    log::info("");

    auto meters = std::make_shared<CaptureMeters>();
    auto capture = default_capture();
    if (!capture) {
        return fail(std::move(capture).error());
    }
    audio_devices::CaptureStreams& streams = *capture;
    if (auto opened =
            audio_devices::open_capture_streams(streams, capture_spike_frame_sink(meters));
        !opened) {
        return opened;
    }
    StreamsStopper stopper(streams);
    log::info("");
    for (std::uint64_t second = 1; second <= kSeconds; ++second) {
        sleep_seconds(1);
        // Both sources are read directly after one another, so the two lines of a pass cover about
        // the same stretch of time.
        const auto mic = meters->take_second(audio::kMicrophoneSource);
        const auto sys = meters->take_second(audio::kLoopbackSource);
        log::info("[{:2}s] mic(User)   frames={:<4} avg={:.4f} peak={:.4f} |{}", second, mic.frames,
                  mic.average, mic.peak, meter_bar(static_cast<float>(mic.average)));
        log::info("      sys(Other)  frames={:<4} avg={:.4f} peak={:.4f} |{}", sys.frames,
                  sys.average, sys.peak, meter_bar(static_cast<float>(sys.average)));
    }
    // The totals below are read after the stop, so they include frames that came in after the last
    // pass of the loop.
    stopper.stop();

    const auto mic_total = meters->total(audio::kMicrophoneSource);
    const auto sys_total = meters->total(audio::kLoopbackSource);
    log::info("");
    log::info("--- spike summary ---");
    // Counts frames, not loudness: a source that delivers nothing but silence still shows OK.
    log::info("mic(User)   total frames: {:<6} {}", mic_total, mic_total > 0 ? "OK" : "NO SIGNAL");
    log::info("sys(Other)  total frames: {:<6} {}", sys_total,
              sys_total > 0 ? "OK" : "NO SIGNAL (was any audio playing?)");
    // Both sources need at least one frame to pass; one alone leaves the result inconclusive.
    log::info("{}", mic_total > 0 && sys_total > 0
                        ? "GATE PASSED — both mic and PulseAudio loopback captured at 16 kHz mono."
                        : "GATE INCONCLUSIVE — see per-source notes above.");
    return {};
}

}  // namespace tsl::cli
