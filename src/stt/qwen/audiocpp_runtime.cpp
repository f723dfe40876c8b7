/*
 * Loads the audio.cpp library into a table of entry points and turns its results and stream events
 * into owned values. An event is read by way of its result, whose strings are copied before the
 * event is freed. Status codes stay bare numbers until the event reader has told a missing text
 * from a real failure, and only then become error messages.
 */
#include "stt/qwen/audiocpp_runtime.h"

#include "common/text.h"
#include "stt/runtime_string.h"

#include <fmt/format.h>

namespace tsl::stt {
namespace {

// Reported by read_qwen_result when a string cannot be copied, although the runtime call itself
// succeeded.
constexpr std::int32_t kUnreadableText = 4;
// The one status that read_qwen_event accepts without an error, and only on an event that is not
// final.
constexpr std::int32_t kNoTextYet = 7;

}  // namespace

Result<AudiocppRuntimePtr> load_audiocpp_runtime(const platform::OpenFile& loadable,
                                                 const std::string& canonical) {
    auto library = platform::DynamicLibrary::load(loadable);
    if (!library) {
        return fail(Error(fmt::format("cannot load Qwen runtime '{}'", canonical))
                        .caused_by(library.error()));
    }
    auto runtime = std::make_shared<AudiocppRuntime>();
    runtime->library = std::move(*library);
    auto& api = runtime->api;
    Status done;
    // Once a lookup has failed the later ones are skipped, so the first missing symbol is the one
    // reported.
    const auto one = [&](const char* name, auto& slot) {
        if (!done) {
            return;
        }
        auto address = runtime->library->symbol(name);
        if (!address) {
            done = fail(
                Error(fmt::format("Qwen runtime '{}' is missing its required C ABI", canonical))
                    .caused_by(fmt::format("missing symbol {}", name))
                    .caused_by(address.error()));
            return;
        }
        // The slot is a reference, so the reference has to be stripped to get the function pointer
        // type. The cast checks no signature, which makes the pairing of name and slot in the list
        // below matter.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(*address);
    };
    one("audiocpp_abi_version", api.abi_version);
    one("audiocpp_build_version", api.build_version);
    one("audiocpp_last_error", api.last_error);
    one("audiocpp_registry_create", api.registry_create);
    one("audiocpp_registry_free", api.registry_free);
    one("audiocpp_model_load", api.model_load);
    one("audiocpp_model_free", api.model_free);
    one("audiocpp_model_family", api.model_family);
    one("audiocpp_model_supports", api.model_supports);
    one("audiocpp_session_create", api.session_create);
    one("audiocpp_session_free", api.session_free);
    one("audiocpp_request_create", api.request_create);
    one("audiocpp_request_free", api.request_free);
    one("audiocpp_request_set_text", api.request_set_text);
    one("audiocpp_request_set_audio", api.request_set_audio);
    one("audiocpp_stream_start", api.stream_start);
    one("audiocpp_stream_push", api.stream_push);
    one("audiocpp_stream_next_event", api.stream_next_event);
    one("audiocpp_stream_finish", api.stream_finish);
    one("audiocpp_stream_reset", api.stream_reset);
    one("audiocpp_result_free", api.result_free);
    one("audiocpp_result_text", api.result_text);
    one("audiocpp_event_free", api.event_free);
    one("audiocpp_event_is_final", api.event_is_final);
    one("audiocpp_event_as_result", api.event_as_result);
    if (!done) {
        return fail(std::move(done).error());  // the library is closed with the runtime
    }
    return AudiocppRuntimePtr(std::move(runtime));
}

// Gives a usable message in either case: if the runtime's text cannot be read, the reason for that
// is returned instead.
std::string audiocpp_error(const AudiocppRuntime& runtime) {
    auto text = read_runtime_string(runtime.api.last_error(), "audio.cpp error");
    return text ? *text : render_joined(text.error());
}

Status check_audiocpp_status(const AudiocppRuntime& runtime, std::string_view step,
                             std::int32_t status) {
    if (status == 0) {
        return {};
    }
    return fail(fmt::format("{} failed ({}): {}", step, status, audiocpp_error(runtime)));
}

// The error is the plain status and not a message, because the caller has to compare it with
// kNoTextYet.
tl::expected<QwenText, std::int32_t> read_qwen_result(const AudiocppRuntime& runtime,
                                                      void* result) {
    const char* text = nullptr;
    const char* language = nullptr;
    const auto status = runtime.api.result_text(result, &text, &language);
    if (status != 0) {
        return tl::unexpected(status);
    }
    auto copied = read_runtime_string(text, "Qwen transcript");
    if (!copied) {
        return tl::unexpected(kUnreadableText);
    }
    QwenText read{std::move(*copied), std::nullopt};
    if (language != nullptr) {
        auto detected = read_runtime_string(language, "Qwen detected language");
        if (!detected) {
            return tl::unexpected(kUnreadableText);
        }
        // A language of nothing but blanks counts as not detected, just like a null pointer.
        const auto trimmed = trim(*detected);
        if (!trimmed.empty()) {
            read.language = std::string(trimmed);
        }
    }
    return read;
}

Result<std::optional<QwenEvent>> read_qwen_event(const AudiocppRuntime& runtime, void* event) {
    const auto& api = runtime.api;
    void* result = api.event_as_result(event);
    const bool final = api.event_is_final(event) == 1;
    // Starts as "nothing to report", which is what remains for an event that is not final and has
    // no result, no text yet or an empty text.
    Result<std::optional<QwenEvent>> read = std::optional<QwenEvent>();
    if (result == nullptr) {
        if (final) {
            // The end of the stream has to reach the caller even without a result, so it is
            // reported with empty text.
            read = std::optional<QwenEvent>(QwenEvent{"", std::nullopt, true});
        }
    } else if (auto text = read_qwen_result(runtime, result); !text) {
        // Status 7 on an event that is not final is passed over; the same status on a final event
        // is an error, as is status 4 on either.
        if (final || text.error() != kNoTextYet) {
            read = fail(fmt::format("{} failed ({}): {}", "read Qwen stream event", text.error(),
                                    audiocpp_error(runtime)));
        }
    } else if (final || !text->text.empty()) {
        read = std::optional<QwenEvent>(
            QwenEvent{std::move(text->text), std::move(text->language), final});
    }
    // Every path comes through here, so the event is freed exactly once. It must follow the
    // reading above, since the result was obtained from the event and is not freed separately.
    api.event_free(event);
    return read;
}

}  // namespace tsl::stt
