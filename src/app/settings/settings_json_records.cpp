/*
 * Turns a parsed JSON tree into settings records, giving up at the first value that does not fit,
 * with a message of what was expected. Each record reader hands its key list to record_fields,
 * gets back one pointer per key into the tree and converts the pointers by index. The order of a
 * key list is therefore part of the format: it fixes the slot numbers used in the reader and the
 * meaning of the array form. read_settings_file_in runs the section readers for a whole file but
 * passes the window section on unread, so a damaged geometry does not fail the rest.
 */
#include "app/settings/settings_json_records.h"

#include "common/json_writer.h"
#include "common/text_result.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace tsl::app {
namespace {

using Kind = JsonNode::Kind;

// Judges the spelling, not the value: "1.0" and "1e3" are whole numbers but count as non-integers
// here.
bool is_integer_text(std::string_view text) {
    return text.find_first_of(".eE") == std::string_view::npos;
}

/// Named as the command readers name received values: "null", "the boolean true", "the number
/// 1.5", "the string \"x\"", "an array", "an object".
std::string describe(const JsonNode& node) {
    switch (node.kind) {
        case Kind::Null:
            return "null";
        case Kind::Boolean:
            return node.boolean ? "the boolean true" : "the boolean false";
        case Kind::Number:
            return fmt::format("the number {}", node.text);
        case Kind::String: {
            std::string quoted;
            // Written as a JSON string so that the received text appears quoted in the message.
            append_json_string(quoted, node.text);
            return fmt::format("the string {}", quoted);
        }
        case Kind::Array:
            return "an array";
        case Kind::Object:
            return "an object";
    }
    return "a value";
}

// Returns the bare error wrapper, so a reader of any result type can return it directly.
tl::unexpected<std::string> unexpected_node(const JsonNode& node, std::string_view expected) {
    return tl::unexpected(
        fmt::format("expected {}, got {}{}", expected, describe(node), position_suffix(node.at)));
}

// Borrowed pointers into the node being read, usable only while that node stays alive and
// unchanged.
template <std::size_t N>
using Fields = std::array<const JsonNode*, N>;

/// The values of a record's keys, from its object or its array form; null pointers for absent
/// keys.
template <std::size_t N>
TextResult<Fields<N>> record_fields(const JsonNode& node, std::string_view record,
                                    const std::array<std::string_view, N>& keys,
                                    RepeatedKeys repeated) {
    // The braces set every slot to null; readers take null to mean that the key was absent.
    Fields<N> fields{};
    if (node.kind == Kind::Array) {
        // This bound also keeps the index below within the array. With three keys, two values fill
        // slots 0 and 1 and leave slot 2 null, while four values are refused.
        if (node.items.size() > N) {
            return tl::unexpected(
                fmt::format("expected {} with at most {} values, got an array of {}{}", record, N,
                            node.items.size(), position_suffix(node.at)));
        }
        for (std::size_t k = 0; k < node.items.size(); ++k) {
            fields[k] = &node.items[k];
        }
        return fields;
    }
    if (node.kind != Kind::Object) {
        return unexpected_node(node, record);
    }
    for (const auto& member : node.members) {
        for (std::size_t k = 0; k < N; ++k) {
            if (member.key != keys[k]) {
                continue;
            }
            // A filled slot means the key was seen before, even if its value was null, since the
            // slot then points at the null node. Under LastWins the assignment below overwrites
            // it, so the later member counts. Only listed keys are compared; a repeated unknown
            // key passes here.
            if (fields[k] != nullptr && repeated == RepeatedKeys::Refuse) {
                return tl::unexpected(fmt::format("the key {} is given twice in {}{}", member.key,
                                                  record, position_suffix(member.key_at)));
            }
            fields[k] = &member.value;
        }
    }
    return fields;
}

// Points at the record itself, as an absent key has no position of its own.
tl::unexpected<std::string> missing_key(const JsonNode& node, std::string_view record,
                                        std::string_view key) {
    return tl::unexpected(
        fmt::format("{} is missing the required key {}{}", record, key, position_suffix(node.at)));
}

// Absent and null both give none. An empty string is still a value here; the validation step turns
// it into none.
TextResult<std::optional<std::string>> optional_text(const JsonNode* node) {
    if (node == nullptr || node->kind == Kind::Null) {
        return std::optional<std::string>();
    }
    if (node->kind != Kind::String) {
        return unexpected_node(*node, "a string or null");
    }
    return std::optional<std::string>(node->text);
}

// Stricter than optional_text: only an absent key takes the fallback, and an explicit null is an
// error.
TextResult<bool> boolean_or(const JsonNode* node, bool fallback) {
    if (node == nullptr) {
        return fallback;
    }
    if (node->kind != Kind::Boolean) {
        return unexpected_node(*node, "a boolean");
    }
    return node->boolean;
}

/// An integer within [low, high]; `expected` names the range in messages.
TextResult<std::int64_t> integer_in(const JsonNode& node, std::int64_t low, std::int64_t high,
                                    std::string_view expected) {
    if (node.kind != Kind::Number || !is_integer_text(node.text)) {
        return unexpected_node(node, expected);
    }
    std::int64_t value = 0;
    const char* begin = node.text.data();
    const char* end = begin + node.text.size();
    const auto [stop, code] = std::from_chars(begin, end, value);
    // All three tests are needed. On overflow from_chars leaves value at 0, which lies within the
    // ranges used in this code, so only the error code reveals it; 4294967296 parses well and is
    // stopped by the unsigned upper bound; stop differs from end when characters are left over.
    if (code != std::errc() || stop != end || value < low || value > high) {
        return unexpected_node(node, expected);
    }
    return value;
}

// The 32-bit limits are held as 64-bit values so that integer_in can serve signed and unsigned
// fields alike, and the casts after it lose nothing.
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

/// A section: absent takes its default; given (null included) it goes to `read`.
template <class T, class Read>
TextResult<T> section_or_default(const JsonNode* node, Read&& read) {
    // The default comes from the member initialisers of the record. A null section is not a
    // default: record_fields refuses it as neither array nor object.
    if (node == nullptr) {
        return T{};
    }
    return read(*node);
}

// Absent and null both mean that no geometry is saved; anything else must be complete, or the read
// fails.
TextResult<std::optional<WindowGeometry>> read_geometry(const JsonNode* node) {
    if (node == nullptr || node->kind == Kind::Null) {
        return std::optional<WindowGeometry>();
    }
    static constexpr std::string_view kGeometry = "struct WindowGeometry";
    static constexpr std::array<std::string_view, 4> kKeys = {"x", "y", "width", "height"};
    // The positional form has no defaults: it holds all four values or it is refused.
    if (node->kind == Kind::Array && node->items.size() != kKeys.size()) {
        return tl::unexpected(fmt::format("invalid length {}, expected {} with {} elements{}",
                                          node->items.size(), kGeometry, kKeys.size(),
                                          position_suffix(node->at)));
    }
    auto fields = record_fields(*node, kGeometry, kKeys, RepeatedKeys::LastWins);
    if (!fields) {
        return tl::unexpected(std::move(fields).error());
    }
    std::array<std::int64_t, 4> values{};
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
        const JsonNode* field = (*fields)[k];
        // Reached only for the object form, because an array with a missing value was refused by
        // the length check above.
        if (field == nullptr) {
            return missing_key(*node, kGeometry, kKeys[k]);
        }
        // The first two keys are x and y, which may be negative: x = -1920 passes, width = -1 does
        // not. A width of 0 also passes here and is dropped later by usable_geometry.
        auto value = k < 2 ? integer_in(*field, kI32Min, kI32Max, "a signed 32-bit integer")
                           : integer_in(*field, 0, kU32Max, "an unsigned 32-bit integer");
        if (!value) {
            return tl::unexpected(std::move(value).error());
        }
        values[k] = *value;
    }
    // The values follow the order of kKeys, and each was range-checked above, so the narrowing
    // casts keep them exact.
    return std::optional<WindowGeometry>(WindowGeometry{
        static_cast<std::int32_t>(values[0]), static_cast<std::int32_t>(values[1]),
        static_cast<std::uint32_t>(values[2]), static_cast<std::uint32_t>(values[3])});
}

}  // namespace

