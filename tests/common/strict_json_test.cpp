/*
 * Checks how nesting depth is measured and bounded along three routes: counting in a parsed
 * nlohmann value, building the strict tree from text or from such a value, and reading a value at
 * a cursor with a limit on the levels kept. The first two refuse or report what is too deep, while
 * the cursor route replaces it with null and reads on.
 */
#include "common/strict_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tsl {
namespace {

std::string nested_arrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonDepth, CountsTheDeepestBranchWhateverComesBeside) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool deeper;
    };
    // A scalar has depth 0 and an empty array or object already counts as one level. In the wide
    // example the deepest path is the outer object, "b", "c" and the {} inside: four levels, so
    // limit 3 is exceeded and limit 4 is not.
    const Case cases[] = {
        {"7", 0, false},
        {"{}", 0, true},
        {"[]", 1, false},
        {R"([[],[[]]])", 2, true},
        {R"([[],[[]]])", 3, false},
        // The deep branch comes after a wide, shallow one.
        {R"({"a":[1,2,3],"b":{"c":[{}]}})", 3, true},
        {R"({"a":[1,2,3],"b":{"c":[{}]}})", 4, false},
        {nested_arrays(128), 128, false},
        {nested_arrays(129), 128, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + " limit " + std::to_string(c.limit));
        EXPECT_EQ(json_nests_deeper_than(nlohmann::json::parse(c.text), c.limit), c.deeper);
    }
}

TEST(JsonDepth, ParsedValuesGetTheFileReadersBound) {
    // The bound itself, the first depth over it, and one far beyond.
    for (const std::size_t levels : {128, 129, 30'000}) {
        SCOPED_TRACE(levels);
        const auto text = nested_arrays(levels);
        const auto from_text = parse_strict_json(text);
        // nlohmann's parser sets no depth bound of its own, so the refusal has to come from
        // json_node_from.
        const auto from_value = json_node_from(nlohmann::json::parse(text));
        EXPECT_EQ(from_text.has_value(), levels <= kStrictJsonMaxDepth);
        EXPECT_EQ(from_value.has_value(), levels <= kStrictJsonMaxDepth);
        if (!from_value) {
            // A parsed value no longer knows its place in a text, so this message carries no line
            // and column.
            EXPECT_EQ(from_value.error().message(), "recursion limit exceeded");
        }
    }
}

// A value read at a cursor keeps its levels down to the bound; what lies below is consumed
// without being kept, and the reading goes on after it.
TEST(JsonDepth, AValueReadToABoundSkipsWhatLiesBelowIt) {
    struct Case {
        std::string text;
        std::size_t levels;
        bool too_deep;
        std::string kept;
    };
    const Case cases[] = {
        {"7", 0, false, "7"},
        {"{}", 0, true, "null"},
        {R"({"a":[[1]],"b":2})", 3, false, R"({"a":[[1]],"b":2})"},
        {R"({"a":[[1]],"b":2})", 2, true, R"({"a":[null],"b":2})"},
        {R"([)" + nested_arrays(30'000) + R"(,"after"])", 1, true, R"([null,"after"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + " levels " + std::to_string(c.levels));
        // The cursor is unbounded, which leaves the levels argument as the only limit at work.
        JsonCursor in(c.text, JsonDialect::OwnFiles, kJsonUnboundedDepth);
        // With 2 levels, {"a":[[1]],"b":2} keeps the object and the outer array; the inner array
        // would be the third level and becomes null, while "b" is still read.
        const auto read = read_json_value(in, c.levels);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_TRUE(in.expect_end());
        EXPECT_EQ(read->nested_too_deeply, c.too_deep);
        EXPECT_EQ(json_value_from(read->value).dump(), c.kept);
    }
}

}  // namespace
}  // namespace tsl
