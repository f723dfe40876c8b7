/*
 * Builds a recognizer from a runtime library and a model file, passing through a fixed chain of
 * checks. The files are verified against the manifest, the library is loaded and its symbols
 * resolved, its version and identity are compared, and only then is the model handed to it. Each
 * step relies on the ones before it, and the first failure ends the chain with a kind that tells a
 * file problem from an incompatible runtime. The finished recognizer owns the runtime, so the
 * entry points stay valid as long as its handle.
 */
#include "stt/nemo/nemo_runtime.h"

#include "common/text.h"
#include "stt/candidate/artifact_checks.h"
#include "stt/candidate/candidate_manifests.h"
#include "stt/runtime_string.h"
#include "stt/transcript_text.h"

#include <fmt/format.h>

namespace tsl::stt {
namespace {

// Only the name is looked up; the cast to the slot's type cannot check the signature, so the
// declared function type has to match the export. On failure the slot stays untouched and the
// symbol name is added as a cause.
template <class Function>
Status resolve(const platform::DynamicLibrary& library, const char* name, Function& slot,
               const std::string& canonical) {
    auto address = library.symbol(name);
    if (!address) {
        return fail(
            Error(fmt::format("NeMo-Speech runtime '{}' is missing its required stable v1 C ABI",
                              canonical))
                .caused_by(fmt::format("missing symbol {}", name))
                .caused_by(address.error()));
    }
    slot = reinterpret_cast<Function>(*address);
    return {};
}

Status resolve_all(const platform::DynamicLibrary& library, NemoEntryPoints& api,
                   const std::string& canonical) {
    Status done;
    // After the first failure the remaining calls do nothing, so the error names the first missing
    // symbol in the order below.
    const auto one = [&](const char* name, auto& slot) {
        if (done) {
            done = resolve(library, name, slot, canonical);
        }
    };
    one("nemo_speech_asr_recognition_options_default", api.recognition_options_default);
    one("nemo_speech_asr_create", api.create);
    one("nemo_speech_asr_destroy", api.destroy);
    one("nemo_speech_asr_recognize_f32", api.recognize_f32);
    one("nemo_speech_asr_streaming_recognize", api.streaming_recognize);
    one("nemo_speech_asr_stream_push_f32", api.stream_push_f32);
    one("nemo_speech_asr_stream_force_endpoint", api.stream_force_endpoint);
    one("nemo_speech_asr_stream_finish", api.stream_finish);
    one("nemo_speech_asr_stream_next", api.stream_next);
    one("nemo_speech_asr_stream_close", api.stream_close);
    one("nemo_speech_asr_result_is_final", api.result_is_final);
    one("nemo_speech_asr_result_alternative_count", api.result_alternative_count);
    one("nemo_speech_asr_result_transcript", api.result_transcript);
    one("nemo_speech_asr_result_destroy", api.result_destroy);
    one("nemo_speech_asr_last_error", api.last_error);
    one("nemo_speech_asr_version", api.version);
    return done;
}

}  // namespace

// The runtime's error text is fetched only for a status other than 0. With status 3 and the text
// "bad input", the step "finish Nemotron input" gives "finish Nemotron input failed (3): bad
// input".
Status check_nemo_status(nemo_text_fn last_error, std::string_view step, std::int32_t status) {
    if (status == 0) {
        return {};
    }
    auto text = read_runtime_string(last_error(), "NeMo-Speech error");
    // If the error text itself cannot be read, the reason for that takes its place, so the status
    // and the step are still reported.
    const std::string detail = text ? *text : render_joined(text.error());
    return fail(fmt::format("{} failed ({}): {}", step, status, detail));
}

PilotResult<NemoRecognizerPtr> load_nemo_recognizer(const PilotPins& pins,
                                                    const ModelDescriptor& descriptor,
                                                    const std::filesystem::path& runtime_path,
                                                    const std::filesystem::path& model_path) {
    auto manifest = nemo_candidate_manifest(pins, descriptor, runtime_path, model_path);
    if (!manifest) {
        return tl::unexpected(std::move(manifest).error());
    }
    // Verification comes before loading because loading a library can already run code from it.
    auto verified = verify_manifest(*manifest);
    if (!verified) {
        return tl::unexpected(std::move(verified).error());
    }
    // Relies on the manifest listing the runtime first and the model last; an artifact added at
    // either end would be taken for one of them.
    const VerifiedArtifact& runtime_file = verified->front();
    const VerifiedArtifact& model_file = verified->back();

    std::error_code error;
    // The resolved path serves only the error messages below; the library is not opened through
    // it.
    const auto canonical_path = std::filesystem::canonical(runtime_path, error);
    if (error) {
        return integrity_failure(
            Error(fmt::format("cannot resolve NeMo-Speech runtime '{}'", runtime_path.string()))
                .caused_by(error.message()));
    }
    const std::string canonical = canonical_path.string();
    // Loaded through the descriptor that was hashed: a file put at the path since is never
    // loaded.
    auto library = platform::DynamicLibrary::load(runtime_file.file);
    if (!library) {
        return integrity_failure(
            Error(fmt::format("cannot load NeMo-Speech runtime '{}'", canonical))
                .caused_by(library.error()));
    }
    // The runtime object owns the library that its entry points lead into, so an early return from
    // here on also lets go of the library.
    auto runtime = std::make_shared<NemoRuntime>();
    runtime->library = std::move(*library);
    if (auto resolved = resolve_all(*runtime->library, runtime->api, canonical); !resolved) {
        return integrity_failure(std::move(resolved).error());
    }

    // Checked before create(), so the option blocks below reach only a runtime whose version
    // matches. From here a mismatch is reported as an incompatible runtime and no longer as an
    // integrity failure.
    auto version = read_runtime_string(runtime->api.version(), "NeMo-Speech version");
    if (!version) {
        return fail_as(UnavailableBecause::IncompatibleRuntime, std::move(version).error());
    }
    const std::string expected = fmt::format("nemo-speech-asr {}", kNemoRuntimeVersion);
    // The whole string has to be equal, so a suffix after the expected version is refused too.
    if (*version != expected) {
        return fail_as(UnavailableBecause::IncompatibleRuntime,
                       Error(fmt::format("NeMo-Speech runtime is incompatible: expected version "
                                         "string '{}', got '{}'",
                                         expected, *version)));
    }
    const auto identity = nemo_runtime_identity();
    // Needs a manifest whose runtime identity is set, since it is dereferenced here.
    if (auto same = check_runtime_identity(*manifest->runtime_identity, descriptor.kind,
                                           identity.name, identity.version, identity.abi);
        !same) {
        return tl::unexpected(std::move(same).error());
    }

    const std::string path_text = model_path.string();
    // The lossy conversion keeps the message valid UTF-8 although the path is not.
    if (!is_valid_utf8(path_text)) {
        return integrity_failure(Error(fmt::format(
            "NeMo-Speech model path is not valid Unicode: '{}'", utf8_lossy(path_text))));
    }
    if (path_text.find('\0') != std::string::npos) {
        return integrity_failure(Error("NeMo-Speech model path contains an embedded NUL"));
    }
    // The runtime reads the model through the descriptor that was hashed.
    std::string loadable = model_file.descriptor_path().string();
    // Each block begins with its own size, so a change to one of these structs changes what the
    // runtime is told. The options hold plain pointers to the blocks, which therefore have to stay
    // in scope across create().
    const NemoComputeBlock compute{sizeof(NemoComputeBlock), -1, 0};
    const NemoModelBlock model_block{sizeof(NemoModelBlock), loadable.c_str(), 0};
    const NemoStreamingBlock streaming{sizeof(NemoStreamingBlock), 0.16f, 1.92f, 1.92f, 3};
    NemoCreateOptions options{};
    options.size = sizeof(NemoCreateOptions);
    options.compute = &compute;
    options.model = &model_block;
    // A null block is what a model that does not stream gets, so the streaming values apply only
    // to a streaming descriptor.
    options.streaming = descriptor.streaming ? &streaming : nullptr;
    void* handle = nullptr;
    const auto status = runtime->api.create(&options, &handle);
    if (auto ok = check_nemo_status(runtime->api.last_error,
                                    "create checksum-pinned NeMo-Speech recognizer", status);
        !ok) {
        return integrity_failure(std::move(ok).error());
    }
    // Success with a null handle is refused here, because the recognizer's destructor passes its
    // handle to destroy() without a test.
    if (handle == nullptr) {
        return integrity_failure(Error("NeMo-Speech returned a null recognizer"));
    }
    // From here the recognizer owns the handle, and destroys it while its share of the runtime
    // still keeps the library loaded.
    return NemoRecognizerPtr(
        std::make_shared<NemoRecognizer>(std::move(runtime), handle, std::move(loadable)));
}

}  // namespace tsl::stt
