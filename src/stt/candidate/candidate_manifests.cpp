/*
 * Builds the file locations and pinned manifests of the local speech candidates. A concrete
 * preference is resolved to a runtime and a model path under a resource root, and the manifest
 * builders combine such paths with pinned digests and the runtime identity expected at load. Each
 * manifest lists the runtime before the model. The Parakeet and Nemotron resources name the same
 * NeMo runtime file and differ only in the model.
 */
#include "stt/candidate/candidate_manifests.h"

#include <fmt/format.h>

namespace tsl::stt {
namespace {

constexpr const char* kNemoRuntimeFile = "nemo_speech_asr_c.dll";

// Builds one artifact from its digest text and turns an error from that step into an integrity
// failure, so the manifest builders can pass it on unchanged.
PilotResult<PinnedArtifact> pin(ArtifactRole role, std::string name,
                                const std::filesystem::path& path, const std::string& digest) {
    auto artifact = pinned_artifact(role, std::move(name), path, digest);
    if (!artifact) {
        return integrity_failure(std::move(artifact).error());
    }
    return std::move(*artifact);
}

}  // namespace

// These values are compared exactly with what the runtime reports, so they must change together
// with the pinned runtime file.
RuntimeIdentity nemo_runtime_identity() {
    return {"nemo-speech", kNemoRuntimeVersion, 1};
}

RuntimeIdentity audiocpp_runtime_identity() {
    return {"audio.cpp", kAudiocppRuntimeVersion, 512};
}

Result<ExplicitCandidate> candidate_resource_paths(const std::filesystem::path& root,
                                                   SttPreference kind) {
    // The parameters run runtime then model, but the result is filled model first. Both are
    // strings, so a swap would still compile.
    const auto make = [&](const char* runtime, const char* model, LocalCandidate candidate) {
        return ExplicitCandidate{(root / model).string(), (root / runtime).string(), candidate};
    };
    switch (kind) {
        case SttPreference::Qwen:
            return make("qwen/audiocpp.dll", "models/qwen3-asr-0.6b-q8_0.gguf",
                        LocalCandidate::Qwen);
        case SttPreference::Parakeet:
            // With a root of "res" the runtime becomes "res/nemo/nemo_speech_asr_c.dll". The path
            // is only composed; whether the file exists is not looked at here.
            return make("nemo/nemo_speech_asr_c.dll", "models/parakeet-tdt-0.6b-v3.q8_0.gguf",
                        LocalCandidate::Parakeet);
        case SttPreference::Nemotron:
            return make("nemo/nemo_speech_asr_c.dll",
                        "models/nemotron-3.5-asr-streaming-0.6b.q8_0.gguf",
                        LocalCandidate::Nemotron);
        // Automatic names no files of its own, so it leaves the switch and reaches the failure.
        case SttPreference::Automatic:
            break;
    }
    return fail("automatic is a policy choice, not a concrete model resource");
}

PilotResult<CandidateManifest> qwen_candidate_manifest(const PilotPins& pins,
                                                       const std::filesystem::path& runtime_path,
                                                       const std::filesystem::path& model_path) {
    CandidateManifest manifest;
    manifest.kind = LocalCandidate::Qwen;
    // Required for this kind: check_candidate_manifest refuses a manifest other than Whisper's
    // that lacks an identity.
    manifest.runtime_identity = audiocpp_runtime_identity();
    auto runtime = pin(ArtifactRole::Runtime,
                       fmt::format("audio.cpp {} ({}) Linux CPU AVX2 C ABI",
                                   kAudiocppRuntimeVersion, pins.qwen_runtime.revision),
                       runtime_path, pins.qwen_runtime.sha256);
    if (!runtime) {
        return tl::unexpected(std::move(runtime).error());
    }
    // The order of insertion is the order of verification, so a bad runtime is reported before the
    // model is hashed.
    manifest.artifacts.push_back(std::move(*runtime));
    auto model = pin(ArtifactRole::Model,
                     fmt::format("Qwen3-ASR 0.6B Q8 audio.cpp GGUF ({})", pins.qwen_model.revision),
                     model_path, pins.qwen_model.sha256);
    if (!model) {
        return tl::unexpected(std::move(model).error());
    }
    manifest.artifacts.push_back(std::move(*model));
    return manifest;
}

// The descriptor supplies the kind and the model's label, revision and digest, while the runtime's
// revision and digest come from the pins. One builder can thus serve several models on the same
// runtime.
PilotResult<CandidateManifest> nemo_candidate_manifest(const PilotPins& pins,
                                                       const ModelDescriptor& descriptor,
                                                       const std::filesystem::path& runtime_path,
                                                       const std::filesystem::path& model_path) {
    // A bare "nemo_speech_asr_c.dll" has no parent and is refused, while
    // "nemo/nemo_speech_asr_c.dll" passes. Only the path's text is examined, not the directory.
    if (!runtime_path.has_parent_path()) {
        return integrity_failure(Error(
            fmt::format("{} runtime path '{}' has no parent directory for native dependencies",
                        to_string(descriptor.kind), runtime_path.string())));
    }
    CandidateManifest manifest;
    manifest.kind = descriptor.kind;
    manifest.runtime_identity = nemo_runtime_identity();
    auto runtime = pin(ArtifactRole::Runtime,
                       fmt::format("NeMo-Speech {} ({}) {}", kNemoRuntimeVersion,
                                   pins.nemo_runtime.revision, kNemoRuntimeFile),
                       runtime_path, pins.nemo_runtime.sha256);
    if (!runtime) {
        return tl::unexpected(std::move(runtime).error());
    }
    manifest.artifacts.push_back(std::move(*runtime));
    // The revision goes into the artifact's name, so messages that use the name can tell which
    // model build was pinned.
    auto model =
        pin(ArtifactRole::Model, fmt::format("{} ({})", descriptor.label, descriptor.revision),
            model_path, descriptor.sha256);
    if (!model) {
        return tl::unexpected(std::move(model).error());
    }
    manifest.artifacts.push_back(std::move(*model));
    return manifest;
}

}  // namespace tsl::stt
