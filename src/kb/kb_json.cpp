/*
 * Reads knowledge source records from JSON and writes the module's records back out as JSON text.
 * Reading goes from a `JsonNode` tree through a table of field pointers to `read_fields`, which
 * converts each field with its own reader; the first failure ends the whole read and is returned
 * as the error. The `nlohmann::json` overloads convert to that tree first and then take the same
 * path. Writing is layered: the `write_` functions add one value to a writer owned by the caller,
 * and the `_json` functions create the writer, compose those calls and take the finished text.
 */
#include "kb/kb_json.h"

#include "common/text.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

namespace tsl::kb {
namespace {

using Kind = JsonNode::Kind;

// Judges the spelling, not the value: "5" is an integer, while "5.0" and "5e0" are not. Expects
// the text of a number node.
bool is_integer_text(std::string_view text) {
    return text.find_first_of(".eE") == std::string_view::npos;
}

// A folder's path holds the bytes of the names on disk, whatever they are.
Result<std::string> read_path(const JsonNode& node) {
    if (node.kind != Kind::String) {
        return fail(json_type_error(node, "a string"));
    }
    return node.text;
}

// Every other text is UTF-8: the bytes a byte escape stands for belong to paths only.
Result<std::string> read_text(const JsonNode& node) {
    if (node.kind != Kind::String) {
        return fail(json_type_error(node, "a string"));
    }
    if (!is_valid_utf8(node.text)) {
        return fail(
            fmt::format("invalid value: a string of bytes outside UTF-8, expected UTF-8 text{}",
                        position_suffix(node.at)));
    }
    return node.text;
}

// One bad element fails the whole list, and no partial list is returned. Null is refused here as
// well; a source without entries leaves the field out or gives an empty array.
Result<std::vector<std::string>> read_texts(const JsonNode& node) {
    if (node.kind != Kind::Array) {
        return fail(json_type_error(node, "a sequence"));
    }
    std::vector<std::string> out;
    for (const auto& element : node.items) {
        auto text = read_text(element);
        if (!text) {
            return fail(text.error());
        }
        out.push_back(std::move(*text));
    }
    return out;
}

// Any JSON number, narrowed to single precision: a value beyond its range becomes infinity and
// one below its smallest step becomes 0, which the list rules then refuse by name.
Result<std::optional<float>> read_weight(const JsonNode& node) {
    if (node.kind == Kind::Null) {
        return std::optional<float>();
    }
    if (node.kind != Kind::Number) {
        return fail(json_type_error(node, "f32"));
    }
    // `from_chars` ignores the locale, so the decimal point is a dot whatever the process has set.
    double value = 0;
    const char* begin = node.text.data();
    const char* end = begin + node.text.size();
    const auto [stop, code] = std::from_chars(begin, end, value);
    // `from_chars` leaves `value` untouched in this case, so the result is rebuilt from the text:
    // "1e400" becomes infinity, "-1e400" negative infinity and "1e-400" zero.
    if (code == std::errc::result_out_of_range) {
        // Beyond a double as well: its sign decides between the two infinities, a tiny
        // magnitude (negative exponent) is zero.
        const bool tiny =
            node.text.find("e-") != std::string::npos || node.text.find("E-") != std::string::npos;
        const bool negative = !node.text.empty() && node.text.front() == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (negative) {
            value = -value;
        }
    } else if (code != std::errc() || stop != end) {
        return fail(json_type_error(node, "f32"));
    }
    return std::optional<float>(static_cast<float>(value));
}

// Quotes the number as it was written, so the message shows a value that no integer type here may
// be able to hold. Kept apart from the type error, which is for input that isn't an integer at
// all.
Error u32_out_of_range(const JsonNode& node) {
    return Error(fmt::format("invalid value: integer `{}`, expected u32{}", node.text,
                             position_suffix(node.at)));
}

// Null means no cap. "4294967295" is accepted, "4294967296" and "-1" are out of range, and "1.0"
// or "1e3" is a type error although its value is whole.
Result<std::optional<std::uint32_t>> read_cap(const JsonNode& node) {
    if (node.kind == Kind::Null) {
        return std::optional<std::uint32_t>();
    }
    if (node.kind != Kind::Number || !is_integer_text(node.text)) {
        return fail(json_type_error(node, "u32"));
    }
    if (!node.text.empty() && node.text.front() == '-') {
        // Negative zero is still zero and within range, but an unsigned `from_chars` accepts no
        // minus sign, so it has to be handled before the parse.
        if (node.text == "-0") {
            return std::optional<std::uint32_t>(0);
        }
        return fail(u32_out_of_range(node));
    }
    // Parsed in 64 bits so that values just above the u32 range arrive intact for the comparison;
    // anything beyond 64 bits is caught by the error code instead.
    std::uint64_t value = 0;
    const char* begin = node.text.data();
    const char* end = begin + node.text.size();
    const auto [stop, code] = std::from_chars(begin, end, value);
    if (code != std::errc() || stop != end || value > std::numeric_limits<std::uint32_t>::max()) {
        return fail(u32_out_of_range(node));
    }
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(value));
}

// Null is refused, unlike for weight and cap: a source either leaves the field out or gives true
// or false.
Result<bool> read_enabled(const JsonNode& node) {
    if (node.kind != Kind::Boolean) {
        return fail(json_type_error(node, "a boolean"));
    }
    return node.boolean;
}

constexpr std::size_t kFieldCount = 8;
// The order is a contract: it is the element order of the array form, and `read_fields` picks its
// readers by these indexes. A new or moved name needs the matching change there.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "id", "label", "type", "path", "ignore", "weight", "cap", "enabled"};
// Index of "path" in `kFieldNames`, the one text field that is read without the UTF-8 check.
constexpr std::size_t kPathField = 3;

// Reads the eight fields, each given or absent, in field order.
Result<KbSourceSpec> read_fields(const std::array<const JsonNode*, kFieldCount>& fields,
                                 const JsonNode& record) {
    KbSourceSpec spec;
    // Lines up with the first four names in `kFieldNames`, so that index `i` selects the name, the
    // input node and the destination together.
    std::string* texts[] = {&spec.id, &spec.label, &spec.type, &spec.path};
    for (std::size_t i = 0; i < 4; ++i) {
        // These four are required. The position reported is the record's, since an absent field
        // has none of its own.
        if (fields[i] == nullptr) {
            return fail(
                fmt::format("missing field `{}`{}", kFieldNames[i], position_suffix(record.at)));
        }
        auto text = i == kPathField ? read_path(*fields[i]) : read_text(*fields[i]);
        if (!text) {
            return fail(text.error());
        }
        *texts[i] = std::move(*text);
    }
    // From here on the fields are optional; an absent one keeps the default that `KbSourceSpec`
    // gives it.
    if (fields[4] != nullptr) {
        auto ignore = read_texts(*fields[4]);
        if (!ignore) {
            return fail(ignore.error());
        }
        spec.ignore = std::move(*ignore);
    }
    if (fields[5] != nullptr) {
        auto weight = read_weight(*fields[5]);
        if (!weight) {
            return fail(weight.error());
        }
        // Unwraps only the `Result`; what is assigned is still an optional, so an explicit null
        // clears the weight instead of failing.
        spec.weight = *weight;
    }
    if (fields[6] != nullptr) {
        auto cap = read_cap(*fields[6]);
        if (!cap) {
            return fail(cap.error());
        }
        spec.cap = *cap;
    }
    if (fields[7] != nullptr) {
        auto enabled = read_enabled(*fields[7]);
        if (!enabled) {
            return fail(enabled.error());
        }
        spec.enabled = *enabled;
    }
    return spec;
}

}  // namespace

