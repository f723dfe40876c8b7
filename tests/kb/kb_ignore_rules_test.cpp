// Ignore-rule compilation and matching, document names, and the template folders that the note
// application's settings files add.
#include "kb/kb_ignore_rules.h"

#include "kb_fixture.h"
#include "support/process.h"

#include <gtest/gtest.h>

namespace tsl::kb {
namespace {

using Kind = IgnoreRule::Kind;
using test::write_file;

// Each text is compiled alone and the whole resulting list is compared, so a text that gives no
// rule shows up as an empty list. A plain name becomes a ComponentName, a leading or inner
// separator makes an AnchoredPath, and a wildcard makes a NamePattern. A trailing separator does
// not anchor: "  Scratch/ " is still a ComponentName.
TEST(IgnoreRules, CompileEachKind) {
    struct Case {
        std::string text;
        std::vector<IgnoreRule> rules;
    };
    // Expected text is lower case beyond ASCII too, as "ÄRGER" shows. Slash and backslash both
    // separate and a doubled one counts once, so the two backslashes in the archive case still
    // give just "archive" and "2019". Blank or separator-only text must give no rule at all, not
    // one with an empty name.
    const Case cases[] = {
        {"scratch", {{Kind::ComponentName, {}, {"scratch"}}}},
        {"  Scratch/ ", {{Kind::ComponentName, {}, {"scratch"}}}},
        {"/Scratch", {{Kind::AnchoredPath, {}, {"scratch"}}}},
        {"\\Scratch\\", {{Kind::AnchoredPath, {}, {"scratch"}}}},
        {"archive/2019", {{Kind::AnchoredPath, {}, {"archive", "2019"}}}},
        {"archive\\\\2019", {{Kind::AnchoredPath, {}, {"archive", "2019"}}}},
        {"*.TMP.md", {{Kind::NamePattern, U"*.tmp.md", {}}}},
        {"ÄRGER", {{Kind::ComponentName, {}, {"ärger"}}}},
        {"", {}},
        {"  ", {}},
        {"///", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compile_ignore_rules({c.text}), c.rules);
    }
}

// The folder list holds the entry's parent components from the root down. The names and folders
// here are already lower case, so this table says nothing about letter case at match time.
TEST(IgnoreRules, MatchByNameComponentAndAnchor) {
    struct Case {
        std::string rule;
        std::string name;
        std::vector<std::string> folder;
        bool ignored;
    };
    // The rule archive/2019 matches the entry itself (folder archive, name 2019) and whatever lies
    // below it, such as archive/2019/q1/x.md. It fails for other/archive/2019 because an anchored
    // path is compared from the root. A question mark takes exactly one character, not one byte:
    // the ö in "nöte.md" is two bytes in UTF-8 and still matches, while "noote.md" has one letter
    // too many.
    const Case cases[] = {
        {"scratch", "scratch", {}, true},
        {"scratch", "x.md", {"a", "scratch"}, true},
        {"/scratch", "scratch", {}, true},
        {"/scratch", "scratch", {"deep"}, false},
        {"archive/2019", "2019", {"archive"}, true},
        {"archive/2019", "x.md", {"archive", "2019", "q1"}, true},
        {"archive/2019", "2019", {"other", "archive"}, false},
        {"*.tmp.md", "draft.tmp.md", {"any"}, true},
        {"*.tmp.md", "draft.md", {}, false},
        {"n?te.md", "note.md", {}, true},
        {"n?te.md", "nöte.md", {}, true},
        {"n?te.md", "noote.md", {}, false},
        {"*", "anything", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule + " vs " + c.name);
        EXPECT_EQ(is_ignored(compile_ignore_rules({c.rule}), c.name, c.folder), c.ignored);
    }
}

// In "xaxxab" the first star takes "x", the a matches, and the second star has to grow over "xxa"
// before the b fits at the end. "xaxxa" has no b, so each retry fails. Stars may match nothing,
// hence "a**" accepts "a", but a question mark needs a character.
TEST(IgnoreRules, WildcardBacktracks) {
    EXPECT_TRUE(wildcard_match(U"*a*b", U"xaxxab"));
    EXPECT_TRUE(wildcard_match(U"a**", U"a"));
    EXPECT_FALSE(wildcard_match(U"*a*b", U"xaxxa"));
    EXPECT_FALSE(wildcard_match(U"?", U""));
}

// Only the last extension counts, in any letter case, and it needs a name in front of it: ".md" is
// refused and so is "x.md.bak". A path with folders is accepted as it stands.
TEST(IgnoreRules, DocumentNames) {
    struct Case {
        std::string name;
        bool document;
    };
    const Case cases[] = {
        {"NOTES.MD", true}, {"a.Txt", true},       {"dir/x.md", true},
        {".md", false},     {"x.markdown", false}, {"x.md.bak", false},
        {"md", false},      {"x.pdf", false},      {"x.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_kb_document_path(c.name), c.document);
    }
}

TEST(IgnoreRules, TemplateFoldersFromSettingsFiles) {
    const std::vector<std::string> builtin = {".obsidian", ".trash", ".git", "node_modules"};
    struct Case {
        std::string name;
        std::string templates_json;
        std::string templater_json;
        std::vector<std::string> added;
    };
    // The added rules are lower case and start with a slash, the form that compiles to a path
    // anchored at the root. "A" and "/a/" both normalize to "/a", so the second is dropped. A
    // folder that is absolute or steps upwards, and a file that cannot be parsed, add nothing, and
    // the built-in rules still come back.
    const Case cases[] = {
        {"windows separators", R"({"folder":"Templates\\Meeting"})", "", {"/templates/meeting"}},
        {"byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"folder\":\" Tpl/ \"}", "", {"/tpl"}},
        {"both files, one rule each",
         R"({"folder":"A"})",
         R"({"templates_folder":"b/c"})",
         {"/a", "/b/c"}},
        {"duplicates dropped", R"({"folder":"A"})", R"({"templates_folder":"/a/"})", {"/a"}},
        {"drive letter", R"({"folder":"C:\\Templates"})", "", {}},
        {"network path", R"({"folder":"\\\\server\\x"})", "", {}},
        {"parent step", R"({"folder":"../x"})", "", {}},
        {"only separators", R"({"folder":" / "})", "", {}},
        {"not a string", R"({"folder":3})", "", {}},
        {"not JSON", R"({"folder":)", "", {}},
        {"not UTF-8", "{\"folder\":\"\xE4\"}", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsl::test::TempDir dir;
        const std::filesystem::path root = dir.path();
        // A case without text for a file leaves that file absent, so the table also covers a
        // missing settings file.
        if (!c.templates_json.empty()) {
            write_file(root / ".obsidian/templates.json", c.templates_json);
        }
        if (!c.templater_json.empty()) {
            write_file(root / ".obsidian/plugins/templater-obsidian/data.json", c.templater_json);
        }
        // The comparison is ordered: built-in rules first, then the folder from templates.json,
        // then the one from the templater plugin.
        auto expected = builtin;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(builtin_ignore_rules(root), expected);
    }
}

// Each settings file here holds valid JSON that would add a rule if it were read, so getting only
// the built-in rules shows that the file was refused and not merely misread.
TEST(IgnoreRules, SettingsFilesReachedThroughLinksOrTooLargeAddNothing) {
    const std::vector<std::string> builtin = {".obsidian", ".trash", ".git", "node_modules"};
    {
        SCOPED_TRACE("settings file is a link");
        tsl::test::TempDir dir;
        const std::filesystem::path root = dir.path();
        write_file(root / "elsewhere.json", R"({"folder":"x"})");
        // The parent folder must exist first, because create_symlink does not create it.
        std::filesystem::create_directories(root / ".obsidian");
        std::filesystem::create_symlink(root / "elsewhere.json", root / ".obsidian/templates.json");
        EXPECT_EQ(builtin_ignore_rules(root), builtin);
    }
    {
        SCOPED_TRACE("settings folder is a link");
        tsl::test::TempDir dir;
        const std::filesystem::path root = dir.path();
        write_file(root / "real/templates.json", R"({"folder":"x"})");
        // Here templates.json is a regular file and only its parent folder is a link, so a check
        // of the last path component alone would let it through.
        std::filesystem::create_directory_symlink(root / "real", root / ".obsidian");
        EXPECT_EQ(builtin_ignore_rules(root), builtin);
    }
    {
        SCOPED_TRACE("larger than 1 MiB");
        tsl::test::TempDir dir;
        const std::filesystem::path root = dir.path();
        // The JSON is 14 bytes long, which puts the file 14 bytes over 1 MiB. Trailing spaces are
        // legal in JSON, so size is the only ground for refusing it.
        write_file(root / ".obsidian/templates.json",
                   R"({"folder":"x"})" + std::string(1024 * 1024, ' '));
        EXPECT_EQ(builtin_ignore_rules(root), builtin);
    }
}

}  // namespace
}  // namespace tsl::kb
