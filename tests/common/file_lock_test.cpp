/*
 * Exercises the lock file kept beside a target and the removal of leftover temporaries, which
 * needs that same lock. Threads play the other processes and report back through flags that are
 * set at chosen points. A lock lasts as long as its FileLock object, so the tests let go by moving
 * it into an inner scope that ends at once. Failures are compared by step, path and reason.
 */
#include "common/file_lock.h"

#include "common/bounded_file_read.h"
#include "common/log.h"
#include "common/temporary_file.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tsl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A second holder gets the lock only once the first has let it go (each object locks through its
// own open file, so two holders in one process exclude each other as two processes do).
TEST(FileLock, ASecondHolderWaitsForTheFirst) {
    test::TempDir dir;
    const fs::path target = fs::path(dir.path()) / "folder" / "settings.json";
    auto first = FileLock::acquire(target);
    ASSERT_TRUE(first);
    std::atomic<bool> released = false;
    std::atomic<bool> second_saw_released = false;
    std::thread second([&] {
        auto locked = FileLock::acquire(target, 5s);
        // Without exclusion the second thread would get the lock during the first one's 100 ms
        // sleep and read false here.
        second_saw_released = locked && released.load();
    });
    std::this_thread::sleep_for(100ms);
    // Set before the lock is let go: the second thread may take the lock and read the flag at that
    // very moment, and the reverse order could fail a working lock.
    released = true;
    { const FileLock gone = std::move(*first); }
    second.join();
    EXPECT_TRUE(second_saw_released);
    // Nothing here creates the folder, so acquire has to. The lock file stays behind after its
    // release, and the target itself is not created by locking.
    EXPECT_EQ(test::file_names_in((fs::path(dir.path()) / "folder").string()),
              std::vector<std::string>{"settings.json.lock"});
}

// A wait that lasts says so, once, naming the lock file; a wait of a moment says nothing.
TEST(FileLock, ALongWaitSaysWhichLockItWaitsFor) {
    test::TempDir dir;
    const fs::path target = fs::path(dir.path()) / "settings.json";
    log::Capture log;
    auto held = FileLock::acquire(target);
    ASSERT_TRUE(held);
    // This wait runs out and fails, yet it is short enough that nothing is logged.
    EXPECT_FALSE(FileLock::acquire(target, kWindowThreadLockWait));
    EXPECT_EQ(log.out(), "");

    std::atomic<bool> locked = false;
    std::atomic<bool> waited = false;
    std::thread waiter([&] {
        locked = FileLock::acquire(target, 5s).has_value();
        // Set whatever acquire returned, so the polling loop below also ends when the waiter gave
        // up without a message.
        waited = true;
    });
    const std::string line = "[app] waiting up to 5 s for " + lock_file_path(target).string() +
                             ", held by another process\n";
    // The lock is held until the message shows up. Letting go sooner could admit the waiter before
    // it has said anything, and the comparison at the end would fail.
    while (log.out().find("held by another process") == std::string::npos && !waited) {
        std::this_thread::sleep_for(5ms);
    }
    { const FileLock gone = std::move(*held); }
    waiter.join();
    EXPECT_TRUE(locked);
    // The whole captured output is compared, so a repeated message would fail here just as a
    // missing one would.
    EXPECT_EQ(log.out(), line);
}

