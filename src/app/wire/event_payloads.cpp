/*
 * Streams event records out as JSON objects through a JsonWriter owned by the caller. A record
 * that contains another writes the key and then calls the inner record's write_json, so
 * indentation and separators stay the business of the one writer they share. Enumerations go out
 * by their to_string names. The two functions that return text build a bare JSON value instead,
 * with no object around it.
 */
#include "app/wire/event_payloads.h"

namespace tsl::app {

void write_json(JsonWriter& w, const SegmentTiming& timing) {
    w.object([&] {
        w.key("segmentToken").u64(timing.segment_token);
        w.key("vadFlushMonotonicNs").u64(timing.vad_flush_monotonic_ns);
        w.key("sttStartedMonotonicNs").u64(timing.stt_started_monotonic_ns);
        w.key("sttFinalMonotonicNs").u64(timing.stt_final_monotonic_ns);
    });
}

void write_json(JsonWriter& w, const TranscriptSegmentPayload& segment) {
    w.object([&] {
        w.key("speaker").string(to_string(segment.speaker));
        w.key("text").string(segment.text);
        w.key("tStartMs").u64(segment.t_start_ms);
        w.key("tEndMs").u64(segment.t_end_ms);
        w.key("isFinal").boolean(segment.is_final);
        // The nested writer emits only a value, so the key has to be written first.
        w.key("timing");
        write_json(w, segment.timing);
    });
}

void write_json(JsonWriter& w, const CaptureStatePayload& payload) {
    w.object([&] {
        w.key("state").string(to_string(payload.state));
        // The state decides whether the stored kind is shown: Running with Transcription stored
        // gives null, DeviceLost with Transcription stored gives "transcription".
        w.key("failure").optional(reported_failure(payload.state, payload.failure),
                                  [&](CaptureFailure f) { w.string(to_string(f)); });
        if (payload.cloud_failure) {
            w.key("cloudFailure").string(*payload.cloud_failure);
        }
    });
}

void write_json(JsonWriter& w, const WindowModePayload& payload) {
    w.object([&] { w.key("mode").string(to_string(payload.mode)); });
}

void write_json(JsonWriter& w, const ActionPayload& payload) {
    w.object([&] { w.key("action").string(payload.action); });
}

std::string microphone_level_json(float level) {
    return json_f32_text(level);
}

std::string json_string_reply(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace tsl::app

// The device records are the audio-device layer's own; their writers sit in its namespace so
// that the writers' lookup finds them.
namespace tsl::audio_devices {

// A missing requested name is written as null, whereas selectedName is a string in every case, so
// the page can compare the two when fellBack is set.
void write_json(JsonWriter& w, const AudioDeviceSelection& selection) {
    w.object([&] {
        w.key("kind").string(to_string(selection.kind));
        w.key("requestedName").optional_string(selection.requested_name);
        w.key("selectedName").string(selection.selected_name);
        w.key("fellBack").boolean(selection.fell_back);
        w.key("usedDefault").boolean(selection.used_default);
    });
}

}  // namespace tsl::audio_devices
