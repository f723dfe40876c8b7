// The desktop opener with a stub `xdg-open` on PATH: the file reaches it verbatim as one
// argument, and its failures become the user's text with their code.
#include "platform/opener/xdg_open_opener.h"

#include "common/log.h"
#include "kb/kb_folder_guard.h"
#include "kb/kb_reading_commands.h"
#include "kb/kb_source_read.h"
#include "kb_fixture.h"
#include "support/process.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tsl::kb {
namespace {

namespace fs = std::filesystem;

// Puts a stub opener first on PATH for the test's lifetime. The stub writes each argument it
// receives followed by a NUL byte, then exits with STUB_EXIT.
class StubOpenerOnPath {
public:
    StubOpenerOnPath() {
        test::write_file(fs::path(bin_.path()) / "xdg-open",
                         "#!/bin/sh\n"
                         "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$STUB_ARGS\"\n"
                         "exit \"${STUB_EXIT:-0}\"\n");
        ::chmod((bin_ / "xdg-open").c_str(), 0755);
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        ::setenv("PATH", (bin_.path() + ":" + saved_path_).c_str(), 1);
        ::setenv("STUB_ARGS", args_file().c_str(), 1);
        ::setenv("STUB_EXIT", "0", 1);
    }
    ~StubOpenerOnPath() {
        ::setenv("PATH", saved_path_.c_str(), 1);
        ::unsetenv("STUB_ARGS");
        ::unsetenv("STUB_EXIT");
    }
    std::string args_file() const { return bin_ / "args"; }
    std::vector<std::string> received() const {
        std::ifstream in(args_file(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::string> args;
        std::string current;
        for (const char c : text.str()) {
            if (c == '\0') {
                args.push_back(current);
                current.clear();
            } else {
                current.push_back(c);
            }
        }
        return args;
    }

private:
    tsl::test::TempDir bin_;
    std::string saved_path_;
};

TEST(XdgOpenOpener, HandsAwkwardNamesOverVerbatimAsOneArgument) {
    StubOpenerOnPath stub;
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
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
    ASSERT_TRUE(read_source_for_session(whitelist, spec, open_list, true));

    platform::XdgOpenOpener opener;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        fs::remove(stub.args_file());
        auto opened = open_document_if_listed(open_list, opener, (root / name).string());
        ASSERT_TRUE(opened) << opened.error().message();
        EXPECT_EQ(stub.received(), std::vector<std::string>{(root / name).string()});
    }
    EXPECT_FALSE(fs::exists(root / "injected"));
    EXPECT_FALSE(fs::exists("injected"));
}

TEST(XdgOpenOpener, FailuresCarryTheirCode) {
    StubOpenerOnPath stub;
    tsl::test::TempDir dir;
    const fs::path file = fs::path(dir.path()) / "a.md";
    test::write_file(file, "x");
    {
        SCOPED_TRACE("the opener exits with 4");
        ::setenv("STUB_EXIT", "4", 1);
        auto opened = platform::XdgOpenOpener().open(file);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message(), "the desktop could not open it (code 4)");
    }
    {
        SCOPED_TRACE("no opener program");
        auto opened = platform::XdgOpenOpener("tessaline-no-such-opener").open(file);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message(), "the desktop could not open it (code 2)");
    }
}

TEST(XdgOpenOpener, CommandLogsWithoutNamingTheFile) {
    StubOpenerOnPath stub;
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
