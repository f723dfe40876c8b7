// The page's reading commands through the real dispatcher: argument reading, the managed states,
// the reply JSON, the log lines, and the desktop opener (a stub on PATH).
#include "app/command_test_host.h"
#include "kb/kb_folder_guard.h"
#include "kb/kb_states.h"
#include "kb/kb_fixture.h"
#include "kb/stub_opener.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tsl::kb {
namespace {

namespace fs = std::filesystem;

std::string spec_args(const fs::path& folder, bool enabled = true) {
    return nlohmann::json{{"spec",
                           {{"id", "notes"},
                            {"label", "Notes"},
                            {"type", "folder"},
                            {"path", folder.string()},
                            {"enabled", enabled}}}}
        .dump();
}

TEST(KbCommands, ReadThenOpenThroughTheDispatcher) {
    test::StubOpenerOnPath stub;
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    test::write_file(root / "a b; $(x).md", "alpha");
    tsl::test::CommandTestHost host;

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
    const std::string uri = reply["docs"][0]["uri"];
    EXPECT_EQ(uri, (root / "a b; $(x).md").string());
    EXPECT_NE(host.log().out().find("[kb] source 'Notes': 1 doc(s), 0 KiB, "), std::string::npos);

    auto opened = host.call("open_kb_document", nlohmann::json{{"path", uri}}.dump());
    ASSERT_TRUE(opened.ok) << opened.body;
    EXPECT_EQ(opened.body, "null");
    EXPECT_EQ(stub.received(), std::vector<std::string>{uri});
    EXPECT_NE(host.log().out().find("[kb] opened a knowledge-base file\n"), std::string::npos);

    auto other = host.call("open_kb_document",
                           nlohmann::json{{"path", (root / "missing.md").string()}}.dump());
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.body, "the file no longer exists");
    EXPECT_NE(host.log().out().find(
                  "[kb] refused to open a knowledge-base file: the file no longer exists"),
              std::string::npos);
}

TEST(KbCommands, ArgumentErrors) {
    tsl::test::CommandTestHost host;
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

}  // namespace
}  // namespace tsl::kb
