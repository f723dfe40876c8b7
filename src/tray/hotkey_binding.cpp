/*
 * Turns a binding text into modifier bits plus one keysym. parse_hotkey_binding splits the text at
 * each plus sign, upper-cases a copy of each token and asks modifier_bit first and key_keysym
 * second. Both lookups compare with upper-case names, so they depend on that conversion. The first
 * token that breaks the grammar ends the parse with an error that quotes the token as it was
 * written, not its upper-case copy.
 */
#include "tray/hotkey_binding.h"

#include "common/text.h"
#include "common/text_prefix.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace tsl::tray {
namespace {

struct NamedKey {
    std::string_view name;
    std::uint32_t keysym;
};

// Code names and their aliases (upper case), with the keysym each names.
constexpr NamedKey kNamedKeys[] = {
    {"BACKSPACE", 0xff08},
    {"CAPSLOCK", 0xffe5},
    {"ENTER", 0xff0d},
    {"SPACE", 0x0020},
    {"TAB", 0xff09},
    {"DELETE", 0xffff},
    {"END", 0xff57},
    {"HOME", 0xff50},
    {"INSERT", 0xff63},
    {"PAGEDOWN", 0xff56},
    {"PAGEUP", 0xff55},
    {"PRINTSCREEN", 0xff61},
    {"SCROLLLOCK", 0xff14},
    {"NUMLOCK", 0xff7f},
    {"PAUSE", 0xff13},
    {"PAUSEBREAK", 0xff13},
    {"BACKQUOTE", 0x0060},
    {"`", 0x0060},
    {"BACKSLASH", 0x005c},
    {"\\", 0x005c},
    {"BRACKETLEFT", 0x005b},
    {"[", 0x005b},
    {"BRACKETRIGHT", 0x005d},
    {"]", 0x005d},
    {"COMMA", 0x002c},
    {",", 0x002c},
    {"EQUAL", 0x003d},
    {"=", 0x003d},
    {"MINUS", 0x002d},
    {"-", 0x002d},
    {"PERIOD", 0x002e},
    {".", 0x002e},
    {"QUOTE", 0x0027},
    {"'", 0x0027},
    {"SEMICOLON", 0x003b},
    {";", 0x003b},
    {"SLASH", 0x002f},
    {"/", 0x002f},
    {"ARROWDOWN", 0xff54},
    {"DOWN", 0xff54},
    {"ARROWLEFT", 0xff51},
    {"LEFT", 0xff51},
    {"ARROWRIGHT", 0xff53},
    {"RIGHT", 0xff53},
    {"ARROWUP", 0xff52},
    {"UP", 0xff52},
    {"ESCAPE", 0xff1b},
    {"ESC", 0xff1b},
    {"NUMPADADD", 0xffab},
    {"NUMADD", 0xffab},
    {"NUMPADPLUS", 0xffab},
    {"NUMPLUS", 0xffab},
    {"NUMPADDECIMAL", 0xffae},
    {"NUMDECIMAL", 0xffae},
    {"NUMPADDIVIDE", 0xffaf},
    {"NUMDIVIDE", 0xffaf},
    {"NUMPADENTER", 0xff8d},
    {"NUMENTER", 0xff8d},
    {"NUMPADEQUAL", 0xffbd},
    {"NUMEQUAL", 0xffbd},
    {"NUMPADMULTIPLY", 0xffaa},
    {"NUMMULTIPLY", 0xffaa},
    {"NUMPADSUBTRACT", 0xffad},
    {"NUMSUBTRACT", 0xffad},
};

// Changes ASCII letters only; the bytes of other UTF-8 characters pass through untouched, so they
// can't turn into a key name by accident.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

// Expects an upper-case token and matches it whole. CMD alone gives the Super bit, while CMDORCTRL
// gives Ctrl.
std::optional<std::uint32_t> modifier_bit(std::string_view token) {
    static constexpr std::pair<std::string_view, std::uint32_t> kModifiers[] = {
        {"CMDORCTRL", kModifierCtrl},    {"COMMANDORCONTROL", kModifierCtrl},
        {"CMDORCONTROL", kModifierCtrl}, {"COMMANDORCTRL", kModifierCtrl},
        {"CTRL", kModifierCtrl},         {"CONTROL", kModifierCtrl},
        {"ALT", kModifierAlt},           {"OPTION", kModifierAlt},
        {"SHIFT", kModifierShift},       {"CMD", kModifierSuper},
        {"COMMAND", kModifierSuper},     {"SUPER", kModifierSuper},
        {"META", kModifierSuper},
    };
    for (const auto& [name, bit] : kModifiers) {
        if (name == token) {
            return bit;
        }
    }
    return std::nullopt;
}

// A digit 0-9 after `prefix` (or alone when the prefix is empty).
std::optional<std::uint32_t> digit_after(std::string_view token, std::string_view prefix) {
    // The exact length leaves room for one character after the prefix, which also makes back()
    // valid below. DIGIT5 has 5 + 1 characters and gives 5; DIGIT55 is refused.
    if (token.size() != prefix.size() + 1 || !token.starts_with(prefix)) {
        return std::nullopt;
    }
    const char d = token.back();
    if (d < '0' || d > '9') {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(d - '0');
}

// Tries the name table first, then the patterns for digits, keypad digits, letters and function
// keys. The token must be upper case already.
std::optional<std::uint32_t> key_keysym(std::string_view token) {
    for (const NamedKey& key : kNamedKeys) {
        if (key.name == token) {
            return key.keysym;
        }
    }
    if (auto d = digit_after(token, "DIGIT")) {
        // Digits have their ASCII code as keysym: DIGIT5 and 5 both give 0x35.
        return 0x30 + *d;
    }
    if (auto d = digit_after(token, "")) {
        return 0x30 + *d;
    }
    if (auto d = digit_after(token, "NUMPAD")) {
        // Keypad digits have their own range, so NUMPAD5 gives 0xffb5 and stays distinct from the
        // 5 of the main row.
        return 0xffb0 + *d;
    }
    if (auto d = digit_after(token, "NUM")) {
        return 0xffb0 + *d;
    }
    const auto letter = [](std::string_view rest) -> std::optional<std::uint32_t> {
        if (rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z') {
            // The keysym is that of the lower-case letter, whatever case the binding used: G and
            // KEYG both give 0x67.
            return static_cast<std::uint32_t>('a' + (rest[0] - 'A'));
        }
        return std::nullopt;
    };
    if (auto l = letter(token)) {
        return l;
    }
    if (token.starts_with("KEY")) {
        if (auto l = letter(token.substr(3))) {
            return l;
        }
    }
    // F alone never gets here, because the letter rule above has already taken it. At most two
    // digits follow, so n stays below 100.
    if (token.size() >= 2 && token.size() <= 3 && token[0] == 'F') {
        std::uint32_t n = 0;
        for (const char c : token.substr(1)) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            n = n * 10 + static_cast<std::uint32_t>(c - '0');
        }
        // Refuses a leading zero and numbers outside 1 to 24, so F07 and F25 are no keys. F12
        // gives 0xffbe + 11 = 0xffc9.
        if (token[1] != '0' && n >= 1 && n <= 24) {
            return 0xffbe + (n - 1);
        }
    }
    return std::nullopt;
}

}  // namespace

