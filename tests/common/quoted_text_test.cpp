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
        {"gr\xC3\xBC\xC3\x9F \xFF"sv, "\"gr\xC3\xBC\xC3\x9F \xFF\""sv,
         "\"gr\xC3\xBC\xC3\x9F \xFF\""sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(quoted(c.text, QuoteStyle::Json), c.json);
        EXPECT_EQ(quoted(c.text, QuoteStyle::Debug), c.debug);
    }
}

}  // namespace
}  // namespace tsl
