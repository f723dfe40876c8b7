/*
 * Normalises and bounds the texts and geometries of the settings. Text is decoded from UTF-8 by
 * hand and measured in code points, on the assumption that it is well formed. Blank input becomes
 * none, while overlong text or control characters give an error naming the labelled field; a
 * geometry outside its limits simply becomes none. The section validators build on the
 * single-value ones and stop at the first error.
 */
#include "app/settings/settings_validation.h"

#include <fmt/format.h>

#include <cstdint>

namespace tsl::app {
namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

/// Unicode scalar values in well-formed UTF-8 (lead bytes counted).
std::size_t count_chars(std::string_view text) {
    // A two-byte character such as C3 A9 counts once, because its second byte is a continuation
    // byte.
    std::size_t count = 0;
    for (const char c : text) {
        if (!is_continuation(static_cast<unsigned char>(c))) {
            ++count;
        }
    }
    return count;
}

/// The code point starting at `at`, and its length in bytes.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
    // The caller must pass a position inside the text. Without the cast, a signed char would make
    // lead bytes negative and every comparison below would miss them.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    std::uint32_t cp = lead;
    if (lead >= 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else if (lead >= 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    }
    if (at + length > text.size()) {
        // A sequence cut off by the end yields the replacement character and length 1, so callers
        // still advance and nothing is read past the end.
        return {0xFFFD, 1};
    }
    // Each continuation byte adds six bits: E2 80 89 starts as 0x02, becomes 0x80 and then 0x2009.
    for (std::size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    }
    return {cp, length};
}

bool is_control(std::uint32_t cp) {
    return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// The White_Space property.
bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

bool has_control(std::string_view text) {
    // Steps by whole code points, since a continuation byte can look like a control: C3 80 is a
    // letter, though 0x80 alone falls in the control range.
    for (std::size_t at = 0; at < text.size();) {
        const auto [cp, length] = decode_at(text, at);
        if (is_control(cp)) {
            return true;
        }
        at += length;
    }
    return false;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto [cp, length] = decode_at(text, 0);
        if (!is_white_space(cp)) {
            break;
        }
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Backs up from the last byte to the lead byte of the last character. For 61 E3 80 80,
        // start goes from 3 to 1 and three bytes are removed, leaving 61.
        std::size_t start = text.size() - 1;
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        const auto [cp, length] = decode_at(text, start);
        // The length test stops the trimming at a malformed tail, where the decoded character does
        // not end exactly at the end of the text.
        if (!is_white_space(cp) || start + length != text.size()) {
            break;
        }
        text.remove_suffix(length);
    }
    return text;
}

}  // namespace

Result<std::optional<std::string>> validate_device_name(std::string_view label,
                                                        const std::optional<std::string>& name) {
    // Names are not trimmed, unlike bindings: one made of spaces is kept as it is.
    if (!name || name->empty()) {
        return std::optional<std::string>();
    }
    if (count_chars(*name) > kMaxDeviceNameChars) {
        return fail(fmt::format("{} name is longer than 512 characters", label));
    }
    if (has_control(*name)) {
        return fail(fmt::format("{} name contains control characters", label));
    }
    return name;
}

Result<std::optional<std::string>> validate_binding(std::string_view label,
                                                    const std::optional<std::string>& binding) {
    if (!binding) {
        return std::optional<std::string>();
    }
    // Trimming comes first, so outer spaces do not count towards the limit and an outer tab is
    // removed, while a tab inside the binding fails as a control character.
    const std::string_view trimmed = trim_white_space(*binding);
    if (trimmed.empty()) {
        return std::optional<std::string>();
    }
    if (count_chars(trimmed) > kMaxBindingChars) {
        return fail(fmt::format("{} binding is longer than 64 characters", label));
    }
    if (has_control(trimmed)) {
        return fail(fmt::format("{} binding contains control characters", label));
    }
    // Copied into a new string because trimmed only points into the argument.
    return std::optional<std::string>(std::string(trimmed));
}

Result<AudioPreferences> validate_audio_preferences(const AudioPreferences& audio) {
    auto input = validate_device_name("input device", audio.input_device);
    if (!input) {
        return tl::unexpected(std::move(input).error());
    }
    auto output = validate_device_name("output device", audio.output_device);
    if (!output) {
        return tl::unexpected(std::move(output).error());
    }
    return AudioPreferences{std::move(*input), std::move(*output), audio.headset_mode};
}

Result<HotkeyPreferences> validate_hotkey_preferences(const HotkeyPreferences& hotkeys) {
    HotkeyPreferences normalised;
    // The table drives the loop through member pointers. A binding without an entry in it would
    // come back as none, because the result starts empty.
    for (const LabelledBinding& entry : kLabelledBindings) {
        auto binding = validate_binding(entry.label, hotkeys.*entry.field);
        if (!binding) {
            return tl::unexpected(std::move(binding).error());
        }
        normalised.*entry.field = std::move(*binding);
    }
    return normalised;
}

bool is_usable_geometry(const WindowGeometry& geometry) {
    const auto coordinate_ok = [](std::int32_t v) {
        return v >= -kMaxGeometryCoordinate && v <= kMaxGeometryCoordinate;
    };
    const auto size_ok = [](std::uint32_t v) {
        // Zero is refused, and the limit is cast so that both sides of the comparison are
        // unsigned.
        return v >= 1 && v <= static_cast<std::uint32_t>(kMaxGeometryCoordinate);
    };
    return coordinate_ok(geometry.x) && coordinate_ok(geometry.y) && size_ok(geometry.width) &&
           size_ok(geometry.height);
}

// Nothing is clamped: one value out of range discards the whole geometry.
std::optional<WindowGeometry> usable_geometry(const std::optional<WindowGeometry>& geometry) {
    if (geometry && is_usable_geometry(*geometry)) {
        return geometry;
    }
    return std::nullopt;
}

}  // namespace tsl::app