// Accepts a record as an object with named fields or as an array in `kFieldNames` order. Both
// forms fill the same table of pointers into `node`, which therefore has to outlive the
// `read_fields` call.
Result<KbSourceSpec> parse_kb_source_spec(const JsonNode& node) {
    std::array<const JsonNode*, kFieldCount> fields{};
    if (node.kind == Kind::Object) {
        for (const auto& member : node.members) {
            // A key that equals none of the names runs through this loop without effect, so
            // unknown members are ignored rather than refused.
            for (std::size_t i = 0; i < kFieldCount; ++i) {
                if (member.key != kFieldNames[i]) {
                    continue;
                }
                // Tests whether the field was seen, not its value, so a second "cap" is refused
                // even if the first was null. Duplicates are reported before any missing or
                // mistyped field, because values are read only after this loop.
                if (fields[i] != nullptr) {
                    return fail(fmt::format("duplicate field `{}`{}", member.key,
                                            position_suffix(member.key_at)));
                }
                fields[i] = &member.value;
            }
        }
        return read_fields(fields, node);
    }
    if (node.kind == Kind::Array) {
        // Four is the number of required fields; trailing optional ones may be left off. An array
        // of 5 sets id, label, type, path and ignore, and leaves weight, cap and enabled absent.
        if (node.items.size() < 4) {
            return fail(
                fmt::format("invalid length {}, expected struct KbSourceSpec with 8 "
                            "elements{}",
                            node.items.size(), position_suffix(node.at)));
        }
        // Also keeps the loop below inside `fields`, which has exactly `kFieldCount` slots.
        if (node.items.size() > kFieldCount) {
            return fail(
                fmt::format("trailing elements: invalid length {}, expected fewer "
                            "elements in array{}",
                            node.items.size(), position_suffix(node.at)));
        }
        for (std::size_t i = 0; i < node.items.size(); ++i) {
            fields[i] = &node.items[i];
        }
        return read_fields(fields, node);
    }
    return fail(json_type_error(node, "struct KbSourceSpec"));
}

