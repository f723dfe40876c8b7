// The page's knowledge-base commands through the real dispatcher: argument reading, the managed
// states, the reply JSON, the log lines, the folder dialog (a fake) and the desktop opener (a
// stub on PATH); and the start-up step that loads sources.json.
#include "app/command_test_host.h"
#include "app/folder_chooser.h"
#include "common/bounded_file_read.h"
#include "common/json_writer.h"
#include "common/strict_json.h"
#include "kb/kb_config_commands.h"
#include "kb/kb_folder_guard.h"
#include "kb/kb_sources_file.h"
#include "kb/kb_states.h"
#include "kb/kb_fixture.h"
#include "kb/stub_opener.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace tsl::kb {
namespace {

namespace fs = std::filesystem;

// Counts every place where the text occurs, not only those at the start of a line. The search
// moves on by one character, so overlapping matches count as well: "aa" is found twice in "aaa".
std::size_t count_lines(const std::string& text, const std::string& start) {
    std::size_t count = 0;
    for (std::size_t at = text.find(start); at != std::string::npos;
         at = text.find(start, at + 1)) {
        ++count;
    }
    return count;
}

// The path has to be valid UTF-8, since dump() throws on other bytes. Tests with other folder
// names write their JSON by hand or use path_args.
std::string spec_args(const fs::path& folder, bool enabled = true) {
    return nlohmann::json{{"spec",
                           {{"id", "notes"},
                            {"label", "Notes"},
                            {"type", "folder"},
                            {"path", folder.string()},
                            {"enabled", enabled}}}}
        .dump();
}

/// {"path": path} as the page sends it: bytes outside UTF-8 as byte escapes.
std::string path_args(const std::string& path) {
    JsonWriter w;
    w.object([&] { w.key("path").string(path); });
    return w.take();
}

TEST(KbCommands, ReadThenOpenThroughTheDispatcher) {
    test::StubOpenerOnPath stub;
    tsl::test::TempDir dir;
    // Resolved first because the replies are compared with full paths, and a symbolic link in the
    // temporary folder's path would make them differ.
    const fs::path root = fs::canonical(dir.path());
    // The name holds a space, a semicolon and a command substitution. It reaches the opener
    // unchanged only if it is passed as one argument and not through a shell.
    test::write_file(root / "a b; $(x).md", "alpha");
    tsl::test::CommandTestHost host;

    // Nothing has admitted the folder yet, so the same call that succeeds further down is refused
    // here.
    auto refused = host.call("read_kb_source", spec_args(root));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.body,
              "'Notes' is not on this session's knowledge-base whitelist — pick the folder again");

    KbSourceSpec spec{"notes", "Notes",      "folder",     root.string(),
                      {},      std::nullopt, std::nullopt, true};
    admit_source_folder(spec, host.state<KbWhitelist>(), false);
    auto read = host.call("read_kb_source", spec_args(root));
    ASSERT_TRUE(read.ok) << read.body;
    const auto reply = nlohmann::json::parse(read.body);
    ASSERT_EQ(reply["docs"].size(), 1u);
    // The address to open is taken from the reply, as the page does it, so this also checks that
    // what reading lists is what opening accepts.
    const std::string uri = reply["docs"][0]["uri"];
    EXPECT_EQ(uri, (root / "a b; $(x).md").string());
    EXPECT_NE(host.log().out().find("[kb] source 'Notes': 1 doc(s), 0 KiB, "), std::string::npos);

    auto opened = host.call("open_kb_document", nlohmann::json{{"path", uri}}.dump());
    ASSERT_TRUE(opened.ok) << opened.body;
    EXPECT_EQ(opened.body, "null");
    EXPECT_EQ(stub.received(), std::vector<std::string>{uri});
    EXPECT_NE(host.log().out().find("[kb] opened a knowledge-base file\n"), std::string::npos);

    // The folder is admitted, so this refusal is about the file alone.
    auto other = host.call("open_kb_document",
                           nlohmann::json{{"path", (root / "missing.md").string()}}.dump());
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.body, "the file no longer exists");
    EXPECT_NE(host.log().out().find(
                  "[kb] refused to open a knowledge-base file: the file no longer exists"),
              std::string::npos);
}

