// Reading a configured source against the whitelist and the open list, and the refusals of the
// open step before the opener runs.
#include "kb/kb_source_read.h"

#include "common/log.h"
#include "kb/kb_folder_guard.h"
#include "kb/kb_json.h"
#include "kb/kb_reading_commands.h"
#include "kb_fixture.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace tsl::kb {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Takes the place of the platform opener, so no application starts. It always reports success and
// keeps the paths in call order; an unchanged count shows that a refusal came before the opener
// was reached.
class RecordingOpener final : public platform::DocumentOpener {
public:
    Status open(const fs::path& canonical_file) override {
        opened.push_back(canonical_file);
        return {};
    }
    std::vector<fs::path> opened;
};

// Builds the record directly, without the JSON parser. The fixed label "Notes" is the one quoted
// in the expected messages, and the shared id makes later reads count as the same source.
KbSourceSpec read_folder_spec(const std::string& path, bool enabled = true) {
    KbSourceSpec spec;
    spec.id = "notes";
    spec.label = "Notes";
    spec.type = "folder";
    spec.path = path;
    spec.enabled = enabled;
    return spec;
}

// The state that lasts between commands: admission on the whitelist is needed to read a folder, a
// successful read fills the open list, and only listed files reach the opener. Each test starts
// with its own empty set.
struct Session {
    KbWhitelist whitelist;
    KbOpenList open_list;
    RecordingOpener opener;
};

TEST(SourceRead, NeedsTheFolderAdmittedBeforeAndAfter) {
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    write_file(root / "a.md", "alpha");
    const auto spec = read_folder_spec(root.string());
    Session s;

    // Nothing has been admitted yet, so an existing, readable folder is still refused.
    auto refused = read_source_for_session(s.whitelist, spec, s.open_list, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "'Notes' is not on this session's knowledge-base whitelist — pick the folder again");

    admit_source_folder(spec, s.whitelist, false);
    auto read = read_source_for_session(s.whitelist, spec, s.open_list, true);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->path, root.string());
    ASSERT_EQ(read->docs.size(), 1u);
    EXPECT_TRUE(s.open_list.is_listed(root / "a.md"));

    // A save that releases the folder revokes it: the next read fails and lists nothing new.
    revoke_unclaimed_folders(s.whitelist, {}, {root.string()});
    // Written after the revocation, so finding b.md in the open list would prove that a refused
    // read had added files. The earlier entry a.md stays listed, because a refused read leaves the
    // list as it was.
    write_file(root / "b.md", "beta");
    EXPECT_FALSE(read_source_for_session(s.whitelist, spec, s.open_list, true));
    EXPECT_FALSE(s.open_list.is_listed(root / "b.md"));
    EXPECT_TRUE(s.open_list.is_listed(root / "a.md"));

    // A save that revokes the folder while the walk runs: the walk's result is dropped.
    admit_source_folder(spec, s.whitelist, false);
    KbWalkLimits revoking;
    // The clock hook runs code in the middle of a read. Its second call revokes the folder, after
    // the admission check before the walk has passed, so the check after the walk is the one that
    // fails. This needs a walk that asks for the time at least twice.
    revoking.now = [&s, folder = root.string(), readings = 0]() mutable {
        if (++readings == 2) {
            revoke_unclaimed_folders(s.whitelist, {}, {folder});
        }
        // The real time is still returned, so the revocation is the only thing that differs from a
        // normal read.
        return std::chrono::steady_clock::now();
    };
    auto revoked = read_source_for_session(s.whitelist, spec, s.open_list, true, revoking);
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().message(),
              "'Notes' was removed from the knowledge sources while it was being read — nothing "
              "from it was kept");
    // By now b.md is on disk and a kept result would have listed it, so its absence shows that the
    // walk's result was dropped.
    EXPECT_FALSE(s.open_list.is_listed(root / "b.md"));
    EXPECT_TRUE(s.open_list.is_listed(root / "a.md"));

    // This folder was never admitted either, yet the message is about existence: a missing folder
    // is reported before the whitelist is consulted.
    auto missing =
        read_source_for_session(s.whitelist, read_folder_spec(dir / "gone"), s.open_list, true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "the folder does not exist any more");
}

