// The single-instance service: a later claim hands its start over to the first and is told so;
// a socket left by a copy that is gone does not block the next first copy; a folder that others
// may write to is refused; a copy that holds the lock but never answers fails the hand-over.
#include "platform/desktop/single_instance.h"

#include "support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace tsl::platform::desktop {
namespace {

using namespace std::chrono_literals;

// Gathers the starts that a claim's callback delivers, so that a test can compare them afterwards.
// A test gives add() to the claim that is to come first, makes further claims on the same folder,
// then calls wait_for(). The mutex guards the vector because the callback may run on another
// thread than the test. The callbacks hold a reference to this object, so it is declared before
// the claim and outlives it.
class Received {
public:
    void add(SecondStart start) {
        std::lock_guard lock(mutex_);
        starts_.push_back(std::move(start));
        changed_.notify_all();
    }
    // Returns once at least count starts are there, or after five seconds with whatever has come,
    // so a lost hand-over shows up as a failed comparison and not as a hang. The copy is made
    // while the lock is still held.
    std::vector<SecondStart> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return starts_.size() >= count; });
        return starts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SecondStart> starts_;
};

TEST(SingleInstance, ALaterStartIsHandedToTheFirst) {
    test::TempDir dir;
    const std::filesystem::path folder = dir / "instance";
    Received received;
    auto first = claim_single_instance(folder, {{"tessaline"}, "/"},
                                       [&](SecondStart s) { received.add(std::move(s)); });
    ASSERT_TRUE(first) << render_joined(first.error());
    ASSERT_FALSE(first->handed_over());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The claim had to create the folder itself. The mask drops the file type bits: 040700 & 0777
    // leaves 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const SecondStart second{{"tessaline", "app", "sales"}, "/home/someone"};
    auto later = claim_single_instance(folder, second, [](SecondStart) { FAIL(); });
    ASSERT_TRUE(later) << render_joined(later.error());
    EXPECT_TRUE(later->handed_over());
    // An empty list and an empty string must arrive as they are, not be dropped or turned into
    // something else.
    const SecondStart empty_arguments{{}, ""};
    auto third = claim_single_instance(folder, empty_arguments, [](SecondStart) { FAIL(); });
    ASSERT_TRUE(third) << render_joined(third.error());
    EXPECT_TRUE(third->handed_over());

    // The comparison is ordered, so the starts must arrive in the order of their claims.
    EXPECT_EQ(received.wait_for(2), (std::vector<SecondStart>{second, empty_arguments}));

    // Once the first copy is gone, the next start is the first again.
    first->first.reset();
    auto next = claim_single_instance(folder, {{}, "/"}, [](SecondStart) {});
    ASSERT_TRUE(next) << render_joined(next.error());
    EXPECT_FALSE(next->handed_over());
}

TEST(SingleInstance, ASocketLeftByACopyThatIsGoneIsReplaced) {
    test::TempDir dir;
    const std::filesystem::path folder = dir / "instance";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // claim. It is a plain file and nobody holds the lock.
    std::ofstream(folder / "instance.sock") << "stale";
    Received received;
    auto first = claim_single_instance(folder, {{}, "/"},
                                       [&](SecondStart s) { received.add(std::move(s)); });
    ASSERT_TRUE(first) << render_joined(first.error());
    ASSERT_FALSE(first->handed_over());
    auto later = claim_single_instance(folder, {{"again"}, "/"}, [](SecondStart) {});
    ASSERT_TRUE(later) << render_joined(later.error());
    EXPECT_TRUE(later->handed_over());
    EXPECT_EQ(received.wait_for(1).size(), 1u);
}

TEST(SingleInstance, AFolderOthersMayWriteToIsRefused) {
    test::TempDir dir;
    const std::filesystem::path folder = dir / "instance";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The umask can take bits away from the mode given to mkdir(), but not from the one given to
    // chmod().
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    auto claim = claim_single_instance(folder, {{}, "/"}, [](SecondStart) {});
    ASSERT_FALSE(claim);
    EXPECT_EQ(
        claim.error().message(),
        folder.string() + " is not a folder of this user's own that only this user may write to");
}

TEST(SingleInstance, ACopyThatHoldsTheLockButNeverAnswersFailsTheHandOver) {
    test::TempDir dir;
    const std::filesystem::path folder = dir / "instance";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // An flock() lock belongs to the open file description, so it also conflicts with a separate
    // open() of the same file within this process.
    const int lock = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    auto claim = claim_single_instance(folder, {{}, "/"}, [](SecondStart) {});
    ::close(lock);
    // Checked only after the close, since a failing ASSERT returns at once and would leave the
    // descriptor open.
    ASSERT_FALSE(claim);
    // No socket was ever made in this folder, hence the system's reason at the end.
    EXPECT_EQ(render_joined(claim.error()), "the running Tessaline does not answer on " +
                                                (folder / "instance.sock").string() +
                                                ": No such file or directory");
}

}  // namespace
}  // namespace tsl::platform::desktop