TEST(KbCommands, AFileNamedInAnotherEncodingOpensAsListed) {
    test::StubOpenerOnPath stub;
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    // The byte E9 is a letter in Latin-1 but starts a multi-byte sequence in UTF-8. Followed by a
    // dot it is invalid, and so the name cannot be written as plain JSON text.
    const fs::path latin1 = root / "caf\xE9.md";
    test::write_file(latin1, "menu");
    tsl::test::CommandTestHost host;
    KbSourceSpec spec{"notes", "Notes",      "folder",     root.string(),
                      {},      std::nullopt, std::nullopt, true};
    admit_source_folder(spec, host.state<KbWhitelist>(), false);
    const auto read = host.call("read_kb_source", spec_args(root));
    ASSERT_TRUE(read.ok) << read.body;
    // The name is shown with a replacement character, and the path to open it by keeps its bytes.
    EXPECT_NE(read.body.find("\"docId\":\"caf\xEF\xBF\xBD.md\""), std::string::npos) << read.body;
    // The escape is DC00 plus the byte value, so E9 becomes udce9. A low surrogate standing alone
    // does not occur in valid text, which keeps it distinct from real characters.
    EXPECT_NE(read.body.find("\"uri\":\"" + root.string() + "/caf\\udce9.md\""), std::string::npos)
        << read.body;
    // The ordinary parser rejects a lone surrogate, so the reply is read with the strict reader,
    // which turns the escape back into the byte.
    const auto doc =
        json_value_from(*parse_strict_json(read.body, JsonDialect::OwnFilesWithBytes))["docs"][0];
    const std::string uri = doc["uri"];
    EXPECT_EQ(uri, latin1.string());

    const auto opened = host.call("open_kb_document", path_args(uri));
    ASSERT_TRUE(opened.ok) << opened.body;
    EXPECT_EQ(stub.received(), std::vector<std::string>{latin1.string()});

    // Switched off by a save, the file is no longer listed under that name either.
    host.state<KbOpenList>().retain_sources({KbSourceSpec{
        "notes", "Notes", "folder", root.string(), {}, std::nullopt, std::nullopt, false}});
    const auto refused = host.call("open_kb_document", path_args(uri));
    EXPECT_FALSE(refused.ok);
}

TEST(KbCommands, ArgumentErrors) {
    tsl::test::CommandTestHost host;
    // Each row names only a fragment of the error. The loop also requires the command's name in
    // the text, so that a bad argument can be traced to its call.
    struct Case {
        std::string command;
        std::string args;
        std::string fragment;
    };
    const Case cases[] = {
        {"read_kb_source", "{}", "spec"},
        {"read_kb_source", R"({"spec":{"id":"a","label":"A","type":"folder"}})",
         "missing field `path`"},
        {"read_kb_source", R"({"spec":{"id":"a","label":"A","type":"folder","path":"/","cap":-1}})",
         "invalid value: integer `-1`, expected u32"},
        {"open_kb_document", "{}", "path"},
        {"open_kb_document", R"({"path":7})", "path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        const auto reply = host.call(c.command, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_NE(reply.body.find(c.fragment), std::string::npos) << reply.body;
        EXPECT_NE(reply.body.find(c.command), std::string::npos) << reply.body;
    }
}

// The label is derived from the id, so id "gone" appears as "Label gone" in log lines and
// refusals. Tests that look for a label depend on this.
std::string source_json(const std::string& id, const fs::path& path, bool enabled = true) {
    return nlohmann::json{{"id", id},
                          {"label", "Label " + id},
                          {"type", "folder"},
                          {"path", path.string()},
                          {"enabled", enabled}}
        .dump();
}

// Joins records that are already JSON text, so a test can mix in hand-written ones. An empty
// release list leaves the key out altogether, which means most saves here also cover a missing
// "released".
std::string save_args(const std::vector<std::string>& sources,
                      const std::vector<std::string>& released = {}) {
    std::string text = "{\"sources\":[";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        text += (i ? "," : "") + sources[i];
    }
    text += "]";
    if (!released.empty()) {
        text += ",\"released\":" + nlohmann::json(released).dump();
    }
    return text + "}";
}

