// Reading and writing the knowledge-source records.
#include "kb/kb_json.h"

#include <gtest/gtest.h>

namespace tsl::kb {
namespace {

using Json = nlohmann::json;

// Parsing and writing back is compared as exact text, which fixes the field order and number
// format as well as the values. Empty or null optional fields are left out and unknown ones are
// dropped, but enabled is written even when the input lacks it, as true.
TEST(KbJson, SpecRoundTrips) {
    struct Case {
        std::string input;
        std::string written;
    };
    // Parsing checks shape, not meaning: the type "x" and the spaces around "/n" survive. Weights
    // keep a decimal point, so 2 becomes 2.0, and 0.1 must stay 0.1, where a float widened to
    // double would print as 0.10000000149011612. The cap 4294967295 is the largest unsigned 32-bit
    // value. A record may also be an array in the order id, label, type, path, ignore, weight,
    // cap, enabled, with the last four optional.
    const Case cases[] = {
        {R"({"id":"a","label":"A","type":"folder","path":"/n"})",
         R"({"id":"a","label":"A","type":"folder","path":"/n","enabled":true})"},
        {R"({"id":"a","label":"A","type":"folder","path":"/n","ignore":[],"weight":null,"cap":null,"extra":1})",
         R"({"id":"a","label":"A","type":"folder","path":"/n","enabled":true})"},
        {R"({"id":"a","label":"A","type":"x","path":" /n ","ignore":["s"],"weight":2,"cap":7,"enabled":false})",
         R"({"id":"a","label":"A","type":"x","path":" /n ","ignore":["s"],"weight":2.0,"cap":7,"enabled":false})"},
        {R"({"id":"a","label":"A","type":"folder","path":"/n","weight":0,"cap":4294967295})",
         R"({"id":"a","label":"A","type":"folder","path":"/n","weight":0.0,"cap":4294967295,"enabled":true})"},
        {R"({"id":"a","label":"A","type":"folder","path":"/n","weight":0.1})",
         R"({"id":"a","label":"A","type":"folder","path":"/n","weight":0.1,"enabled":true})"},
        {R"(["a","A","folder","/n"])",
         R"({"id":"a","label":"A","type":"folder","path":"/n","enabled":true})"},
        {R"(["a","A","folder","/n",["x"],1.5,3,false])",
         R"({"id":"a","label":"A","type":"folder","path":"/n","ignore":["x"],"weight":1.5,"cap":3,"enabled":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto spec = parse_kb_source_spec(Json::parse(c.input));
        // The assertion guards the dereference below. It also ends the whole test, so cases after
        // a failing one do not run.
        ASSERT_TRUE(spec) << spec.error().message();
        EXPECT_EQ(kb_source_spec_json(*spec), c.written);
    }
}

// Inputs are well-formed JSON with a wrong shape. The full message is compared, including the
// offending value as it is quoted back.
TEST(KbJson, SpecErrors) {
    struct Case {
        std::string input;
        std::string error;
    };
    // For cap, a fraction is an invalid type, while -1 and 4294967296, one past the 32-bit
    // maximum, are invalid values. Null is refused for enabled although weight and cap accept it
    // as absent. In array form three elements are too few, because path is required, and nine are
    // too many.
    const Case cases[] = {
        {R"({"label":"A","type":"folder","path":"/n"})", "missing field `id`"},
        {R"({"id":"a","label":"A","type":"folder"})", "missing field `path`"},
        {R"({"id":5,"label":"A","type":"folder","path":"/n"})",
         "invalid type: integer `5`, expected a string"},
        {R"({"id":"a","label":"A","type":"folder","path":"/n","cap":2.5})",
         "invalid type: floating point `2.5`, expected u32"},
        {R"({"id":"a","label":"A","type":"folder","path":"/n","cap":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"id":"a","label":"A","type":"folder","path":"/n","cap":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"id":"a","label":"A","type":"folder","path":"/n","ignore":"x"})",
         "invalid type: string \"x\", expected a sequence"},
        {R"({"id":"a","label":"A","type":"folder","path":"/n","ignore":[1]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"id":"a","label":"A","type":"folder","path":"/n","enabled":null})",
         "invalid type: null, expected a boolean"},
        {R"({"id":"a","label":"A","type":"folder","path":"/n","weight":"1"})",
         "invalid type: string \"1\", expected f32"},
        {R"(["a","A","folder"])", "invalid length 3, expected struct KbSourceSpec with 8 elements"},
        {R"(["a","A","folder","/n",[],1,1,true,0])",
         "trailing elements: invalid length 9, expected fewer elements in array"},
        {R"("a")", "invalid type: string \"a\", expected struct KbSourceSpec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto spec = parse_kb_source_spec(Json::parse(c.input));
        // The error may be read only once the parse is known to have failed.
        ASSERT_FALSE(spec);
        EXPECT_EQ(spec.error().message(), c.error);
    }
}

// The payloads are compared as whole strings, so a renamed or reordered key fails here.
TEST(KbJson, StatusesIssuesAndPayloads) {
    const KbSourceSpec spec{"a", "A", "folder", "/n", {}, std::nullopt, std::nullopt, true};
    const std::vector<KbSourceStatus> statuses = {
        {"a", "A", "/real/n", true, std::nullopt},
        {"b", "B", "~/x", false, KbSourceReason::NotAdmitted},
    };
    // The reason key appears only for a status that has one; the available source is written
    // without it.
    EXPECT_EQ(kb_source_statuses_json(statuses),
              R"([{"id":"a","label":"A","path":"/real/n","available":true},)"
              R"({"id":"b","label":"B","path":"~/x","available":false,"reason":"not-admitted"}])");
    // An absent path is written as null, unlike an absent reason, whose key is left out.
    EXPECT_EQ(kb_config_payload_json({spec}, {statuses[0]}, {{"#2", "id is blank"}}, std::nullopt),
              R"({"sources":[{"id":"a","label":"A","type":"folder","path":"/n","enabled":true}],)"
              R"("statuses":[{"id":"a","label":"A","path":"/real/n","available":true}],)"
              R"("issues":[{"entry":"#2","problem":"id is blank"}],"path":null})");
    EXPECT_EQ(picked_folder_json(std::nullopt), "null");
    EXPECT_EQ(picked_folder_json(PickedFolder{"/home/u/Notes", "Notes"}),
              R"({"path":"/home/u/Notes","suggestedLabel":"Notes"})");
}

// Each reason has two forms: the short name goes into the status JSON as its reason value, and the
// sentence is for people. The sentences for not-found, not-a-directory and unreadable also end the
// command-line mode's error lines, so rewording one breaks the process tests too.
TEST(KbJson, ReasonNamesAndTexts) {
    struct Case {
        KbSourceReason reason;
        std::string name;
        std::string text;
    };
    const Case cases[] = {
        {KbSourceReason::UnsupportedType, "unsupported-type",
         "unsupported source type: only 'folder' sources are implemented"},
        {KbSourceReason::NotFound, "not-found", "the folder does not exist any more"},
        {KbSourceReason::NotADirectory, "not-a-directory", "the configured path is not a folder"},
        {KbSourceReason::Unreadable, "unreadable", "the folder cannot be read"},
        {KbSourceReason::NotAdmitted, "not-admitted",
         "the folder was not chosen in this session — pick it again"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.reason), c.name);
        EXPECT_EQ(reason_text(c.reason), c.text);
    }
}

}  // namespace
}  // namespace tsl::kb
