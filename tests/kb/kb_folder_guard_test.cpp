// Resolution reasons, admission and revocation of the whitelist, and the open-list rules.
#include "kb/kb_folder_guard.h"

#include "kb/kb_paths.h"
#include "kb_fixture.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tsl::kb {
namespace {

namespace fs = std::filesystem;

using test::folder_spec;

// Each row goes through resolve_source_folder, which yields either the canonical folder or the
// reason it can't be used. The type check and the path check each have their own reasons, so a row
// breaks just one of the two.
TEST(FolderGuard, ResolutionReasons) {
    tsl::test::TempDir dir;
    const fs::path root = dir.path();
    test::write_file(root / "file.md", "x");
    fs::create_directories(root / "real");
    fs::create_directory_symlink(root / "real", root / "link");
    // A link that points at itself exists but can't be followed to an end, so it counts as
    // Unreadable and not as NotFound.
    fs::create_symlink(root / "loop", root / "loop");
    struct Case {
        std::string type;
        std::string path;
        std::optional<KbSourceReason> reason;
    };
    // The type is compared as a whole word after trimming and without regard to case: "  FOLDER\t"
    // passes, "folders" does not. A path to file.md gives NotADirectory, but a path that runs
    // through file.md as if it were a folder gives Unreadable. An empty path is NotFound.
    const Case cases[] = {
        {"folder", dir.path(), std::nullopt},
        {"  FOLDER\t", dir.path(), std::nullopt},
        {"file", dir.path(), KbSourceReason::UnsupportedType},
        {"folders", dir.path(), KbSourceReason::UnsupportedType},
        {"folder", (root / "missing").string(), KbSourceReason::NotFound},
        {"folder", (root / "file.md").string(), KbSourceReason::NotADirectory},
        {"folder", (root / "loop").string(), KbSourceReason::Unreadable},
        {"folder", (root / "file.md/below").string(), KbSourceReason::Unreadable},
        {"folder", "", KbSourceReason::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.type + "] " + c.path);
        KbSourceSpec spec = folder_spec("a", c.path);
        // folder_spec fills in "folder" as the type, so the case's own type has to replace it
        // before resolving.
        spec.type = c.type;
        const auto resolved = resolve_source_folder(spec);
        if (c.reason) {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error(), *c.reason);
        } else {
            ASSERT_TRUE(resolved);
            EXPECT_EQ(*resolved, fs::canonical(c.path));
        }
    }
    // Both the trailing slash and the link disappear in the result, so two spellings of one folder
    // end up as the same path.
    const auto via_link = resolve_source_folder(folder_spec("a", (root / "link/").string()));
    ASSERT_TRUE(via_link);
    EXPECT_EQ(*via_link, fs::canonical(root / "real"));
}

// One source is validated, admitted and validated again on the same whitelist. The path in the
// status follows the admission: before it the text as written (".../link/"), after it the
// canonical folder (".../real").
TEST(FolderGuard, ValidationNeverAdmitsAndShowsTheRightPath) {
    tsl::test::TempDir dir;
    fs::create_directories(fs::path(dir.path()) / "real");
    fs::create_directory_symlink(fs::path(dir.path()) / "real", fs::path(dir.path()) / "link");
    const std::string written = dir / "link/";
    const auto spec = folder_spec("a", written);
    KbWhitelist whitelist;

    auto statuses = validate_sources({spec}, whitelist);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0],
              (KbSourceStatus{"a", "Label a", written, false, KbSourceReason::NotAdmitted}));
    // Asking a second time shows that the first validation left the whitelist alone; had it
    // admitted the folder, the reason would be gone.
    EXPECT_EQ(validate_sources({spec}, whitelist)[0].reason, KbSourceReason::NotAdmitted);

    // The last argument says whether the folder counts as claimed by a saved source at once. With
    // false it is only pending, yet that is enough for the source to validate.
    const auto admitted = validate_and_admit({spec}, whitelist, false);
    const std::string canonical = fs::canonical(dir / "real").string();
    EXPECT_EQ(admitted[0], (KbSourceStatus{"a", "Label a", canonical, true, std::nullopt}));
    EXPECT_EQ(validate_sources({spec}, whitelist)[0], admitted[0]);
}