/// A configuration folder with a sources.json, and a host whose start-up step read it.
class KbConfigCommands : public ::testing::Test {
protected:
    KbConfigCommands() : root_(fs::canonical(dir_.path())) {}

    fs::path config() const { return root_ / "config"; }
    fs::path file() const { return config() / "sources.json"; }
    // Writes the file directly instead of saving through the command. That allows records a save
    // might refuse, and folders that have not been admitted yet.
    void store(const std::vector<std::string>& sources) {
        test::write_file(
            file(), "{\"version\":1,\"sources\":[" + [&] {
                std::string joined;
                for (std::size_t i = 0; i < sources.size(); ++i) {
                    joined += (i ? "," : "") + sources[i];
                }
                return joined;
            }() + "]}");
    }
    // Runs the start-up step by hand. A test that needs stored sources has to write them before
    // this call, because folders are admitted from what the file holds at that moment.
    void start(tsl::test::CommandTestHost& host) {
        init_kb_config(config(), host.state<KbWhitelist>(), host.state<KbConfigState>());
    }
    /// Admits the folder the way the folder dialog does.
    void pick(tsl::test::CommandTestHost& host, const fs::path& folder) {
        // A failed assertion leaves only this helper, and the test itself goes on.
        ASSERT_TRUE(pick_kb_folder_command(folder, host.state<KbWhitelist>()));
    }
    bool admitted(tsl::test::CommandTestHost& host, const fs::path& folder) {
        return host.state<KbWhitelist>().contains(folder);
    }

    // Has to stay above root_: members are initialised in the order they are declared, and root_
    // is computed from this folder.
    tsl::test::TempDir dir_;
    fs::path root_;
};

TEST_F(KbConfigCommands, StartUpAdmitsStoredFoldersAndReportsWhatIsMissing) {
    fs::create_directories(root_ / "kept");
    // Three records with three outcomes: a folder that exists, one that does not, and one with an
    // invalid cap. The missing folder still counts as configured, so two sources are reported; the
    // invalid record becomes an issue instead.
    store({source_json("kept", root_ / "kept"), source_json("gone", root_ / "gone"),
           R"({"id":"bad","label":"B","type":"folder","path":"/b","cap":0})"});
    tsl::test::CommandTestHost host;
    start(host);
    const std::string out = host.log().out();
    EXPECT_NE(out.find("[kb] configured source 'Label gone' is unavailable: " +
                       (root_ / "gone").string() + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[kb] bad in sources.json: cap must be at least 1\n"), std::string::npos);
    EXPECT_NE(out.find("[kb] 2 configured source(s) from " + file().string() + "\n"),
              std::string::npos);
    EXPECT_TRUE(admitted(host, root_ / "kept"));

    const auto loaded = host.call("load_kb_sources");
    ASSERT_TRUE(loaded.ok) << loaded.body;
    const auto payload = nlohmann::json::parse(loaded.body);
    EXPECT_EQ(payload["sources"].size(), 2u);
    EXPECT_NE(loaded.body.find(R"({"id":"kept","label":"Label kept","path":")" +
                               (root_ / "kept").string() + R"(","available":true})"),
              std::string::npos)
        << loaded.body;
    // Statuses come in the order of the sources, so index 1 is the missing folder.
    EXPECT_EQ(payload["statuses"][1]["reason"], "not-found");
    EXPECT_EQ(payload["issues"].dump(), R"([{"entry":"bad","problem":"cap must be at least 1"}])");
    EXPECT_EQ(payload["path"], file().string());
    // The key is absent when the list as a whole could be read, even if one of its records was
    // bad.
    EXPECT_FALSE(payload.contains("unreadable")) << loaded.body;

    // Re-created later, the folder stays unadmitted: loading only checks.
    fs::create_directories(root_ / "gone");
    const auto again = nlohmann::json::parse(host.call("load_kb_sources").body);
    EXPECT_EQ(again["statuses"][1]["reason"], "not-admitted");
    EXPECT_FALSE(admitted(host, root_ / "gone"));

    // The next run admits it again from the file.
    tsl::test::CommandTestHost restarted;
    start(restarted);
    EXPECT_TRUE(admitted(restarted, root_ / "gone"));
    const auto statuses = nlohmann::json::parse(restarted.call("load_kb_sources").body)["statuses"];
    EXPECT_TRUE(statuses[0]["available"]);
    EXPECT_TRUE(statuses[1]["available"]);
}

