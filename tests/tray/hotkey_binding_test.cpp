// The native binding grammar: spellings that name the same shortcut, the keys each family of
// tokens names, and the refusals with their reasons.
#include "tray/hotkey_binding.h"

#include <gtest/gtest.h>

namespace tsl::tray {
namespace {

// Keysyms are X11 values: letters and digits have their character code, so G is 0x67 in either
// case, and function keys count up from F1 at 0xffbe, which puts F24 at 0xffbe + 23 = 0xffd5.
TEST(HotkeyBinding, ParsesModifiersAndKeys) {
    struct Case {
        std::string_view binding;
        std::uint32_t modifiers;
        std::uint32_t keysym;
    };
    // The first four rows pin down what makes no difference: order, case, spaces around the plus,
    // an empty part and a repeated modifier. Later rows keep Numpad5 apart from the digit 5, and
    // the last accepts a key with no modifier.
    const Case cases[] = {
        {"CmdOrCtrl+Alt+G", kModifierCtrl | kModifierAlt, 0x67},
        {"ctrl + alt + g", kModifierCtrl | kModifierAlt, 0x67},
        {"Alt+Control+KeyG", kModifierCtrl | kModifierAlt, 0x67},
        {"Ctrl++Ctrl+G", kModifierCtrl, 0x67},
        {"Shift+F7", kModifierShift, 0xffc4},
        {"Super+F24", kModifierSuper, 0xffd5},
        {"Meta+Cmd+Command+F1", kModifierSuper, 0xffbe},
        {"Option+Digit5", kModifierAlt, 0x35},
        {"Alt+5", kModifierAlt, 0x35},
        {"Alt+Numpad5", kModifierAlt, 0xffb5},
        {"Alt+Num0", kModifierAlt, 0xffb0},
        {"Ctrl+NumPlus", kModifierCtrl, 0xffab},
        {"Ctrl+NumpadSubtract", kModifierCtrl, 0xffad},
        {"Ctrl+Shift+ArrowUp", kModifierCtrl | kModifierShift, 0xff52},
        {"Ctrl+Up", kModifierCtrl, 0xff52},
        {"Ctrl+Esc", kModifierCtrl, 0xff1b},
        {"Ctrl+PauseBreak", kModifierCtrl, 0xff13},
        {"Ctrl+\\", kModifierCtrl, 0x5c},
        {"Ctrl+Quote", kModifierCtrl, 0x27},
        {"Ctrl+PageDown", kModifierCtrl, 0xff56},
        {"Space", 0, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binding);
        const auto parsed = parse_hotkey_binding(c.binding);
        // Stops at a failed row, since the lines below dereference the result.
        ASSERT_TRUE(parsed) << fmt::format("{:#}", parsed.error());
        EXPECT_EQ(parsed->modifiers, c.modifiers);
        EXPECT_EQ(parsed->keysym, c.keysym);
    }
}

TEST(HotkeyBinding, RefusesWithItsReason) {
    struct Case {
        std::string_view binding;
        std::string_view reason;
    };
    // Reasons quote the token as it was typed. F25 and F0 lie just outside the accepted range, F07
    // shows that a leading zero is refused, and Digit10 and KeyAB that one character must follow
    // those prefixes.
    const Case cases[] = {
        {"", "the combination is empty"},
        {" + + ", "the combination is empty"},
        {"Ctrl+Alt", "it ends with the modifier 'Alt' instead of a key"},
        {"G+Ctrl", "the key 'G' must come last"},
        {"Ctrl+Hyper", "'Hyper' is not a key name"},
        {"Ctrl+F25", "'F25' is not a key name"},
        {"Ctrl+F0", "'F0' is not a key name"},
        {"Ctrl+F07", "'F07' is not a key name"},
        {"Ctrl+Digit10", "'Digit10' is not a key name"},
        {"Ctrl+KeyAB", "'KeyAB' is not a key name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binding);
        const auto parsed = parse_hotkey_binding(c.binding);
        ASSERT_FALSE(parsed);
        // The whole message is compared, so any change of wording has to be made here too.
        EXPECT_EQ(fmt::format("{:#}", parsed.error()), c.reason);
    }
}

}  // namespace
}  // namespace tsl::tray