// Two kinds of refusal share the Lock step and differ in the reason: the wait ran out, or the
// lock's name belongs to something other than a regular file.
TEST(FileLock, RefusesAfterTheWaitAndAtANameThatIsNoFile) {
    test::TempDir dir;
    const fs::path target = fs::path(dir.path()) / "sources.json";
    const fs::path lock_name = lock_file_path(target);
    {
        SCOPED_TRACE("held elsewhere");
        const auto held = FileLock::acquire(target);
        ASSERT_TRUE(held);
        const auto waited = FileLock::acquire(target, 30ms);
        ASSERT_FALSE(waited);
        EXPECT_EQ(waited.error().step, AtomicWriteFailure::Step::Lock);
        EXPECT_EQ(waited.error().path, lock_name);
        EXPECT_EQ(waited.error().reason, "it is held by another process");
    }
    // The lock file outlives the lock released above and has to go before anything else can be
    // planted under its name.
    fs::remove(lock_name);
    const fs::path elsewhere = fs::path(dir.path()) / "elsewhere";
    std::ofstream(elsewhere) << "untouched";
    struct PlantedAtLockName {
        std::string_view name;
        void (*plant)(const fs::path& lock, const fs::path& elsewhere);
        std::string_view reason;
    };
    // The first two reasons are the system's texts for ELOOP and EISDIR; the pipe's reason names
    // the kind of file instead.
    const PlantedAtLockName planted[] = {
        {"a link", [](const fs::path& lock, const fs::path& to) { fs::create_symlink(to, lock); },
         "Too many levels of symbolic links"},
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
         "Is a directory"},
        {"a pipe", [](const fs::path& lock, const fs::path&) { ::mkfifo(lock.c_str(), 0600); },
         "not a regular file"},
    };
    for (const PlantedAtLockName& c : planted) {
        SCOPED_TRACE(c.name);
        c.plant(lock_name, elsewhere);
        const auto locked = FileLock::acquire(target, 30ms);
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().step, AtomicWriteFailure::Step::Lock);
        EXPECT_EQ(locked.error().reason, c.reason);
        // Frees the name for the next round. For the link, this removes the link itself and leaves
        // the file it points to.
        fs::remove(lock_name);
    }
    // The planted link pointed at this file, so its intact content shows that acquire did not
    // write through the link.
    EXPECT_EQ(read_whole_file(elsewhere).value(), "untouched");
}

// A save of another instance holds the lock while its temporary file waits to be renamed; the
// start-up's removal does not wait for it and removes nothing, so the save lands. Once nobody
// saves, what a stopped save left goes: the fixed name and the unique names, nothing else.
TEST(FileLock, AbandonedTemporariesGoOnlyWhenNoSaveRuns) {
    test::TempDir dir;
    const fs::path target = fs::path(dir.path()) / "provider-secrets.json";
    std::atomic<bool> planted = false;
    // A plain bool is enough, because the main thread reads it only after join.
    bool renamed = false;
    std::thread save([&] {
        const auto lock = FileLock::acquire(target);
        ASSERT_TRUE(lock);
        auto file = TemporaryFile::create_fixed_beside(target);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("saved"));
        ASSERT_TRUE(file->finish());
        // Raised once the temporary file is finished and while the lock is still held, so the
        // removal below falls between finish and rename.
        planted = true;
        std::this_thread::sleep_for(100ms);
        renamed = file->rename_over(target).has_value();
    });
    while (!planted) {
        std::this_thread::sleep_for(1ms);
    }
    const auto removal = remove_abandoned_temporaries(target);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable would end the program.
    save.join();
    ASSERT_FALSE(removal);
    EXPECT_EQ(removal.error().path, lock_file_path(target));
    EXPECT_EQ(removal.error().reason, "it is held by another process");
    EXPECT_TRUE(renamed);
    EXPECT_EQ(read_whole_file(target).value(), "saved");

    // The first two are the fixed and the unique form of this target's temporaries. The other two
    // have to survive: one has a different suffix, the other belongs to a different target.
    for (const char* name :
         {"provider-secrets.json.tmp", "provider-secrets.json.0123456789abcdef.tmp",
          "provider-secrets.json.unreadable", "notes.json.tmp"}) {
        std::ofstream(fs::path(dir.path()) / name) << "left";
    }
    EXPECT_TRUE(remove_abandoned_temporaries(target));
    EXPECT_EQ(test::file_names_in(dir.path()),
              (std::vector<std::string>{"notes.json.tmp", "provider-secrets.json",
                                        "provider-secrets.json.lock",
                                        "provider-secrets.json.unreadable"}));
}

}  // namespace
}  // namespace tsl