// revoke_unclaimed_folders takes the sources just saved and the paths just released, and answers
// the folders it took off the whitelist. A claimed folder goes once no saved source is on it; a
// pending one goes only when it is released. Every block has its own whitelist, so no claim
// carries over.
TEST(FolderGuard, SavesClaimOrRevokeFolders) {
    tsl::test::TempDir dir;
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    const std::string one = fs::canonical(dir / "one").string();
    const std::string two = fs::canonical(dir / "two").string();
    const fs::path canonical_one = fs::canonical(one);

    {
        SCOPED_TRACE("picked, then saved with a source on it: claimed, kept");
        KbWhitelist whitelist;
        admit_source_folder(folder_spec("p", one), whitelist, false);
        // This save turns the pending folder into a claimed one, and the trailing slash doesn't
        // hinder the match.
        EXPECT_TRUE(revoke_unclaimed_folders(whitelist, {folder_spec("s", one + "/")}, {}).empty());
        EXPECT_TRUE(revoke_unclaimed_folders(whitelist, {folder_spec("s", one)}, {}).empty());
        EXPECT_TRUE(whitelist.contains(canonical_one));
        // With the folder claimed, an empty save is enough to revoke it. The same empty arguments
        // leave a pending folder in place, as the next block shows.
        EXPECT_EQ(revoke_unclaimed_folders(whitelist, {}, {}),
                  std::vector<fs::path>{canonical_one});
    }
    {
        SCOPED_TRACE("picked and released with no source on it: revoked");
        KbWhitelist whitelist;
        admit_source_folder(folder_spec("p", one), whitelist, false);
        EXPECT_TRUE(revoke_unclaimed_folders(whitelist, {}, {}).empty());  // still pending
        // The released path is cleaned before it is compared, so a leading blank and a trailing
        // slash still name the pending folder.
        EXPECT_EQ(revoke_unclaimed_folders(whitelist, {}, {" " + one + "/"}),
                  std::vector<fs::path>{canonical_one});
        EXPECT_FALSE(whitelist.contains(canonical_one));
    }
    {
        SCOPED_TRACE("two sources on one folder: removing one keeps it");
        KbWhitelist whitelist;
        const std::vector<KbSourceSpec> both = {folder_spec("a", one), folder_spec("b", one)};
        validate_and_admit(both, whitelist, true);
        admit_source_folder(folder_spec("c", two), whitelist, true);
        // Folder "one" is released here, but source "b" is still saved on it, and that outweighs
        // the release. Folder "two" was claimed at admission and its source "c" is not in the
        // save, so it alone is revoked.
        EXPECT_EQ(revoke_unclaimed_folders(whitelist, {both[1]}, {one}),
                  std::vector<fs::path>{fs::canonical(two)});
        EXPECT_TRUE(whitelist.contains(canonical_one));
    }
    {
        SCOPED_TRACE("a start-up claim through a link survives while the source is saved");
        KbWhitelist whitelist;
        fs::create_directory_symlink(one, dir / "alias");
        // The whitelist holds the link's target while the saved source holds the link's own path,
        // so the claim has to be recognised although the two texts differ.
        const auto via_link = folder_spec("l", dir / "alias");
        admit_source_folder(via_link, whitelist, true);
        EXPECT_TRUE(revoke_unclaimed_folders(whitelist, {via_link}, {}).empty());
        // The id is still "l" but the path is new: a claim hangs on the path, not on the id. The
        // new path was never created, and the old folder is revoked all the same.
        EXPECT_EQ(revoke_unclaimed_folders(whitelist, {folder_spec("l", dir / "other")}, {}),
                  std::vector<fs::path>{canonical_one});
    }
}

// The list works on paths alone, so no files are created. A file is listed while its source is
// both recorded and switched on; the two conditions change separately, through reads and through
// saves.
TEST(OpenList, RecordRetainAndListedRules) {
    const fs::path a1 = "/kb/a/1.md";
    const fs::path a2 = "/kb/a/2.md";
    const fs::path b1 = "/kb/b/1.md";
    KbOpenList list;
    EXPECT_FALSE(list.is_listed(a1));

    list.record_read("a", {a1, a2}, true);
    list.record_read("b", {b1}, true);
    EXPECT_TRUE(list.is_listed(a1));
    EXPECT_TRUE(list.is_listed(b1));

    list.record_read("a", {a2}, true);
    EXPECT_FALSE(list.is_listed(a1)) << "a new read replaces the file set";
    EXPECT_TRUE(list.is_listed(a2));

    list.record_read("a", {a2}, false);
    EXPECT_FALSE(list.is_listed(a2)) << "a read switched off records but does not list";

    list.retain_sources({folder_spec("a", "/kb/a", true), folder_spec("b", "/kb/b", false)});
    EXPECT_TRUE(list.is_listed(a2)) << "a save that switches a source on lists it again";
    EXPECT_FALSE(list.is_listed(b1)) << "a save that switches a source off keeps but hides it";

    list.retain_sources({folder_spec("b", "/kb/b", true)});
    EXPECT_FALSE(list.is_listed(a2)) << "a source the save no longer holds is dropped";
    EXPECT_TRUE(list.is_listed(b1));
    // Source "a" is back under its old id and switched on, but its file set went with the save
    // before, so only a new record_read could list a2 again.
    list.retain_sources({folder_spec("a", "/kb/a", true), folder_spec("b", "/kb/b", true)});
    EXPECT_FALSE(list.is_listed(a2)) << "dropped files do not come back without a read";
}

TEST(KbPaths, KeysAndDisplayPaths) {
    // Outer blanks and trailing slashes go, letter case stays. The root must keep its single slash
    // or it would become empty, and a backslash is no separator here.
    EXPECT_EQ(normalize_path_key("  /Home/Notes// "), "/Home/Notes");
    EXPECT_EQ(normalize_path_key("/"), "/");
    EXPECT_EQ(normalize_path_key("C:\\Notes\\"), "C:\\Notes\\");
    EXPECT_EQ(display_path("/tmp/caf\xC3\xA9"), "/tmp/caf\xC3\xA9");
    // A lone E9 byte is not valid UTF-8 and becomes U+FFFD (EF BF BD), while the valid pair C3 A9
    // above passes unchanged.
    EXPECT_EQ(display_path("/tmp/caf\xE9"), "/tmp/caf\xEF\xBF\xBD");
    EXPECT_EQ(to_lower_unicode("ÄÖÜ Straße"), "äöü straße");
    EXPECT_TRUE(is_same_or_inside("/a/b", "/a"));
    EXPECT_TRUE(is_same_or_inside("/a", "/a"));
    // The comparison goes by whole path components: "/ab" begins with the text "/a" but is not
    // inside it. The root below needs care too, as it already ends in a slash.
    EXPECT_FALSE(is_same_or_inside("/ab", "/a"));
    EXPECT_TRUE(is_same_or_inside("/x", "/"));
}

}  // namespace
}  // namespace tsl::kb
