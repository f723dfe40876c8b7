#include "common/atomic_file.h"

#include "support/process.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tsl
