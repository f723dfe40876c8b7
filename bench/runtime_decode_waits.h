#pragma once
// How long the finals of one of our speech runtimes waited for processors that a partial or the
// warm-up held, how many were decoded over a window sized to their audio and how many tried the
// whole window again after sized ones, read through the counters the runtime exports beside its
// C ABI. The library is held from the construction on, so
// the counters can still be read after the engines that loaded it have unloaded it.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tsl::bench {

struct DecodeWaits {
    std::uint64_t finals = 0;         // finals decoded since the library was loaded
    std::uint64_t waited_finals = 0;  // of them, the ones that waited for a partial or the warm-up
    double longest_wait_s = 0;
    double mean_wait_s = 0;           // over the finals that waited
    std::uint64_t sized_finals = 0;   // finals decoded over a window sized to their audio
    std::uint64_t whole_retries = 0;  // finals that tried the whole window again after sized ones
};

class RuntimeDecodeWaits {
public:
    /// Holds the runtime at `library`, which must already be loaded (nothing held otherwise).
    explicit RuntimeDecodeWaits(const std::filesystem::path& library);
    ~RuntimeDecodeWaits();
    RuntimeDecodeWaits(const RuntimeDecodeWaits&) = delete;
    RuntimeDecodeWaits& operator=(const RuntimeDecodeWaits&) = delete;

    /// The counters so far; nothing when the library is not held or does not export them.
    std::optional<DecodeWaits> read() const;

private:
    void* handle_ = nullptr;
};

}  // namespace tsl::bench
