#include "common/json_writer.h"

#include "common/strict_json.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tsl {
namespace {

TEST(JsonWriter, CompactRecordKeepsKeyOrderAndNulls) {
    JsonWriter w;
    w.object([&] {
        w.key("zeta").u64(18446744073709551615ULL);
        w.key("alpha").null();
        w.key("list").array([&] {
            w.boolean(true);
            w.string("a\"b\\c\n\x01é");
        });
        w.key("empty").array([] {});
    });
    EXPECT_EQ(
        w.text(),
        R"({"zeta":18446744073709551615,"alpha":null,"list":[true,"a\"b\\c\n\u0001é"],"empty":[]})");
}

TEST(JsonWriter, PrettyLayoutTwoSpaces) {
    JsonWriter w(JsonWriter::Layout::Pretty);
    w.object([&] {
        w.key("version").u64(2);
        w.key("audio").object([&] { w.key("inputDevice").null(); });
        w.key("none").object([] {});
        w.key("list").array([&] { w.string("x"); });
    });
    EXPECT_EQ(w.text(),
              "{\n  \"version\": 2,\n  \"audio\": {\n    \"inputDevice\": null\n  },\n"
              "  \"none\": {},\n  \"list\": [\n    \"x\"\n  ]\n}");
}

TEST(JsonWriter, FloatForms) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0.0f, "0.0"}, {1.0f, "1.0"},      {0.5f, "0.5"},
        {0.1f, "0.1"}, {-2.25f, "-2.25"},  {1e-7f, "1e-7"},
        {NAN, "null"}, {INFINITY, "null"}, {0.012345678f, "0.012345678"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json_f32_text(c.value), c.text);
    }
}

}  // namespace
}  // namespace tsl

namespace tsl {
namespace {

// A name may hold any byte: what the writer escapes, the strict reader gives back byte for byte,
// and UTF-8 text comes out as it went in.
TEST(JsonWriter, BytesOutsideUtf8ReadBackAsTheyWere) {
    const std::string texts[] = {"caf\xE9",
                                 "\xE2\x82",
                                 "a\xFF\xFE"
                                 "b",
                                 "\xC3\xA9\xE9",
                                 "\xED\xB3\xA9",
                                 "plain",
                                 "gr\xC3\xBC\xC3\x9F"};
    for (const auto& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        JsonWriter w;
        w.array([&] { w.string(text); });
        // The text is UTF-8 whatever it carries; the reader refuses anything else.
        EXPECT_TRUE(is_valid_utf8(w.text()));
        const auto read = parse_strict_json(w.text(), JsonDialect::OwnFilesWithBytes);
        ASSERT_TRUE(read) << read.error().message();
        ASSERT_EQ(read->items.size(), 1u);
        EXPECT_EQ(read->items[0].text, text);
        EXPECT_EQ(json_value_from(*read)[0].get<std::string>(), text);
        // Where texts are UTF-8 only, a byte escape is refused.
        EXPECT_EQ(parse_strict_json(w.text()).has_value(), is_valid_utf8(text));
    }
    // Other lone surrogates stay errors: only the 128 byte escapes stand for something.
    for (const char* refused : {R"(["\udc7f"])", R"(["\udd00"])", R"(["\ud800"])"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(parse_strict_json(refused, JsonDialect::OwnFilesWithBytes));
    }
    // Raw bytes outside UTF-8 are refused in every dialect.
    for (const JsonDialect dialect : {JsonDialect::OwnFiles, JsonDialect::OwnFilesWithBytes}) {
        const auto raw = parse_strict_json("[\"caf\xE9\"]", dialect);
        ASSERT_FALSE(raw);
        EXPECT_EQ(raw.error().message(), "invalid UTF-8 in string at line 1 column 6");
    }
}

}  // namespace
}  // namespace tsl
