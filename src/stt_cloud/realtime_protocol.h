#pragma once
// The messages of the realtime transcription protocol: what the client sends (compact JSON
// objects whose members are in ascending key order) and how a server event is classified. Pure
// functions.
#include "common/error.h"
#include "stt_cloud/cloud_config.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tsl::stt_cloud {

enum class RealtimeEventKind { Delta, Completed, Failed, Other };

/// A server event: the text of a delta, the transcript of a completed event, the failure text of
/// a failed or error event; empty for any other event.
struct RealtimeEvent {
    RealtimeEventKind kind = RealtimeEventKind::Other;
    std::string text;

    bool operator==(const RealtimeEvent&) const = default;
};

/// The session.update object: a transcription session of 24 kHz PCM audio with the configured
/// model, the language only when there is one, and no turn detection.
nlohmann::json session_update_message(const CloudSttConfig& config);

/// One message as it goes on the wire: compact, members in ascending key order.
std::string wire_text(const nlohmann::json& message);

std::string audio_append_message(std::string_view base64_audio);
std::string audio_commit_message();

/// Classifies one received text; a text that is not JSON fails with
/// "cloud STT sent non-JSON ({})" and the JSON reader's description.
Result<RealtimeEvent> parse_realtime_event(std::string_view text);

}  // namespace tsl::stt_cloud
