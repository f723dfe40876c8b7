#pragma once
// The audio.cpp runtime loaded from its verified file: its 25 entry points, shared by everything
// made from one load (the library is closed with the last holder), and the readers of its
// events and results. Thread-safe: the table never changes after loading; the runtime accepts
// calls on two sessions from two threads at once.
#include "common/error.h"
#include "platform/library/dynamic_library.h"
#include "stt/qwen/audiocpp_c_abi.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tsl::stt {

/// The 25 exports, in the order they are resolved.
struct AudiocppEntryPoints {
    audiocpp_abi_version_fn abi_version = nullptr;
    audiocpp_text_fn build_version = nullptr;
    audiocpp_text_fn last_error = nullptr;
    audiocpp_registry_create_fn registry_create = nullptr;
    audiocpp_free_fn registry_free = nullptr;
    audiocpp_model_load_fn model_load = nullptr;
    audiocpp_free_fn model_free = nullptr;
    audiocpp_model_family_fn model_family = nullptr;
    audiocpp_model_supports_fn model_supports = nullptr;
    audiocpp_session_create_fn session_create = nullptr;
    audiocpp_free_fn session_free = nullptr;
    audiocpp_request_create_fn request_create = nullptr;
    audiocpp_free_fn request_free = nullptr;
    audiocpp_request_set_text_fn request_set_text = nullptr;
    audiocpp_request_set_audio_fn request_set_audio = nullptr;
    audiocpp_stream_start_fn stream_start = nullptr;
    audiocpp_stream_push_fn stream_push = nullptr;
    audiocpp_stream_next_event_fn stream_next_event = nullptr;
    audiocpp_stream_finish_fn stream_finish = nullptr;
    audiocpp_stream_reset_fn stream_reset = nullptr;
    audiocpp_free_fn result_free = nullptr;
    audiocpp_result_text_fn result_text = nullptr;
    audiocpp_free_fn event_free = nullptr;
    audiocpp_event_is_final_fn event_is_final = nullptr;
    audiocpp_event_as_result_fn event_as_result = nullptr;
};

struct AudiocppRuntime {
    AudiocppEntryPoints api;
    std::shared_ptr<platform::DynamicLibrary> library;
};

using AudiocppRuntimePtr = std::shared_ptr<const AudiocppRuntime>;

/// Loads the library from the open file and resolves every export in order; the first missing one
/// fails with "Qwen runtime '{canonical}' is missing its required C ABI", caused by "missing symbol
/// {}".
Result<AudiocppRuntimePtr> load_audiocpp_runtime(const platform::OpenFile& loadable,
                                                 const std::string& canonical);

/// The runtime's last-error text for this thread (or the copy's own error text).
std::string audiocpp_error(const AudiocppRuntime& runtime);

/// Success for status 0; else "{step} failed ({status}): {audiocpp_error}".
Status check_audiocpp_status(const AudiocppRuntime& runtime, std::string_view step,
                             std::int32_t status);

struct QwenText {
    std::string text;                     // untrimmed, may be empty
    std::optional<std::string> language;  // trimmed; none when absent or blank
};

/// The text and detected language of a result; a non-zero status of the runtime is passed up,
/// and a text that cannot be copied gives status 4.
tl::expected<QwenText, std::int32_t> read_qwen_result(const AudiocppRuntime& runtime, void* result);

struct QwenEvent {
    std::string text;
    std::optional<std::string> language;
    bool final = false;
};

/// One event as the engine sees it, or nothing for a non-final event without text; the event is
/// freed in every case.
Result<std::optional<QwenEvent>> read_qwen_event(const AudiocppRuntime& runtime, void* event);

}  // namespace tsl::stt
