// The kb command-line mode through the real executable, over folders made at test time.
#include "kb_fixture.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

namespace tsl::kb {
namespace {

namespace fs = std::filesystem;
using test::write_file;
using test::write_notes;

// The final newline adds no empty line: "a\nb\n" gives two lines and empty text gives none. The
// line counts checked below depend on this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// One folder setup with the output expected for it. The document count also decides how many
// document lines are expected, at most three.
struct KbRun {
    std::string name;
    // Builds the folder's content below the given root and returns the ignore argument (or none).
    std::function<std::optional<std::string>(const fs::path&)> make;
    std::uint64_t docs;
    // Whole KiB, rounded down: five notes of 7 bytes are 35 bytes and show as 0.
    std::uint64_t kib;
    bool truncated;
    std::string skipped;
    // The document lines: each must be one of these, in the reader's order.
    std::set<std::string> doc_lines;
    // The complete last line, present only when more than three documents were read.
    std::optional<std::string> more;
};

// Fills a fresh folder, runs the executable on it and checks the output line by line. A failed
// ASSERT leaves only this function, so the caller's loop goes on to the next run.
void expect_run(const KbRun& run) {
    SCOPED_TRACE(run.name);
    tsl::test::TempDir dir;
    // The root is a subfolder, so a setup can write to "../outside" and still stay within the
    // temporary folder that is cleaned up.
    const fs::path root = fs::path(dir.path()) / "kb";
    fs::create_directories(root);
    const auto ignore = run.make(root);
    std::vector<std::string> argv = {tsl::test::app_executable(), "kb", root.string()};
    if (ignore) {
        argv.push_back(*ignore);
    }
    const auto result = tsl::test::run_process(
        argv, {.env = {}, .working_dir = {}, .timeout = std::chrono::seconds(60)});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto lines = lines_of(result.out);
    // At most three documents are listed by name. Five notes give three header lines, three
    // document lines and one line about the rest, seven in all. The count is asserted before any
    // line is indexed.
    const std::size_t shown = std::min<std::size_t>(run.docs, 3);
    ASSERT_EQ(lines.size(), 3 + shown + (run.more ? 1 : 0)) << result.out;
    EXPECT_EQ(lines[0], "[kb] " + fs::canonical(root).string());
    // Timings vary from run to run, so they are matched as digits. The expression must match the
    // entire line, so an unexpected truncation mark fails as well.
    const std::regex totals("\\[kb\\] " + std::to_string(run.docs) + " doc\\(s\\), " +
                            std::to_string(run.kib) + " KiB in [0-9]+ ms \\(wall [0-9]+ ms\\)" +
                            (run.truncated ? "  TRUNCATED — a cap was hit" : ""));
    EXPECT_TRUE(std::regex_match(lines[1], totals)) << lines[1];
    EXPECT_EQ(lines[2], "[kb] skipped: " + run.skipped);
    // Which three documents come first depends on the reading order, so any three of the expected
    // lines will do, but none may appear twice.
    std::set<std::string> seen;
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& line = lines[3 + i];
        if (!run.doc_lines.empty()) {
            EXPECT_TRUE(run.doc_lines.contains(line)) << line;
        }
        EXPECT_TRUE(seen.insert(line).second) << "repeated: " << line;
    }
    if (run.more) {
        EXPECT_EQ(lines.back(), *run.more);
    }
}

// Has to mirror what write_notes puts on disk. The size follows from the body: "note 0\n" is 7
// bytes.
std::set<std::string> note_lines(int count) {
    std::set<std::string> lines;
    for (int i = 0; i < count; ++i) {
        const std::string body = "note " + std::to_string(i) + "\n";
        lines.insert("[kb]   note" + std::to_string(i) + ".md (" + std::to_string(body.size()) +
                     " bytes)");
    }
    return lines;
}

TEST(KbMode, PrintsTheSummaryOfOneRead) {
    const std::string none =
        "0 folder(s) and 0 file(s) by ignore rules, 0 symlink, 0 too large, "
        "0 unreadable";
    const std::vector<KbRun> runs = {
        {"five notes, two ignore names around an empty piece",
         [](const fs::path& root) {
             // The argument is split at commas, pieces are trimmed and blank ones dropped, leaving
             // "drafts" and "old". "drafts" matches the folder "Drafts" regardless of case. An
             // ignored folder counts once and the notes inside it are not counted as files, hence
             // 2 folders and 0 files.
             write_notes(root, 5);
             write_notes(root / "Drafts", 2);
             write_notes(root / "old", 2);
             return std::optional<std::string>(" drafts, ,old,");
         },
         5, 0, false,
         "2 folder(s) and 0 file(s) by ignore rules, 0 symlink, 0 too large, 0 unreadable",
         note_lines(5), "[kb]   … and 2 more"},
        {"exactly three notes: no line about more",
         [](const fs::path& root) {
             write_notes(root, 3);
             return std::nullopt;
         },
         3, 0, false, none, note_lines(3), std::nullopt},
        {"four notes",
         [](const fs::path& root) {
             write_notes(root, 4);
             return std::nullopt;
         },
         4, 0, false, none, note_lines(4), "[kb]   … and 1 more"},
        {"empty folder",
         [](const fs::path&) { return std::nullopt; },
         0,
         0,
         false,
         none,
         {},
         std::nullopt},
        {"each of the five skip counters",
         [](const fs::path& root) {
             // Exactly 2048 bytes, which gives the 2 KiB in the totals; none of the skipped files
             // adds to it.
             write_file(root / "keep.md", std::string(2048, 'k'));
             // Skipped by a built-in rule, not by the argument, and counted as the one folder.
             write_file(root / ".git/x.md", "x");
             write_file(root / "draft.tmp.md", "x");
             // One byte over 2 MiB, so it counts as too large.
             write_file(root / "big.md", std::string(2 * 1024 * 1024 + 1, 'b'));
             // These are Latin-1 bytes and not valid UTF-8, which counts as unreadable. The final
             // e is written as an escape because a plain e after \xDF would be taken as another
             // hex digit.
             write_file(root / "latin1.txt", "Gr\xFC\xDF\x65");
             write_file(root / "../outside/secret.md", "secret");
             // The link itself is counted once and not followed, so secret.md shows up neither as
             // a document nor in another counter.
             fs::create_directory_symlink(root / "../outside", root / "outside-link");
             return std::optional<std::string>("*.tmp.md");
         },
         1,
         2,
         false,
         "1 folder(s) and 1 file(s) by ignore rules, 1 symlink, 1 too large, 1 unreadable",
         {"[kb]   keep.md (2048 bytes)"},
         std::nullopt},
    };
    for (const auto& run : runs) {
        expect_run(run);
    }
}

// Reading exactly 5000 notes is complete; with 5001 one is left over and the line is marked. Both
// runs report 5000 documents and 4997 more, since the rest is counted from what was read: 5000
// minus the three shown.
TEST(KbMode, DocumentCapTruncatesOnlyWithWorkLeft) {
    for (const int count : {5000, 5001}) {
        SCOPED_TRACE(count);
        tsl::test::TempDir dir;
        write_notes(dir.path(), count);
        const auto result = tsl::test::run_process(
            {tsl::test::app_executable(), "kb", dir.path()},
            {.env = {}, .working_dir = {}, .timeout = std::chrono::seconds(60)});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const auto lines = lines_of(result.out);
        ASSERT_EQ(lines.size(), 7u);
        // The trailing group captures whatever follows the timings, so the unmarked case is
        // checked to have nothing there.
        const std::regex totals(
            "\\[kb\\] 5000 doc\\(s\\), [0-9]+ KiB in [0-9]+ ms \\(wall [0-9]+ ms\\)(.*)");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[1], match, totals)) << lines[1];
        EXPECT_EQ(match[1].str(), count == 5000 ? "" : "  TRUNCATED — a cap was hit");
        EXPECT_EQ(lines[6], "[kb]   … and 4997 more");
    }
}

