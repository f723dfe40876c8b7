/*
 * Carries one suggestion request from the credential check to the finished Suggestion. Received
 * bytes go into the SSE parser, whose callback has api_ turn each event into a StreamStep and
 * records the result in the locals text, done and failure; the transfer callback reads the last
 * two to decide whether to go on. Afterwards the outcome is judged in a fixed order: cancellation,
 * transfer fault, HTTP status, stream fault, missing end, empty answer. Deltas go out before
 * citation marks are removed, so together they can differ from the final text.
 */
#include "cloud_provider.h"

#include "citation.h"
#include "prompt.h"
#include "transfer_failure.h"

#include "common/text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tsl::standin {

// A body that is not JSON, or whose "error" is not an object, gives nullopt instead of an
// exception; the caller then reports the status alone.
std::optional<std::string> error_body_message(std::string_view body) {
    try {
        const auto parsed = nlohmann::json::parse(body);
        const auto error = parsed.find("error");
        if (error != parsed.end() && error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && message->is_string()) {
                return message->get<std::string>();
            }
        }
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

tl::expected<Suggestion, ProviderFailure> CloudProvider::suggest(
    const SuggestRequest& request, const DeltaSink& on_delta, const std::atomic<bool>& cancelled) {
    const std::string_view name = provider_display_name(config_.id);
    if (!config_.credential) {
        return tl::unexpected(ProviderFailure{
            "missing-credential", fmt::format("no customer credential is saved for {}", name)});
    }
    // The credential becomes part of a header line, which a CR or LF would break. The cast matters
    // where char is signed: without it, bytes from 0x80 up would be negative and be refused as
    // control characters. The failure text leaves the credential out.
    for (const char c : *config_.credential) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return tl::unexpected(ProviderFailure{
                "invalid-credential",
                fmt::format("the saved credential for {} contains control characters", name)});
        }
    }
    // Must follow the credential checks, because build dereferences the credential.
    const HttpPost post =
        api_->build(config_, suggestion_instructions(), suggestion_prompt(request));

    const auto bad_stream = [&](std::string_view what) {
        return ProviderFailure{"bad-stream", fmt::format("{} sent {}", name, what)};
    };
    std::string text;
    bool done = false;
    std::optional<ProviderFailure> failure;
    SseParser parser([&](const SseEvent& event) {
        // Events that arrive after the end or the first fault are ignored, so a later one can
        // neither add text nor replace the failure.
        if (done || failure) {
            return;
        }
        StreamStep step = api_->read_event(event);
        switch (step.kind) {
            case StreamStep::Kind::Nothing:
                return;
            case StreamStep::Kind::Text:
                // Checked before appending, so `text` never passes the bound: 65536 bytes in total
                // are accepted, 65537 fail.
                if (text.size() + step.text.size() > kMaxAnswerBytes) {
                    failure = bad_stream(
                        fmt::format("an answer longer than {} KiB", kMaxAnswerBytes / 1024));
                    return;
                }
                if (!step.text.empty()) {
                    text += step.text;
                    on_delta(step.text);
                }
                return;
            case StreamStep::Kind::Done:
                done = true;
                return;
            case StreamStep::Kind::Failed:
                failure = std::move(step.failure);
                return;
        }
    });
    // The transfer ends with the stream's own end or its first fault, whether or not the service
    // then closes the connection.
    const HttpOutcome outcome = post_streaming(
        post,
        [&](std::string_view bytes) {
            parser.feed(bytes);
            // An earlier failure is kept, since it is the one that explains the stop.
            if (parser.overflowed() && !failure) {
                failure = bad_stream(fmt::format(
                    "an event past the stream's bounds ({} KiB a line, {} KiB an event)",
                    kMaxSseLineBytes / 1024, kMaxSseEventBytes / 1024));
            }
            return !done && !failure;
        },
        cancelled);
    switch (outcome.kind) {
        case HttpOutcome::Kind::Cancelled:
            return tl::unexpected(ProviderFailure{"cancelled", "the request was cancelled"});
        case HttpOutcome::Kind::Failed:
            return tl::unexpected(transfer_failure(name, outcome));
        case HttpOutcome::Kind::Done:
            // Comes before the failure and done checks, so an event released here would still
            // count.
            parser.finish();
            break;
        case HttpOutcome::Kind::Stopped:
            break;
    }
    // The status outranks any stream fault: a 500 whose body also upset the parser is reported as
    // "http-500".
    if (outcome.status < 200 || outcome.status >= 300) {
        const auto message = error_body_message(outcome.error_body);
        return tl::unexpected(ProviderFailure{
            fmt::format("http-{}", outcome.status),
            message ? fmt::format("{} answered HTTP {}: {}", name, outcome.status, *message)
                    : fmt::format("{} answered HTTP {}", name, outcome.status)});
    }
    if (failure) {
        return tl::unexpected(std::move(*failure));
    }
    // Text that has already gone to on_delta does not become a suggestion without the end event.
    if (!done) {
        return tl::unexpected(ProviderFailure{
            "incomplete", fmt::format("{} ended the answer before it was complete", name)});
    }
    // The complete answer is checked before it is shown. Its source is the passage it cites: no
    // citation, no source.
    CitedAnswer answer = take_citation(text, request.chunks.size());
    // An answer that is only "[1]" has no text left once its mark is cut, so it ends here.
    if (answer.text.empty()) {
        return tl::unexpected(
            ProviderFailure{"empty-answer", fmt::format("{} gave an empty answer", name)});
    }
    Suggestion suggestion{suggestion_type_for(request.trigger_type), std::move(answer.text),
                          std::nullopt};
    // The index is in range because take_citation was given the size of this same list.
    if (answer.passage) {
        suggestion.source = request.chunks[*answer.passage].source;
    }
    return suggestion;
}

}  // namespace tsl::standin