// Checks JSON types only; the length and characters of the device names are left to
// validate_audio_preferences.
TextResult<AudioPreferences> read_audio_preferences(const JsonNode& node, RepeatedKeys repeated) {
    static constexpr std::array<std::string_view, 3> kKeys = {"inputDevice", "outputDevice",
                                                              "headsetMode"};
    auto fields = record_fields(node, "struct AudioPreferences", kKeys, repeated);
    if (!fields) {
        return tl::unexpected(std::move(fields).error());
    }
    AudioPreferences audio;
    auto input = optional_text((*fields)[0]);
    if (!input) {
        return tl::unexpected(std::move(input).error());
    }
    auto output = optional_text((*fields)[1]);
    if (!output) {
        return tl::unexpected(std::move(output).error());
    }
    auto headset = boolean_or((*fields)[2], false);
    if (!headset) {
        return tl::unexpected(std::move(headset).error());
    }
    audio.input_device = std::move(*input);
    audio.output_device = std::move(*output);
    audio.headset_mode = *headset;
    return audio;
}

TextResult<HotkeyPreferences> read_hotkey_preferences(const JsonNode& node, RepeatedKeys repeated) {
    static constexpr std::array<std::string_view, 4> kKeys = {"push", "pause", "hide", "mode"};
    auto fields = record_fields(node, "struct HotkeyPreferences", kKeys, repeated);
    if (!fields) {
        return tl::unexpected(std::move(fields).error());
    }
    HotkeyPreferences hotkeys;
    // Must stay in the order of kKeys, since the loop pairs key and member by index. The pointers
    // refer to the local record, which is returned only after the loop has filled it.
    std::optional<std::string>* slots[] = {&hotkeys.push, &hotkeys.pause, &hotkeys.hide,
                                           &hotkeys.mode};
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
        auto binding = optional_text((*fields)[k]);
        if (!binding) {
            return tl::unexpected(std::move(binding).error());
        }
        *slots[k] = std::move(*binding);
    }
    return hotkeys;
}