TEST_F(KbConfigCommands, WithoutAConfigurationFolderNothingIsStored) {
    tsl::test::CommandTestHost host;
    // The start-up step takes an error in place of the folder. Loading then still succeeds with
    // empty lists and a null path, while saving is refused even for an empty list.
    init_kb_config(tl::unexpected(Error("HOME is not set")), host.state<KbWhitelist>(),
                   host.state<KbConfigState>());
    EXPECT_NE(host.log().out().find("[kb] no configuration directory (HOME is not set) — sources "
                                    "are session-only this run\n"),
              std::string::npos);
    EXPECT_EQ(host.call("load_kb_sources").body,
              R"({"sources":[],"statuses":[],"issues":[],"path":null})");
    const auto saved = host.call("save_kb_sources", save_args({}));
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.body,
              "this run has no configuration directory, so the source list cannot be saved");
}

TEST_F(KbConfigCommands, ValidateReportsWithoutAdmitting) {
    fs::create_directories(root_ / "never");
    tsl::test::CommandTestHost host;
    start(host);
    // One folder exists but was not picked, and the other record has a type that is not supported.
    // Both come back as unavailable with their own reason, and the call as a whole still succeeds.
    const auto reply =
        host.call("validate_kb_sources",
                  "{\"specs\":[" + source_json("never", root_ / "never") + "," +
                      R"({"id":"f","label":"F","type":"file","path":")" + root_.string() + "\"}]}");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body,
              R"([{"id":"never","label":"Label never","path":")" + (root_ / "never").string() +
                  R"(","available":false,"reason":"not-admitted"},{"id":"f","label":"F","path":")" +
                  root_.string() + R"(","available":false,"reason":"unsupported-type"}])");
    EXPECT_NE(host.log().out().find(
                  "[kb] source 'Label never' unavailable: " + (root_ / "never").string() + "\n"),
              std::string::npos);
    // Being asked about must not grant access: the folder exists, yet it stays off the whitelist
    // after validation.
    EXPECT_FALSE(admitted(host, root_ / "never"));
    EXPECT_EQ(host.call("validate_kb_sources", R"({"specs":[]})").body, "[]");
}

// The test host passes the arguments on both as a parsed value and as the written tree. The
// repeated key survives only in the tree, so the refusal shows that the command reads that one.
TEST_F(KbConfigCommands, AKeyRepeatedInASourceRecordIsRefused) {
    tsl::test::CommandTestHost host;
    start(host);
    // The parsed form alone would keep one of the two values and accept the record.
    const auto reply = host.call(
        "validate_kb_sources",
        R"({"specs":[{"id":"a","label":"A","type":"folder","path":"/","enabled":true,"enabled":false}]})");
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.body.find("duplicate field `enabled`"), std::string::npos) << reply.body;
}

