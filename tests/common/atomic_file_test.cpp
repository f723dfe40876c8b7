#include "common/atomic_file.h"

#include "common/bounded_file_read.h"
#include "common/temporary_file.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tsl {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

mode_t mode_of(const fs::path& path) {
    struct stat found {};
    EXPECT_EQ(::lstat(path.c_str(), &found), 0) << path;
    return found.st_mode;
}

// What a test leaves at a temporary file's name before a write: an older file (mode 0644), a
// link to the file `elsewhere` (which holds "untouched"), a link to a name where nothing is, or a
// folder.
enum class Left { OldCopy, LinkToAFile, LinkToNothing, Folder };

struct Planted {
    fs::path elsewhere;
    fs::path nowhere;
};

Planted plant(Left left, const fs::path& name) {
    const Planted planted{name.parent_path() / "elsewhere.txt", name.parent_path() / "nowhere.txt"};
    write_bytes(planted.elsewhere, "untouched");
    switch (left) {
        case Left::OldCopy:
            write_bytes(name, "an older copy");
            ::chmod(name.c_str(), 0644);
            break;
        case Left::LinkToAFile:
            fs::create_symlink(planted.elsewhere, name);
            break;
        case Left::LinkToNothing:
            fs::create_symlink(planted.nowhere, name);
            break;
        case Left::Folder:
            fs::create_directory(name);
            break;
    }
    return planted;
}

// Nothing was written through a link.
void expect_untouched(const Planted& planted) {
    EXPECT_EQ(read_whole_file(planted.elsewhere).value(), "untouched");
    EXPECT_FALSE(fs::exists(fs::symlink_status(planted.nowhere)));
}

constexpr TemporaryName kNamings[] = {TemporaryName::Fixed, TemporaryName::Unique};

// The missing folders are made private, the target a private regular file, and no temporary
// file stays behind, under either name.
TEST(AtomicFile, CreatesPrivateFoldersReplacesTargetLeavesNoTemporary) {
    for (const TemporaryName naming : kNamings) {
        SCOPED_TRACE(static_cast<int>(naming));
        test::TempDir dir;
        const fs::path target = dir / "nested/deeper/settings.json";
        ASSERT_TRUE(write_file_atomically(target, "first", naming));
        ASSERT_TRUE(write_file_atomically(target, "second", naming));
        EXPECT_EQ(read_whole_file(target).value(), "second");
        EXPECT_EQ(test::file_names_in(target.parent_path()), Names{"settings.json"});
        EXPECT_EQ(mode_of(target) & 07777, 0600u);
        EXPECT_EQ(mode_of(dir / "nested") & 07777, 0700u);
        EXPECT_EQ(mode_of(dir / "nested/deeper") & 07777, 0700u);
    }
}

TEST(AtomicFile, FailureKeepsTheOldFileAndRemovesItsTemporary) {
    struct Case {
        TemporaryName naming;
        // How the message names the temporary file.
        std::string_view names;
    };
    for (const Case& c : {Case{TemporaryName::Fixed, ".tmp'"}, Case{TemporaryName::Unique, "."}}) {
        SCOPED_TRACE(c.names);
        test::TempDir dir;
        const fs::path target = dir / "sources.json";
        ASSERT_TRUE(write_file_atomically(target, "old", c.naming));
        Status written;
        {
            const test::FailingFileWrites failing;
            written = write_file_atomically(target, "new", c.naming);
        }
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().message().starts_with("writing '" + target.string() +
                                                          std::string(c.names)))
            << written.error().message();
        EXPECT_EQ(read_whole_file(target).value(), "old");
        EXPECT_EQ(test::file_names_in(dir.path()), Names{"sources.json"});
    }
}

// The one name the program's own files use: whatever an earlier write left there goes first,
// and a link planted there is removed, never followed. A folder there is not removed.
TEST(AtomicFile, TheFixedTemporaryNameReplacesWhatWasLeftThere) {
    for (const Left left : {Left::OldCopy, Left::LinkToAFile, Left::LinkToNothing, Left::Folder}) {
        SCOPED_TRACE(static_cast<int>(left));
        test::TempDir dir;
        const fs::path target = dir / "provider-secrets.json";
        const fs::path tmp = dir / "provider-secrets.json.tmp";
        EXPECT_EQ(fixed_temporary_path(target), tmp);
        const Planted planted = plant(left, tmp);
        const auto written = write_file_atomically(target, "secret", TemporaryName::Fixed);
        expect_untouched(planted);
        if (left == Left::Folder) {
            ASSERT_FALSE(written);
            EXPECT_EQ(render_joined(written.error()),
                      "writing '" + tmp.string() + "': File exists");
            EXPECT_TRUE(fs::is_directory(tmp));
            continue;
        }
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_TRUE(S_ISREG(mode_of(target)));
        EXPECT_EQ(mode_of(target) & 07777, 0600u);
        EXPECT_EQ(read_whole_file(target).value(), "secret");
        EXPECT_EQ(test::file_names_in(dir.path()),
                  (Names{"elsewhere.txt", "provider-secrets.json"}));
    }
}

