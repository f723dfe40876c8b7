#pragma once
// JSON forms of the knowledge-base records: reading a source spec from a command argument or a
// list entry, and writing every record the commands answer with (keys in their fixed order,
// absent optional values of a spec left out). Pure functions.
#include "common/error.h"
#include "common/json_writer.h"
#include "common/strict_json.h"
#include "kb/kb_records.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tsl::kb {

/// A spec from an object or from the positional array form. Fails with the reader's description
/// (a missing field, a value of the wrong type, a known key given twice). Keys it does not know
/// are ignored. A weight is narrowed to single precision (beyond its range: infinity; below its
/// smallest step: 0), which the list rules refuse.
Result<KbSourceSpec> parse_kb_source_spec(const JsonNode& node);
/// A list of specs, failing at the first bad element.
Result<std::vector<KbSourceSpec>> parse_kb_source_specs(const JsonNode& node);
/// The same readers over an already parsed value.
Result<KbSourceSpec> parse_kb_source_spec(const nlohmann::json& value);
Result<std::vector<KbSourceSpec>> parse_kb_source_specs(const nlohmann::json& value);

void write_kb_source_spec(JsonWriter& writer, const KbSourceSpec& spec);
void write_kb_source_status(JsonWriter& writer, const KbSourceStatus& status);
void write_config_issue(JsonWriter& writer, const ConfigIssue& issue);
void write_kb_document(JsonWriter& writer, const KbDocument& document);
void write_kb_read_stats(JsonWriter& writer, const KbReadStats& stats);

/// Compact command replies.
std::string kb_source_spec_json(const KbSourceSpec& spec);
std::string kb_source_statuses_json(const std::vector<KbSourceStatus>& statuses);
/// A list file that could not be read as a whole: the display path of its copy and whether a
/// save has kept it there yet (else the next save keeps it).
struct UnreadableListCopy {
    std::string copy;
    bool kept = false;
};
/// `unreadable` ({"copy": path, "kept": bool}), after `path`, only when given.
std::string kb_config_payload_json(const std::vector<KbSourceSpec>& sources,
                                   const std::vector<KbSourceStatus>& statuses,
                                   const std::vector<ConfigIssue>& issues,
                                   const std::optional<std::string>& display_path_of_list,
                                   const std::optional<UnreadableListCopy>& unreadable = {});
/// The reply of a save: null, or {"keptUnreadable": path} when the save kept a list file that
/// could not be read as a whole.
std::string kb_sources_saved_json(const std::optional<std::string>& kept_unreadable);
std::string picked_folder_json(const std::optional<PickedFolder>& folder);
std::string kb_source_read_json(const KbSourceRead& read);

}  // namespace tsl::kb
