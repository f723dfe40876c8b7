// sources.json: damaged lists turned into issues, the record rules, the exact written form, and
// the admission of a save (a folder never chosen in this run is refused, the file untouched).
#include "kb/kb_sources_file.h"

#include "common/bounded_file_read.h"
#include "common/log.h"
#include "kb/kb_config_commands.h"
#include "kb/kb_folder_guard.h"
#include "kb_fixture.h"
#include "support/process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <latch>
#include <thread>

namespace tsl::kb {
namespace {

namespace fs = std::filesystem;

using test::folder_spec;

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which does not see into an unnamed
// namespace, so the function sits between the two unnamed blocks. Without it a failed comparison
// would not show issues as {entry: problem}.
void PrintTo(const ConfigIssue& issue, std::ostream* out) {
    *out << "{" << issue.entry << ": " << issue.problem << "}";
}

namespace {

/// A sources.json listing `count` valid folder sources.
std::string listing_of(std::size_t count) {
    std::string text = R"({"version":1,"sources":[)";
    for (std::size_t i = 0; i < count; ++i) {
        // The doubled braces are fmt's escape for a literal brace. The index goes into both id and
        // path, so no two entries clash: a count of 2 gives s0 at /s0 and s1 at /s1, with the
        // comma put before every entry but the first. A count of 0 leaves a valid empty list.
        text += fmt::format(R"({}{{"id":"s{}","label":"S","type":"folder","path":"/s{}"}})",
                            i == 0 ? "" : ",", i, i);
    }
    return text + "]}";
}

std::string read_text(const fs::path& file) {
    auto bytes = read_whole_file(file);
    return bytes ? *bytes : std::string("<unreadable>");
}

// An entry is named in its issue by its id when it has a usable one, otherwise by its position
// counted from 1, as in #3. In these cases a problem with the version is filed under the file
// name, and the sources are still used.
TEST(SourcesFile, DamagedListsBecomeIssues) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> ids;
        std::vector<ConfigIssue> issues;
    };
    // A valid entry spliced in beside damaged ones to show that it survives them. Nothing creates
    // /a: reading a list does not ask whether the folder exists.
    const std::string good = R"({"id":"a","label":"A","type":"folder","path":"/a"})";
    // Columns count from 1 in the whole file's text and point at the start of the offending piece.
    // The head takes 24 characters, the good entry 50 and the entry b with its two commas 60, so
    // the third entry opens at 135. Weights are judged after narrowing to float: 1e40 exceeds the
    // largest float and becomes inf, 1e-50 lies below the smallest and becomes 0, while 1e30 fits.
    // A cap of 4294967295 is the largest 32-bit unsigned value and is accepted.
    const Case cases[] = {
        {"only an empty list",
         R"({"sources":[]})",
         {},
         {{"sources.json", "no schema version — read as version 1"}}},
        {"version null",
         R"({"version":null,"sources":[)" + good + "]}",
         {"a"},
         {{"sources.json", "no schema version — read as version 1"}}},
        {"version 2",
         R"({"version":2,"sources":[)" + good + "]}",
         {"a"},
         {{"sources.json", "written by a different version of Tessaline (file 2, this build 1)"}}},
        {"positional form", R"([1,[)" + good + "]]", {"a"}, {}},
        {"unknown keys ignored",
         R"({"version":1,"extra":true,"sources":[{"id":"a","label":"A",)"
         R"("type":"folder","path":"/a","colour":"red","colour":"blue"}]})",
         {"a"},
         {}},
        {"bad entry keeps the others",
         R"({"version":1,"sources":[)" + good +
             R"(,{"id":"b","label":"B","type":"folder","path":"/b","cap":0},)"
             R"({"label":"C","type":"folder"}]})",
         {"a"},
         {{"b", "cap must be at least 1"},
          {"#3", "entry could not be read: missing field `id` at line 1 column 135"}}},
        {"duplicate id, case counts",
         R"({"version":1,"sources":[)" + good + "," + good +
             R"(,{"id":"A","label":"A2","type":"folder","path":"/c"}]})",
         {"a", "A"},
         {{"a", "a second entry uses the same id — ignored"}}},
        {"a key given twice in an entry",
         R"({"version":1,"sources":[{"id":"a","id":"b","label":"A","type":"folder","path":"/a"}]})",
         {},
         {{"a", "entry could not be read: duplicate field `id` at line 1 column 35"}}},
        {"blank id named by position",
         R"({"version":1,"sources":[{"id":" \u00a0","label":"A","type":"folder","path":"/a"}]})",
         {},
         {{"#1", "id is empty"}}},
        {"blank label",
         R"({"version":1,"sources":[{"id":"a","label":"\t","type":"folder","path":"/a"}]})",
         {},
         {{"a", "label is empty"}}},
        {"blank path",
         R"({"version":1,"sources":[{"id":"a","label":"A","type":"folder","path":""}]})",
         {},
         {{"a", "path is empty"}}},
        {"a NUL in the path",
         R"({"version":1,"sources":[{"id":"a","label":"A","type":"folder","path":"/a\u0000b"}]})",
         {},
         {{"a", "path contains an embedded NUL"}}},
        {"negative weight",
         R"({"version":1,"sources":[{"id":"a","label":"A","type":"folder","path":"/a","weight":-1.5}]})",
         {},
         {{"a", "weight must be a finite positive number, not -1.5"}}},
        {"zero weight",
         R"({"version":1,"sources":[{"id":"a","label":"A","type":"folder","path":"/a","weight":0}]})",
         {},
         {{"a", "weight must be a finite positive number, not 0"}}},
        {"weight beyond single precision",
         R"({"version":1,"sources":[{"id":"a","label":"A","type":"folder","path":"/a","weight":1e40}]})",
         {},
         {{"a", "weight must be a finite positive number, not inf"}}},
        {"weight beyond double precision",
         R"({"version":1,"sources":[{"id":"a","label":"A","type":"folder","path":"/a","weight":-1e400}]})",
         {},
         {{"a", "weight must be a finite positive number, not -inf"}}},
        {"weight below single precision",
         R"({"version":1,"sources":[{"id":"a","label":"A","type":"folder","path":"/a","weight":1e-50}]})",
         {},
         {{"a", "weight must be a finite positive number, not 0"}}},
        // Only a path holds the bytes of names that are not UTF-8.
        {"byte escape in a path",
         R"({"version":1,"sources":[{"id":"a","label":"A","type":"folder","path":"/caf\udce9"}]})",
         {"a"},
         {}},
        {"byte escape in a label",
         R"({"version":1,"sources":[{"id":"a","label":"caf\udce9","type":"folder","path":"/a"}]})",
         {},
         {{"a",
           "entry could not be read: invalid value: a string of bytes outside UTF-8, expected "
           "UTF-8 text at line 1 column 43"}}},
        {"byte escape in an ignore rule",
         R"({"version":1,"sources":[{"id":"a","label":"A","type":"folder","path":"/a",)"
         R"("ignore":["\udcff"]}]})",
         {},
         {{"a",
           "entry could not be read: invalid value: a string of bytes outside UTF-8, expected "
           "UTF-8 text at line 1 column 85"}}},
        {"weight of a fraction of a step",
         R"({"version":1,"sources":[{"id":"a","label":"A","type":"folder","path":"/a","weight":1e30,)"
         R"("cap":4294967295}]})",
         {"a"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsl::test::TempDir dir;
        const fs::path file = fs::path(dir.path()) / "sources.json";
        test::write_file(file, c.text);
        const auto read = read_sources_config(file);
        std::vector<std::string> ids;
        for (const auto& spec : read.sources) {
            ids.push_back(spec.id);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(read.issues, c.issues);
    }
}

TEST(SourcesFile, UnreadableFilesGiveOneIssueAndNoSources) {
    struct Case {
        std::string name;
        std::string text;
        std::string problem_start;
    };
    // Here the damage reaches the whole list, so no entry is salvaged. The last case is a valid
    // list followed by 4 << 20 = 4194304 spaces, which JSON allows, so only its size can be the
    // reason for the refusal. The 1001 entries likewise are each valid and only too many.
    const Case cases[] = {
        {"empty file", "", "the configuration file is not valid JSON: "},
        {"not JSON", "sources = []", "the configuration file is not valid JSON: "},
        {"trailing text", R"({"version":1,"sources":[]} x)",
         "the configuration file is not valid JSON: "},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\":1}",
         "the configuration file is not valid JSON: "},
        {"negative version", R"({"version":-1,"sources":[]})",
         "the configuration file is not valid JSON: invalid value: integer `-1`, expected u32"},
        {"sources not a list", R"({"version":1,"sources":{}})",
         "the configuration file is not valid JSON: invalid type: map, expected a sequence"},
        {"version given twice", R"({"version":1,"version":1})",
         "the configuration file is not valid JSON: duplicate field `version`"},
        {"a number", "7", "the configuration file is not valid JSON: invalid type: integer `7`"},
        {"invalid UTF-8", "{\"version\":1,\"sources\":[{\"id\":\"\xC3\x28\"}]}",
         "the configuration file could not be read: stream did not contain valid UTF-8"},
        {"more sources than are read", listing_of(1001),
         "the configuration file lists 1001 sources; at most 1000 are read"},
        {"larger than its bound", listing_of(1) + std::string(4 << 20, ' '),
         "the configuration file could not be read: '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsl::test::TempDir dir;
        const fs::path file = fs::path(dir.path()) / "sources.json";
        test::write_file(file, c.text);
        const auto read = read_sources_config(file);
        EXPECT_TRUE(read.sources.empty());
        ASSERT_EQ(read.issues.size(), 1u);
        EXPECT_EQ(read.issues[0].entry, "sources.json");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It leaves the parser's further wording and the temporary path after the prefix
        // open.
        EXPECT_EQ(read.issues[0].problem.rfind(c.problem_start, 0), 0u) << read.issues[0].problem;
    }

    tsl::test::TempDir dir;
    // A missing file counts as an empty list without any issue, whereas a folder given as the file
    // is a failed read.
    EXPECT_TRUE(read_sources_config(fs::path(dir.path()) / "sources.json").issues.empty());
    const auto folder = read_sources_config(dir.path());
    ASSERT_EQ(folder.issues.size(), 1u);
    EXPECT_EQ(folder.issues[0].problem.rfind("the configuration file could not be read: ", 0), 0u);

    // A named pipe in the file's place is refused at once instead of waiting for a writer.
    const fs::path pipe = fs::path(dir.path()) / "sources.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto piped = read_sources_config(pipe);
    ASSERT_EQ(piped.issues.size(), 1u);
    EXPECT_EQ(piped.issues[0].problem, "the configuration file could not be read: '" +
                                           pipe.string() + "' is not a regular file");

    // The largest list that is read.
    const fs::path most = fs::path(dir.path()) / "most.json";
    // One below the 1001 of the refused case, so the two pin the limit from both sides.
    test::write_file(most, listing_of(1000));
    const auto read = read_sources_config(most);
    EXPECT_EQ(read.sources.size(), 1000u);
    EXPECT_TRUE(read.issues.empty());
}

TEST(SourcesFile, WritesTheExactLayoutAndReadsItBack) {
    tsl::test::TempDir dir;
    const fs::path folder = fs::canonical(dir.path());
    KbWhitelist whitelist;
    // This source sets ignore, weight and cap, while the other leaves ignore and cap unset, so the
    // text below shows both what is written when present and what is left out.
    auto full = folder_spec("team", folder.string());
    full.label = "Team \"notes\"";
    full.ignore = {"drafts", "*.tmp"};
    full.weight = 2.0f;
    full.cap = 3;
    full.enabled = false;
    // The trailing slash must survive in the file as typed, although admission looks past it: only
    // the first source is admitted, and this one passes as the same folder.
    auto plain = folder_spec("plain", folder.string() + "/");
    // 0.1 has no exact float; the file must show the short 0.1 and not the widened
    // 0.10000000149011612.
    plain.weight = 0.1f;
    admit_source_folder(full, whitelist, false);

    const fs::path file = folder / "config" / "sources.json";
    // The third argument, the sources already stored, is empty, so admission rests on the
    // whitelist alone. The config folder does not exist yet and the save has to create it.
    ASSERT_TRUE(write_sources_config(file, {full, plain}, {}, whitelist));
    EXPECT_EQ(read_text(file),
              "{\n"
              "  \"version\": 1,\n"
              "  \"sources\": [\n"
              "    {\n"
              "      \"id\": \"team\",\n"
              "      \"label\": \"Team \\\"notes\\\"\",\n"
              "      \"type\": \"folder\",\n"
              "      \"path\": \"" +
                  folder.string() +
                  "\",\n"
                  "      \"ignore\": [\n"
                  "        \"drafts\",\n"
                  "        \"*.tmp\"\n"
                  "      ],\n"
                  "      \"weight\": 2.0,\n"
                  "      \"cap\": 3,\n"
                  "      \"enabled\": false\n"
                  "    },\n"
                  "    {\n"
                  "      \"id\": \"plain\",\n"
                  "      \"label\": \"Label plain\",\n"
                  "      \"type\": \"folder\",\n"
                  "      \"path\": \"" +
                  folder.string() +
                  "/\",\n"
                  "      \"weight\": 0.1,\n"
                  "      \"enabled\": true\n"
                  "    }\n"
                  "  ]\n"
                  "}");
    // The lock file stays after a save, but no temporary file may.
    EXPECT_EQ(tsl::test::file_names_in(file.parent_path().string()),
              (std::vector<std::string>{"sources.json", "sources.json.lock"}));
    const auto back = read_sources_config(file);
    EXPECT_TRUE(back.issues.empty());
    EXPECT_EQ(back.sources, (std::vector<KbSourceSpec>{full, plain}));

    ASSERT_TRUE(write_sources_config(file, {}, back.sources, whitelist));
    EXPECT_EQ(read_text(file), "{\n  \"version\": 1,\n  \"sources\": []\n}");
}

TEST(SourcesFile, RefusedSavesLeaveTheFileByteIdentical) {
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "notes");
    fs::create_directories(root / "Notes");
    fs::create_directories(root / "picked");
    KbWhitelist whitelist;
    const auto stored = folder_spec("notes", (root / "notes").string());
    admit_source_folder(stored, whitelist, true);
    admit_source_folder(folder_spec("picked", (root / "picked").string()), whitelist, false);

    const fs::path file = root / "sources.json";
    // The two spaces at the end and the one-line layout differ from what a save writes, so even
    // rewriting the same empty list would show up as a change.
    const std::string before = "{\"version\":1,\"sources\":[]}  ";
    test::write_file(file, before);

    struct Case {
        std::string name;
        std::vector<KbSourceSpec> sources;
        std::string error;
    };
    auto other_case = folder_spec("other", (root / "Notes").string());
    auto zero_cap = folder_spec("picked", (root / "picked").string());
    zero_cap.cap = 0;
    auto huge_weight = folder_spec("picked", (root / "picked").string());
    huge_weight.weight = static_cast<float>(1e300);
    auto with_nul = stored;
    // The length 11 counts the NUL and the ten characters of /elsewhere. Without it the literal
    // would be taken as a C string ending at once, and nothing would be appended.
    with_nul.path += std::string("\0/elsewhere", 11);
    // One bad source refuses the whole save, even beside a good one. The message names the source
    // by its label, unlike the issues of a read, which use the id. The 1001 entries are copies of
    // one source, yet the count is what gets reported.
    const Case cases[] = {
        // Letter case is part of a path here: another folder, never chosen.
        {"never chosen, differs in case",
         {stored, other_case},
         "source 'Label other' names a folder that was never chosen in this app — refusing to "
         "store it"},
        {"missing folder",
         {folder_spec("gone", (root / "gone").string())},
         "source 'Label gone' names a folder that was never chosen in this app — refusing to "
         "store it"},
        {"rule broken", {stored, zero_cap}, "source 'Label picked': cap must be at least 1"},
        // Cut at the NUL, the path names the stored folder.
        {"a NUL in the path", {with_nul}, "source 'Label notes': path contains an embedded NUL"},
        {"more than can be stored", std::vector<KbSourceSpec>(1001, stored),
         "1001 knowledge sources are more than the 1000 that can be stored"},
        {"weight lost in single precision",
         {huge_weight},
         "source 'Label picked': weight must be a finite positive number, not inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = write_sources_config(file, c.sources, {stored}, whitelist);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message(), c.error);
        EXPECT_EQ(read_text(file), before);
    }

    // A stored folder passes by its path key (trimmed, trailing "/" removed) even when it cannot
    // be resolved any more; a picked folder passes through the whitelist.
    auto rewritten = stored;
    // With a stored path of /x/notes this is two spaces and /x/notes//, whose key is again
    // /x/notes.
    rewritten.path = "  " + stored.path + "//";
    // Never created on disk, like gone above; the difference is that it appears in the stored list
    // passed to the save.
    auto vanished = folder_spec("vanished", (root / "vanished").string());
    ASSERT_TRUE(write_sources_config(
        file, {rewritten, vanished, folder_spec("picked", (root / "picked").string())},
        {stored, vanished}, whitelist));
    EXPECT_EQ(read_sources_config(file).sources.size(), 3u);
}

TEST(SourcesFile, FailedWritesKeepWhatWasThere) {
    tsl::test::TempDir dir;
    const fs::path root = dir.path();
    KbWhitelist whitelist;

    // The temporary file cannot be written: the write fails, the old file stays.
    const fs::path file = root / "sources.json";
    // A readable list in the written form, so the save has no reason to set the old file aside and
    // the folder listing below can be exact.
    const std::string old = sources_config_text({});
    test::write_file(file, old);
    Result<SourcesSaved> written;
    {
        // Writes fail only while this object lives. The block has to end before the next step,
        // which writes a file itself.
        const tsl::test::FailingFileWrites failing;
        written = write_sources_config(file, {}, {}, whitelist);
    }
    ASSERT_FALSE(written);
    // The message names the temporary file, whose middle part is left open here, so start and end
    // are checked separately.
    EXPECT_EQ(written.error().message().rfind("could not write " + file.string() + ".", 0), 0u)
        << written.error().message();
    EXPECT_TRUE(written.error().message().ends_with(".tmp: File too large"))
        << written.error().message();
    EXPECT_EQ(read_text(file), old);
    // A failed write must clear away its temporary file; the lock file stays as after a good save.
    EXPECT_EQ(tsl::test::file_names_in(root.string()),
              (std::vector<std::string>{"sources.json", "sources.json.lock"}));

    // A file where the folder should be.
    test::write_file(root / "plain", "x");
    written = write_sources_config(root / "plain" / "sub" / "sources.json", {}, {}, whitelist);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message().rfind(
                  "could not create " + (root / "plain" / "sub").string() + ": ", 0),
              0u)
        << written.error().message();
}

// A list that could not be read as a whole (a hand edit that broke it) is never lost: the save
// keeps it as sources.json.unreadable, replacing an older copy, and says so once the fresh list
// is in place. A file whose entries were partly used is replaced as before.
TEST(SourcesFile, SaveOverAListThatCouldNotBeReadKeepsItAside) {
    const std::string stray_comma =
        R"({"version": 1, "sources": [{"id": "a", "label": "A", "type": "folder", "path": "/a"},]})";
    // The damage member puts the bad list in place. It is a function and not a text because a
    // folder or a pipe can stand there too. The kept flag says whether the save must set the old
    // thing aside.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> damage;
        bool kept;
    };
    // The returned function owns its bytes by moving them into the capture; a reference to the
    // parameter would dangle once this call returned.
    const auto text = [](std::string bytes) {
        return [bytes = std::move(bytes)](const fs::path& file) { test::write_file(file, bytes); };
    };
    // The last two lists parse as a whole: one loses its only entry, the other gives a version
    // issue. Neither counts as unreadable, so the save overwrites them and keeps no copy.
    const Case cases[] = {
        {"one stray comma", text(stray_comma), true},
        {"not UTF-8", text("{\"version\":1,\"sources\":[{\"id\":\"\xC3\x28\"}]}"), true},
        {"more sources than are read", text(listing_of(1001)), true},
        {"a folder in its place",
         [](const fs::path& file) { test::write_file(file / "inside.txt", "kept"); }, true},
        {"a pipe in its place", [](const fs::path& file) { ::mkfifo(file.c_str(), 0600); }, true},
        {"an entry dropped", text(R"({"version":1,"sources":[{"id":"a","cap":0}]})"), false},
        {"another version", text(R"({"version":2,"sources":[]})"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsl::test::TempDir dir;
        const fs::path root = fs::canonical(dir.path());
        const fs::path file = root / "sources.json";
        const fs::path copy = root / "sources.json.unreadable";
        // Present in every case, so the test sees it replaced when something is kept and untouched
        // when not. A bare rename cannot put a folder over a regular file, which the folder case
        // therefore exercises.
        test::write_file(copy, "an older copy");
        c.damage(file);
        ASSERT_EQ(read_sources_config(file).unreadable, c.kept);
        const auto type_before = fs::symlink_status(file).type();
        const std::string before = read_text(file);

        log::Capture log;
        const auto written = write_sources_config(file, {}, {}, KbWhitelist());
        ASSERT_TRUE(written) << render_joined(written.error());
        EXPECT_EQ(read_text(file), sources_config_text({}));
        if (!c.kept) {
            EXPECT_EQ(written->kept_unreadable, std::nullopt);
            EXPECT_EQ(read_text(copy), "an older copy");
            EXPECT_EQ(log.out(), "");
            continue;
        }
        EXPECT_EQ(written->kept_unreadable, copy);
        // A folder or pipe is kept as what it was, not as a regular file with its contents. For a
        // pipe this is the only check of what the copy is, as there is no text to compare.
        EXPECT_EQ(fs::symlink_status(copy).type(), type_before);
        if (type_before == fs::file_type::regular) {
            EXPECT_EQ(read_text(copy), before);
        } else if (type_before == fs::file_type::directory) {
            EXPECT_EQ(read_text(copy / "inside.txt"), "kept");
        }
        EXPECT_EQ(log.out(), "[kb] sources.json could not be read; kept it as " + copy.string() +
                                 " and saved a fresh one\n");
    }

    // The fresh list cannot be written: the damaged file stays where it was and is kept, and
    // the line says the save failed and why.
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const fs::path file = root / "sources.json";
    test::write_file(file, stray_comma);
    log::Capture log;
    Result<SourcesSaved> written;
    {
        // Keeping the old file aside has to work while file writes fail, since the copy is
        // expected in full below.
        const tsl::test::FailingFileWrites failing;
        written = write_sources_config(file, {}, {}, KbWhitelist());
    }
    ASSERT_FALSE(written);
    // Both names hold the damaged text afterwards, so a failed save leaves neither the list's
    // place empty nor the kept copy missing.
    EXPECT_EQ(read_text(file), stray_comma);
    EXPECT_EQ(read_text(root / "sources.json.unreadable"), stray_comma);
    EXPECT_EQ(log.out(), "[kb] sources.json could not be read; kept it as " + root.string() +
                             "/sources.json.unreadable, but the fresh list was not saved: " +
                             written.error().message() + "\n");
    EXPECT_TRUE(written.error().message().ends_with(".tmp: File too large"))
        << written.error().message();
}

// Two saves that overlap (the page reloaded during a save) run one after the other: each reports
// its own outcome, and the file holds the list the stored one says, the last save's.
TEST(SourcesFile, OverlappingSavesEachReportTheirOwnOutcome) {
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "notes");
    const fs::path file = root / "sources.json";
    const auto stored = folder_spec("notes", (root / "notes").string());
    KbWhitelist whitelist;
    admit_source_folder(stored, whitelist, true);
    KbConfigState config;
    // The state starts with the stored source and the path of the file; the save command is given
    // no path of its own and relies on this one.
    config.replace(KbConfigData{{stored}, {}, file});
    KbOpenList open_list;
    auto first = stored;
    first.label = "First";
    auto second = stored;
    second.label = "Second";
    log::Capture capture;
    // Whether two saves really overlap is a matter of timing, so one round proves little.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Holds each thread until the other has arrived, so that both saves start together. A
        // latch cannot be reset, so each round has its own.
        std::latch start(2);
        const auto save = [&](const KbSourceSpec& spec, Result<std::string>& outcome) {
            start.arrive_and_wait();
            outcome = save_kb_sources_command(config, whitelist, open_list, {spec}, {});
        };
        Result<std::string> one;
        Result<std::string> two;
        // std::thread copies its arguments; std::ref makes each outcome land in this round's own
        // variable, and the two threads share none.
        std::thread a(save, std::cref(first), std::ref(one));
        std::thread b(save, std::cref(second), std::ref(two));
        a.join();
        b.join();
        ASSERT_TRUE(one) << render_joined(one.error());
        ASSERT_TRUE(two) << render_joined(two.error());
        // Either label may win. What counts is that file and state agree: if writing the file and
        // updating the state were not one step against other saves, the file could hold First
        // while the state says Second.
        ASSERT_EQ(read_text(file), sources_config_text(config.snapshot().sources));
    }
}

}  // namespace
}  // namespace tsl::kb