// Keeps the order of the input and stops at the first bad record. Records aren't compared with
// each other, so two with the same id both pass.
Result<std::vector<KbSourceSpec>> parse_kb_source_specs(const JsonNode& node) {
    if (node.kind != Kind::Array) {
        return fail(json_type_error(node, "a sequence"));
    }
    std::vector<KbSourceSpec> specs;
    for (const auto& element : node.items) {
        auto spec = parse_kb_source_spec(element);
        if (!spec) {
            return fail(spec.error());
        }
        specs.push_back(std::move(*spec));
    }
    return specs;
}

// The converted tree lives only in this call; that is enough because the readers copy their text
// into the result.
Result<KbSourceSpec> parse_kb_source_spec(const nlohmann::json& value) {
    const auto node = json_node_from(value);
    if (!node) {
        return fail(node.error());
    }
    return parse_kb_source_spec(*node);
}

Result<std::vector<KbSourceSpec>> parse_kb_source_specs(const nlohmann::json& value) {
    const auto node = json_node_from(value);
    if (!node) {
        return fail(node.error());
    }
    return parse_kb_source_specs(*node);
}

// Uses the names and order of `kFieldNames`, so what is written can be parsed as the object form.
// A key renamed here alone would come back as an unknown member, and a required one as missing.
void write_kb_source_spec(JsonWriter& writer, const KbSourceSpec& spec) {
    writer.object([&] {
        writer.key("id").string(spec.id);
        writer.key("label").string(spec.label);
        writer.key("type").string(spec.type);
        writer.key("path").string(spec.path);
        // An empty list, a missing weight and a missing cap are left out altogether, not written
        // as an empty array or null; `enabled` is written in either state.
        if (!spec.ignore.empty()) {
            writer.key("ignore").array([&] {
                for (const auto& rule : spec.ignore) {
                    writer.string(rule);
                }
            });
        }
        if (spec.weight) {
            writer.key("weight").f32(*spec.weight);
        }
        if (spec.cap) {
            writer.key("cap").u64(*spec.cap);
        }
        writer.key("enabled").boolean(spec.enabled);
    });
}

// `reason` appears only when one is set, independently of `available`, so a reader of the JSON
// must cope with its absence.
void write_kb_source_status(JsonWriter& writer, const KbSourceStatus& status) {
    writer.object([&] {
        writer.key("id").string(status.id);
        writer.key("label").string(status.label);
        writer.key("path").string(status.path);
        writer.key("available").boolean(status.available);
        if (status.reason) {
            writer.key("reason").string(to_string(*status.reason));
        }
    });
}

void write_config_issue(JsonWriter& writer, const ConfigIssue& issue) {
    writer.object([&] {
        writer.key("entry").string(issue.entry);
        writer.key("problem").string(issue.problem);
    });
}

// Keys in the output are camel case ("docId" for `doc_id`), so renaming a C++ member doesn't
// change the JSON, and the strings here must be edited by hand if the format changes.
void write_kb_document(JsonWriter& writer, const KbDocument& document) {
    writer.object([&] {
        writer.key("docId").string(document.doc_id);
        writer.key("text").string(document.text);
        writer.key("uri").string(document.uri);
    });
}

