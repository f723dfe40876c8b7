/*
 * Converts digests between hexadecimal text and bytes and builds artifact records from them.
 * pinned_artifact goes through parse_sha256_hex, so malformed text yields an error and no record.
 */
#include "stt/candidate/pinned_artifact.h"

#include "common/text.h"

#include <fmt/format.h>

namespace tsl::stt {
std::string_view to_string(ArtifactRole role) {
    switch (role) {
        case ArtifactRole::Runtime:
            return "runtime";
        case ArtifactRole::RuntimeDependency:
            return "runtime dependency";
        case ArtifactRole::Model:
            return "model";
    }
    return "runtime";
}

Result<Sha256Digest> parse_sha256_hex(std::string_view text) {
    const std::string_view digits = trim(text);
    // The length is checked after trimming and before the loop, which reads up to digits[63]
    // without a bounds check of its own.
    if (digits.size() != 64) {
        return fail("SHA-256 must contain exactly 64 hexadecimal characters");
    }
    Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hex_digit_value(digits[2 * i]);
        const int low = hex_digit_value(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            return fail("SHA-256 contains a non-hexadecimal character");
        }
        // The first character of a pair is the high half: "a7" gives 10 * 16 + 7 = 167. Both
        // values lie in 0 to 15 here, so the result fits a byte.
        digest[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return digest;
}

std::string sha256_hex(const Sha256Digest& digest) {
    std::string text;
    text.reserve(64);
    for (const auto byte : digest) {
        // The zero padding keeps two digits per byte: 10 becomes "0a". With a bare "a" the text
        // would be too short for parse_sha256_hex.
        fmt::format_to(std::back_inserter(text), "{:02x}", byte);
    }
    return text;
}

Result<PinnedArtifact> pinned_artifact(ArtifactRole role, std::string name,
                                       std::filesystem::path path, std::string_view digest_hex) {
    auto digest = parse_sha256_hex(digest_hex);
    if (!digest) {
        return fail(std::move(digest).error());
    }
    return PinnedArtifact{std::move(name), std::move(path), *digest, role};
}

std::string artifact_label(LocalCandidate kind, const PinnedArtifact& artifact) {
    return fmt::format("{} {} '{}'", to_string(kind), to_string(artifact.role), artifact.name);
}

}  // namespace tsl::stt
