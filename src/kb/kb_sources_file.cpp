/*
 * Loads and saves the list of knowledge sources kept in a JSON file. Loading goes from bytes to a
 * strict JSON tree, then to the top-level shape, then to single entries; a problem with the whole
 * file ends the load and marks it unreadable, while a bad entry only adds an issue and is skipped.
 * Saving checks the new list first, then takes the file lock, sets aside a copy of a file that
 * cannot be read, and replaces the file. Both directions apply the same rules to a spec.
 */
#include "kb/kb_sources_file.h"

#include "common/atomic_file.h"
#include "common/bounded_file_read.h"
#include "common/file_lock.h"
#include "common/json_writer.h"
#include "common/log.h"
#include "common/strict_json.h"
#include "common/text.h"
#include "common/unreadable_copy.h"
#include "kb/kb_folder_guard.h"
#include "kb/kb_json.h"
#include "kb/kb_paths.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace tsl::kb {
namespace {

using Kind = JsonNode::Kind;

// Stands in for an entry name in issues that concern the file as a whole.
constexpr std::string_view kWholeFile = "sources.json";

/// Empty after removing Unicode white space at both ends.
bool is_blank(std::string_view text) {
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        // U8_NEXT moves `at` forward and gives a negative value for an ill-formed sequence, which
        // counts as content. Empty text never enters the loop and is blank.
        if (c < 0 || !u_isUWhiteSpace(c)) {
            return false;
        }
    }
    return true;
}