// Writes all counters, zeros included, so the shape of the object doesn't depend on what the walk
// met.
void write_kb_read_stats(JsonWriter& writer, const KbReadStats& stats) {
    writer.object([&] {
        writer.key("filesIndexed").u64(stats.files_indexed);
        writer.key("bytesIndexed").u64(stats.bytes_indexed);
        writer.key("skippedFolders").u64(stats.skipped_folders);
        writer.key("skippedFiles").u64(stats.skipped_files);
        writer.key("skippedSymlink").u64(stats.skipped_symlink);
        writer.key("skippedTooLarge").u64(stats.skipped_too_large);
        writer.key("skippedUnreadable").u64(stats.skipped_unreadable);
        writer.key("truncated").boolean(stats.truncated);
        writer.key("elapsedMs").u64(stats.elapsed_ms);
    });
}

// The text is taken after the outermost value is complete; the same order holds in the other
// `_json` functions.
std::string kb_source_spec_json(const KbSourceSpec& spec) {
    JsonWriter writer;
    write_kb_source_spec(writer, spec);
    return writer.take();
}

std::string kb_source_statuses_json(const std::vector<KbSourceStatus>& statuses) {
    JsonWriter writer;
    writer.array([&] {
        for (const auto& status : statuses) {
            write_kb_source_status(writer, status);
        }
    });
    return writer.take();
}

// Combines sources, their statuses and the list's issues in one object. The three arrays are
// present even when empty, and statuses are written as given, without being matched to sources by
// id.
std::string kb_config_payload_json(const std::vector<KbSourceSpec>& sources,
                                   const std::vector<KbSourceStatus>& statuses,
                                   const std::vector<ConfigIssue>& issues,
                                   const std::optional<std::string>& display_path_of_list,
                                   const std::optional<UnreadableListCopy>& unreadable) {
    JsonWriter writer;
    writer.object([&] {
        writer.key("sources").array([&] {
            for (const auto& spec : sources) {
                write_kb_source_spec(writer, spec);
            }
        });
        writer.key("statuses").array([&] {
            for (const auto& status : statuses) {
                write_kb_source_status(writer, status);
            }
        });
        writer.key("issues").array([&] {
            for (const auto& issue : issues) {
                write_config_issue(writer, issue);
            }
        });
        // The `path` key is written with or without a value, whereas `unreadable` below disappears
        // entirely when there is no such copy.
        writer.key("path").optional_string(display_path_of_list);
        if (unreadable) {
            writer.key("unreadable").object([&] {
                writer.key("copy").string(unreadable->copy);
                writer.key("kept").boolean(unreadable->kept);
            });
        }
    });
    return writer.take();
}

// The optional is the whole document, not a member of one: the object with `keptUnreadable` is
// built only from a value that is there.
std::string kb_sources_saved_json(const std::optional<std::string>& kept_unreadable) {
    JsonWriter writer;
    writer.optional(kept_unreadable, [&](const std::string& kept) {
        writer.object([&] { writer.key("keptUnreadable").string(kept); });
    });
    return writer.take();
}

// Like the save result, the optional forms the top level, so a reader has to check for a folder
// before looking up `path`.
std::string picked_folder_json(const std::optional<PickedFolder>& folder) {
    JsonWriter writer;
    writer.optional(folder, [&](const PickedFolder& picked) {
        writer.object([&] {
            writer.key("path").string(picked.path);
            writer.key("suggestedLabel").string(picked.suggested_label);
        });
    });
    return writer.take();
}

std::string kb_source_read_json(const KbSourceRead& read) {
    JsonWriter writer;
    writer.object([&] {
        writer.key("id").string(read.id);
        writer.key("label").string(read.label);
        writer.key("path").string(read.path);
        writer.key("docs").array([&] {
            for (const auto& document : read.docs) {
                write_kb_document(writer, document);
            }
        });
        // Key and value are separate calls here: `write_kb_read_stats` supplies the object that
        // belongs to this key, so nothing else may be written between the two.
        writer.key("stats");
        write_kb_read_stats(writer, read.stats);
    });
    return writer.take();
}

}  // namespace tsl::kb
