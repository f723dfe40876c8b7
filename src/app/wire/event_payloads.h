#pragma once
// The seven page events and their payload records, each with the one writer that gives its
// compact JSON form (keys in declaration order, absent optionals as null). Pure values and
// functions, thread-safe.
#include "app/wire/serialised_enums.h"
#include "common/json_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::app {

inline constexpr std::string_view kTranscriptSegmentEvent = "transcript-segment";
inline constexpr std::string_view kCaptureStateEvent = "capture-state";
inline constexpr std::string_view kMicrophoneLevelEvent = "microphone-level";
inline constexpr std::string_view kAudioDeviceSelectionEvent = "audio-device-selection";
inline constexpr std::string_view kWindowModeEvent = "window-mode";
inline constexpr std::string_view kTrayActionEvent = "tray-action";
inline constexpr std::string_view kHotkeyEvent = "hotkey";

/// Native timing of one segment; the three instants are monotonic_now_ns readings.
struct SegmentTiming {
    std::uint64_t segment_token = 0;
    std::uint64_t vad_flush_monotonic_ns = 0;
    std::uint64_t stt_started_monotonic_ns = 0;
    std::uint64_t stt_final_monotonic_ns = 0;
};

struct TranscriptSegmentPayload {
    Speaker speaker = Speaker::User;
    std::string text;
    std::uint64_t t_start_ms = 0;
    std::uint64_t t_end_ms = 0;
    bool is_final = false;
    SegmentTiming timing;
};

/// The stored capture pair as the page sees it: `failure` is written only for DeviceLost and
/// DeviceDegraded, null for every other state whatever kind is stored.
struct CaptureStatePayload {
    CaptureState state = CaptureState::Idle;
    CaptureFailure failure = CaptureFailure::AudioDevice;
    /// The first line of a failed cloud exchange; written as "cloudFailure" only when set.
    std::optional<std::string> cloud_failure;
};

using audio_devices::AudioDeviceSelection;

struct WindowModePayload {
    WindowMode mode = WindowMode::Full;
};

/// A tray or shortcut action name ("push", "pause", "hide", "mode"; "pause", "resume", "stop",
/// "window-mode").
struct ActionPayload {
    std::string action;
};

void write_json(JsonWriter& w, const SegmentTiming& timing);
void write_json(JsonWriter& w, const TranscriptSegmentPayload& segment);
void write_json(JsonWriter& w, const CaptureStatePayload& payload);
void write_json(JsonWriter& w, const WindowModePayload& payload);
void write_json(JsonWriter& w, const ActionPayload& payload);

/// The "microphone-level" payload: the bare level as a 32-bit float, null when not finite.
std::string microphone_level_json(float level);

/// The compact JSON text of any record with a write_json.
template <class Record>
std::string to_json(const Record& record) {
    JsonWriter w(JsonWriter::Layout::Compact);
    write_json(w, record);
    return w.take();
}

/// A text as a JSON string value.
std::string json_string_reply(std::string_view text);

}  // namespace tsl::app

namespace tsl::audio_devices {

/// In the record's namespace, so that the writers' lookup finds it.
void write_json(JsonWriter& w, const AudioDeviceSelection& selection);

}  // namespace tsl::audio_devices
