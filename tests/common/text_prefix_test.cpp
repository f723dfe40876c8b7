// The short prefix in which a message repeats an outside text: whole characters only, "…" only
// when something was cut.
#include "common/text_prefix.h"

#include <gtest/gtest.h>

#include <string>

namespace tsl {
namespace {

TEST(TextPrefix, CutsBackToAWholeCharacter) {
    struct Case {
        std::string_view name;
        std::string text;
        // Bounds the kept text only. The "…" comes on top, so "full…" takes seven bytes under a
        // bound of 4.
        std::size_t max_bytes;
        std::string prefix;
        std::string shortened;
    };
    // In "abcé" the last character takes bytes 4 and 5, so a bound of 4 falls inside it and the
    // cut moves back to 3. When even the first character is too long, the prefix is empty and "…"
    // stands alone.
    const Case cases[] = {
        {"short enough", "hud", 4, "hud", "hud"},
        {"exactly the bound", "full", 4, "full", "full"},
        {"one byte over", "fulls", 4, "full", "full…"},
        {"a two-byte character across the bound", "abcé", 4, "abc", "abc…"},
        {"a four-byte character across the bound", "ab\xF0\x9F\x98\x80", 4, "ab", "ab…"},
        {"a byte outside UTF-8 counts as one", "abc\xE9xyz", 4, "abc\xE9", "abc\xE9…"},
        {"nothing fits", "\xE2\x80\xA6\xE2\x80\xA6", 2, "", "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_prefix(c.text, c.max_bytes), c.prefix);
        EXPECT_EQ(short_prefix(c.text, c.max_bytes), c.shortened);
    }
    const std::string huge(50 * 1024 * 1024, 'm');
    // Without a second argument the bound is kQuotedValueBytes, however long the text.
    EXPECT_EQ(short_prefix(huge), std::string(kQuotedValueBytes, 'm') + "…");
}

}  // namespace
}  // namespace tsl