// An output the user names: whatever lies at the names a writer might once have used stays as
// it is, a leftover, a link planted towards another file, a folder.
TEST(AtomicFile, TheUniqueTemporaryNameLeavesEveryOtherFileBesideTheTargetAlone) {
    test::TempDir dir;
    const fs::path target = dir / "verdict.json";
    const fs::path elsewhere = dir / "elsewhere.txt";
    write_bytes(elsewhere, "untouched");
    const fs::path leftover = dir / "verdict.json.tmp";
    ::close(::open(leftover.c_str(), O_WRONLY | O_CREAT, 0644));
    fs::create_symlink(elsewhere, dir / "verdict.json.1.tmp");
    fs::create_directory(dir / "verdict.json.2.tmp");

    ASSERT_TRUE(write_file_atomically(target, "verdict", TemporaryName::Unique));
    ASSERT_TRUE(write_file_atomically(target, "verdict", TemporaryName::Unique));
    EXPECT_TRUE(S_ISREG(mode_of(target)));
    EXPECT_EQ(mode_of(target) & 07777, 0600u);
    EXPECT_EQ(read_whole_file(target).value(), "verdict");
    EXPECT_EQ(read_whole_file(elsewhere).value(), "untouched");
    EXPECT_EQ(test::file_names_in(dir.path()),
              (Names{"elsewhere.txt", "verdict.json", "verdict.json.1.tmp", "verdict.json.2.tmp",
                     "verdict.json.tmp"}));
    EXPECT_TRUE(fs::is_symlink(dir / "verdict.json.1.tmp"));
}

// Both names are created through this step: it never opens what is already there, so a link
// planted at the name between the removal and the creation is never written through.
TEST(TemporaryFile, AnExclusiveCreationRefusesWhateverIsAtTheName) {
    for (const Left left : {Left::OldCopy, Left::LinkToAFile, Left::LinkToNothing, Left::Folder}) {
        SCOPED_TRACE(static_cast<int>(left));
        test::TempDir dir;
        const fs::path name = dir / "settings.json.tmp";
        const Planted planted = plant(left, name);
        auto created = TemporaryFile::create_exclusive(name);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().message(), "File exists");
        expect_untouched(planted);
        if (left == Left::OldCopy) {
            EXPECT_EQ(read_whole_file(name).value(), "an older copy");
        }
    }
}

// Only the names that writes under unique names leave beside one target go.
TEST(TemporaryFile, AbandonedUniqueTemporariesOfOneTargetAreRemoved) {
    test::TempDir dir;
    const fs::path target = dir / "settings.json";
    const fs::path elsewhere = dir / "elsewhere.txt";
    write_bytes(elsewhere, "untouched");
    const Names kept = {
        "elsewhere.txt",
        "settings.json",
        "settings.json.0123456789ABCDEF.tmp",
        "settings.json.0123456789abcde.tmp",
        "settings.json.0123456789abcdef.tmp.md",
        "settings.json.0123456789abcdef0.tmp",
        "settings.json.0123456789abcdeg.tmp",
        "settings.json.tmp",
        "settings.json.unreadable",
        "sources.json.0123456789abcdef.tmp",
        "xsettings.json.0123456789abcdef.tmp",
    };
    for (const std::string& name : kept) {
        if (name != "elsewhere.txt") {
            write_bytes(dir / name, "kept");
        }
    }
    write_bytes(dir / "settings.json.0123456789abcdef.tmp", "an older copy");
    fs::create_symlink(elsewhere, dir / "settings.json.fedcba9876543210.tmp");

    remove_abandoned_unique_temporaries(target);
    EXPECT_EQ(test::file_names_in(dir.path()), kept);
    EXPECT_EQ(read_whole_file(elsewhere).value(), "untouched");
}

}  // namespace
}  // namespace tsl
