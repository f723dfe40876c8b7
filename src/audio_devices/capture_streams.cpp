/*
 * Opens, pauses, resumes and closes the two capture sides, the microphone and the loopback of an
 * output device. Opening resolves a device for each side, builds and starts its stream on the
 * shared sink, and starts a silence filler if the loopback opened; one working side is enough. The
 * CaptureStreams handle carries host, preferences, gate and sink between calls and must come from
 * make_capture_streams. A rebuild resumes the streams, reopens those that refuse on their old
 * timelines, and remembers the sides still missing for the next attempt.
 */
#include "audio_devices/capture_streams.h"

#include "audio/silence_filler.h"
#include "audio_devices/device_listing.h"
#include "audio_devices/resampled_stream.h"
#include "common/fatal_error.h"
#include "common/log.h"
#include "common/monotonic_clock.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace tsl::audio_devices {

using platform::audio::AudioDevice;
using platform::audio::AudioHost;
using platform::audio::Direction;

namespace {

// What differs between the two sides of a capture.
struct Side {
    // Names the side in logs and errors and is also the key by which rebuild_capture_stream finds
    // a stream and its Side.
    std::string_view label;
    std::uint8_t source;
    // Decides which preference and which device configuration are used. The loopback is an Output
    // here although it is captured, since it records what an output device plays.
    AudioDeviceKind kind;
};
constexpr Side kMicSide{kMicLabel, audio::kMicrophoneSource, AudioDeviceKind::Input};
constexpr Side kLoopbackSide{kLoopbackLabel, audio::kLoopbackSource, AudioDeviceKind::Output};

// An empty result means that no particular device was asked for. The reference points into
// streams.preferences.
const std::optional<std::string>& requested_name(const CaptureStreams& streams, const Side& side) {
    return side.kind == AudioDeviceKind::Input ? streams.preferences.input_device
                                               : streams.preferences.output_device;
}

// One attempt on one given device, with no fallback: look up its configuration, build the stream,
// start it. Errors start with the side's label. A stream that was built but does not start is
// destroyed on return.
Result<std::unique_ptr<CaptureStream>> open_side_stream(
    const Side& side, AudioHost& host, const AudioDevice& device, audio::SharedFrameSink sink,
    audio::SourceTimeline timeline, audio::CaptureGate gate, StreamEndedFlag ended) {
    const auto& entry = platform::audio::config_for(device, direction_of(side.kind));
    // Two separate failures: no entry at all means the device has no configuration for this
    // direction, while an entry holding an error means that asking for it failed.
    if (!entry) {
        return fail(fmt::format("{} config query failed: the device offers no {} configuration",
                                side.label, to_string(side.kind)));
    }
    if (!*entry) {
        return fail(fmt::format("{} config query failed: {:#}", side.label, entry->error()));
    }
    const platform::audio::StreamConfig& config = **entry;
    auto stream =
        build_resampled_input_stream(host, device, config, side.source, std::move(sink),
                                     std::move(timeline), std::move(gate), std::move(ended));
    if (!stream) {
        return fail(fmt::format("{} stream build failed: {:#}", side.label, stream.error()));
    }
    if (auto played = (*stream)->play(); !played) {
        return fail(fmt::format("{} stream play failed: {:#}", side.label, played.error()));
    }
    log_stream_opened(side.label, device.name, config);
    return std::move(*stream);
}

// Chooses a device for one side and opens it, falling back once to the system default when a
// specific, non-default device was found but cannot be opened. Every outcome is printed; the
// observer hears of the device opened.
std::optional<CaptureStreamEntry> open_side(CaptureStreams& streams, const Side& side,
                                            audio::SourceTimeline timeline) {
    // Needs both host and sink set: the sink is dereferenced without a check in the lambda below,
    // so callers fill or test it first.
    AudioHost& host = *streams.host;
    const std::string_view word = to_string(side.kind);
    const std::optional<std::string>& requested = requested_name(streams, side);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Captures ended by reference, so the flag assigned before the second attempt is the one that
    // attempt receives. The timeline is copied for each attempt and stays available for the entry.
    auto open = [&](const AudioDevice& device) {
        return open_side_stream(side, host, device, *streams.sink, timeline, streams.gate, ended);
    };
    auto give_up = [&](const std::string& cause) {
        log::error("[capture] {} could not open a {} device: {} — continuing without it",
                   side.label, word, cause);
        return std::optional<CaptureStreamEntry>();
    };

    // Three outcomes: an error, no device of this kind, or a device with a record of how it was
    // selected.
    auto resolved = resolve_capture_device(host, side.kind, requested);
    if (!resolved) {
        return give_up(render_joined(resolved.error()));
    }
    if (!*resolved) {
        log::error("[capture] no {} device available — continuing without {}", word, side.label);
        return std::nullopt;
    }
    ResolvedDevice chosen = std::move(**resolved);
    auto stream = open(chosen.device);
    if (!stream) {
        const std::string first_error = render_joined(stream.error());
        const AudioDeviceSelection& failed = chosen.selection;
        // A second attempt makes sense only if the device was asked for by name and is not already
        // the default or a fallback; otherwise the default would be tried twice.
        if (!failed.requested_name || failed.fell_back || failed.used_default) {
            return give_up(first_error);
        }
        auto fallback = resolve_capture_device(host, side.kind, std::nullopt);
        if (!fallback) {
            return give_up(render_joined(fallback.error()));
        }
        if (!*fallback) {
            return give_up(fmt::format("{}; no default device was available after {} failed",
                                       first_error, failed.selected_name));
        }
        // Compared by id: the default may be the very device that has just failed, and opening it
        // again is not attempted.
        if ((*fallback)->device.id == chosen.device.id) {
            return give_up(fmt::format(
                "{}; the system returned the same failed device as its default", first_error));
        }
        // A fresh flag, so that anything the failed stream did to the old one cannot mark the new
        // stream as ended.
        ended = std::make_shared<std::atomic<bool>>(false);
        auto second = open((*fallback)->device);
        if (!second) {
            return give_up(fmt::format(
                "requested endpoint {} failed ({}); default endpoint {} also failed ({})",
                failed.selected_name, first_error, (*fallback)->selection.selected_name,
                render_joined(second.error())));
        }
        // The default was resolved without a name, so its selection does not know of the request.
        // The name is put back and the fallback marked, which lets the message below and the
        // observer report both devices.
        AudioDeviceSelection selection = std::move((*fallback)->selection);
        selection.requested_name = failed.requested_name;
        selection.fell_back = true;
        chosen = ResolvedDevice{std::move((*fallback)->device), std::move(selection)};
        stream = std::move(second);
    }

    const AudioDeviceSelection& selection = chosen.selection;
    // Covers both ways of falling back: the resolver's own, when the named device was not found,
    // and the one above, when it was found but did not open.
    if (selection.fell_back) {
        log::error("[capture] requested {} device {} is unavailable; using {}{}", word,
                   selection.requested_name.value_or(""), selection.selected_name,
                   selection.used_default ? " (OS default)" : "");
    }
    if (streams.observer) {
        streams.observer(selection);
    }
    // The entry keeps the timeline so that a rebuild can continue it, and the same flag that the
    // stream was given.
    return CaptureStreamEntry{side.label, std::move(timeline), std::move(*stream), side.source,
                              std::move(ended)};
}

FillerThread start_filler(audio::SilenceFiller filler) {
    // Taken before the filler is moved into the thread: both hold the same flag, and that is how
    // FillerThread::stop reaches the running thread.
    auto running = filler.running;
    try {
        std::thread thread([filler = std::move(filler)] {
            // An exception leaving a thread's function would terminate the whole process.
            try {
                audio::silence_filler_thread(filler);
            } catch (...) {
                // Discarded: the stopper only waits for the thread to end.
            }
        });
        return FillerThread(std::move(running), std::move(thread));
    } catch (const std::system_error& error) {
        fatal_error(fmt::format("could not start the silence filler thread: {}", error.what()));
    }
}

}  // namespace