Result<HotkeyShortcut> parse_hotkey_binding(std::string_view binding) {
    std::vector<std::string> tokens;
    // Runs once more after the last plus sign, on whatever is left, even if that is empty.
    for (std::string_view rest = binding;;) {
        const std::size_t plus = rest.find('+');
        const std::string token(trim(rest.substr(0, plus)));
        // Empty pieces are dropped, so "Ctrl++G" reads like "Ctrl+G", and "Ctrl+" is reported as
        // ending with a modifier.
        if (!token.empty()) {
            tokens.push_back(token);
        }
        if (plus == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(plus + 1);
    }
    if (tokens.empty()) {
        return tl::unexpected(Error("the combination is empty"));
    }
    HotkeyShortcut shortcut;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string token = upper(tokens[i]);
        const bool last = i + 1 == tokens.size();
        if (const auto bit = modifier_bit(token)) {
            if (last) {
                return tl::unexpected(Error(fmt::format(
                    "it ends with the modifier '{}' instead of a key", short_prefix(tokens[i]))));
            }
            // Repeated modifiers and aliases of the same one merge: "Ctrl+Control+G" sets a single
            // bit.
            shortcut.modifiers |= *bit;
            continue;
        }
        const auto keysym = key_keysym(token);
        if (!keysym) {
            return tl::unexpected(
                Error(fmt::format("'{}' is not a key name", short_prefix(tokens[i]))));
        }
        // Checked after the name lookup, so "Foo+G" reports an unknown name, while "A+B" reports
        // that A must come last.
        if (!last) {
            return tl::unexpected(
                Error(fmt::format("the key '{}' must come last", short_prefix(tokens[i]))));
        }
        // Only the last token reaches this line, so a successful result has exactly one key.
        // Modifiers may be absent: "F7" leaves them 0.
        shortcut.keysym = *keysym;
    }
    return shortcut;
}

}  // namespace tsl::tray
