/*
 * Checks a candidate's manifest and files against their pinned values, and a reported runtime
 * identity against the expected one. Verifying a manifest first checks its shape without touching
 * the disk, then inspects, opens and hashes each artifact in turn, stopping at the first failure.
 * A matching file is handed back still open, so the caller holds the same descriptor that was
 * hashed. Failures keep separate causes: not installed, incompatible runtime, or an integrity
 * failure for the rest.
 */
#include "stt/candidate/artifact_checks.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace tsl::stt {
namespace {

// Lets a unique_ptr own the OpenSSL context, so each early return in the hashing loop releases it.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

bool has_role(const CandidateManifest& manifest, ArtifactRole role) {
    return std::any_of(manifest.artifacts.begin(), manifest.artifacts.end(),
                       [role](const PinnedArtifact& a) { return a.role == role; });
}

// Shared by the permission, open and descriptor-query failures, so that they read alike and count
// as integrity failures, not as a missing install.
tl::unexpected<PilotFailure> unreadable(const std::string& label, const PinnedArtifact& artifact,
                                        const std::error_code& error) {
    return integrity_failure(Error(fmt::format("{} is unreadable at '{}': {}", label,
                                               artifact.path.string(), error.message())));
}

tl::unexpected<PilotFailure> not_regular(const std::string& label, const PinnedArtifact& artifact) {
    return integrity_failure(
        Error(fmt::format("{} at '{}' is not a regular file", label, artifact.path.string())));
}

}  // namespace

PilotStatus check_candidate_manifest(const CandidateManifest& manifest) {
    const auto kind = to_string(manifest.kind);
    // Tested before the roles so that an empty manifest gets its own message; the model test would
    // otherwise catch it with a narrower one.
    if (manifest.artifacts.empty()) {
        return integrity_failure(
            Error(fmt::format("{} candidate manifest has no pinned artifacts", kind)));
    }
    if (!has_role(manifest, ArtifactRole::Model)) {
        return integrity_failure(
            Error(fmt::format("{} candidate manifest has no pinned model", kind)));
    }
    // Whisper alone may omit the runtime. Other kinds need both halves: an artifact without an
    // identity fails just as an identity without an artifact does.
    if (manifest.kind != LocalCandidate::Whisper &&
        (!has_role(manifest, ArtifactRole::Runtime) || !manifest.runtime_identity)) {
        return integrity_failure(Error(fmt::format(
            "{} candidate manifest has no pinned runtime identity and artifact", kind)));
    }
    return {};
}

PilotStatus inspect_artifact(const PinnedArtifact& artifact, LocalCandidate kind) {
    const std::string label = artifact_label(kind, artifact);
    std::error_code error;
    const auto status = std::filesystem::status(artifact.path, error);
    // A missing file can show up as the not_found type, with or without an error code, so both
    // forms enter this branch.
    if (error || status.type() == std::filesystem::file_type::not_found) {
        // A path whose parent is really a file (not_a_directory) also counts as not installed,
        // while a symlink loop, for example, falls through to the integrity failure below.
        if (!error || error == std::errc::no_such_file_or_directory ||
            error == std::errc::not_a_directory) {
            return fail_as(
                UnavailableBecause::NotInstalled,
                Error(fmt::format("{} is missing at '{}'", label, artifact.path.string())));
        }
        if (error == std::errc::permission_denied) {
            return unreadable(label, artifact, error);
        }
        return integrity_failure(Error(fmt::format("cannot inspect {} at '{}': {}", label,
                                                   artifact.path.string(), error.message())));
    }
    // Links were followed by the status call, so a link to a regular file passes and a directory
    // or device is refused.
    if (status.type() != std::filesystem::file_type::regular) {
        return not_regular(label, artifact);
    }
    // Opened only to prove that reading is permitted; the handle is dropped and nothing is read.
    if (auto opened = platform::open_for_reading(artifact.path); !opened) {
        return unreadable(label, artifact, opened.error());
    }
    return {};
}

