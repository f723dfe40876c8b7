// The request and event shapes of the two cloud services.
#include "cloud_provider.h"

#include "common/json_writer.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tsl::standin {
namespace {

using nlohmann::json;

// Sent in both services' request bodies, so changing it affects both.
constexpr std::uint64_t kMaxTokens = 200;

// json::parse throws on malformed text; here that becomes nullopt, which the readers report as a
// failed step.
std::optional<json> parse_data(const SseEvent& event) {
    try {
        return json::parse(event.data);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Also used for an event that is valid JSON but not an object, such as "[1]".
StreamStep malformed(std::string_view service) {
    return StreamStep{
        StreamStep::Kind::Failed,
        {},
        ProviderFailure{"bad-stream", fmt::format("{} sent an event that is not JSON", service)}};
}

/// {"error":{"type":..,"message":..}} inside an event.
StreamStep stream_error(std::string_view service, const json& error) {
    // These defaults cover each member separately: {"type":"overloaded_error"} gives that code
    // with the default message, and an error that is not an object gives both defaults.
    std::string code = "stream-error";
    std::string message = "the service reported an error";
    if (error.is_object()) {
        if (const auto type = error.find("type"); type != error.end() && type->is_string()) {
            code = type->get<std::string>();
        }
        if (const auto m = error.find("message"); m != error.end() && m->is_string()) {
            message = m->get<std::string>();
        }
    }
    return StreamStep{StreamStep::Kind::Failed,
                      {},
                      ProviderFailure{code, fmt::format("{}: {}", service, message)}};
}

/// {"role":..,"content":..}
void write_message(JsonWriter& body, std::string_view role, std::string_view content) {
    body.object([&] {
        body.key("role").string(role);
        body.key("content").string(content);
    });
}

/// The common start of both request bodies: the model, streaming on, the answer's length limit.
void write_model_and_stream(JsonWriter& body, const ProviderConfig& config) {
    body.key("model").string(config.model);
    body.key("max_tokens").u64(kMaxTokens);
    body.key("stream").boolean(true);
}

// Holds no state between events: each one is judged alone by its "type" member, and the caller
// collects the text and remembers whether the end was seen.
class AnthropicApi final : public CloudApi {
public:
    HttpPost build(const ProviderConfig& config, std::string_view instructions,
                   std::string_view prompt) const override {
        JsonWriter body;
        body.object([&] {
            write_model_and_stream(body, config);
            // The instructions travel in a top-level member here, while OpenAiApi sends them as
            // the first message.
            body.key("system").string(instructions);
            body.key("messages").array([&] { write_message(body, "user", prompt); });
        });
        // The credential is dereferenced unchecked, so the caller must make sure it is set, as
        // CloudProvider::suggest does. The path is appended directly because base_url carries no
        // trailing "/".
        return HttpPost{config.base_url + "/v1/messages",
                        {"x-api-key: " + *config.credential, "anthropic-version: 2023-06-01",
                         "content-type: application/json", "accept: text/event-stream"},
                        body.take(),
                        config.ca_file};
    }

    StreamStep read_event(const SseEvent& event) const override {
        const auto data = parse_data(event);
        // The object test has to precede the member lookups below, since value() throws on any
        // other kind of JSON.
        if (!data || !data->is_object()) {
            return malformed("Anthropic Claude");
        }
        const std::string type = data->value("type", "");
        // Only a "text_delta" with a string "text" adds to the answer; other kinds of delta count
        // as nothing rather than as a fault.
        if (type == "content_block_delta") {
            const auto delta = data->find("delta");
            if (delta != data->end() && delta->is_object() &&
                delta->value("type", "") == "text_delta") {
                const auto text = delta->find("text");
                if (text != delta->end() && text->is_string()) {
                    return StreamStep{StreamStep::Kind::Text, text->get<std::string>(), {}};
                }
            }
            return {};
        }
        // This event alone completes the answer. A stream that closes without it is reported by
        // CloudProvider::suggest as "incomplete".
        if (type == "message_stop") {
            return StreamStep{StreamStep::Kind::Done, {}, {}};
        }
        if (type == "error") {
            // A missing "error" member becomes JSON null, for which stream_error uses its default
            // code and message.
            return stream_error("Anthropic Claude", data->value("error", json()));
        }
        return {};  // message_start, ping, content_block_start/stop, message_delta
    }
};

// Differs from AnthropicApi in how a stream ends: the end is a literal marker, not a typed JSON
// event, and the finish reason "stop" does not complete the answer.
class OpenAiApi final : public CloudApi {
public:
    HttpPost build(const ProviderConfig& config, std::string_view instructions,
                   std::string_view prompt) const override {
        JsonWriter body;
        body.object([&] {
            write_model_and_stream(body, config);
            body.key("messages").array([&] {
                write_message(body, "system", instructions);
                write_message(body, "user", prompt);
            });
        });
        // As in AnthropicApi, the credential must already be set when this runs.
        return HttpPost{config.base_url + "/v1/chat/completions",
                        {"authorization: Bearer " + *config.credential,
                         "content-type: application/json", "accept: text/event-stream"},
                        body.take(),
                        config.ca_file};
    }

    StreamStep read_event(const SseEvent& event) const override {
        // Tested before parsing, because "[DONE]" is not valid JSON and would otherwise be
        // reported as malformed.
        if (event.data == "[DONE]") {
            return StreamStep{StreamStep::Kind::Done, {}, {}};
        }
        const auto data = parse_data(event);
        if (!data || !data->is_object()) {
            return malformed("OpenAI");
        }
        // Checked ahead of the choices, so an event that carries both counts as a failure.
        if (const auto error = data->find("error"); error != data->end()) {
            return stream_error("OpenAI", *error);
        }
        const auto choices = data->find("choices");
        // An event with no choices is skipped, not refused; the emptiness test also protects
        // front() below.
        if (choices == data->end() || !choices->is_array() || choices->empty()) {
            return {};
        }
        const json& choice = choices->front();
        // The json default makes this a comparison of JSON values, so a null finish_reason, usual
        // in the middle of an answer, is merely unequal; a string default would make value() throw
        // on it. A filtered choice fails before its delta is read, so any text in the same event
        // is dropped.
        if (choice.value("finish_reason", json()) == "content_filter") {
            return StreamStep{
                StreamStep::Kind::Failed,
                {},
                ProviderFailure{"content-filter", "OpenAI withheld the answer (content filter)"}};
        }
        const auto delta = choice.find("delta");
        if (delta != choice.end() && delta->is_object()) {
            // A delta that has only a role, or null content, falls through to an empty step.
            const auto content = delta->find("content");
            if (content != delta->end() && content->is_string()) {
                return StreamStep{StreamStep::Kind::Text, content->get<std::string>(), {}};
            }
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<CloudApi> anthropic_api() {
    return std::make_unique<AnthropicApi>();
}

std::unique_ptr<CloudApi> openai_api() {
    return std::make_unique<OpenAiApi>();
}

}  // namespace tsl::standin
