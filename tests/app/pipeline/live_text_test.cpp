// Live transcript text assembly: the join across a stream cut and the split of a cut stream's text.
#include "app/pipeline/live_text.h"

#include <gtest/gtest.h>

namespace tsl::pipeline {
namespace {

struct JoinCase {
    std::string_view held;
    std::string_view next;
    std::string_view joined;
};

TEST(JoinTranscriptText, RepairsTheCutAfterAContinuationWordOnly) {
    constexpr JoinCase kCases[] = {
        {"Wir gehen in die.", "Stadt.", "Wir gehen in die Stadt."},
        {"Das ist gut.", "Danke.", "Das ist gut. Danke."},
        {"Kommst du mit?!", "Ja.", "Kommst du mit Ja."},
        // The closing guillemet is the last character, not a terminator.
        {"Sie sagte »die.«", "weiter", "Sie sagte »die.« weiter"},
        // The last word is the ellipsis alone: no letters, no continuation word.
        {"Ich warte auf …", "den Bus.", "Ich warte auf … den Bus."},
        {"Er steht ZWISCHEN.", "uns.", "Er steht ZWISCHEN uns."},
        {"Das ist Für.", "dich", "Das ist Für dich"},
        {"  ÜBER. ", " alles ", "ÜBER alles"},
        // A continuation word inside a longer word does not count.
        {"Sie kam herein.", "Gut.", "Sie kam herein. Gut."},
        {"", "  neu  ", "neu"},
        {" \t ", "neu", "neu"},
        {"  alt in.  ", "", "alt in."},
        {"alt", "\u3000", "alt"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.held);
        EXPECT_EQ(join_transcript_text(c.held, c.next), c.joined);
    }
}

TEST(MergeHeldText, WithoutHeldTextTrimsAndWithItJoinsAndReleases) {
    std::optional<std::string> held;
    EXPECT_EQ(merge_held_text(held, "  hallo \n"), "hallo");
    EXPECT_EQ(merge_held_text(held, " \u00a0 "), "");
    held = "Wir fahren mit.";
    EXPECT_EQ(merge_held_text(held, "dem Zug."), "Wir fahren mit dem Zug.");
    EXPECT_FALSE(held.has_value());
}

TEST(TrimNonLetters, DropsLeadingAndTrailingNonLetters) {
    EXPECT_EQ(trim_non_letters("«die.»"), "die");
    EXPECT_EQ(trim_non_letters("3.5"), "");
    EXPECT_EQ(trim_non_letters("…"), "");
    EXPECT_EQ(trim_non_letters("(über)"), "über");
}

struct SplitCase {
    std::string_view text;
    HeldSplit split;
};

TEST(SplitHeldSentence, EmitsUpToTheSecondToLastSentenceEnd) {
    const SplitCase kCases[] = {
        {"Erster Satz. Zweiter Satz. Dritter", {"Erster Satz.", "Zweiter Satz. Dritter"}},
        {"Hallo. Wie geht es?", {"Hallo.", "Wie geht es?"}},
        {"Nur ein Satz.", {std::nullopt, "Nur ein Satz."}},
        {"Es stieg um 3.5 Prozent", {std::nullopt, "Es stieg um 3.5 Prozent"}},
        // In a run of terminators only the last can end a sentence.
        {"Was?! Wirklich?! Ja", {"Was?!", "Wirklich?! Ja"}},
        {"  Eins. Zwei.  ", {"Eins.", "Zwei."}},
        {" \n ", {}},
        {"", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_held_sentence(c.text), c.split);
    }
}

TEST(SplitHeldSentence, TheHoldLimitCountsCharactersNotBytes) {
    const std::string held_whole(1024, 'x');
    EXPECT_EQ(split_held_sentence(held_whole), (HeldSplit{std::nullopt, held_whole}));
    const std::string too_long(1025, 'x');
    EXPECT_EQ(split_held_sentence(too_long), (HeldSplit{too_long, std::nullopt}));

    // 600 characters, 500 of them umlauts: 1,100 bytes, still held.
    std::string umlauts;
    for (int i = 0; i < 500; ++i) {
        umlauts += "ü";
    }
    umlauts += std::string(100, 'a');
    ASSERT_EQ(umlauts.size(), 1100u);
    EXPECT_EQ(split_held_sentence(umlauts), (HeldSplit{std::nullopt, umlauts}));

    // A tail beyond the limit after the second-to-last sentence end: everything is emitted.
    const std::string long_tail = "Kurz. " + std::string(1030, 'y') + ". Rest";
    EXPECT_EQ(split_held_sentence(long_tail), (HeldSplit{long_tail, std::nullopt}));
}

}  // namespace
}  // namespace tsl::pipeline
