#pragma once
// The bounds on what the program takes in from outside: the largest file of each kind it reads
// whole, the most knowledge sources a configuration may list and the longest provider credential.
// Constants only.
#include <cstddef>
#include <cstdint>

namespace tsl::bounds {

/// The largest files read whole, in MiB (a MiB is 1,048,576 bytes).
inline constexpr std::uint32_t kSettingsFileMiB = 1;
inline constexpr std::uint32_t kSourcesFileMiB = 4;
inline constexpr std::uint32_t kCredentialStoreMiB = 1;
inline constexpr std::uint32_t kBenchmarkManifestMiB = 16;
inline constexpr std::uint32_t kExternalHypothesesMiB = 64;
inline constexpr std::uint32_t kRunReportMiB = 64;
/// Any other text a caller reads whole (the page's assets in tests, for one).
inline constexpr std::uint32_t kOtherTextFileMiB = 64;

/// The longest audio file a mode loads, in seconds: one hour.
inline constexpr std::uint32_t kAudioFileSecondsMax = 3600;

/// The most knowledge sources one sources.json may list.
inline constexpr std::size_t kKnowledgeSourcesMax = 1000;

/// The longest provider credential, in bytes: small enough that the broker's environment always
/// carries it (the system takes at most 128 KiB per variable and a few MiB for all of them).
inline constexpr std::size_t kProviderCredentialBytesMax = 8192;

}  // namespace tsl::bounds