TEST_F(KbConfigCommands, SavesClaimAndReleaseFolders) {
    for (const char* name : {"a", "b", "picked", "dropped"}) {
        fs::create_directories(root_ / name);
    }
    store({source_json("a", root_ / "a"), source_json("b", root_ / "b")});
    tsl::test::CommandTestHost host;
    start(host);
    // From here there are two kinds of admitted folder: a and b are claimed by stored sources,
    // while picked and dropped are only pending until a save claims or releases them.
    pick(host, root_ / "picked");
    pick(host, root_ / "dropped");

    // The stored list saved unchanged, with a second source on folder a.
    auto saved = host.call("save_kb_sources",
                           save_args({source_json("a", root_ / "a"), source_json("b", root_ / "b"),
                                      source_json("a2", root_ / "a")}));
    ASSERT_TRUE(saved.ok) << saved.body;
    EXPECT_EQ(saved.body, "null");
    EXPECT_NE(host.log().out().find("[kb] 3 source(s) saved\n"), std::string::npos);

    // One save and the state it must leave behind. "admitted" lists the folders that are still
    // readable afterwards, "revoked" those whose removal must be logged. The steps build on each
    // other, so their order matters.
    struct Step {
        std::string name;
        std::vector<std::string> sources;
        std::vector<std::string> released;
        std::vector<std::string> admitted;
        std::vector<std::string> revoked;
    };
    // In the first step folder a is released and source a is gone, but a2 still points to it, so
    // it stays. In the last step no saved source names b any more, so releasing it takes effect.
    const Step steps[] = {
        // Dropping one of two sources on a folder keeps it; the picked folder stays pending.
        {"drop a, a2 still claims",
         {source_json("a2", root_ / "a"), source_json("b", root_ / "b")},
         {(root_ / "a").string()},
         {"a", "b", "picked", "dropped"},
         {}},
        // A picked folder becomes claimed by the source saved on it.
        {"store the picked folder",
         {source_json("a2", root_ / "a"), source_json("b", root_ / "b"),
          source_json("p", root_ / "picked")},
         {},
         {"a", "b", "picked", "dropped"},
         {}},
        // A released pending folder goes; so does a stored one that nothing claims any more.
        {"release the dropped folder, remove b",
         {source_json("a2", root_ / "a"), source_json("p", root_ / "picked")},
         {(root_ / "dropped").string(), (root_ / "b").string()},
         {"a", "picked"},
         {"b", "dropped"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // A fresh capture for each step, so that the count of revocations below does not include
        // those of earlier steps.
        tsl::log::Capture lines;
        const auto reply = host.call("save_kb_sources", save_args(step.sources, step.released));
        ASSERT_TRUE(reply.ok) << reply.body;
        // All four folders are checked in each step, so one that is missing from the expected list
        // must really have lost its admission.
        for (const char* name : {"a", "b", "picked", "dropped"}) {
            const bool expected =
                std::find(step.admitted.begin(), step.admitted.end(), name) != step.admitted.end();
            EXPECT_EQ(admitted(host, root_ / name), expected) << name;
        }
        for (const auto& name : step.revoked) {
            EXPECT_NE(
                lines.out().find("[kb] read permission revoked: " + (root_ / name).string() + "\n"),
                std::string::npos)
                << name;
        }
        // The exact count also catches a revocation that the step does not expect, which the
        // search by name above would miss.
        EXPECT_EQ(count_lines(lines.out(), "[kb] read permission revoked: "), step.revoked.size());
    }
    // Read from the file itself and not through the command, to show what was stored. The last
    // step saved a2 and then p, so p is at index 1.
    const auto stored = read_sources_config(file()).sources;
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].id, "p");
    const auto loaded = nlohmann::json::parse(host.call("load_kb_sources").body);
    EXPECT_EQ(loaded["sources"].size(), 2u);

    // A folder that was never chosen: refused, nothing changed.
    const std::string before = *read_whole_file(file());
    fs::create_directories(root_ / "hand-made");
    const auto refused =
        host.call("save_kb_sources", save_args({source_json("h", root_ / "hand-made")}));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.body,
              "source 'Label h' names a folder that was never chosen in this app — refusing to "
              "store it");
    EXPECT_EQ(*read_whole_file(file()), before);
    EXPECT_TRUE(admitted(host, root_ / "picked"));
    EXPECT_EQ(nlohmann::json::parse(host.call("load_kb_sources").body)["sources"].size(), 2u);
}

