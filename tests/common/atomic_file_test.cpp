#include "common/atomic_file.h"

#include "common/bounded_file_read.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace tsl {
namespace {

using Names = std::vector<std::string>;

TEST(AtomicFile, CreatesFolderReplacesTargetLeavesNoTemporary) {
    test::TempDir dir;
    const std::filesystem::path target = dir / "nested/deeper/settings.json";
    ASSERT_TRUE(write_file_atomically(target, "first"));
    ASSERT_TRUE(write_file_atomically(target, "second"));
    EXPECT_EQ(read_whole_file(target).value(), "second");
    EXPECT_EQ(test::file_names_in(target.parent_path()), Names{"settings.json"});
}

TEST(AtomicFile, FailureKeepsTheOldFileAndRemovesItsTemporary) {
    test::TempDir dir;
    const std::filesystem::path target = dir / "sources.json";
    ASSERT_TRUE(write_file_atomically(target, "old"));
    const test::FailingFileWrites failing;
    const auto written = write_file_atomically(target, "new");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message().starts_with("writing '" + target.string() + "."))
        << written.error().message();
    EXPECT_EQ(read_whole_file(target).value(), "old");
    EXPECT_EQ(test::file_names_in(dir.path()), Names{"sources.json"});
}

// Whatever lies at the names a writer might once have used stays as it is: a leftover, a link
// planted towards another file, a folder. The target becomes a private regular file.
TEST(AtomicFile, LeavesEveryOtherFileBesideTheTargetAlone) {
    test::TempDir dir;
    const std::filesystem::path target = dir / "provider-secrets.json";
    const std::filesystem::path elsewhere = dir / "elsewhere.txt";
    ASSERT_TRUE(write_file_atomically(elsewhere, "untouched"));
    const std::filesystem::path leftover = dir / "provider-secrets.json.tmp";
    ::close(::open(leftover.c_str(), O_WRONLY | O_CREAT, 0644));
    std::filesystem::create_symlink(elsewhere, dir / "provider-secrets.json.1.tmp");
    std::filesystem::create_directory(dir / "provider-secrets.json.2.tmp");

    ASSERT_TRUE(write_file_atomically(target, "secret"));
    ASSERT_TRUE(write_file_atomically(target, "secret"));
    struct stat found {};
    ASSERT_EQ(::lstat(target.c_str(), &found), 0);
    EXPECT_TRUE(S_ISREG(found.st_mode));
    EXPECT_EQ(found.st_mode & 07777, 0600u);
    EXPECT_EQ(read_whole_file(target).value(), "secret");
    EXPECT_EQ(read_whole_file(elsewhere).value(), "untouched");
    EXPECT_EQ(test::file_names_in(dir.path()),
              (Names{"elsewhere.txt", "provider-secrets.json", "provider-secrets.json.1.tmp",
                     "provider-secrets.json.2.tmp", "provider-secrets.json.tmp"}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "provider-secrets.json.1.tmp"));
}

}  // namespace
}  // namespace tsl
