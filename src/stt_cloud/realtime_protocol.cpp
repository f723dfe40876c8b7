/*
 * Turns the client's requests into JSON and sorts each received text into one of four event kinds.
 * session_update_message returns a JSON object that still has to go through wire_text, while the
 * audio and commit builders call wire_text themselves and return finished text. In the other
 * direction, parse_realtime_event reads the event's type and takes the text from the member that
 * belongs to that type. Nothing is kept between calls, so the order of messages is the caller's
 * business.
 */
#include "stt_cloud/realtime_protocol.h"

#include <fmt/format.h>

namespace tsl::stt_cloud {
namespace {

using nlohmann::json;

constexpr std::string_view kDeltaEvent = "conversation.item.input_audio_transcription.delta";
constexpr std::string_view kCompletedEvent =
    "conversation.item.input_audio_transcription.completed";
constexpr std::string_view kFailedEvent = "conversation.item.input_audio_transcription.failed";
constexpr std::string_view kErrorEvent = "error";

// A missing member and one that is not a string both give an empty text, so a delta without usable
// text is still reported as a Delta.
std::string string_member(const json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The message of the event's `error` object, or the whole event text when it has none.
std::string failure_text(const json& event, std::string_view received) {
    const auto error = event.find("error");
    if (error != event.end() && error->is_object()) {
        const auto message = error->find("message");
        if (message != error->end() && message->is_string()) {
            return message->get<std::string>();
        }
    }
    // Also reached when the error is a plain string or its message is not a string: the raw event
    // says more than an empty text.
    return std::string(received);
}

}  // namespace

json session_update_message(const CloudSttConfig& config) {
    json transcription{{"model", config.model}};
    if (config.language) {
        transcription["language"] = *config.language;
    }
    return json{{"type", "session.update"},
                {"session",
                 {{"type", "transcription"},
                  {"audio",
                   {{"input",
                     {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}},
                      {"transcription", std::move(transcription)},
                      {"turn_detection", nullptr}}}}}}}};
}

std::string wire_text(const json& message) {
    // nlohmann's objects keep their members sorted by key (byte order), and dump() without an
    // indent is compact. Texts that are not UTF-8 are replaced rather than thrown on.
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string audio_append_message(std::string_view base64_audio) {
    return wire_text(json{{"type", "input_audio_buffer.append"}, {"audio", base64_audio}});
}

std::string audio_commit_message() {
    return wire_text(json{{"type", "input_audio_buffer.commit"}});
}

Result<RealtimeEvent> parse_realtime_event(std::string_view text) {
    json event;
    try {
        event = json::parse(text);
    } catch (const json::parse_error& e) {
        return fail(fmt::format("cloud STT sent non-JSON ({})", e.what()));
    }
    // Valid JSON that is not an object, such as [1] or null, counts as Other and is not a failure.
    if (!event.is_object()) {
        return RealtimeEvent{};
    }
    const auto type = event.find("type");
    if (type == event.end() || !type->is_string()) {
        return RealtimeEvent{};
    }
    // This reference points into event, which must stay unchanged while name is in use.
    const auto& name = type->get_ref<const std::string&>();
    if (name == kDeltaEvent) {
        return RealtimeEvent{RealtimeEventKind::Delta, string_member(event, "delta")};
    }
    if (name == kCompletedEvent) {
        return RealtimeEvent{RealtimeEventKind::Completed, string_member(event, "transcript")};
    }
    if (name == kFailedEvent || name == kErrorEvent) {
        return RealtimeEvent{RealtimeEventKind::Failed, failure_text(event, text)};
    }
    return RealtimeEvent{};
}

}  // namespace tsl::stt_cloud
