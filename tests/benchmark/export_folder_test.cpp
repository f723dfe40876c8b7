/*
 * Checks that files written through an export folder land in the folder that was opened, even when
 * links or renames are planted between opening and writing. Each test opens a folder below a fresh
 * set, writes through a callback that is handed a file descriptor, and then looks at both the set
 * and a folder outside it. The outside folder must end up with the same single file and, where it
 * is read back, the same content.
 */
#include "benchmark/export_folder.h"

#include "support/process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tsl::benchmark {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A short or failed write becomes a failed Status, which write_file hands on to the test.
Status write_new(int fd) {
    return ::write(fd, "new", 3) == 3 ? Status{} : fail("short write");
}

// A set's folder with an export folder opened below it, and a private file outside the set that
// links planted in the export folder point at.
class ExportFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary folder is made canonical first, so a link in its own path can't be
        // mistaken for one that a test planted.
        set_ = fs::canonical(dir_.path()) / "set";
        outside_ = fs::canonical(dir_.path()) / "outside";
        fs::create_directories(set_);
        fs::create_directories(outside_);
        put_text(outside_ / "private.wav", "old");
    }
    tsl::test::TempDir dir_;
    fs::path set_;
    fs::path outside_;
};

TEST_F(ExportFolderTest, NothingPlantedWhileItRunsLeadsAWriteOutside) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& folder, const fs::path& outside);
        const char* error;  // nullptr: written
        const char* lands;  // where the written file is found, below the set's folder
    };
    // The three outcomes show how a write works. The final name is replaced, not followed; the
    // temporary name must be new, so a link there gives "File exists"; and the open folder is kept
    // through a rename, so the file turns up under "moved".
    const Case cases[] = {
        {"a link at the file's name",
         [](const fs::path& folder, const fs::path& outside) {
             fs::create_symlink(outside / "private.wav", folder / "0007.wav");
         },
         nullptr, "export/0007.wav"},
        {"a link at the temporary file's name",
         [](const fs::path& folder, const fs::path& outside) {
             fs::create_symlink(outside / "private.wav", folder / "0007.wav.tmp");
         },
         "File exists", nullptr},
        {"the folder moved away and a link put in its place",
         [](const fs::path& folder, const fs::path& outside) {
             fs::rename(folder, folder.parent_path() / "moved");
             fs::create_symlink(outside, folder);
         },
         nullptr, "moved/0007.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a planted link itself and not what it points at, so the outside file
        // survives into the next case.
        fs::remove_all(set_);
        fs::create_directories(set_);
        auto folder = ExportFolder::create(set_, set_ / "export");
        ASSERT_TRUE(folder) << render_joined(folder.error());
        // Planted after the folder is opened and before the write, the moment at which a path
        // looked up again would lead elsewhere.
        c.plant(set_ / "export", outside_);
        auto written = folder->write_file("0007.wav", write_new);
        if (c.error != nullptr) {
            ASSERT_FALSE(written);
            EXPECT_EQ(render_joined(written.error()), c.error);
        } else {
            ASSERT_TRUE(written) << render_joined(written.error());
            EXPECT_FALSE(fs::is_symlink(set_ / c.lands));
            EXPECT_EQ(text_of(set_ / c.lands), "new");
        }
        EXPECT_EQ(text_of(outside_ / "private.wav"), "old");
        EXPECT_EQ(tsl::test::file_names_in(outside_), std::vector<std::string>{"private.wav"});
    }
}

// Here the link is in place before the folder is created. Creation stops at it with "Not a
// directory", and no "export" folder appears on the other side.
TEST_F(ExportFolderTest, AFolderOnTheWaySwappedForALinkIsNotFollowed) {
    fs::create_symlink(outside_, set_ / "linked");
    auto folder = ExportFolder::create(set_, set_ / "linked" / "export");
    ASSERT_FALSE(folder);
    EXPECT_EQ(render_joined(folder.error()), "creating benchmark export folder '" +
                                                 (set_ / "linked" / "export").string() +
                                                 "': Not a directory");
    EXPECT_EQ(tsl::test::file_names_in(outside_), std::vector<std::string>{"private.wav"});
}

TEST_F(ExportFolderTest, FoldersAreCreatedPrivateAndAFailedWriteLeavesNoTemporaryFile) {
    auto folder = ExportFolder::create(set_, set_ / "a" / "b");
    ASSERT_TRUE(folder) << render_joined(folder.error());
    for (const auto& created : {set_ / "a", set_ / "a" / "b"}) {
        EXPECT_EQ(fs::status(created).permissions(), fs::perms::owner_all) << created;
    }
    ASSERT_TRUE(folder->write_file("0000.wav", write_new));
    EXPECT_EQ(fs::status(set_ / "a/b/0000.wav").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // The callback writes its bytes before it fails, so a temporary file with content exists and
    // has to be removed.
    auto failed = folder->write_file("0001.wav", [](int fd) {
        EXPECT_TRUE(write_new(fd));
        return Status(fail("disk full"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(render_joined(failed.error()), "disk full");
    // The file written before the failure stays; the one being written is gone entirely.
    EXPECT_EQ(tsl::test::file_names_in(set_ / "a/b"), std::vector<std::string>{"0000.wav"});
}

}  // namespace
}  // namespace tsl::benchmark