TextResult<SttPreference> read_stt_preference_node(const JsonNode& node) {
    static constexpr std::string_view kNames =
        R"(one of "automatic", "qwen", "parakeet", "nemotron")";
    const std::string* name = nullptr;
    // Moves to the key when the object form is used, so that an unknown name is reported where it
    // is written.
    JsonPosition at = node.at;
    if (node.kind == Kind::String) {
        name = &node.text;
    } else if (node.kind == Kind::Object && node.members.size() == 1 &&
               node.members.front().value.kind == Kind::Null) {
        // The object form carries the name as its key: {"qwen": null} reads the same as "qwen". An
        // object with a second key or a value other than null falls through to the error.
        name = &node.members.front().key;
        at = node.members.front().key_at;
    } else {
        return unexpected_node(node, kNames);
    }
    // parse_stt_preference decides which names exist. kNames only words the messages, so a new
    // name has to be added to it separately.
    if (auto preference = parse_stt_preference(*name)) {
        return *preference;
    }
    std::string quoted;
    append_json_string(quoted, *name);
    return tl::unexpected(
        fmt::format("unknown name {}, expected {}{}", quoted, kNames, position_suffix(at)));
}

TextResult<TranscriptionPreferences> read_transcription_preferences(const JsonNode& node,
                                                                    RepeatedKeys repeated) {
    static constexpr std::array<std::string_view, 1> kKeys = {"model"};
    auto fields = record_fields(node, "struct TranscriptionPreferences", kKeys, repeated);
    if (!fields) {
        return tl::unexpected(std::move(fields).error());
    }
    TranscriptionPreferences transcription;
    // An absent model keeps the record's default, but null is passed on and refused. In array
    // form, ["qwen"] sets the model.
    if ((*fields)[0] != nullptr) {
        auto model = read_stt_preference_node(*(*fields)[0]);
        if (!model) {
            return tl::unexpected(std::move(model).error());
        }
        transcription.model = *model;
    }
    return transcription;
}

TextResult<WindowPreferences> read_window_preferences(const JsonNode& node) {
    static constexpr std::array<std::string_view, 2> kKeys = {"hud", "full"};
    auto fields = record_fields(node, "struct WindowPreferences", kKeys, RepeatedKeys::LastWins);
    if (!fields) {
        return tl::unexpected(std::move(fields).error());
    }
    // One malformed geometry fails the whole section, so the other one is not returned either.
    auto hud = read_geometry((*fields)[0]);
    if (!hud) {
        return tl::unexpected(std::move(hud).error());
    }
    auto full = read_geometry((*fields)[1]);
    if (!full) {
        return tl::unexpected(std::move(full).error());
    }
    return WindowPreferences{*hud, *full};
}

