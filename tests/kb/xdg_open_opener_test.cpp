// The desktop opener with a stub `xdg-open` on PATH: the file reaches it verbatim as one
// argument, and its failures become the user's text with their code.
#include "platform/opener/xdg_open_opener.h"

#include "common/log.h"
#include "kb/kb_folder_guard.h"
#include "kb/kb_reading_commands.h"
#include "kb/kb_source_read.h"
#include "kb_fixture.h"
#include "stub_opener.h"
#include "support/process.h"

#include <gtest/gtest.h>

namespace tsl::kb {
namespace {

namespace fs = std::filesystem;

TEST(XdgOpenOpener, HandsAwkwardNamesOverVerbatimAsOneArgument) {
    test::StubOpenerOnPath stub;
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    // The awkward ones would split, expand or run a command if a shell saw them; touch injected
    // would then leave a file behind.
    const std::vector<std::string> names = {
        "plain.md",
        "two words.md",
        "a; touch injected; b.md",
        "$(touch injected).md",
        "`touch injected` & 'quote\" | x.txt",
        "-leading-dash.md",
    };
    for (const auto& name : names) {
        test::write_file(root / name, "x");
    }
    KbWhitelist whitelist;
    KbOpenList open_list;
    KbSourceSpec spec{"s", "S", "folder", root.string(), {}, std::nullopt, std::nullopt, true};
    admit_source_folder(spec, whitelist, false);
    // The order matters: the folder is admitted, then read, and the read fills the open list that
    // the opening below checks.
    ASSERT_TRUE(read_source_for_session(whitelist, spec, open_list, true));

    platform::XdgOpenOpener opener;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // The record of the previous name goes first, so a stub that did not run shows up as no
        // arguments instead of stale ones.
        fs::remove(stub.args_file());
        auto opened = open_document_if_listed(open_list, opener, (root / name).string());
        ASSERT_TRUE(opened) << opened.error().message();
        EXPECT_EQ(stub.received(), std::vector<std::string>{(root / name).string()});
    }
    // touch would create the file in the working directory of whatever ran it, so both the
    // document folder and the test's own directory are checked.
    EXPECT_FALSE(fs::exists(root / "injected"));
    EXPECT_FALSE(fs::exists("injected"));
}

TEST(XdgOpenOpener, FailuresCarryTheirCode) {
    test::StubOpenerOnPath stub;
    tsl::test::TempDir dir;
    const fs::path file = fs::path(dir.path()) / "a.md";
    test::write_file(file, "x");
    {
        SCOPED_TRACE("the opener exits with 4");
        ::setenv("STUB_EXIT", "4", 1);
        // Opened directly, without an open list, so the message comes from the opener itself.
        auto opened = platform::XdgOpenOpener().open(file);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message(), "the desktop could not open it (code 4)");
    }
    {
        SCOPED_TRACE("no opener program");
        // STUB_EXIT is still 4 from the block above, so the code 2 cannot come from the stub.
        auto opened = platform::XdgOpenOpener("tessaline-no-such-opener").open(file);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message(), "the desktop could not open it (code 2)");
    }
}

TEST(XdgOpenOpener, CommandLogsWithoutNamingTheFile) {
    test::StubOpenerOnPath stub;
    ::setenv("STUB_EXIT", "3", 1);
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    test::write_file(root / "private-name.md", "x");
    KbWhitelist whitelist;
    KbOpenList open_list;
    KbSourceSpec spec{"s", "S", "folder", root.string(), {}, std::nullopt, std::nullopt, true};
    admit_source_folder(spec, whitelist, false);
    ASSERT_TRUE(read_source_for_session(whitelist, spec, open_list, true));

    platform::XdgOpenOpener opener;
    // Capture starts after the folder has been read, so the comparison below holds only what the
    // command logs. Because it is exact, any mention of private-name.md would fail it.
    log::Capture capture;
    auto reply = open_kb_document_command(open_list, opener, (root / "private-name.md").string());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), "the desktop could not open it (code 3)");
    EXPECT_EQ(
        capture.out(),
        "[kb] refused to open a knowledge-base file: the desktop could not open it (code 3)\n");
}

}  // namespace
}  // namespace tsl::kb
