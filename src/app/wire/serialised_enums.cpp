/*
 * Maps enumerations to text and back. Outward, the to_string switches give the names for JSON and
 * the debug_form switches those for log lines; the views they return point to string literals and
 * stay valid for the whole run. Inward, two name tables serve both the plain text parsers and the
 * JSON readers, which share find_name and therefore accept the same names. WindowMode has its
 * names in a table and in a switch, and the two must agree for a value to survive being written
 * and read again.
 */
#include "app/wire/serialised_enums.h"

#include "app/wire/json_reading.h"
#include "common/text_result.h"
#include "common/text_prefix.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace tsl::app {
namespace {

// Row order is also the order in which error messages list the names. The stated size must match
// the rows: a larger one would compile and leave a blank row that matches an empty text.
constexpr std::array<std::pair<std::string_view, SttPreference>, 4> kSttPreferenceNames{{
    {"automatic", SttPreference::Automatic},
    {"qwen", SttPreference::Qwen},
    {"parakeet", SttPreference::Parakeet},
    {"nemotron", SttPreference::Nemotron},
}};

constexpr std::array<std::pair<std::string_view, WindowMode>, 2> kWindowModeNames{{
    {"hud", WindowMode::Hud},
    {"full", WindowMode::Full},
}};

// Compares the whole text and returns the first match, so a name listed twice would yield its
// earlier value.
template <class Enum, std::size_t N>
std::optional<Enum> find_name(const std::array<std::pair<std::string_view, Enum>, N>& names,
                              std::string_view name) {
    for (const auto& [text, value] : names) {
        if (text == name) {
            return value;
        }
    }
    return std::nullopt;
}

/// "\"a\" or \"b\"", "one of \"a\", \"b\", \"c\"".
template <class Enum, std::size_t N>
std::string expected_names(const std::array<std::pair<std::string_view, Enum>, N>& names) {
    // The table size picks the wording at compile time: the window modes give "hud" or "full",
    // while the four preferences give a comma-separated list after "one of".
    std::string out = N > 2 ? "one of " : "";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) {
            out += N > 2 ? ", " : " or ";
        }
        out += fmt::format("\"{}\"", names[i].first);
    }
    return out;
}

/// A serialised name as a string, or as an object whose one key is the name and whose value is
/// null.
template <class Enum, std::size_t N>
TextResult<Enum> read_named(const std::array<std::pair<std::string_view, Enum>, N>& names,
                            const nlohmann::json& value) {
    // Stays null for the object form, whose key is copied into the string below.
    const nlohmann::json* name = nullptr;
    std::string key;
    // The object's size is tested before its first member is looked at, so an empty object falls
    // through to the error. {"qwen": null} goes on to the name lookup, while {"qwen": 1} and an
    // object with two keys are refused for their shape, whatever names they hold.
    if (value.is_string()) {
        name = &value;
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        key = value.begin().key();
    } else {
        return tl::unexpected(unexpected_json(expected_names(names), value));
    }
    const std::string text = name != nullptr ? name->get<std::string>() : key;
    if (auto found = find_name(names, text)) {
        return *found;
    }
    // The shape was right but the name is not in the table: "Qwen" ends here because of its
    // capital letter. The text is quoted as JSON, with invalid UTF-8 replaced so that dump does
    // not throw.
    return tl::unexpected(
        fmt::format("unknown name {}, expected {}",
                    nlohmann::json(short_prefix(text))
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    expected_names(names)));
}

}  // namespace

// Without a default label, compilers that check switches can warn here when an enumerator is
// added. The return after the switch serves only values outside the enumeration, such as a number
// cast to it; the other switches below follow the same pattern.
std::string_view to_string(CaptureState state) {
    switch (state) {
        case CaptureState::Idle:
            return "idle";
        case CaptureState::CheckingMicrophone:
            return "checking-microphone";
        case CaptureState::Running:
            return "running";
        case CaptureState::Paused:
            return "paused";
        case CaptureState::Stopped:
            return "stopped";
        case CaptureState::DeviceLost:
            return "device-lost";
        case CaptureState::DeviceDegraded:
            return "device-degraded";
    }
    return "idle";
}

std::string_view to_string(CaptureFailure failure) {
    switch (failure) {
        case CaptureFailure::AudioDevice:
            return "audio-device";
        case CaptureFailure::Transcription:
            return "transcription";
    }
    return "audio-device";
}

std::string_view to_string(Speaker speaker) {
    switch (speaker) {
        case Speaker::User:
            return "user";
        case Speaker::Other:
            return "other";
    }
    return "user";
}

std::string_view to_string(WindowMode mode) {
    switch (mode) {
        case WindowMode::Hud:
            return "hud";
        case WindowMode::Full:
            return "full";
    }
    // The fallback equals the default mode of WindowModePayload.
    return "full";
}

std::string_view to_string(ModelTier tier) {
    switch (tier) {
        case ModelTier::Recommended:
            return "recommended";
        case ModelTier::Pilot:
            return "pilot";
    }
    return "pilot";
}

// Returns an owned string, unlike the other debug forms, because the two failure states compose
// their text: DeviceDegraded with Transcription gives DeviceDegraded(Transcription).
std::string debug_form(CaptureState state, CaptureFailure failure) {
    switch (state) {
        case CaptureState::Idle:
            return "Idle";
        case CaptureState::CheckingMicrophone:
            return "CheckingMicrophone";
        case CaptureState::Running:
            return "Running";
        case CaptureState::Paused:
            return "Paused";
        case CaptureState::Stopped:
            return "Stopped";
        case CaptureState::DeviceLost:
            return fmt::format("DeviceLost({})", debug_form(failure));
        case CaptureState::DeviceDegraded:
            return fmt::format("DeviceDegraded({})", debug_form(failure));
    }
    return "Idle";
}

std::string_view debug_form(CaptureFailure failure) {
    switch (failure) {
        case CaptureFailure::AudioDevice:
            return "AudioDevice";
        case CaptureFailure::Transcription:
            return "Transcription";
    }
    return "AudioDevice";
}

std::string_view debug_form(Speaker speaker) {
    switch (speaker) {
        case Speaker::User:
            return "User";
        case Speaker::Other:
            return "Other";
    }
    return "User";
}

// CaptureFailure has no value for "no failure", so the stored kind means nothing without its
// state. The capture-state writer depends on this filter; a further state that carries a failure
// would have to be added here and in debug_form.
std::optional<CaptureFailure> reported_failure(CaptureState state, CaptureFailure stored) {
    if (state == CaptureState::DeviceLost || state == CaptureState::DeviceDegraded) {
        return stored;
    }
    return std::nullopt;
}

// A miss carries no reason; read_stt_preference is the variant that explains it.
std::optional<SttPreference> parse_stt_preference(std::string_view name) {
    return find_name(kSttPreferenceNames, name);
}

std::optional<WindowMode> parse_window_mode(std::string_view name) {
    return find_name(kWindowModeNames, name);
}

TextResult<SttPreference> read_stt_preference(const nlohmann::json& value) {
    return read_named(kSttPreferenceNames, value);
}

TextResult<WindowMode> read_window_mode(const nlohmann::json& value) {
    return read_named(kWindowModeNames, value);
}

}  // namespace tsl::app
