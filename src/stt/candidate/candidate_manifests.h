#pragma once
// Where the pilot files lie below a resource root, and the manifests that pin them. Pure: the
// manifests are values built per call from the pins and the given paths.
#include "stt/candidate/pilot_failure.h"
#include "stt/candidate/pilot_pins.h"
#include "stt/candidate/pinned_artifact.h"
#include "stt/explicit_candidate.h"
#include "stt/stt_preference.h"

#include <filesystem>

namespace tsl::stt {

inline constexpr const char* kNemoRuntimeVersion = "0.1.0";
inline constexpr const char* kAudiocppRuntimeVersion = "0.8.1";

/// The identity the NeMo-Speech runtime must report: "nemo-speech", "0.1.0", ABI 1.
RuntimeIdentity nemo_runtime_identity();
/// The identity the audio.cpp runtime must report: "audio.cpp", "0.8.1", ABI 512.
RuntimeIdentity audiocpp_runtime_identity();

/// The runtime and model paths of a pilot kind below `root`; automatic fails with "automatic is
/// a policy choice, not a concrete model resource".
Result<ExplicitCandidate> candidate_resource_paths(const std::filesystem::path& root,
                                                   SttPreference kind);

/// The runtime, then the model, with the audio.cpp identity; kind qwen.
PilotResult<CandidateManifest> qwen_candidate_manifest(const PilotPins& pins,
                                                       const std::filesystem::path& runtime_path,
                                                       const std::filesystem::path& model_path);

/// The runtime, then the model of the descriptor, with the NeMo-Speech identity; the
/// descriptor's kind. The runtime links its companion code statically, so there is no separate
/// companion file to pin. A runtime path without a parent folder fails with "{kind} runtime path
/// '{}' has no parent directory for native dependencies".
PilotResult<CandidateManifest> nemo_candidate_manifest(const PilotPins& pins,
                                                       const ModelDescriptor& descriptor,
                                                       const std::filesystem::path& runtime_path,
                                                       const std::filesystem::path& model_path);

}  // namespace tsl::stt