tl::expected<Sha256Digest, std::error_code> sha256_of(platform::OpenFile& file) {
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    // A failed allocation and a failed initialisation are both reported as not_enough_memory.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return tl::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    std::vector<unsigned char> piece(kDigestReadSize);
    for (;;) {
        // A read may return less than a full piece, and only a count of zero ends the loop. A 100
        // KiB file read in full pieces gives 65536 bytes, 36864 bytes, then 0.
        auto got = file.read(piece.data(), piece.size());
        if (!got) {
            return tl::unexpected(got.error());
        }
        if (*got == 0) {
            break;
        }
        // Only the bytes just read are hashed, as the rest of the buffer may still hold the
        // previous piece.
        EVP_DigestUpdate(context.get(), piece.data(), *got);
    }
    Sha256Digest digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &size);
    return digest;
}

PilotResult<VerifiedArtifact> verify_artifact_checksum(const PinnedArtifact& artifact,
                                                       LocalCandidate kind) {
    if (auto inspected = inspect_artifact(artifact, kind); !inspected) {
        return tl::unexpected(std::move(inspected).error());
    }
    const std::string label = artifact_label(kind, artifact);
    // A second open, separate from the one in the inspection; the path may have changed in
    // between, so the type is tested again on this descriptor.
    auto file = platform::open_for_reading(artifact.path);
    if (!file) {
        return unreadable(label, artifact, file.error());
    }
    // What is hashed is what the descriptor holds, whatever the path names by now.
    auto regular = file->is_regular();
    if (!regular) {
        return unreadable(label, artifact, regular.error());
    }
    if (!*regular) {
        return not_regular(label, artifact);
    }
    auto digest = sha256_of(*file);
    if (!digest) {
        return integrity_failure(
            Error(fmt::format("{} could not be read at '{}': {}", label, artifact.path.string(),
                              digest.error().message())));
    }
    // Compares the raw digest bytes; the hexadecimal text is made only for the message.
    if (*digest != artifact.sha256) {
        return integrity_failure(Error(
            fmt::format("{} checksum mismatch at '{}': expected {}, got {}", label,
                        artifact.path.string(), sha256_hex(artifact.sha256), sha256_hex(*digest))));
    }
    // Ownership of the open file passes to the result. Its read position is at the end after
    // hashing, so reading on through this same handle starts there.
    return VerifiedArtifact{artifact, std::move(*file)};
}

PilotStatus check_runtime_identity(const RuntimeIdentity& expected, LocalCandidate kind,
                                   std::string_view name, std::string_view version,
                                   std::uint32_t abi) {
    // Exact equality on all three, so a newer version or a higher ABI is refused just like an
    // older one.
    if (name == expected.name && version == expected.version && abi == expected.abi) {
        return {};
    }
    return fail_as(UnavailableBecause::IncompatibleRuntime,
                   Error(fmt::format("{} runtime is incompatible: expected {} {} ABI {}, got {} {} "
                                     "ABI {}",
                                     to_string(kind), expected.name, expected.version, expected.abi,
                                     name, version, abi)));
}

PilotResult<std::vector<VerifiedArtifact>> verify_manifest(const CandidateManifest& manifest) {
    // A malformed manifest is refused before any file is hashed, which matters because model files
    // can be large.
    if (auto checked = check_candidate_manifest(manifest); !checked) {
        return tl::unexpected(std::move(checked).error());
    }
    std::vector<VerifiedArtifact> verified;
    for (const auto& artifact : manifest.artifacts) {
        auto one = verify_artifact_checksum(artifact, manifest.kind);
        if (!one) {
            // Returning here also destroys the artifacts verified so far; the caller never gets a
            // partial list.
            return tl::unexpected(std::move(one).error());
        }
        verified.push_back(std::move(*one));
    }
    return verified;
}

}  // namespace tsl::stt