// The reply and the log line are both compared as full text, and both have to carry the same
// elapsed time.
TEST(SourceRead, ReplyJsonAndSummaryLine) {
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    write_file(root / "team/faq.md", "Q \"1\"\n");
    write_file(root / "skip/x.md", "x");
    auto spec = read_folder_spec(root.string());
    spec.ignore = {"skip"};
    Session s;
    admit_source_folder(spec, s.whitelist, false);

    // The capture must exist before the command runs, or its log line would be missed.
    log::Capture capture;
    auto reply = read_kb_source_command(s.whitelist, s.open_list, spec);
    ASSERT_TRUE(reply);
    const std::string uri = (root / "team/faq.md").string();
    const auto parsed = nlohmann::json::parse(*reply);
    EXPECT_GE(parsed["stats"]["elapsedMs"].get<std::uint64_t>(), 0u);
    // The elapsed time is the one value not known in advance, so it is read from the reply and put
    // into both expected texts.
    const std::string elapsed = std::to_string(parsed["stats"]["elapsedMs"].get<std::uint64_t>());
    // The document id is relative to the source folder with forward slashes, while the uri is the
    // full path. The text Q "1" with its line break is 6 bytes, which is also why the log line
    // says 0 KiB. The root is inserted without JSON escaping, so the temporary path must hold no
    // quotes or backslashes.
    EXPECT_EQ(*reply, "{\"id\":\"notes\",\"label\":\"Notes\",\"path\":\"" + root.string() +
                          "\",\"docs\":[{\"docId\":\"team/faq.md\",\"text\":\"Q \\\"1\\\"\\n\","
                          "\"uri\":\"" +
                          uri +
                          "\"}],\"stats\":{\"filesIndexed\":1,\"bytesIndexed\":6,"
                          "\"skippedFolders\":1,\"skippedFiles\":0,\"skippedSymlink\":0,"
                          "\"skippedTooLarge\":0,\"skippedUnreadable\":0,\"truncated\":false,"
                          "\"elapsedMs\":" +
                          elapsed + "}}");
    EXPECT_EQ(capture.out(), "[kb] source 'Notes': 1 doc(s), 0 KiB, " + elapsed +
                                 " ms — skipped 1 folder(s) / 0 file(s) by ignore rules / 0 "
                                 "symlink / 0 too large / 0 unreadable\n");
}

TEST(SourceRead, SummaryLineMarksTruncation) {
    KbSourceRead read;
    read.label = "L";
    // The values are positional, so reordering the fields of the stats type would change their
    // meaning here. The five skip counters differ, which exposes a swapped pair. 4096 * 1024 +
    // 1023 bytes is one byte short of 4097 KiB and must round down to 4096.
    read.stats = {5000, 4096 * 1024 + 1023, 1, 2, 3, 4, 5, true, 30001};
    EXPECT_EQ(
        read_summary_line(read),
        "[kb] source 'L': 5000 doc(s), 4096 KiB, 30001 ms — skipped 1 folder(s) / 2 file(s) "
        "by ignore rules / 3 symlink / 4 too large / 5 unreadable — TRUNCATED, a cap was hit");

    // The label comes from the page: a line break or an escape sequence in it stays visible text.
    read.label = "Notes\n[kb] forged\x1b[2J";
    read.stats.truncated = false;
    // The raw string expects a visible backslash and n. A real line break would let the rest of
    // the label pass for a log line of its own.
    EXPECT_TRUE(read_summary_line(read).starts_with(R"([kb] source 'Notes\n[kb] forged\x1b[2J': )"))
        << read_summary_line(read);
}

// Some paths fail more than one check, so the message shows which check comes first: existence,
// then file type, then the open list.
TEST(OpenDocument, RefusalsInOrderThenTheOpener) {
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    write_file(root / "listed.md", "x");
    write_file(root / "deleted.md", "x");
    write_file(root / "manual.pdf", "x");
    write_file(root / "sub/deep.txt", "x");
    Session s;
    const auto spec = read_folder_spec(root.string());
    admit_source_folder(spec, s.whitelist, false);
    // The read must come after the files are written and before the next two changes: deleted.md
    // stays listed though it is gone, and later.md exists without being listed.
    ASSERT_TRUE(read_source_for_session(s.whitelist, spec, s.open_list, true));
    fs::remove(root / "deleted.md");
    write_file(root / "later.md", "x");

    struct Case {
        std::string path;
        std::string error;  // empty: opened
    };
    // nowhere/x.pdf is both missing and of the wrong type, and is reported as missing. manual.pdf
    // is not listed either, but its type is reported first. The path through "sub/.." is resolved
    // before the lookup, so it finds listed.md.
    const Case cases[] = {
        {(root / "deleted.md").string(), "the file no longer exists"},
        {(root / "nowhere/x.pdf").string(), "the file no longer exists"},
        {(root / "manual.pdf").string(), "only .md and .txt knowledge-base files can be opened"},
        {root.string(), "only .md and .txt knowledge-base files can be opened"},
        {(root / "later.md").string(), "the file is not in the knowledge base"},
        {(root / "listed.md").string(), ""},
        {(root / "sub/../listed.md").string(), ""},
        {(root / "sub/deep.txt").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto before = s.opener.opened.size();
        log::Capture capture;
        auto reply = open_kb_document_command(s.open_list, s.opener, c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(reply);
            EXPECT_EQ(*reply, "null");
            EXPECT_EQ(capture.out(), "[kb] opened a knowledge-base file\n");
            ASSERT_EQ(s.opener.opened.size(), before + 1);
            // The opener gets the resolved path, so "sub/../listed.md" arrives as the plain path
            // of listed.md.
            EXPECT_EQ(s.opener.opened.back(), fs::canonical(c.path));
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().message(), c.error);
            // The log line carries the reason but not the path that was asked for.
            EXPECT_EQ(capture.out(),
                      "[kb] refused to open a knowledge-base file: " + c.error + "\n");
            EXPECT_EQ(s.opener.opened.size(), before);
        }
    }
}