// A list that could not be read as a whole: the page is told where the next save keeps it, the
// save that replaces it answers where it was kept, and the hand-edited text outlives the save.
TEST_F(KbConfigCommands, AListThatCouldNotBeReadIsKeptByTheSaveThatReplacesIt) {
    fs::create_directories(root_ / "picked");
    // The comma before the closing bracket makes the whole text invalid JSON, so the list fails as
    // a whole and not just in one record.
    const std::string hand_edited =
        "{\"version\":1,\"sources\":[" + source_json("a", root_ / "a") + ",]}";
    test::write_file(file(), hand_edited);
    const std::string copy = file().string() + ".unreadable";
    tsl::test::CommandTestHost host;
    start(host);
    const auto loaded = nlohmann::json::parse(host.call("load_kb_sources").body);
    EXPECT_EQ(loaded["sources"].size(), 0u);
    // Loading only announces where the copy will go. Nothing has been set aside yet, so "kept" is
    // false until a save replaces the file.
    EXPECT_EQ(loaded["unreadable"].dump(), R"({"copy":")" + copy + R"(","kept":false})");

    pick(host, root_ / "picked");
    tsl::log::Capture lines;
    const auto saved =
        host.call("save_kb_sources", save_args({source_json("p", root_ / "picked")}));
    ASSERT_TRUE(saved.ok) << saved.body;
    // An ordinary save answers null. The object with the copy's path appears only when this save
    // had to set an unreadable list aside.
    EXPECT_EQ(saved.body, R"({"keptUnreadable":")" + copy + "\"}");
    EXPECT_EQ(*read_whole_file(copy), hand_edited);
    EXPECT_EQ(read_sources_config(file()).sources.size(), 1u);
    EXPECT_EQ(lines.out(), "[kb] sources.json could not be read; kept it as " + copy +
                               " and saved a fresh one\n[kb] 1 source(s) saved\n");
    // The same run still reports the unreadable list after the save, now with "kept" true, so the
    // page can go on showing where the old text is.
    EXPECT_EQ(nlohmann::json::parse(host.call("load_kb_sources").body)["unreadable"]["kept"], true);

    // The next save finds a list it can read: it replaces it and keeps the copy as it is.
    const auto again = host.call("save_kb_sources", save_args({}));
    ASSERT_TRUE(again.ok) << again.body;
    EXPECT_EQ(again.body, "null");
    EXPECT_EQ(*read_whole_file(copy), hand_edited);
}

TEST_F(KbConfigCommands, PickingAFolderAdmitsItAsPending) {
    fs::create_directories(root_ / "Kundenservice & FAQ");
    test::write_file(root_ / "file.txt", "x");
    // The fake dialog holds references to these two, so they are declared before the host and
    // outlive it.
    std::vector<std::string> titles;
    std::optional<fs::path> answer;
    tsl::test::CommandTestHost::Options options;
    // call() blocks the test's thread until the reply comes, so posted work needs another thread
    // to run on.
    options.host.post_mode = app::HeadlessHost::PostMode::LoopThread;
    tsl::test::CommandTestHost host(options);
    // The start-up states bring no folder chooser, so the test adds one. It answers at once, with
    // whatever "answer" holds when the dialog is opened.
    host.host().states().manage(std::make_shared<app::FolderChooser>(
        app::FolderChooser{[&](const std::string& title, app::FolderChoice done) {
            titles.push_back(title);
            done(answer);
        }}));

    struct Case {
        std::string name;
        std::optional<fs::path> answer;
        bool ok;
        std::string body;
        std::string line;
    };
    // Cancelling is a success with a null body, not an error. Appending an empty part gives the
    // first folder a trailing slash, which must be gone from the path and must not leave the label
    // empty. The root has no last name, so its label is the slash itself.
    const Case cases[] = {
        {"cancelled", std::nullopt, true, "null", "[kb] folder picker cancelled\n"},
        {"a folder", root_ / "Kundenservice & FAQ" / "", true,
         R"({"path":")" + (root_ / "Kundenservice & FAQ").string() +
             R"(","suggestedLabel":"Kundenservice & FAQ"})",
         "[kb] folder admitted: " + (root_ / "Kundenservice & FAQ").string() + "\n"},
        {"the root", fs::path("/"), true, R"({"path":"/","suggestedLabel":"/"})",
         "[kb] folder admitted: /\n"},
        {"a file", root_ / "file.txt", false, "the configured path is not a folder", ""},
        {"gone", root_ / "gone", false, "the folder does not exist any more", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.answer;
        tsl::log::Capture lines;
        const auto reply = host.call("pick_kb_folder");
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.body, c.body);
        // An empty line means that the row makes no claim about the log, as for the two refused
        // choices.
        if (!c.line.empty()) {
            EXPECT_NE(lines.out().find(c.line), std::string::npos) << lines.out();
        }
    }
    // One title for each of the five rows, so the dialog was opened once per call, also where the
    // choice was then refused.
    EXPECT_EQ(titles, std::vector<std::string>(5, "Choose a knowledge-base folder"));
    EXPECT_TRUE(admitted(host, root_ / "Kundenservice & FAQ"));
    EXPECT_FALSE(admitted(host, root_ / "file.txt"));
}