// Each failure exits with 1, writes one line to the error stream and leaves standard output empty.
TEST(KbMode, UnavailableFoldersAndUsage) {
    tsl::test::TempDir dir;
    const fs::path root = dir.path();
    write_file(root / "file.md", "x");
    // A link that points to itself is present but can never be resolved, which is reported as
    // unreadable and not as missing.
    fs::create_symlink(root / "loop", root / "loop");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The folder is echoed as typed: "missing/../x" is not shortened to "x" in the message.
    const Case cases[] = {
        {{"kb"}, "Error: usage: tessaline-client-native kb <folder> [ignore,…]\n"},
        {{"kb", dir / "missing", "a,b"},
         "Error: " + (dir / "missing") + ": the folder does not exist any more\n"},
        {{"kb", "missing/../x"}, "Error: missing/../x: the folder does not exist any more\n"},
        {{"kb", dir / "file.md"},
         "Error: " + (dir / "file.md") + ": the configured path is not a folder\n"},
        {{"kb", dir / "loop"}, "Error: " + (dir / "loop") + ": the folder cannot be read\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> argv = {tsl::test::app_executable()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The working directory is the temporary folder, so the relative case is looked up there.
        const auto result = tsl::test::run_process(argv, {.env = {}, .working_dir = dir.path()});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

// The folder argument itself may be a link and is followed, unlike links found inside the folder.
// The header shows the resolved target, not "./alias/".
TEST(KbMode, FolderArgumentAsTypedAndShownCanonical) {
    tsl::test::TempDir dir;
    write_notes(fs::path(dir.path()) / "notes", 1);
    fs::create_directory_symlink(fs::path(dir.path()) / "notes", fs::path(dir.path()) / "alias");
    const auto result = tsl::test::run_process({tsl::test::app_executable(), "kb", "./alias/"},
                                               {.env = {}, .working_dir = dir.path()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(lines_of(result.out).at(0),
              "[kb] " + fs::canonical(fs::path(dir.path()) / "notes").string());
    EXPECT_EQ(lines_of(result.out).at(3), "[kb]   note0.md (7 bytes)");
}

// File and folder names can hold escape sequences that a terminal would act on, so the output must
// show them as visible text.
TEST(KbMode, NamesWithControlCharactersArePrintedEscaped) {
    tsl::test::TempDir dir;
    const fs::path root = fs::path(dir.path()) / "kb\x1b]0;title\x07";
    write_file(root / "\x1b[31mred.md", "a");
    write_file(root / "line\nbreak.md", "bb");
    const auto result = tsl::test::run_process({tsl::test::app_executable(), "kb", root.string()},
                                               {.env = {}, .working_dir = {}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The cast matters because bytes of multi-byte characters are negative where char is signed
    // and would otherwise look like control characters.
    for (const char c : result.out) {
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << static_cast<int>(c);
    }
    const auto lines = lines_of(result.out);
    // Three header lines and two documents. An unescaped line break in a file name would give a
    // sixth line.
    ASSERT_EQ(lines.size(), 5u) << result.out;
    // The canonical path is taken from the parent and the escaped name appended as a raw string,
    // because the canonical path of the folder itself would contain the real control bytes.
    EXPECT_EQ(lines[0], "[kb] " + fs::canonical(dir.path()).string() + R"(/kb\x1b]0;title\x07)");
    const std::set<std::string> docs = {lines[3], lines[4]};
    EXPECT_EQ(docs, (std::set<std::string>{R"([kb]   \x1b[31mred.md (1 bytes))",
                                           R"([kb]   line\nbreak.md (2 bytes))"}));

    // The folder as typed, in the failure text, too.
    const auto missing = tsl::test::run_process(
        {tsl::test::app_executable(), "kb", dir / "gone\r\x1b[K"}, {.env = {}, .working_dir = {}});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err,
              "Error: " + (dir / R"(gone\r\x1b[K)") + ": the folder does not exist any more\n");
}

}  // namespace
}  // namespace tsl::kb
