/*
 * Translates between the page's JSON text and typed frames. parse_client_frame parses the text and
 * chooses a parser by the "type" member or, without one, by the presence of "request". The parsers
 * check the members they need and answer bad input with an InvalidFrame that holds the reason and,
 * for a request, the id and trace once these are known. In the other direction, each frame writer
 * builds one JSON object and returns its text. No state is kept between calls.
 */
#include "protocol.h"

#include "session_proof.h"

#include "common/json_writer.h"
#include "common/text_result.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tsl::standin {

const std::string_view kTimingStages[9] = {
    "nativeVadToSttFinalMs", "triggerToDispatchMs",     "windowMinimizationMs",
    "retrievalProtectionMs", "dispatchToFirstFrameMs",  "dispatchToFinalMs",
    "triggerToVisibleMs",    "utteranceEndToVisibleMs", "clockUncertaintyMs"};

namespace {

using nlohmann::json;

// The pointer leads into `object` and is valid only while that lives unchanged. A member whose
// value is JSON null counts as present and gives a non-null pointer.
const json* member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Absent and not a text look the same to the caller; an empty text is accepted.
std::optional<std::string> text_member(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<std::int64_t> integer_member(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // The JSON library keeps non-negative integers as unsigned, and converting one above the
    // signed maximum would change its value. So 9223372036854775808 gives none, while
    // 9223372036854775807 passes.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    // True for signed and unsigned integers but not for floating-point numbers, so 7.0 is refused
    // as an id.
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    return std::nullopt;
}

bool is_trace_id(const std::string& text) {
    return is_hex128(text);
}

/// Optional traceId: absent, or a text. Anything else is refused.
TextResult<std::optional<std::string>> optional_trace_id(const json& frame) {
    // There are three results: an error for a wrong kind, an empty optional for an absent member,
    // and the text. An explicit null is present without being a text, so it is an error. The form
    // of the text is not checked here.
    const json* value = member(frame, "traceId");
    if (value == nullptr) {
        return std::optional<std::string>();
    }
    if (!value->is_string()) {
        return tl::unexpected(std::string("traceId must be a text"));
    }
    return std::optional<std::string>(value->get<std::string>());
}

// A consent of false is a valid frame and is passed on; only a missing or non-boolean consent is
// refused.
ClientFrame parse_start(const json& frame) {
    auto tenant = text_member(frame, "tenant");
    auto playbook = text_member(frame, "playbook");
    const json* consent = member(frame, "consent");
    if (!tenant || !playbook || consent == nullptr || !consent->is_boolean()) {
        return InvalidFrame{
            "the start frame needs the texts tenant and playbook and the boolean "
            "consent",
            std::nullopt, std::nullopt};
    }
    std::optional<std::string> nonce;
    // The nonce may be absent, but a malformed one refuses the whole frame instead of being
    // treated as absent.
    if (const json* given = member(frame, "nonce"); given != nullptr) {
        if (!given->is_string() || !is_hex128(given->get_ref<const std::string&>())) {
            return InvalidFrame{"the start frame's nonce must be 32 lower-case hexadecimal digits",
                                std::nullopt, std::nullopt};
        }
        nonce = given->get<std::string>();
    }
    return StartFrame{std::move(*tenant), std::move(*playbook), consent->get<bool>(),
                      std::move(nonce)};
}

ClientFrame parse_cancel(const json& frame) {
    const auto id = integer_member(frame, "id");
    auto trace = optional_trace_id(frame);
    if (!id || !trace) {
        return InvalidFrame{"the cancel frame needs an integer id", std::nullopt, std::nullopt};
    }
    return CancelFrame{*id, std::move(*trace)};
}

ClientFrame parse_timing(const json& frame) {
    auto trace = text_member(frame, "traceId");
    auto status = text_member(frame, "status");
    const json* stages = member(frame, "stages");
    // Here the trace is required and must have the strict form, unlike the optional trace of
    // requests and cancels.
    if (!trace || !is_trace_id(*trace)) {
        return InvalidFrame{"the timing frame needs a traceId of 32 lower-case hexadecimal digits",
                            std::nullopt, std::nullopt};
    }
    static constexpr std::string_view kStatuses[] = {"success", "timeout", "provider-error",
                                                     "cancelled", "superseded"};
    if (!status ||
        std::find(std::begin(kStatuses), std::end(kStatuses), *status) == std::end(kStatuses)) {
        return InvalidFrame{"the timing frame has an unknown status", std::nullopt, std::nullopt};
    }
    // Nine members here, together with the loop below finding each of the nine names, leave no
    // room for an unknown name: a misspelt stage means that a known one is missing.
    if (stages == nullptr || !stages->is_object() || stages->size() != 9) {
        return InvalidFrame{"the timing frame needs exactly the nine stages", std::nullopt,
                            std::nullopt};
    }
    TimingFrame timing{std::move(*trace), std::move(*status), {}};
    for (std::size_t i = 0; i < 9; ++i) {
        const json* stage = member(*stages, kTimingStages[i]);
        if (stage == nullptr || !(stage->is_null() || stage->is_number())) {
            return InvalidFrame{
                fmt::format("the timing stage {} must be a number or null", kTimingStages[i]),
                std::nullopt, std::nullopt};
        }
        // A null stage leaves its slot as initialised. The slot index follows kTimingStages, so
        // reordering that table moves the values as well.
        if (stage->is_number()) {
            timing.stages[i] = stage->get<double>();
        }
    }
    return timing;
}

ClientFrame parse_request(const json& frame) {
    // Read first so that the refusals further down can carry the id and be matched to the request.
    const auto id = integer_member(frame, "id");
    if (!id) {
        return InvalidFrame{"a request needs an integer id", std::nullopt, std::nullopt};
    }
    auto trace = optional_trace_id(frame);
    if (!trace) {
        return InvalidFrame{trace.error(), id, std::nullopt};
    }
    // Used from here on, when both the id and the trace are known to be well formed.
    const auto refuse = [&](std::string reason) -> ClientFrame {
        return InvalidFrame{std::move(reason), id, *trace};
    };
    // `at` throws when the member is missing. parse_client_frame calls this function only after
    // finding "request", and any other caller must check that too.
    const json& body = frame.at("request");
    if (!body.is_object()) {
        return refuse("request must be an object");
    }
    // The trace is copied, not moved, because `refuse` still reads it if a later check fails.
    RequestFrame request{*id, {}, *trace};
    auto playbook = text_member(body, "playbook");
    auto trigger = text_member(body, "triggerType");
    auto window = text_member(body, "windowText");
    const json* chunks = member(body, "kbChunks");
    if (!playbook || !trigger || !window) {
        return refuse("request needs the texts playbook, triggerType and windowText");
    }
    if (chunks == nullptr || !chunks->is_array()) {
        return refuse("request needs the list kbChunks");
    }
    request.request.playbook = std::move(*playbook);
    request.request.trigger_type = std::move(*trigger);
    request.request.window_text = std::move(*window);
    // One bad entry refuses the whole request, so no partly read list gets through. An empty list
    // is accepted.
    for (const json& chunk : *chunks) {
        if (!chunk.is_object()) {
            return refuse("every kbChunks entry must be an object");
        }
        auto text = text_member(chunk, "text");
        auto source = text_member(chunk, "source");
        const json* label = member(chunk, "sourceLabel");
        if (!text || !source || (label != nullptr && !label->is_string())) {
            return refuse("every kbChunks entry needs the texts text and source");
        }
        KnowledgeChunk parsed{std::move(*text), std::move(*source), std::nullopt};
        // An empty label is treated as absent, so suggestion_prompt falls back to the source and
        // mock_answer to its general wording, instead of showing empty brackets.
        if (label != nullptr && !label->get_ref<const std::string&>().empty()) {
            parsed.source_label = label->get<std::string>();
        }
        request.request.chunks.push_back(std::move(parsed));
    }
    return request;
}

// Must be called while an object is being written. Without a trace the key is left out, not
// written as null.
void write_optional_trace(JsonWriter& w, const std::optional<std::string>& trace_id) {
    if (trace_id) {
        w.key("traceId").string(*trace_id);
    }
}

}  // namespace

ClientFrame parse_client_frame(std::string_view text) {
    json frame;
    try {
        // Throws on malformed text; the catch turns that into an ordinary refusal, so bad input
        // from the page does not reach the caller as an exception.
        frame = json::parse(text);
    } catch (const json::exception&) {
        return InvalidFrame{"a frame must be JSON", std::nullopt, std::nullopt};
    }
    if (!frame.is_object()) {
        return InvalidFrame{"a frame must be a JSON object", std::nullopt, std::nullopt};
    }
    // "type" takes precedence: a frame with both members is judged by its type alone. A type that
    // is not a text becomes an empty name and is refused as unknown.
    if (const json* type = member(frame, "type")) {
        const std::string name = type->is_string() ? type->get<std::string>() : std::string();
        if (name == "start") {
            return parse_start(frame);
        }
        if (name == "cancel") {
            return parse_cancel(frame);
        }
        if (name == "timing") {
            return parse_timing(frame);
        }
        return InvalidFrame{fmt::format("unknown frame type '{}'", name), std::nullopt,
                            std::nullopt};
    }
    if (member(frame, "request") != nullptr) {
        return parse_request(frame);
    }
    return InvalidFrame{"a frame must have a type or be a request", std::nullopt, std::nullopt};
}

// The proof key appears only when there is a proof, so its absence can be seen by the page.
std::string started_frame(bool external_data, const std::optional<std::string>& proof) {
    JsonWriter w;
    w.object([&] {
        w.key("type").string("started");
        w.key("externalData").boolean(external_data);
        if (proof) {
            w.key("proof").string(*proof);
        }
    });
    return w.take();
}

std::string error_frame(std::string_view error) {
    JsonWriter w;
    w.object([&] {
        w.key("type").string("error");
        w.key("error").string(error);
    });
    return w.take();
}

// Unlike error_frame, this names the request that failed, so one failed answer can be told apart
// from trouble with the socket as a whole.
std::string provider_error_frame(std::int64_t id, std::string_view provider, std::string_view code,
                                 std::string_view error,
                                 const std::optional<std::string>& trace_id) {
    JsonWriter w;
    w.object([&] {
        w.key("type").string("provider-error");
        w.key("id").i64(id);
        w.key("provider").string(provider);
        w.key("code").string(code);
        w.key("error").string(error);
        write_optional_trace(w, trace_id);
    });
    return w.take();
}

// Has no "type" member: the "delta" key sets it apart from the final frame, which has "suggestion"
// instead. Outbox::take calls this with text that may be several joined pieces.
std::string delta_frame(std::int64_t id, std::string_view delta,
                        const std::optional<std::string>& trace_id) {
    JsonWriter w;
    w.object([&] {
        w.key("id").i64(id);
        w.key("delta").string(delta);
        write_optional_trace(w, trace_id);
    });
    return w.take();
}

// Carries the whole suggestion text, not just what the deltas left out.
std::string final_frame(std::int64_t id, const Suggestion& suggestion,
                        const std::optional<std::string>& trace_id) {
    JsonWriter w;
    w.object([&] {
        w.key("id").i64(id);
        w.key("suggestion").object([&] {
            w.key("type").string(suggestion.type);
            w.key("text").string(suggestion.text);
            // Left out when the suggestion names no source, as with a mock answer made without
            // chunks.
            if (suggestion.source) {
                w.key("source").string(*suggestion.source);
            }
        });
        write_optional_trace(w, trace_id);
    });
    return w.take();
}

}  // namespace tsl::standin