TEST_F(KbConfigCommands, AFolderWhoseNameIsNotUtf8IsPickedReadStoredAndRestored) {
    test::StubOpenerOnPath stub;
    const fs::path folder = root_ / "Notizen caf\xE9";
    test::write_file(folder / "a.md", "alpha");
    tsl::test::CommandTestHost host;
    start(host);

    auto picked = pick_kb_folder_command(folder, host.state<KbWhitelist>());
    ASSERT_TRUE(picked) << picked.error().message();
    // The expected spelling of the path, with the byte E9 as an escape. The path has to lead back
    // to the folder and so keeps its byte, while the suggested label is only shown and gets a
    // replacement character.
    const std::string written_path = root_.string() + "/Notizen caf\\udce9";
    EXPECT_EQ(*picked,
              R"({"path":")" + written_path + "\",\"suggestedLabel\":\"Notizen caf\xEF\xBF\xBD\"}");

    // The page hands back the path exactly as the picker wrote it.
    const std::string spec = R"({"id":"n","label":"Notizen","type":"folder","path":")" +
                             written_path + R"(","enabled":true})";
    const auto read = host.call("read_kb_source", "{\"spec\":" + spec + "}");
    ASSERT_TRUE(read.ok) << read.body;
    EXPECT_NE(read.body.find(R"("path":")" + written_path + "\""), std::string::npos) << read.body;
    EXPECT_NE(read.body.find(R"("uri":")" + written_path + "/a.md\""), std::string::npos);
    // path_args starts from the raw bytes and writes the same escape, so the opener must receive
    // the real file name again.
    ASSERT_TRUE(host.call("open_kb_document", path_args((folder / "a.md").string())).ok);
    EXPECT_EQ(stub.received(), std::vector<std::string>{(folder / "a.md").string()});

    const auto saved = host.call("save_kb_sources", "{\"sources\":[" + spec + "]}");
    ASSERT_TRUE(saved.ok) << saved.body;
    std::ifstream stored(file(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(stored)), {});
    // The stored file has a space after the colon, unlike the compact replies, so the search text
    // differs from the ones above.
    EXPECT_NE(text.find("\"path\": \"" + written_path + "\""), std::string::npos) << text;

    // The next run admits it from the file and shows it available, under the same written path.
    tsl::test::CommandTestHost restarted;
    start(restarted);
    EXPECT_TRUE(admitted(restarted, folder));
    const auto loaded = restarted.call("load_kb_sources");
    ASSERT_TRUE(loaded.ok) << loaded.body;
    EXPECT_NE(loaded.body.find(R"({"id":"n","label":"Notizen","path":")" + written_path +
                               R"(","available":true})"),
              std::string::npos)
        << loaded.body;
    // Reading works without picking the folder again, because the start-up step admitted it from
    // the escaped path in the file.
    EXPECT_TRUE(restarted.call("read_kb_source", "{\"spec\":" + spec + "}").ok);

    // Texts other than paths are UTF-8.
    const auto refused =
        restarted.call("read_kb_source",
                       R"({"spec":{"id":"n","label":"Notizen caf\udce9","type":"folder","path":")" +
                           written_path + "\"}}");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.body,
              "invalid value for key spec of command read_kb_source: invalid value: a string of "
              "bytes outside UTF-8, expected UTF-8 text at line 1 column 27");
}

TEST_F(KbConfigCommands, PickingWithoutADialogAnswersAnError) {
    // A plain host has no folder chooser among its states. The command must then answer with an
    // error, since a call left without an answer would block this test.
    tsl::test::CommandTestHost host;
    const auto reply = host.call("pick_kb_folder");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "the folder dialog needs the desktop window");
}

}  // namespace
}  // namespace tsl::kb
