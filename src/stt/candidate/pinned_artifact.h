#pragma once
// The records that pin a speech runtime and its model: each file by its SHA-256 digest, each
// runtime by the name, version and ABI number it reports. Pure values and functions.
#include "common/error.h"
#include "stt/local_candidate.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::stt {

enum class ArtifactRole : std::uint8_t { Runtime = 0, RuntimeDependency = 1, Model = 2 };

/// "runtime", "runtime dependency", "model".
std::string_view to_string(ArtifactRole role);

using Sha256Digest = std::array<std::uint8_t, 32>;

struct PinnedArtifact {
    std::string name;  // a description with the upstream revision
    std::filesystem::path path;
    Sha256Digest sha256{};
    ArtifactRole role = ArtifactRole::Runtime;
};

struct RuntimeIdentity {
    std::string name;
    std::string version;
    std::uint32_t abi = 0;
};

struct CandidateManifest {
    std::vector<PinnedArtifact> artifacts;
    std::optional<RuntimeIdentity> runtime_identity;
    LocalCandidate kind = LocalCandidate::Whisper;
};

/// Trimmed; exactly 64 hexadecimal digits (either case), two per byte in order.
Result<Sha256Digest> parse_sha256_hex(std::string_view text);

/// 64 lower-case hexadecimal digits.
std::string sha256_hex(const Sha256Digest& digest);

/// The artifact with its digest parsed from hexadecimal text.
Result<PinnedArtifact> pinned_artifact(ArtifactRole role, std::string name,
                                       std::filesystem::path path, std::string_view digest_hex);

/// "{kind} {role} '{name}'": how every message names an artifact.
std::string artifact_label(LocalCandidate kind, const PinnedArtifact& artifact);

}  // namespace tsl::stt