// The open list follows the latest successful read of a source: a new read replaces that source's
// files and does not add to them.
TEST(OpenDocument, ReadsReplaceAndSwitchOffTheFileSet) {
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    write_file(root / "a.md", "x");
    write_file(root / "b.md", "x");
    Session s;
    const auto spec = read_folder_spec(root.string());
    admit_source_folder(spec, s.whitelist, false);
    ASSERT_TRUE(read_source_for_session(s.whitelist, spec, s.open_list, true));
    EXPECT_TRUE(open_document_if_listed(s.open_list, s.opener, (root / "b.md").string()));

    // Deleted and re-created between two reads with an ignore rule: no longer openable.
    auto narrower = spec;
    // The source id is unchanged, so this read takes the place of the first. b.md is still on disk
    // and is refused only because the narrower read no longer lists it.
    narrower.ignore = {"b.md"};
    ASSERT_TRUE(read_source_for_session(s.whitelist, narrower, s.open_list, true));
    EXPECT_EQ(
        open_document_if_listed(s.open_list, s.opener, (root / "b.md").string()).error().message(),
        "the file is not in the knowledge base");

    // With false as the last argument the read itself succeeds but leaves none of the source's
    // files openable, not even those listed before. Reading again with true brings them back.
    ASSERT_TRUE(read_source_for_session(s.whitelist, spec, s.open_list, false));
    EXPECT_EQ(
        open_document_if_listed(s.open_list, s.opener, (root / "a.md").string()).error().message(),
        "the file is not in the knowledge base");
    ASSERT_TRUE(read_source_for_session(s.whitelist, spec, s.open_list, true));
    EXPECT_TRUE(open_document_if_listed(s.open_list, s.opener, (root / "a.md").string()));
}

}  // namespace
}  // namespace tsl::kb

namespace tsl::kb {
namespace {

// Reads running while saves revoke and pickers re-admit the folder: every read either succeeds or
// fails with one of the two whitelist texts, and the structures stay consistent (run under
// ThreadSanitizer too).
TEST(SourceRead, ConcurrentReadsWhileTheFolderIsRevokedAndReadmitted) {
    tsl::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    // With 200 files a walk takes long enough for a revocation to fall in the middle of it.
    test::write_notes(root, 200);
    const auto spec = read_folder_spec(root.string());
    Session s;
    admit_source_folder(spec, s.whitelist, false);

    std::atomic<bool> stop = false;
    std::atomic<int> succeeded = 0;
    // Shared by the reader threads and written only under the mutex. The main thread reads it
    // without the lock, which is sound only because the threads have been joined by then.
    std::vector<std::string> unexpected;
    std::mutex unexpected_mutex;
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        // The threads capture the locals by reference, so they must be joined before this function
        // ends.
        readers.emplace_back([&] {
            while (!stop) {
                auto read = read_source_for_session(s.whitelist, spec, s.open_list, true);
                if (read) {
                    ++succeeded;
                    continue;
                }
                const std::string& text = read.error().message();
                // Both failures are expected: the first text means the folder was off the
                // whitelist when the read began, the second that it was revoked during the walk.
                // Anything else is kept for the check at the end.
                if (text.find("is not on this session's knowledge-base whitelist") ==
                        std::string::npos &&
                    text.find("was removed from the knowledge sources while it was being read") ==
                        std::string::npos) {
                    std::lock_guard lock(unexpected_mutex);
                    unexpected.push_back(text);
                }
            }
        });
    }
    // Each round ends with the folder admitted again, so it is readable once the loop is done. The
    // open list is changed and queried here while the readers are filling it.
    for (int round = 0; round < 200; ++round) {
        revoke_unclaimed_folders(s.whitelist, {}, {root.string()});
        s.open_list.retain_sources({});
        admit_source_folder(spec, s.whitelist, false);
        (void)s.open_list.is_listed(root / "note0.md");
    }
    // All rounds may pass before any read gets through, so the readers keep running until one has
    // succeeded. This ends because the last round left the folder admitted.
    while (succeeded == 0) {
        std::this_thread::yield();
    }
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
}

}  // namespace
}  // namespace tsl::kb
