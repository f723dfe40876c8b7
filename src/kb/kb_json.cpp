#include "kb/kb_json.h"

#include <fmt/format.h>

#include <limits>

namespace tsl::kb {
namespace {

using Json = nlohmann::json;

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", value.get<double>());
        case Json::value_t::string:
            return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

Error wrong_type(const Json& value, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

Result<std::string> read_string(const Json& value) {
    if (!value.is_string()) {
        return fail(wrong_type(value, "a string"));
    }
    return value.get<std::string>();
}

Result<std::vector<std::string>> read_strings(const Json& value) {
    if (!value.is_array()) {
        return fail(wrong_type(value, "a sequence"));
    }
    std::vector<std::string> out;
    for (const auto& element : value) {
        auto text = read_string(element);
        if (!text) {
            return fail(text.error());
        }
        out.push_back(std::move(*text));
    }
    return out;
}

Result<std::optional<float>> read_weight(const Json& value) {
    if (value.is_null()) {
        return std::optional<float>();
    }
    if (!value.is_number()) {
        return fail(wrong_type(value, "f32"));
    }
    return std::optional<float>(static_cast<float>(value.get<double>()));
}

Result<std::optional<std::uint32_t>> read_cap(const Json& value) {
    if (value.is_null()) {
        return std::optional<std::uint32_t>();
    }
    if (value.is_number_unsigned() ||
        (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<std::uint32_t>::max()) {
            return fail(fmt::format("invalid value: integer `{}`, expected u32", number));
        }
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(number));
    }
    if (value.is_number_integer()) {
        return fail(
            fmt::format("invalid value: integer `{}`, expected u32", value.get<std::int64_t>()));
    }
    return fail(wrong_type(value, "u32"));
}

Result<bool> read_enabled(const Json& value) {
    if (!value.is_boolean()) {
        return fail(wrong_type(value, "a boolean"));
    }
    return value.get<bool>();
}

constexpr std::string_view kFieldNames[] = {"id",     "label",  "type", "path",
                                            "ignore", "weight", "cap",  "enabled"};

// Reads the eight fields, each given or absent, in field order.
Result<KbSourceSpec> read_fields(const std::array<const Json*, 8>& fields) {
    KbSourceSpec spec;
    std::string* texts[] = {&spec.id, &spec.label, &spec.type, &spec.path};
    for (std::size_t i = 0; i < 4; ++i) {
        if (fields[i] == nullptr) {
            return fail(fmt::format("missing field `{}`", kFieldNames[i]));
        }
        auto text = read_string(*fields[i]);
        if (!text) {
            return fail(text.error());
        }
        *texts[i] = std::move(*text);
    }
    if (fields[4] != nullptr) {
        auto ignore = read_strings(*fields[4]);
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

Result<KbSourceSpec> parse_kb_source_spec(const nlohmann::json& value) {
    std::array<const Json*, 8> fields{};
    if (value.is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto found = value.find(std::string(kFieldNames[i]));
            fields[i] = found == value.end() ? nullptr : &*found;
        }
        return read_fields(fields);
    }
    if (value.is_array()) {
        if (value.size() < 4) {
            return fail(fmt::format(
                "invalid length {}, expected struct KbSourceSpec with 8 elements", value.size()));
        }
        if (value.size() > 8) {
            return fail(
                fmt::format("trailing elements: invalid length {}, expected fewer elements "
                            "in array",
                            value.size()));
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            fields[i] = &value[i];
        }
        return read_fields(fields);
    }
    return fail(wrong_type(value, "struct KbSourceSpec"));
}

Result<std::vector<KbSourceSpec>> parse_kb_source_specs(const nlohmann::json& value) {
    if (!value.is_array()) {
        return fail(wrong_type(value, "a sequence"));
    }
    std::vector<KbSourceSpec> specs;
    for (const auto& element : value) {
        auto spec = parse_kb_source_spec(element);
        if (!spec) {
            return fail(spec.error());
        }
        specs.push_back(std::move(*spec));
    }
    return specs;
}

void write_kb_source_spec(JsonWriter& writer, const KbSourceSpec& spec) {
    writer.object([&] {
        writer.key("id").string(spec.id);
        writer.key("label").string(spec.label);
        writer.key("type").string(spec.type);
        writer.key("path").string(spec.path);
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

void write_kb_document(JsonWriter& writer, const KbDocument& document) {
    writer.object([&] {
        writer.key("docId").string(document.doc_id);
        writer.key("text").string(document.text);
        writer.key("uri").string(document.uri);
    });
}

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

std::string kb_config_payload_json(const std::vector<KbSourceSpec>& sources,
                                   const std::vector<KbSourceStatus>& statuses,
                                   const std::vector<ConfigIssue>& issues,
                                   const std::optional<std::string>& display_path_of_list) {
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
        writer.key("path").optional_string(display_path_of_list);
    });
    return writer.take();
}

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
        writer.key("stats");
        write_kb_read_stats(writer, read.stats);
    });
    return writer.take();
}

}  // namespace tsl::kb
