#pragma once
// The NeMo-Speech runtime loaded from its verified file, and the recognizer made from it. Both are
// shared: the runtime lives while any recognizer, stream or engine made from it lives, and the
// library is closed with the last holder. Thread-safe: the entry-point table and the recognizer
// never change after creation; the runtime accepts concurrent calls on one recognizer.
#include "common/error.h"
#include "platform/library/dynamic_library.h"
#include "stt/candidate/pilot_failure.h"
#include "stt/candidate/pilot_pins.h"
#include "stt/nemo/nemo_c_abi.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tsl::stt {

/// The 16 exports, in the order they are resolved.
struct NemoEntryPoints {
    nemo_options_default_fn recognition_options_default = nullptr;
    nemo_create_fn create = nullptr;
    nemo_destroy_fn destroy = nullptr;
    nemo_recognize_f32_fn recognize_f32 = nullptr;
    nemo_streaming_recognize_fn streaming_recognize = nullptr;
    nemo_stream_push_f32_fn stream_push_f32 = nullptr;
    nemo_stream_fn stream_force_endpoint = nullptr;
    nemo_stream_fn stream_finish = nullptr;
    nemo_stream_next_fn stream_next = nullptr;
    nemo_stream_close_fn stream_close = nullptr;
    nemo_result_is_final_fn result_is_final = nullptr;
    nemo_result_alternative_count_fn result_alternative_count = nullptr;
    nemo_result_transcript_fn result_transcript = nullptr;
    nemo_result_destroy_fn result_destroy = nullptr;
    nemo_text_fn last_error = nullptr;
    nemo_text_fn version = nullptr;
};

struct NemoRuntime {
    NemoEntryPoints api;
    std::shared_ptr<platform::DynamicLibrary> library;
};

class NemoRecognizer {
public:
    NemoRecognizer(std::shared_ptr<const NemoRuntime> runtime, void* handle, std::string model_path)
        : runtime_(std::move(runtime)), handle_(handle), model_path_(std::move(model_path)) {}
    ~NemoRecognizer() { runtime_->api.destroy(handle_); }
    NemoRecognizer(const NemoRecognizer&) = delete;
    NemoRecognizer& operator=(const NemoRecognizer&) = delete;

    const NemoEntryPoints& api() const { return runtime_->api; }
    void* handle() const { return handle_; }

private:
    std::shared_ptr<const NemoRuntime> runtime_;
    void* handle_;
    std::string model_path_;  // kept alive as long as the recognizer
};

using NemoRecognizerPtr = std::shared_ptr<const NemoRecognizer>;

/// Verifies every pinned file, loads the runtime from the very file that was hashed, checks its
/// version and identity, and creates the recognizer for the descriptor's model (given to the
/// runtime through the hashed model file's descriptor path). The failure's kind tells integrity
/// from an incompatible runtime.
PilotResult<NemoRecognizerPtr> load_nemo_recognizer(const PilotPins& pins,
                                                    const ModelDescriptor& descriptor,
                                                    const std::filesystem::path& runtime_path,
                                                    const std::filesystem::path& model_path);

/// Success for status 0; else "{step} failed ({status}): {runtime's last error}".
Status check_nemo_status(nemo_text_fn last_error, std::string_view step, std::int32_t status);

}  // namespace tsl::stt
