#pragma once
// sources.json, the user's list of knowledge sources kept between runs: reading it (which never
// fails: every problem becomes an issue beside the entries that could be used), the rules every
// stored source obeys, and the atomic rewrite that refuses a folder the user never chose in this
// run. Reading and the rules are pure apart from the file read; writing reads the whitelist
// through its own lock and may run on any thread.
#include "common/error.h"
#include "kb/kb_records.h"
#include "kb/kb_states.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::kb {

/// The file's name in the configuration folder.
inline constexpr std::string_view kSourcesFileName = "sources.json";
/// The format version this build writes and expects.
inline constexpr std::uint32_t kSourcesFileVersion = 1;

struct SourcesConfig {
    std::vector<KbSourceSpec> sources;
    std::vector<ConfigIssue> issues;
    /// The file is there but none of it could be used: it could not be read (not a regular file,
    /// larger than its bound, not UTF-8), is not valid JSON of the file's shape, or lists more
    /// sources than are read. Its one issue says which.
    bool unreadable = false;
};

/// What a save did beside writing the list.
struct SourcesSaved {
    /// Where the file that was there was kept, when it could not be read as a whole.
    std::optional<std::filesystem::path> kept_unreadable;
};

/// The accepted sources in file order and the issues in the order found. A missing file is a
/// first run: nothing and no issue.
SourcesConfig read_sources_config(const std::filesystem::path& file);

/// The first record rule the source record breaks, as its problem text, or none.
std::optional<std::string> validate_source_spec(const KbSourceSpec& spec);

/// The file's text for `sources`: two-space indentation, no line break after the last brace.
std::string sources_config_text(const std::vector<KbSourceSpec>& sources);

/// Stores `sources` over `file`. A source passes admission when its path key equals that of a
/// source in `stored` (the list stored until now) or its folder resolves to one the whitelist
/// holds; then every source must obey the record rules. More than bounds::kKnowledgeSourcesMax
/// sources are refused. The write holds the file's lock (common/file_lock.h), so a save of another
/// process waits for it or it for that one. A file there that cannot be read as a whole (as read
/// under that lock) is first kept as "sources.json.unreadable" (common/unreadable_copy.h), and a
/// line on standard output says so once the write has ended, and whether the fresh list was saved.
/// Fails with the user's text; on failure the file is left as it was.
Result<SourcesSaved> write_sources_config(const std::filesystem::path& file,
                                          const std::vector<KbSourceSpec>& sources,
                                          const std::vector<KbSourceSpec>& stored,
                                          const KbWhitelist& whitelist);

}  // namespace tsl::kb