/// The value in plain decimal notation with the fewest digits that read back as the same float:
/// "-1", "0.5", "100000000000000000000"; "inf", "-inf" and "NaN" for the values without digits.
std::string plain_decimal(float value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same float,
    // such as "1.25e+01" for 12.5.
    const auto [end, code] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (!text.empty() && text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    // The mantissa loses its point and the exponent is read separately: "1.25e+01" gives the
    // digits "125" and the exponent 1.
    const auto e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    int exponent = 0;
    const auto exponent_text = text.substr(e + 1);
    // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
    const char* first = exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0);
    std::from_chars(first, exponent_text.data() + exponent_text.size(), exponent);
    // The value is 0.digits times ten to the power `point`.
    const int point = exponent + 1;
    const auto count = static_cast<int>(digits.size());
    // Three places for the decimal point. For 0.05 ("5e-02") `point` is -1, so one zero goes
    // before the digit. For 1e20 `point` is 21 with one digit, so 20 zeros follow it. For 12.5
    // `point` is 2 within "125", which splits into "12" and "5". Zero ("0e+00") has `point` 1 and
    // takes the second branch, giving "0".
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= count) {
        out += digits + std::string(static_cast<std::size_t>(point - count), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

/// The entry's name in its issues: its id as written when that is a string that is not blank,
/// else "#" and its 1-based position.
std::string entry_name(const JsonNode& entry, std::size_t position) {
    if (entry.kind == Kind::Object) {
        for (const auto& member : entry.members) {
            if (member.key == "id") {
                if (member.value.kind == Kind::String && !is_blank(member.value.text)) {
                    return member.value.text;
                }
                // The first "id" decides: when it is blank or not a string, a later one is not
                // tried and the position is used.
                break;
            }
        }
    }
    return fmt::format("#{}", position);
}

/// The top level as read: the version (none when missing or null) and the entries, each kept
/// as its own value.
struct FileShape {
    std::optional<std::uint32_t> version;
    // These point into the parsed tree, so the root node must outlive the shape and stay
    // unchanged.
    std::vector<const JsonNode*> entries;
};

Result<std::optional<std::uint32_t>> read_version(const JsonNode& node) {
    if (node.kind == Kind::Null) {
        return std::optional<std::uint32_t>();
    }
    // The spelling counts, not the value: 1.0 and 1e0 are not whole here and end in the type error
    // at the bottom.
    const bool whole =
        node.kind == Kind::Number && node.text.find_first_of(".eE") == std::string::npos;
    std::uint64_t value = 0;
    if (whole && node.text.front() != '-') {
        const char* begin = node.text.data();
        const char* end = begin + node.text.size();
        const auto [stop, code] = std::from_chars(begin, end, value);
        // Digits too long for 64 bits set an error code, and the limit check catches the rest:
        // 4294967295 is accepted, 4294967296 is not.
        if (code == std::errc() && stop == end &&
            value <= std::numeric_limits<std::uint32_t>::max()) {
            return std::optional<std::uint32_t>(static_cast<std::uint32_t>(value));
        }
    }
    // What arrives here is an integer that is negative or too large, so the message quotes it as
    // written.
    if (whole) {
        return fail(fmt::format("invalid value: integer `{}`, expected u32{}", node.text,
                                position_suffix(node.at)));
    }
    return fail(json_type_error(node, "u32"));
}

Status read_entries(const JsonNode& node, FileShape& shape) {
    if (node.kind != Kind::Array) {
        return fail(json_type_error(node, "a sequence"));
    }
    for (const auto& entry : node.items) {
        shape.entries.push_back(&entry);
    }
    return {};
}

Result<FileShape> read_shape(const JsonNode& root) {
    FileShape shape;
    if (root.kind == Kind::Object) {
        const JsonNode* version = nullptr;
        const JsonNode* sources = nullptr;
        for (const auto& member : root.members) {
            const JsonNode** slot = member.key == "version"   ? &version
                                    : member.key == "sources" ? &sources
                                                              : nullptr;
            // Unknown top-level keys are skipped and do not make the file unreadable.
            if (slot == nullptr) {
                continue;
            }
            // The slot holds the address of the value, so a key given twice is caught even when
            // its first value was null.
            if (*slot != nullptr) {
                return fail(fmt::format("duplicate field `{}`{}", member.key,
                                        position_suffix(member.key_at)));
            }
            *slot = &member.value;
        }
        if (version != nullptr) {
            auto read = read_version(*version);
            if (!read) {
                return fail(read.error());
            }
            shape.version = *read;
        }
        if (sources != nullptr) {
            if (auto read = read_entries(*sources, shape); !read) {
                return fail(read.error());
            }
        }
        return shape;
    }
    if (root.kind == Kind::Array) {
        // The array form is positional, version first and then the sources. An empty array gives
        // neither, and a single element gives a version without entries.
        if (root.items.size() > 2) {
            return fail(
                fmt::format("trailing elements: invalid length {}, expected fewer "
                            "elements in array{}",
                            root.items.size(), position_suffix(root.at)));
        }
        if (!root.items.empty()) {
            auto read = read_version(root.items[0]);
            if (!read) {
                return fail(read.error());
            }
            shape.version = *read;
        }
        if (root.items.size() == 2) {
            if (auto read = read_entries(root.items[1], shape); !read) {
                return fail(read.error());
            }
        }
        return shape;
    }
    return fail(json_type_error(root, "struct SourcesFile"));
}

std::string write_failure_text(const AtomicWriteFailure& failure) {
    // The path may hold bytes that are not UTF-8, so it goes into the message in its display form.
    const std::string path = display_path(failure.path);
    switch (failure.step) {
        case AtomicWriteFailure::Step::CreateFolder:
            return fmt::format("could not create {}: {}", path, failure.reason);
        case AtomicWriteFailure::Step::Lock:
            return fmt::format("could not lock {}: {}", path, failure.reason);
        case AtomicWriteFailure::Step::WriteTemporary:
            return fmt::format("could not write {}: {}", path, failure.reason);
        case AtomicWriteFailure::Step::Replace:
            return fmt::format("could not replace {}: {}", path, failure.reason);
    }
    return failure.reason;
}

}  // namespace

// Returns the first problem found, or nothing for a usable spec. Loading skips an entry that has a
// problem; saving refuses the whole list.
std::optional<std::string> validate_source_spec(const KbSourceSpec& spec) {
    if (is_blank(spec.id)) {
        return "id is empty";
    }
    if (is_blank(spec.label)) {
        return "label is empty";
    }
    if (is_blank(spec.path)) {
        return "path is empty";
    }
    // The file system would read the path only up to the NUL: another folder.
    if (spec.path.find('\0') != std::string::npos) {
        return "path contains an embedded NUL";
    }
    // An absent weight passes. A written weight of 1e39 has become infinity by now and is reported
    // as "inf"; 1e-50 has become 0 and is reported as "0".
    if (spec.weight && !(std::isfinite(*spec.weight) && *spec.weight > 0.0f)) {
        return fmt::format("weight must be a finite positive number, not {}",
                           plain_decimal(*spec.weight));
    }
    // An absent cap is allowed; only an explicit 0 is refused.
    if (spec.cap && *spec.cap == 0) {
        return "cap must be at least 1";
    }
    return std::nullopt;
}

SourcesConfig read_sources_config(const std::filesystem::path& file) {
    SourcesConfig config;
    // Used only before any entry has been read, so the returned config has this one issue and no
    // sources. The flag is what makes the next save keep a copy of the file.
    const auto whole_file_issue = [&](std::string problem) {
        config.issues.push_back(ConfigIssue{std::string(kWholeFile), std::move(problem)});
        config.unreadable = true;
        return config;
    };
    auto bytes = read_file_bytes(file, bounds::kSourcesFileMiB);
    if (!bytes) {
        // A file that does not exist yet is an ordinary empty list: no issue, and nothing for a
        // save to keep.
        if (bytes.error().is_missing()) {
            return config;
        }
        return whole_file_issue(
            fmt::format("the configuration file could not be read: {}", bytes.error().message));
    }
    if (!is_valid_utf8(*bytes)) {
        return whole_file_issue(
            "the configuration file could not be read: stream did not contain valid UTF-8");
    }
    auto root = parse_strict_json(*bytes, JsonDialect::OwnFilesWithBytes);
    if (!root) {
        return whole_file_issue(fmt::format("the configuration file is not valid JSON: {}",
                                            render_joined(root.error())));
    }
    auto shape = read_shape(*root);
    if (!shape) {
        return whole_file_issue(fmt::format("the configuration file is not valid JSON: {}",
                                            render_joined(shape.error())));
    }
    // A list that is too long is refused as a whole, not cut to the limit, so no source is dropped
    // silently.
    if (shape->entries.size() > bounds::kKnowledgeSourcesMax) {
        return whole_file_issue(
            fmt::format("the configuration file lists {} sources; at most {} "
                        "are read",
                        shape->entries.size(), bounds::kKnowledgeSourcesMax));
    }
    // A missing or different version is only reported; the entries are still read by the same
    // rules.
    if (!shape->version) {
        config.issues.push_back(
            ConfigIssue{std::string(kWholeFile), "no schema version — read as version 1"});
    } else if (*shape->version != kSourcesFileVersion) {
        config.issues.push_back(ConfigIssue{
            std::string(kWholeFile),
            fmt::format("written by a different version of Tessaline (file {}, this build {})",
                        *shape->version, kSourcesFileVersion)});
    }
    std::unordered_set<std::string> ids;
    for (std::size_t i = 0; i < shape->entries.size(); ++i) {
        const JsonNode& entry = *shape->entries[i];
        // The name is taken from the raw node before parsing, so an entry that fails to parse can
        // still be named. The first entry is "#1" when it has no usable id.
        std::string name = entry_name(entry, i + 1);
        auto spec = parse_kb_source_spec(entry);
        if (!spec) {
            config.issues.push_back(ConfigIssue{
                std::move(name),
                fmt::format("entry could not be read: {}", render_joined(spec.error()))});
            continue;
        }
        if (auto problem = validate_source_spec(*spec)) {
            config.issues.push_back(ConfigIssue{std::move(name), std::move(*problem)});
            continue;
        }
        // An id is claimed only by an entry that passed the checks above. If a broken entry and a
        // good one share an id, the good one is kept; of two good ones, the first in the file
        // wins.
        if (!ids.insert(spec->id).second) {
            config.issues.push_back(
                ConfigIssue{std::move(name), "a second entry uses the same id — ignored"});
            continue;
        }
        config.sources.push_back(std::move(*spec));
    }
    return config;
}

std::string sources_config_text(const std::vector<KbSourceSpec>& sources) {
    JsonWriter writer(JsonWriter::Layout::Pretty);
    writer.object([&] {
        // The current version is written whatever the loaded file said, so saving a list also
        // renews its version.
        writer.key("version").u64(kSourcesFileVersion);
        writer.key("sources").array([&] {
            for (const auto& spec : sources) {
                write_kb_source_spec(writer, spec);
            }
        });
    });
    return writer.take();
}

// Every check on the new list comes before the lock and before any change on disk, so a refused
// list leaves the file as it was.
Result<SourcesSaved> write_sources_config(const std::filesystem::path& file,
                                          const std::vector<KbSourceSpec>& sources,
                                          const std::vector<KbSourceSpec>& stored,
                                          const KbWhitelist& whitelist) {
    if (sources.size() > bounds::kKnowledgeSourcesMax) {
        return fail(fmt::format("{} knowledge sources are more than the {} that can be stored",
                                sources.size(), bounds::kKnowledgeSourcesMax));
    }
    // Paths in the stored list are exempt from the folder check, so a list can still be saved
    // while one of its folders is missing. The keys ignore trailing slashes: "/kb/notes/" matches
    // a stored "/kb/notes".
    std::unordered_set<std::string> stored_keys;
    for (const auto& spec : stored) {
        stored_keys.insert(normalize_path_key(spec.path));
    }
    for (const auto& spec : sources) {
        if (stored_keys.contains(normalize_path_key(spec.path))) {
            continue;
        }
        // A path new to the list must resolve now and be on the whitelist, so a caller cannot add
        // a folder merely by naming it.
        const auto folder = resolve_source_folder(spec);
        if (!folder || !whitelist.contains(*folder)) {
            return fail(fmt::format(
                "source '{}' names a folder that was never chosen in this app — refusing to "
                "store it",
                spec.label));
        }
    }
    // Stored entries are not exempt here: one invalid spec stops the whole save.
    for (const auto& spec : sources) {
        if (auto problem = validate_source_spec(spec)) {
            return fail(fmt::format("source '{}': {}", spec.label, *problem));
        }
    }
    // Another instance's save of the file waits for this one, and this one for it.
    auto locked = FileLock::acquire(file);
    if (!locked) {
        return fail(write_failure_text(locked.error()));
    }
    SourcesSaved saved;
    // The file is read again under the lock, so the decision rests on what is about to be
    // replaced. The copy has to be made before the replacement, which would destroy the old
    // content, and a failed copy therefore ends the save. Issues with single entries do not set
    // the flag and lead to no copy.
    if (read_sources_config(file).unreadable) {
        auto kept = keep_unreadable_file(file);
        if (!kept) {
            return fail(kept.error());
        }
        saved.kept_unreadable = std::move(*kept);
    }
    auto written = replace_locked_file(*locked, sources_config_text(sources));
    if (!written) {
        const std::string failure = write_failure_text(written.error());
        // The copy exists even though the save failed, and the returned error does not mention it,
        // so the log records where it is.
        if (saved.kept_unreadable) {
            log::info(
                "[kb] sources.json could not be read; kept it as {}, but the fresh list was "
                "not saved: {}",
                display_path(*saved.kept_unreadable), failure);
        }
        return fail(failure);
    }
    // Logged only once the replacement has succeeded, since the line says that a fresh list was
    // saved.
    if (saved.kept_unreadable) {
        log::info("[kb] sources.json could not be read; kept it as {} and saved a fresh one",
                  display_path(*saved.kept_unreadable));
    }
    return saved;
}

}  // namespace tsl::kb
