#include "common/text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tsl {
namespace {

TEST(Text, WellFormedUtf8AndItsBoundaries) {
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {""sv, true},
        {"plain\0text"sv, true},
        {"gr\xC3\xBC\xC3\x9F"sv, true},
        {"\xE2\x82\xAC"sv, true},       // U+20AC
        {"\xED\x9F\xBF"sv, true},       // U+D7FF, just below the surrogates
        {"\xF0\x90\x80\x80"sv, true},   // U+10000
        {"\xF4\x8F\xBF\xBF"sv, true},   // U+10FFFF
        {"\x80"sv, false},              // a lone continuation byte
        {"\xC0\xAF"sv, false},          // overlong two-byte form
        {"\xC1\xBF"sv, false},          // overlong two-byte form
        {"\xE0\x9F\xBF"sv, false},      // overlong three-byte form
        {"\xED\xA0\x80"sv, false},      // U+D800, a surrogate
        {"\xF0\x8F\xBF\xBF"sv, false},  // overlong four-byte form
        {"\xF4\x90\x80\x80"sv, false},  // above U+10FFFF
        {"\xF5\x80\x80\x80"sv, false},  // no such lead byte
        {"\xFF"sv, false},
        {"caf\xC3"sv, false},       // cut at the end
        {"\xE2\x82"sv, false},      // cut at the end
        {"\xF0\x90\x80"sv, false},  // cut at the end
        {"\xE2\x82z"sv, false},     // a continuation byte missing
        {"\xC3\xBC\xBC"sv, false},  // one continuation byte too many
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}

TEST(Text, ControlCharactersAreWrittenOut) {
    struct Case {
        std::string_view bytes;
        std::string_view printed;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"plain name.md"sv, "plain name.md"},
        {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"sv,
         "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},  // printable text stays
        {"a\nb\rc\td"sv, R"(a\nb\rc\td)"},
        {"\x1b[31mred\x1b[0m.md"sv, R"(\x1b[31mred\x1b[0m.md)"},
        {"nul\0bell\x07"
         "del\x7f"sv,
         R"(nul\x00bell\x07del\x7f)"},
        {"c1 \xC2\x80 \xC2\x9B \xC2\x9F nbsp \xC2\xA0"sv,
         "c1 \\u0080 \\u009b \\u009f nbsp \xC2\xA0"},
        {"bad \xFF\xC3 end \xE2\x82"sv, R"(bad \xff\xc3 end \xe2\x82)"},
        {R"(back\slash)"sv, R"(back\slash)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(escape_control_characters(c.bytes), c.printed);
    }
}

}  // namespace
}  // namespace tsl
