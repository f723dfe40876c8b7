#include "stt/transcript_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tsl::stt {
namespace {

TEST(TranscriptText, AnnotationFilterLooksOnlyAtTheFirstAndLastCharacter) {
    struct Case {
        std::string_view text;
        bool emptied;
    };
    constexpr Case kCases[] = {
        {"(laughs)", true},
        {"[BLANK_AUDIO]", true},
        {"*laughs*", true},
        {"()", true},
        {"(a) and (b)", true},
        {"  (music)  ", true},
        {"(laughs) Hello", false},
        {"(", false},
        {"[", false},
        {"*", false},
        {"(]", false},
        {"Hello (world)", false},
        {"", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(is_bracketed_annotation(c.text), c.emptied);
    }
}

TEST(TranscriptText, SegmentsJoinTrimmedWithOneSpace) {
    std::string result;
    append_segment_text(result, " Hello.");
    append_segment_text(result, " \t ");
    append_segment_text(result, "\xE2\x80\x83world\xC2\xA0");  // em space, no-break space
    EXPECT_EQ(result, "Hello. world");

    std::string only_space;
    append_segment_text(only_space, "\xE3\x80\x80");  // ideographic space
    EXPECT_EQ(only_space, "");
}

TEST(TranscriptText, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string_view bytes;
        std::string_view decoded;
    };
    const Case kCases[] = {
        {"plain", "plain"},
        {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
        {"a\xFFz", "a\xEF\xBF\xBDz"},
        // A truncated three-byte sequence is one maximal subpart: one replacement.
        {"a\xE2\x82z", "a\xEF\xBF\xBDz"},
        // A surrogate (ED A0 80) is three invalid pieces.
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // A token cut in the middle of a character at the end of the text.
        {"caf\xC3", "caf\xEF\xBF\xBD"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.decoded));
        EXPECT_EQ(utf8_lossy(c.bytes), c.decoded);
    }
}

TEST(TranscriptText, CarriedPromptJoinsAndKeepsTheLast512Characters) {
    EXPECT_EQ(next_carried_prompt("", "Guten Tag."), "Guten Tag.");
    EXPECT_EQ(next_carried_prompt("Guten Tag.", "Wie geht es?"), "Guten Tag. Wie geht es?");

    const std::string long_prompt(599, 'a');
    const auto cut = next_carried_prompt(long_prompt, "b");  // 601 characters with the space
    EXPECT_EQ(cut.size(), 512u);
    EXPECT_EQ(cut.back(), 'b');

    // Characters, not bytes: 600 two-byte characters keep 512 characters (1024 bytes).
    std::string umlauts;
    for (int i = 0; i < 600; ++i) {
        umlauts += "\xC3\xBC";
    }
    EXPECT_EQ(next_carried_prompt("", umlauts).size(), 1024u);

    // The cut may land on the joining space, which is dropped.
    const std::string tail(511, 'x');
    EXPECT_EQ(next_carried_prompt("head", tail), tail);
}

}  // namespace
}  // namespace tsl::stt