TextResult<ProviderPreferences> read_provider_preferences(const JsonNode& node) {
    static constexpr std::array<std::string_view, 3> kKeys = {"selectedProvider", "selectedModels",
                                                              "pendingCredentialDeletions"};
    // Refuse covers the three keys of the section itself, not the keys inside selectedModels.
    auto fields = record_fields(node, "struct ProviderPreferences", kKeys, RepeatedKeys::Refuse);
    if (!fields) {
        return tl::unexpected(std::move(fields).error());
    }
    ProviderPreferences provider;
    // Null is not treated as absent for these three keys: each either is missing, and keeps the
    // record's default, or has the right type.
    if (const JsonNode* selected = (*fields)[0]) {
        if (selected->kind != Kind::String) {
            return unexpected_node(*selected, "a string");
        }
        provider.selected_provider = selected->text;
    }
    if (const JsonNode* models = (*fields)[1]) {
        if (models->kind != Kind::Object) {
            return unexpected_node(*models, "a map of model identifiers");
        }
        for (const auto& member : models->members) {
            if (member.value.kind != Kind::String) {
                return unexpected_node(member.value, "a string");
            }
            // Assignment through the index operator lets a later equal key replace the earlier
            // model instead of failing.
            provider.selected_models[member.key] = member.value.text;
        }
    }
    if (const JsonNode* pending = (*fields)[2]) {
        if (pending->kind != Kind::Array) {
            return unexpected_node(*pending, "a sequence of provider identifiers");
        }
        for (const auto& item : pending->items) {
            if (item.kind != Kind::String) {
                return unexpected_node(item, "a string");
            }
            // Order and duplicates are kept as written; filtering happens after the read.
            provider.pending_credential_deletions.push_back(item.text);
        }
    }
    return provider;
}

TextResult<SettingsFileIn> read_settings_file_in(const JsonNode& node) {
    static constexpr std::array<std::string_view, 6> kKeys = {"version", "audio",  "transcription",
                                                              "hotkeys", "window", "provider"};
    auto fields = record_fields(node, "struct SettingsFileIn", kKeys, RepeatedKeys::Refuse);
    if (!fields) {
        return tl::unexpected(std::move(fields).error());
    }
    SettingsFileIn file;
    // Null counts as no version, the same as an absent key. The number is only range-checked here;
    // whether it is a known version is judged by the caller.
    if (const JsonNode* version = (*fields)[0]; version != nullptr && version->kind != Kind::Null) {
        auto number = integer_in(*version, 0, kU32Max, "an unsigned 32-bit integer or null");
        if (!number) {
            return tl::unexpected(std::move(number).error());
        }
        file.version = static_cast<std::uint32_t>(*number);
    }
    // The lambda is needed because the reader has a second, defaulted parameter, and a default
    // argument is not applied through a function passed as a value. Repeated keys are thus refused
    // inside the section. read_provider_preferences takes one parameter and can be passed
    // directly.
    auto audio = section_or_default<AudioPreferences>(
        (*fields)[1], [](const JsonNode& n) { return read_audio_preferences(n); });
    if (!audio) {
        return tl::unexpected(std::move(audio).error());
    }
    auto transcription = section_or_default<TranscriptionPreferences>(
        (*fields)[2], [](const JsonNode& n) { return read_transcription_preferences(n); });
    if (!transcription) {
        return tl::unexpected(std::move(transcription).error());
    }
    auto hotkeys = section_or_default<HotkeyPreferences>(
        (*fields)[3], [](const JsonNode& n) { return read_hotkey_preferences(n); });
    if (!hotkeys) {
        return tl::unexpected(std::move(hotkeys).error());
    }
    auto provider =
        section_or_default<ProviderPreferences>((*fields)[5], read_provider_preferences);
    if (!provider) {
        return tl::unexpected(std::move(provider).error());
    }
    file.audio = std::move(*audio);
    file.transcription = *transcription;
    file.hotkeys = std::move(*hotkeys);
    // Copied as a raw node, so its type errors surface only when read_window_preferences is run on
    // it. It sits in slot 4, before the provider in slot 5, although it is handled after it.
    if ((*fields)[4] != nullptr) {
        file.window = *(*fields)[4];
    }
    file.provider = std::move(*provider);
    return file;
}

}  // namespace tsl::app
