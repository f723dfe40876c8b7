#include "common/atomic_file.h"

#include "support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace tsl {
namespace {

TEST(AtomicFile, CreatesFolderReplacesTargetLeavesNoTemporary) {
    test::TempDir dir;
    const std::filesystem::path target = dir / "nested/deeper/settings.json";
    ASSERT_TRUE(write_file_atomically(target, "first"));
    ASSERT_TRUE(write_file_atomically(target, "second"));
    EXPECT_EQ(read_whole_file(target).value(), "second");
    EXPECT_EQ(temporary_path_for(target).filename(), "settings.json.tmp");
    EXPECT_FALSE(std::filesystem::exists(temporary_path_for(target)));
}

TEST(AtomicFile, FailureKeepsTheOldFile) {
    test::TempDir dir;
    const std::filesystem::path target = dir / "sources.json";
    ASSERT_TRUE(write_file_atomically(target, "old"));
    // A folder in the temporary file's place makes the write fail.
    std::filesystem::create_directory(temporary_path_for(target));
    const auto written = write_file_atomically(target, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(read_whole_file(target).value(), "old");
}

TEST(AtomicFile, AStaleTemporaryFileIsReplacedNotWrittenThrough) {
    test::TempDir dir;
    const std::filesystem::path target = dir / "provider-secrets.json";
    const std::filesystem::path elsewhere = dir / "elsewhere.txt";
    ASSERT_TRUE(write_file_atomically(elsewhere, "untouched"));
    // A readable leftover, then a link planted in the temporary file's place.
    for (const bool planted_link : {false, true}) {
        SCOPED_TRACE(planted_link);
        const auto tmp = temporary_path_for(target);
        if (planted_link) {
            std::filesystem::create_symlink(elsewhere, tmp);
        } else {
            ::close(::open(tmp.c_str(), O_WRONLY | O_CREAT, 0644));
            ::chmod(tmp.c_str(), 0644);
        }
        ASSERT_TRUE(write_file_atomically(target, "secret"));
        struct stat found {};
        ASSERT_EQ(::lstat(target.c_str(), &found), 0);
        EXPECT_TRUE(S_ISREG(found.st_mode));
        EXPECT_EQ(found.st_mode & 07777, 0600u);
        EXPECT_EQ(read_whole_file(target).value(), "secret");
        EXPECT_EQ(read_whole_file(elsewhere).value(), "untouched");
    }
}

}  // namespace
}  // namespace tsl
