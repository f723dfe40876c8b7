#pragma once
// The checks that prove a pilot file is the one the program was built against: the manifest's
// shape, the file's metadata, its SHA-256 digest (read in 64 KiB pieces) and the identity the
// runtime reports. A verified artifact keeps the descriptor it was hashed through, so loading it
// through descriptor_path() loads exactly the bytes that were checked, even when the path has
// been replaced since. Thread-safe (reads files only).
#include "platform/files/open_file.h"
#include "stt/candidate/pilot_failure.h"
#include "stt/candidate/pinned_artifact.h"

#include <cstddef>
#include <vector>

namespace tsl::stt {

/// The size of each read while hashing.
inline constexpr std::size_t kDigestReadSize = 64 * 1024;

/// An artifact whose digest matched its pin, with the open file that was hashed.
struct VerifiedArtifact {
    PinnedArtifact artifact;
    platform::OpenFile file;

    /// The path through which the hashed file itself is opened or loaded.
    std::filesystem::path descriptor_path() const { return file.descriptor_path(); }
};

/// At least one artifact, one with the role model, and (every kind but whisper) a runtime
/// artifact and a runtime identity.
PilotStatus check_candidate_manifest(const CandidateManifest& manifest);

/// The path names a regular file (links followed) that can be opened for reading.
PilotStatus inspect_artifact(const PinnedArtifact& artifact, LocalCandidate kind);

/// inspect_artifact, then the whole file's SHA-256 against the pin.
PilotResult<VerifiedArtifact> verify_artifact_checksum(const PinnedArtifact& artifact,
                                                       LocalCandidate kind);

/// The SHA-256 of an open file from its current position to its end, in 64 KiB reads.
tl::expected<Sha256Digest, std::error_code> sha256_of(platform::OpenFile& file);

/// The reported name, version and ABI equal the expected ones exactly; else "{kind} runtime is
/// incompatible: expected {} {} ABI {}, got {} {} ABI {}".
PilotStatus check_runtime_identity(const RuntimeIdentity& expected, LocalCandidate kind,
                                   std::string_view name, std::string_view version,
                                   std::uint32_t abi);

/// check_candidate_manifest, then verify_artifact_checksum for every artifact in order; the first
/// failure ends it. The verified artifacts come back in manifest order.
PilotResult<std::vector<VerifiedArtifact>> verify_manifest(const CandidateManifest& manifest);

}  // namespace tsl::stt
