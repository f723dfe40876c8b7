#pragma once
// The knowledge-source records shared by the knowledge-base code and its commands: the source
// itself, whether it can be read now, a problem of the stored list, and the results of a read.
// Plain values; thread-compatible.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::kb {

/// One knowledge source as stored and as the page passes it to every command.
struct KbSourceSpec {
    std::string id;
    std::string label;
    std::string type;
    /// The folder as the picker reported it; kept exactly as written.
    std::string path;
    std::vector<std::string> ignore;
    std::optional<float> weight;
    std::optional<std::uint32_t> cap;
    bool enabled = true;

    bool operator==(const KbSourceSpec&) const = default;
};

/// Why a source cannot be read now, in the order of its codes.
enum class KbSourceReason { UnsupportedType, NotFound, NotADirectory, Unreadable, NotAdmitted };

/// The serialised name, such as "not-found".
std::string_view to_string(KbSourceReason reason);
/// The fixed text shown to the user, such as "the folder does not exist any more".
std::string_view reason_text(KbSourceReason reason);
/// The text of an unavailable status that carries no reason.
inline constexpr std::string_view kNoReasonText = "the chosen folder cannot be used";

/// Whether a source can be read now.
struct KbSourceStatus {
    std::string id;
    std::string label;
    /// Available: the canonical folder's path; unavailable: the source's configured path. Both
    /// as their bytes, which the JSON forms carry with byte escapes where they are not UTF-8.
    std::string path;
    bool available = false;
    /// Present exactly when `available` is false (the folder picker may meet a status without).
    std::optional<KbSourceReason> reason;

    bool operator==(const KbSourceStatus&) const = default;
};

/// One problem in the stored source list.
struct ConfigIssue {
    /// The entry's id, "#" and its 1-based position, or "sources.json".
    std::string entry;
    std::string problem;

    bool operator==(const ConfigIssue&) const = default;
};

/// One file read from a knowledge folder.
struct KbDocument {
    /// The path relative to the source folder with "/" separators (a link's own path).
    std::string doc_id;
    /// The whole file, unchanged.
    std::string text;
    /// The file's path as found in the walk, as its bytes (the page opens it by this path).
    std::string uri;

    bool operator==(const KbDocument&) const = default;
};

/// The counters of one read.
struct KbReadStats {
    std::uint64_t files_indexed = 0;
    std::uint64_t bytes_indexed = 0;
    std::uint64_t skipped_folders = 0;
    std::uint64_t skipped_files = 0;
    std::uint64_t skipped_symlink = 0;
    std::uint64_t skipped_too_large = 0;
    std::uint64_t skipped_unreadable = 0;
    bool truncated = false;
    std::uint64_t elapsed_ms = 0;

    bool operator==(const KbReadStats&) const = default;
};

/// The result of reading one source.
struct KbSourceRead {
    std::string id;
    std::string label;
    /// The canonical folder that was read, as its bytes.
    std::string path;
    std::vector<KbDocument> docs;
    KbReadStats stats;
};

/// The folder chosen in the folder dialog.
struct PickedFolder {
    std::string path;
    std::string suggested_label;
};

}  // namespace tsl::kb
