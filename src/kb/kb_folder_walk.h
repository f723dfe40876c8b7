#pragma once
// The bounded depth-first walk of one knowledge folder: every Markdown and text document within
// the count, size and time limits, with counters of everything skipped. Links are followed only
// when their target stays inside the folder, and every open is made relative to the folder so
// that an entry swapped for a link after its check is never read from outside. Each folder is
// opened by its name from its parent's descriptor, so the tree has no depth limit. Reads only;
// thread-compatible (one walk per call).
#include "kb/kb_ignore_rules.h"
#include "kb/kb_records.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace tsl::kb {

struct KbWalkLimits {
    std::uint64_t max_documents = 5000;
    std::uint64_t max_total_bytes = 64ull * 1024 * 1024;
    std::chrono::nanoseconds max_duration = std::chrono::seconds(30);
    std::uint64_t max_file_bytes = 2ull * 1024 * 1024;
    /// The clock the time limit is measured on; read once at the start and before each folder
    /// and each listing entry.
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
};

struct KbWalkResult {
    std::vector<KbDocument> docs;
    /// The files read, in the same order: the canonical target for a linked file.
    std::vector<std::filesystem::path> files;
};

/// Walks `canonical_folder` with `rules`, adding to the counters and `truncated` of `stats`
/// (its `elapsed_ms` is left to the caller). Never fails: a problem with one entry is a counter.
KbWalkResult walk_kb_folder(const std::filesystem::path& canonical_folder,
                            const std::vector<IgnoreRule>& rules, KbReadStats& stats,
                            const KbWalkLimits& limits = {});

}  // namespace tsl::kb
