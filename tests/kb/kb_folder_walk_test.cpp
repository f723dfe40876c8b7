// The bounded walk over folders made at test time: limits, counters, links and ignore rules.
#include "kb/kb_folder_walk.h"

#include "kb/kb_beneath_open.h"
#include "kb_fixture.h"
#include "support/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace tsl::kb {
namespace {

namespace fs = std::filesystem;
using test::write_file;
using test::write_notes;

// Holds both outputs of one walk: the counters it fills through a reference and the result it
// returns. In the result, docs and files run in parallel, so files[i] is the file that docs[i] was
// read from.
struct Walked {
    KbReadStats stats;
    KbWalkResult result;

    std::vector<std::string> doc_ids() const {
        std::vector<std::string> ids;
        for (const auto& d : result.docs) {
            ids.push_back(d.doc_id);
        }
        // A directory listing has no fixed order, so the ids are sorted to compare equal to a
        // written-out list.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

Walked walk(const fs::path& folder, const std::vector<std::string>& ignore = {},
            const KbWalkLimits& limits = {}) {
    // The built-in rules depend on the folder itself, since a template folder named in its
    // .obsidian settings becomes one of them. They are therefore collected for each walk, and the
    // test's own rules are added behind them.
    std::vector<std::string> rules = builtin_ignore_rules(folder);
    rules.insert(rules.end(), ignore.begin(), ignore.end());
    Walked w;
    w.result = walk_kb_folder(fs::canonical(folder), compile_ignore_rules(rules), w.stats, limits);
    return w;
}

// Reaching the default cap of 5000 documents is not a truncation in itself; the flag is set only
// if something was left unread. That is why 5000 files give false, and one more file gives true,
// whether it lies beside them or in a sub-folder.
TEST(FolderWalk, DocumentCapTruncatesOnlyWhenWorkIsLeft) {
    struct Case {
        std::string name;
        int top;
        int nested;
        bool truncated;
    };
    const Case cases[] = {
        {"exactly 5000 in one folder", 5000, 0, false},
        {"5001st in a sub-folder", 5000, 1, true},
        {"5001 in one folder", 5001, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsl::test::TempDir dir;
        write_notes(dir.path(), c.top);
        // write_notes creates its folder even for a count of 0, so without this condition the
        // first case would get an empty sub-folder it is not meant to have.
        if (c.nested > 0) {
            write_notes(fs::path(dir.path()) / "deeper", c.nested, "extra");
        }
        const auto w = walk(dir.path());
        EXPECT_EQ(w.stats.files_indexed, 5000u);
        EXPECT_EQ(w.result.docs.size(), 5000u);
        EXPECT_EQ(w.stats.truncated, c.truncated);
    }
}

TEST(FolderWalk, SizeAndTimeLimits) {
    tsl::test::TempDir dir;
    const fs::path root = dir.path();
    write_file(root / "exact.md", std::string(2 * 1024 * 1024, 'a'));
    // The limit for one file is inclusive: 2097152 bytes are read, 2097153 are not. The PDF is
    // larger still but must not raise skipped_too_large, because its name already rules it out.
    write_file(root / "over.md", std::string(2 * 1024 * 1024 + 1, 'a'));
    write_file(root / "over.pdf", std::string(3 * 1024 * 1024, 'a'));
    {
        SCOPED_TRACE("2 MiB is read, one byte more is too large, other names are not counted");
        const auto w = walk(root);
        EXPECT_EQ(w.doc_ids(), std::vector<std::string>{"exact.md"});
        EXPECT_EQ(w.stats.bytes_indexed, 2u * 1024 * 1024);
        EXPECT_EQ(w.stats.skipped_too_large, 1u);
        EXPECT_FALSE(w.stats.truncated);
    }
    {
        SCOPED_TRACE("the total cap stops after the file that reaches it");
        KbWalkLimits limits;
        // The cap is 1 MiB but exact.md holds 2 MiB, and it is still read whole: the total is
        // checked between files, not within one. small.md then remains as work left over, which
        // sets the truncated flag. It lies in a sub-folder so that exact.md comes first, and
        // over.md is ignored to keep it out of the count.
        limits.max_total_bytes = 1024 * 1024;
        write_file(root / "sub/small.md", "x");
        const auto w = walk(root, {"over.md"}, limits);
        EXPECT_EQ(w.stats.files_indexed, 1u);
        EXPECT_TRUE(w.stats.truncated);
    }
    {
        SCOPED_TRACE("no time left: nothing is read");
        KbWalkLimits limits;
        // With a negative limit even an elapsed time of zero is too long, so the outcome doesn't
        // depend on the speed of the machine.
        limits.max_duration = std::chrono::nanoseconds(-1);
        const auto w = walk(root, {}, limits);
        EXPECT_EQ(w.stats.files_indexed, 0u);
        EXPECT_TRUE(w.stats.truncated);
    }
    {
        // A second passes at every reading of the clock: the walk's start, the check before the
        // source folder and the check before its first entry are 0, 1 and 2 s.
        SCOPED_TRACE("the time runs out inside a listing: its next entry is not handled");
        KbWalkLimits limits;
        // At 1.5 s the check before the source folder (1 s) still passes and the one before its
        // first entry (2 s) fails, which puts the stop exactly inside the listing.
        limits.max_duration = std::chrono::milliseconds(1500);
        // The counter is shared through a pointer so that copies of the limits, and of the clock
        // within them, go on counting together instead of each starting again at 0.
        auto ticks = std::make_shared<int>(0);
        limits.now = [ticks] {
            return std::chrono::steady_clock::time_point(std::chrono::seconds((*ticks)++));
        };
        const auto w = walk(root, {}, limits);
        EXPECT_EQ(w.stats.files_indexed, 0u);
        // over.md would have been counted here had the walk gone on through the listing after its
        // time was up.
        EXPECT_EQ(w.stats.skipped_too_large, 0u);
        EXPECT_TRUE(w.stats.truncated);
    }
}

// A folder name of ten letters: 450 levels of it make a path longer than PATH_MAX (4096).
constexpr const char* kLevel = "levelnames";

// Creates `depth` nested folders named kLevel below `root` (deeper than a path may be long, so
// one level at a time) and writes `note.md` at each level listed in `noted`.
void make_chain(const fs::path& root, int depth, const std::vector<int>& noted) {
    // Each step works relative to the descriptor of the level above, so the system never sees a
    // path longer than one name. The function returns void because GoogleTest's ASSERT macros need
    // that; a failed one leaves this function only, not the test that called it.
    UniqueFd level(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(level);
    for (int i = 1; i <= depth; ++i) {
        ASSERT_EQ(::mkdirat(level.get(), kLevel, 0700), 0) << i;
        // The new level is opened through the old descriptor before the assignment replaces it.
        level = UniqueFd(::openat(level.get(), kLevel, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(level) << i;
        if (std::find(noted.begin(), noted.end(), i) != noted.end()) {
            const UniqueFd note(::openat(level.get(), "note.md", O_WRONLY | O_CREAT, 0600));
            ASSERT_TRUE(note);
            ASSERT_EQ(::write(note.get(), "deep", 4), 4);
        }
    }
}

// Removes the chain from the top: the rest of it moves up beside the top folder before the top
// folder goes, so no path is ever longer than two names.
void remove_chain(const fs::path& root) {
    const UniqueFd base(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string top = kLevel;
    // One round removes one level: levelnames/levelnames moves out to "rest", the emptied top
    // folder is deleted, and "rest" takes its name. Calls may fail without harm where a level has
    // no note or nothing below it. After the deepest level there is no "rest" to rename, so the
    // name is gone and the loop ends.
    while (::faccessat(base.get(), top.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
        ::renameat(base.get(), (top + "/" + top).c_str(), base.get(), "rest");
        ::unlinkat(base.get(), (top + "/note.md").c_str(), 0);
        ::unlinkat(base.get(), top.c_str(), AT_REMOVEDIR);
        ::renameat(base.get(), "rest", base.get(), top.c_str());
    }
}

// Builds the id expected for a note of make_chain, whose levels count from 1: level 2 gives
// "levelnames/levelnames/note.md".
std::string chain_doc_id(int level) {
    std::string id;
    for (int i = 0; i < level; ++i) {
        id += std::string(kLevel) + "/";
    }
    return id + "note.md";
}

TEST(FolderWalk, TreesDeeperThanAPathCanBeLong) {
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    // Each level adds 11 characters with its slash, so the notes at levels 400 and 450 lie 4400
    // and 4950 characters deep, both beyond PATH_MAX. The one at level 1 shows that ordinary
    // depths work in the same walk.
    make_chain(root, 450, {1, 400, 450});
    const auto w = walk(root);
    remove_chain(root);
    const auto ids = w.doc_ids();
    EXPECT_EQ(ids.size(), 3u);
    for (const int level : {1, 400, 450}) {
        EXPECT_NE(std::find(ids.begin(), ids.end(), chain_doc_id(level)), ids.end()) << level;
    }
    EXPECT_EQ(w.stats.skipped_unreadable, 0u);
    EXPECT_FALSE(w.stats.truncated);
}

TEST(FolderWalk, WideAndDeepTreesKeepFewDescriptorsOpen) {
    // At each of 300 levels a sibling folder waits on the stack while the walk goes deeper; with
    // the process allowed 128 descriptors, holding every waiting folder's parent open would run
    // out of them. The walk takes the sub-folder listed last first, so the tree goes on below it.
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::path level = root;
    std::vector<std::string> expected;
    std::string relative;
    for (int i = 0; i < 300; ++i) {
        fs::create_directory(level / "x");
        fs::create_directory(level / "y");
        std::vector<std::string> listed;
        // Which of "x" and "y" is listed first is up to the file system, so the test reads the
        // real order instead of assuming one. The first gets the note and has to wait; the tree
        // continues in the second. With one-letter names, 300 levels add only 600 characters, so
        // path length plays no part here.
        for (const auto& entry : fs::directory_iterator(level)) {
            listed.push_back(entry.path().filename().string());
        }
        ASSERT_EQ(listed.size(), 2u);
        write_file(level / listed[0] / "n.md", "x");
        expected.push_back(relative + listed[0] + "/n.md");
        level /= listed[1];
        relative += listed[1] + "/";
    }
    std::sort(expected.begin(), expected.end());
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    // Only the soft limit is lowered. The hard limit stays, so the process can raise its own limit
    // again after the walk without special rights.
    lowered.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto w = walk(root);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(w.doc_ids(), expected);
    // A folder that could not be opened for want of descriptors would be missing from the ids or
    // show up in this counter.
    EXPECT_EQ(w.stats.skipped_unreadable, 0u);
}

TEST(FolderWalk, CountersForWhatIsSkipped) {
    tsl::test::TempDir dir;
    tsl::test::TempDir outside;
    const fs::path root = dir.path();
    write_file(root / "good.md", "ok");
    // FC and DF are not valid UTF-8, so the file counts as unreadable and is not taken in garbled.
    // The final "e" is written as \x65 because a hex escape takes in every hex digit after it, and
    // a plain e would become part of \xDF.
    write_file(root / "latin1.md", "Gr\xFC\xDF\x65");  // Latin-1 umlauts, not UTF-8
    write_file(root / ".git/HEAD.md", "x");
    write_file(root / "drafts.txt", "x");
    write_file(fs::path(outside.path()) / "secret.md", "secret");
    // Two links lead out of the folder, one to a directory and one to a file, and the third leads
    // nowhere. All three count as skipped links, and none may bring in a document.
    fs::create_directory_symlink(outside.path(), root / "escape");
    fs::create_symlink(fs::path(outside.path()) / "secret.md", root / "secret-link.md");
    fs::create_symlink(root / "missing", root / "dangling.md");
    // Opening a named pipe to read normally blocks until someone writes to it. The name ends in
    // .md so that the walk considers it; a walk that waited on it would hang this test.
    ASSERT_EQ(::mkfifo((root / "pipe.md").c_str(), 0600), 0);

    const auto w = walk(root, {"drafts.txt"});
    EXPECT_EQ(w.doc_ids(), std::vector<std::string>{"good.md"});
    EXPECT_EQ(w.stats.skipped_folders, 1u);  // .git
    EXPECT_EQ(w.stats.skipped_files, 1u);    // drafts.txt
    EXPECT_EQ(w.stats.skipped_symlink, 3u);  // escape, secret-link.md, dangling.md
    EXPECT_EQ(w.stats.skipped_too_large, 0u);
    EXPECT_EQ(w.stats.skipped_unreadable, 2u);  // latin1.md, the named pipe
    for (const auto& d : w.result.docs) {
        EXPECT_EQ(d.text.find("secret"), std::string::npos);
    }
}

// A folder reachable by two names is read once and appears under its real path, so team-link adds
// no ids. The "self" link would send the walk round for ever without that rule. Links that stay
// inside are not counted as skipped, even when their folder was already covered.
TEST(FolderWalk, LinksInsideTheFolderAreFollowedOnce) {
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    write_file(root / "team/faq.md", "faq");
    write_file(root / "target.txt", "target");
    fs::create_directory_symlink(root / "team", root / "team-link");
    fs::create_directory_symlink(root, root / "self");
    // Links to files are treated differently from links to folders: note.md becomes a document of
    // its own although target.txt is read as well.
    fs::create_symlink(root / "target.txt", root / "note.md");

    const auto w = walk(root);
    EXPECT_EQ(w.doc_ids(), (std::vector<std::string>{"note.md", "target.txt", "team/faq.md"}));
    EXPECT_EQ(w.stats.skipped_symlink, 0u);
    for (std::size_t i = 0; i < w.result.docs.size(); ++i) {
        const auto& d = w.result.docs[i];
        EXPECT_EQ(d.uri, (root / d.doc_id).string());
        if (d.doc_id == "note.md") {
            EXPECT_EQ(d.text, "target");
            // The document keeps the link's name in its id and uri, while files holds the path the
            // link resolves to.
            EXPECT_EQ(w.result.files[i], root / "target.txt");
        }
    }
}

TEST(FolderWalk, IgnoreRulesByDepthAndCase) {
    tsl::test::TempDir dir;
    const fs::path root = dir.path();
    write_file(root / "Scratch/a.md", "x");
    write_file(root / "notes/scratch/b.md", "x");
    write_file(root / "notes/keep.md", "x");
    write_file(root / "templates/meeting/t.md", "x");
    write_file(root / "notes/templates/meeting/deep.md", "x");
    // The raw string keeps both backslashes, so the JSON value is Templates\Meeting. It has to
    // match templates/meeting despite the separator and the capitals, and only from the top:
    // notes/templates/meeting/deep.md is still read.
    write_file(root / ".obsidian/templates.json", R"({"folder":"Templates\\Meeting"})");
    struct Case {
        std::string rule;
        std::vector<std::string> docs;
        std::uint64_t skipped_folders;  // beside .obsidian and the template folder
    };
    // Without a leading slash a rule applies at any depth, with one only at the top, and case is
    // ignored either way. So "Scratch/" skips both Scratch and notes/scratch (2), while "/Scratch"
    // skips just the first (1).
    const Case cases[] = {
        {"Scratch/", {"notes/keep.md", "notes/templates/meeting/deep.md"}, 2},
        {"/Scratch", {"notes/keep.md", "notes/scratch/b.md", "notes/templates/meeting/deep.md"}, 1},
        {"*", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto w = walk(root, {c.rule});
        EXPECT_EQ(w.doc_ids(), c.docs);
        if (c.rule != "*") {
            EXPECT_EQ(w.stats.skipped_folders, c.skipped_folders + 2);
        } else {
            // The rule "*" stops everything at the top level, where there are four entries:
            // Scratch, notes, templates and .obsidian. Nothing below them is reached, so nothing
            // more is counted.
            EXPECT_EQ(w.stats.skipped_folders + w.stats.skipped_files, 4u);
        }
    }
}

// open_beneath opens a relative path under a folder descriptor and refuses a link anywhere in it,
// as a middle component (swapped) or as the last one (inner-link.md). The latter is refused
// although its target lies inside the folder.
TEST(BeneathOpen, RefusesLinksAndEscapes) {
    tsl::test::TempDir dir;
    tsl::test::TempDir outside;
    const fs::path root = dir.path();
    write_file(root / "in/a.md", "a");
    write_file(fs::path(outside.path()) / "b.md", "b");
    fs::create_directory_symlink(outside.path(), root / "swapped");
    fs::create_symlink(root / "in/a.md", root / "inner-link.md");
    const UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(open_beneath(folder.get(), "in/a.md", O_RDONLY));
    EXPECT_FALSE(open_beneath(folder.get(), "swapped/b.md", O_RDONLY));
    EXPECT_FALSE(open_beneath(folder.get(), "inner-link.md", O_RDONLY));
    // No link is involved here; the path climbs out with "..", which has to be refused as well.
    EXPECT_FALSE(open_beneath(
        folder.get(), "../" + fs::path(outside.path()).filename().string() + "/b.md", O_RDONLY));
}

}  // namespace
}  // namespace tsl::kb

namespace tsl::kb {
namespace {

TEST(FolderWalk, NamesThatAreNotUtf8AreShownWithReplacementCharacters) {
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    write_file(root / "caf\xE9.md", "text");
    const auto w = walk(root);
    // The checks below index the first document, so the test must end here if the walk returned
    // none.
    ASSERT_EQ(w.result.docs.size(), 1u);
    EXPECT_EQ(w.result.docs[0].doc_id, "caf\xEF\xBF\xBD.md");
    // The path to open it by keeps the name's bytes.
    EXPECT_EQ(w.result.docs[0].uri, (root / "caf\xE9.md").string());
    // The shown name can't be used to open the file, because no file has the replacement character
    // in its name; files therefore keeps the original byte too.
    EXPECT_EQ(w.result.files[0], root / "caf\xE9.md");
}

}  // namespace
}  // namespace tsl::kb
