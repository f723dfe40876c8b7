#include "common/quoted_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tsl {
namespace {

TEST(QuotedText, EachStyleWritesControlCharactersItsOwnWay) {
    struct Case {
        std::string_view text;
        std::string_view json;
        std::string_view debug;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"plain"sv, R"("plain")"sv, R"("plain")"sv},
        {R"(say "hi" \ ok)"sv, R"("say \"hi\" \\ ok")"sv, R"("say \"hi\" \\ ok")"sv},
        {"a\nb\rc\td"sv, R"("a\nb\rc\td")"sv, R"("a\nb\rc\td")"sv},
        {"\b\f"sv, R"("\b\f")"sv, R"("\u{8}\u{c}")"sv},
        {"\x01\x1f"sv, R"("\u0001\u001f")"sv, R"("\u{1}\u{1f}")"sv},
        {"\0"sv, R"("\u0000")"sv, R"("\u{0}")"sv},
        {"del\x7f"sv, "\"del\x7f\""sv, R"("del\u{7f}")"sv},
        {"gr\xC3\xBC\xC3\x9F \xFF"sv, "\"gr\xC3\xBC\xC3\x9F \\udcff\""sv,
         "\"gr\xC3\xBC\xC3\x9F \xFF\""sv},
        // Bytes outside well-formed UTF-8 one escape each: a Latin-1 letter, a cut-off sequence,
        // an overlong "/" and an encoded surrogate.
        {"caf\xE9"sv, R"("caf\udce9")"sv, "\"caf\xE9\""sv},
        {"\xE2\x82"sv, R"("\udce2\udc82")"sv, "\"\xE2\x82\""sv},
        {"\xC0\xAF"sv, R"("\udcc0\udcaf")"sv, "\"\xC0\xAF\""sv},
        {"\xED\xB3\xA9"sv, R"("\udced\udcb3\udca9")"sv, "\"\xED\xB3\xA9\""sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(quoted(c.text, QuoteStyle::Json), c.json);
        EXPECT_EQ(quoted(c.text, QuoteStyle::Debug), c.debug);
    }
}

}  // namespace
}  // namespace tsl