// The current thread is stopped and joined first, since assigning over a joinable std::thread
// terminates the process. Afterwards other has no flag and no joinable thread, so its own stop
// does nothing.
FillerThread& FillerThread::operator=(FillerThread&& other) noexcept {
    if (this != &other) {
        stop();
        running_ = std::move(other.running_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

// Clears the flag before joining, because the join blocks until the thread's loop has ended. Can
// be called again or on an empty object: each part is skipped when there is nothing to act on.
void FillerThread::stop() {
    if (running_) {
        running_->store(false);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Only fills in the handle; no device is touched. The host is kept as a plain pointer, so it must
// outlive the handle.
CaptureStreams make_capture_streams(AudioHost& host, AudioPreferences preferences,
                                    audio::CaptureGate gate) {
    CaptureStreams streams;
    streams.host = &host;
    streams.preferences = std::move(preferences);
    streams.gate = std::move(gate);
    return streams;
}

Status open_capture_streams(CaptureStreams& streams, audio::FrameSink sink) {
    // The sides open against the handle's sink; it is kept only when something opened.
    streams.sink.emplace(std::move(sink));
    // Taken before either side opens, so the filler's start time also covers the time spent
    // opening devices.
    const std::uint64_t start_ns = monotonic_now_ns();

    std::vector<CaptureStreamEntry> opened;
    // A side that fails has already been logged by open_side and is simply left out; it is not put
    // in lost_sides, so a later rebuild does not try it.
    if (auto mic = open_side(streams, kMicSide, audio::SourceTimeline())) {
        opened.push_back(std::move(*mic));
    }
    // Named rather than temporary because the loopback stream and the silence filler must be given
    // the same timeline.
    audio::SourceTimeline loopback_timeline;
    std::optional<FillerThread> filler;
    if (auto loopback = open_side(streams, kLoopbackSide, loopback_timeline)) {
        opened.push_back(std::move(*loopback));
        filler.emplace(start_filler(audio::SilenceFiller{
            .start_ns = start_ns,
            .running = std::make_shared<std::atomic<bool>>(true),
            .gate = streams.gate,
            .timeline = loopback_timeline,
            .sink = *streams.sink,
            .source = audio::kLoopbackSource,
        }));
    }
    if (opened.empty()) {
        // Without a sink, rebuild_capture_stream can tell that capture did not start.
        streams.sink.reset();
        return fail("no capture devices available (neither mic nor loopback)");
    }
    streams.streams = std::move(opened);
    streams.filler = std::move(filler);
    return {};
}

void stop_capture_streams(CaptureStreams& streams) {
    // Erasing from the front closes the streams one by one in the order they were opened, the
    // microphone before the loopback.
    while (!streams.streams.empty()) {
        streams.streams.erase(streams.streams.begin());
    }
    // Forgotten so that a later rebuild does not reopen a side after a deliberate stop.
    streams.lost_sides.clear();
    // Stopped after the streams are gone; this blocks until the filler thread has ended.
    if (streams.filler) {
        streams.filler->stop();
        streams.filler.reset();
    }
}

// Best effort: a stream that cannot pause is logged and the others are still paused. The filler
// thread is left running.
void pause_capture_streams(CaptureStreams& streams) {
    for (CaptureStreamEntry& entry : streams.streams) {
        if (auto paused = entry.stream->pause(); !paused) {
            log::error(
                "[capture] stream {} pause not supported by the backend: {:#} — frames are "
                "dropped at the gate instead",
                entry.label, paused.error());
        }
    }
}

// Counts entries whose ended flag is set. Sides waiting in lost_sides have no entry and are not
// counted.
std::size_t ended_stream_count(const CaptureStreams& streams) {
    return static_cast<std::size_t>(
        std::count_if(streams.streams.begin(), streams.streams.end(),
                      [](const CaptureStreamEntry& e) { return e.ended->load(); }));
}

// Tries a plain resume on every stream and reopens only what that does not bring back. Example:
// the microphone refuses to resume and the loopback was lost earlier; if the microphone reopens
// and the loopback does not, streams holds the microphone, lost_sides the loopback, and the error
// names the loopback. The filler is neither stopped nor restarted here.
Status rebuild_capture_stream(CaptureStreams& streams) {
    // Labels are collected first and handled in a second loop, because reopening erases from and
    // appends to streams.streams, which would invalidate the iteration.
    std::vector<std::string_view> failed;
    for (CaptureStreamEntry& entry : streams.streams) {
        if (!entry.stream->play()) {
            failed.push_back(entry.label);
        }
    }
    if (failed.empty() && streams.lost_sides.empty()) {
        return {};
    }
    // Reopening needs the sink. The entries that failed to resume stay in the handle in this case.
    if (!streams.sink) {
        return fail(
            fmt::format("capture was never started, cannot rebuild: {}", fmt::join(failed, ", ")));
    }
    std::vector<std::string_view> lost;
    std::vector<LostCaptureSide> still_lost;
    // Runs the full device choice again, so the side may come back on another device, but it
    // continues the timeline it had. A side that fails keeps that timeline in still_lost for the
    // next call.
    auto reopen = [&](LostCaptureSide side) {
        const Side& kind = side.label == kMicLabel ? kMicSide : kLoopbackSide;
        if (auto entry = open_side(streams, kind, side.timeline)) {
            streams.streams.push_back(std::move(*entry));
            log::info("[capture] {} stream rebuilt after a failed resume", side.label);
        } else {
            lost.push_back(side.label);
            still_lost.push_back(std::move(side));
        }
    };
    for (const std::string_view label : failed) {
        log::error("[capture] {} stream could not be resumed — rebuilding it", label);
        // The search always finds an entry: the label was read from this list, and each side has
        // at most one stream in it.
        auto found = std::find_if(streams.streams.begin(), streams.streams.end(),
                                  [&](const CaptureStreamEntry& e) { return e.label == label; });
        // The timeline is copied out before the entry is erased, and the erase closes the old
        // stream before a new one is opened, so the two do not hold the device together.
        LostCaptureSide side{label, found->timeline};
        streams.streams.erase(found);
        reopen(std::move(side));
    }
    // The list is swapped for an empty one and walked as a temporary; sides that fail again gather
    // in still_lost and are stored once both loops are done.
    for (LostCaptureSide& side : std::exchange(streams.lost_sides, {})) {
        log::error("[capture] {} stream is missing since an earlier resume — rebuilding it",
                   side.label);
        reopen(std::move(side));
    }
    streams.lost_sides = std::move(still_lost);
    if (!lost.empty()) {
        return fail(fmt::format("capture could not be restarted for: {}", fmt::join(lost, ", ")));
    }
    return {};
}

// A single attempt on the given device: no fallback, no observer call and no entry in a
// CaptureStreams. The caller supplies the flag and keeps the timeline itself.
Result<std::unique_ptr<CaptureStream>> open_mic_stream(AudioHost& host, const AudioDevice& device,
                                                       audio::SharedFrameSink sink,
                                                       audio::SourceTimeline timeline,
                                                       audio::CaptureGate gate,
                                                       StreamEndedFlag ended) {
    return open_side_stream(kMicSide, host, device, std::move(sink), std::move(timeline),
                            std::move(gate), std::move(ended));
}

// As open_mic_stream, but device is an output device, whose output configuration is used for the
// capture.
Result<std::unique_ptr<CaptureStream>> open_loopback_stream(
    AudioHost& host, const AudioDevice& device, audio::SharedFrameSink sink,
    audio::SourceTimeline timeline, audio::CaptureGate gate, StreamEndedFlag ended) {
    return open_side_stream(kLoopbackSide, host, device, std::move(sink), std::move(timeline),
                            std::move(gate), std::move(ended));
}

void log_stream_opened(std::string_view label, const std::optional<std::string>& device_name,
                       const platform::audio::StreamConfig& config) {
    log::info("[capture] {:<8} {} | {} Hz, {} ch, {}", label, device_name.value_or("<unknown>"),
              config.sample_rate_hz, config.channels, to_string(config.format));
}

}  // namespace tsl::audio_devices
