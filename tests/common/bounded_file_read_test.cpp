#include "common/bounded_file_read.h"

#include "support/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tsl {
namespace {

namespace fs = std::filesystem;

// What would stall or exhaust a plain reader is refused at once: a pipe without a writer, a link
// to an endless device, a folder, and a file one byte over its bound (also a sparse one).
TEST(BoundedFileRead, RefusesWhatIsNotASmallEnoughRegularFile) {
    test::TempDir dir;
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_directory(dir / "folder");
    const fs::path exact = dir / "exact";
    const fs::path over = dir / "over";
    std::ofstream(exact, std::ios::binary) << std::string(1 << 20, 'x');
    std::ofstream(over, std::ios::binary) << "x";
    fs::resize_file(over, (1 << 20) + 1);

    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {pipe, "'" + pipe.string() + "' is not a regular file"},
        {dir / "zero", "'" + (dir / "zero") + "' is not a regular file"},
        {dir / "folder", "'" + (dir / "folder") + "' is a directory"},
        {over, "'" + over.string() + "' is larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const auto read = read_file_bytes(c.path, 1);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, c.message);
        EXPECT_FALSE(read.error().is_missing());
    }
    EXPECT_EQ(read_file_bytes(exact, 1).value().size(), std::size_t{1} << 20);
    const auto missing = read_file_bytes(dir / "missing", 1);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_missing());
    EXPECT_EQ(missing.error().message, "No such file or directory");
}

}  // namespace
}  // namespace tsl
