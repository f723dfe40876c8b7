/*
 * Pins down which JSON texts are accepted and the exact message and position of each refusal. A
 * helper takes a cursor through a whole document and returns the first error's text, which lets
 * one table compare the dialects side by side. Further tests skip extreme nesting with an
 * unbounded cursor and check the positions that the strict parser stores in its tree.
 */
#include "common/json_cursor.h"

#include "common/strict_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tsl {
namespace {

// The whole document through the reader: "ok" or the error's text.
std::string read_through(std::string_view text, JsonDialect dialect) {
    // No depth is passed, so the default bound applies: 128 levels pass and the 129th is refused.
    JsonCursor in(text, dialect);
    if (auto ok = in.skip_value(); !ok) {
        return ok.error().message();
    }
    // skip_value stops after one value, so text left over behind it is caught only here.
    if (auto ok = in.expect_end(); !ok) {
        return ok.error().message();
    }
    return "ok";
}

TEST(JsonCursor, EachDialectKeepsItsOwnTextsWhereTheyDiffer) {
    struct Case {
        std::string_view name;
        std::string text;
        // Expected under OwnFiles, and also under OwnFilesWithBytes unless with_bytes is set.
        std::string own_files;
        std::string exchange;
        // Where the files that carry paths read otherwise than the others.
        std::optional<std::string> with_bytes = std::nullopt;
    };
    // Columns start at 1, and an error at the end of the text points one past the last character:
    // "[1," has three characters and gives column 4. For the misspelt word, the own-file dialects
    // name the column where it starts (2), Exchange the character that broke it (5). In the escape
    // rows with two positions, Exchange stops one column earlier, on the last character read
    // rather than behind it.
    const Case cases[] = {
        {"comma before ]", "[1,]", "expected value at line 1 column 4",
         "trailing comma at line 1 column 4"},
        {"comma before }", R"({"a":1,})", "key must be a string at line 1 column 8",
         "trailing comma at line 1 column 8"},
        {"end after [", "[", "EOF while parsing a value at line 1 column 2",
         "EOF while parsing a list at line 1 column 2"},
        {"end after a comma", "[1,", "EOF while parsing a value at line 1 column 4",
         "EOF while parsing a list at line 1 column 4"},
        {"end after an element", "[1", "EOF while parsing a list at line 1 column 3",
         "EOF while parsing a list at line 1 column 3"},
        {"misspelt word", "[tru]", "expected value at line 1 column 2",
         "expected ident at line 1 column 5"},
        {"word cut short", "nul", "expected value at line 1 column 1",
         "EOF while parsing a value at line 1 column 4"},
        {"leading zero", "[01]", "expected `,` or `]` at line 1 column 3",
         "invalid number at line 1 column 3"},
        {"sign at the end", "-", "EOF while parsing a number at line 1 column 2",
         "EOF while parsing a value at line 1 column 2"},
        {"point at the end", "1.", "EOF while parsing a number at line 1 column 3",
         "invalid number at line 1 column 3"},
        {"letter after a point", "1.x", "invalid number at line 1 column 3",
         "invalid number at line 1 column 3"},
        {"unknown escape", R"("a\q")", "invalid escape at line 1 column 5",
         "invalid escape at line 1 column 4"},
        {"byte escape", R"("\udc80")", "lone trailing surrogate in hex escape at line 1 column 8",
         "lone leading surrogate in hex escape at line 1 column 7", "ok"},
        {"lone low surrogate", R"("\udc00")",
         "lone trailing surrogate in hex escape at line 1 column 8",
         "lone leading surrogate in hex escape at line 1 column 7"},
        {"high surrogate alone", R"("\ud800x")",
         "lone leading surrogate in hex escape at line 1 column 8",
         "unexpected end of hex escape at line 1 column 7"},
        {"high surrogate, no low one", R"("\ud800\u0041")",
         "lone leading surrogate in hex escape at line 1 column 14",
         "lone leading surrogate in hex escape at line 1 column 13"},
        {"surrogate pair", R"("\ud83d\ude00")", "ok", "ok"},
        {"bytes outside UTF-8", "[\"a\xC3(\"]", "invalid UTF-8 in string at line 1 column 4",
         "invalid UTF-8 in string at line 1 column 4"},
        {"nested one too deep", std::string(129, '[') + std::string(129, ']'),
         "recursion limit exceeded at line 1 column 129",
         "recursion limit exceeded at line 1 column 129"},
        {"nested to the bound", std::string(128, '[') + std::string(128, ']'), "ok", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_through(c.text, JsonDialect::OwnFiles), c.own_files);
        EXPECT_EQ(read_through(c.text, JsonDialect::OwnFilesWithBytes),
                  c.with_bytes.value_or(c.own_files));
        EXPECT_EQ(read_through(c.text, JsonDialect::Exchange), c.exchange);
    }
}

// A cursor without a depth bound skips any nesting without recursion: far past what a stack
// of one call per level holds.
TEST(JsonCursor, SkipsAnyDepthWithoutRecursion) {
    const std::size_t levels = 2'000'000;
    const std::string deep =
        std::string(levels, '[') + "{\"a\":[1,\"x\",null]}" + std::string(levels, ']');
    // With the default bound, this text would already be refused at its 129th bracket.
    JsonCursor in(deep, JsonDialect::OwnFiles, kJsonUnboundedDepth);
    ASSERT_TRUE(in.skip_value());
    EXPECT_TRUE(in.expect_end());
    const std::string cut = deep.substr(0, deep.size() - 1);
    // The middle part has 18 characters, so the full text has 4000018 and the cut one 4000017. The
    // missing bracket is reported one past the end, at column 4000018.
    JsonCursor broken(cut, JsonDialect::OwnFiles, kJsonUnboundedDepth);
    EXPECT_EQ(broken.skip_value().error().message(),
              "EOF while parsing a list at line 1 column 4000018");
}

TEST(StrictJson, NamesWhereEachValueAndKeyStarts) {
    // Columns count characters, not bytes; a line feed starts line 2.
    const auto tree =
        parse_strict_json("{\"\xC3\xA4\xC3\xA4\": [\n  \"\xE2\x82\xAC\", {\"k\":null}]}");
    ASSERT_TRUE(tree) << tree.error().message();
    // The size checks are ASSERTs because the lines after them index into these vectors.
    ASSERT_EQ(tree->members.size(), 1u);
    const auto& member = tree->members[0];
    EXPECT_EQ(member.key, "\xC3\xA4\xC3\xA4");
    EXPECT_EQ(position_suffix(member.key_at), " at line 1 column 2");
    // The quoted key fills columns 2 to 5, the colon is 6 and the blank 7, so the bracket is at 8.
    // Counted in bytes it would be at 10.
    EXPECT_EQ(position_suffix(member.value.at), " at line 1 column 8");
    ASSERT_EQ(member.value.items.size(), 2u);
    EXPECT_EQ(position_suffix(member.value.items[0].at), " at line 2 column 3");
    const auto& inner = member.value.items[1];
    // The quoted euro sign fills columns 3 to 5, then come a comma and a blank, so the brace is at
    // 8, its key at 9 and the null at 13.
    EXPECT_EQ(position_suffix(inner.at), " at line 2 column 8");
    ASSERT_EQ(inner.members.size(), 1u);
    EXPECT_EQ(position_suffix(inner.members[0].key_at), " at line 2 column 9");
    EXPECT_EQ(position_suffix(inner.members[0].value.at), " at line 2 column 13");
}

}  // namespace
}  // namespace tsl
