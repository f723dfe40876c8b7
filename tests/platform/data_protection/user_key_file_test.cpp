// The key file's removals under its lock: while another process holds the lock (making a key, or
// clearing what a killed creation left), neither the removal of a moved key nor the clearing of
// half-made key files touches the folder, and each then acts on what the folder holds by then.
#include "common/file_lock.h"
#include "platform/data_protection/user_key_file.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <unistd.h>

namespace tsl::platform::data_protection {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Writes `key` as a key file (32 bytes, mode 0600) in place of whatever is there, as another
/// process's creation would.
void write_key_file(const fs::path& key_file, const SecretBytes& key) {
    fs::remove(key_file);
    const int fd = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, key.data(), key.size()), static_cast<ssize_t>(key.size()));
    ::close(fd);
}

/// Runs `call` on a thread of its own while this thread holds the key file's lock, as another
/// process making a key would: checks that the call waits and leaves the folder as it is, lets
/// `meanwhile` change it as that process does, then releases the lock and waits for the call.
void call_while_the_lock_is_held(const fs::path& key_file, const std::function<void()>& call,
                                 const std::function<void()>& meanwhile) {
    auto held = std::make_optional(FileLock::acquire(key_file));
    ASSERT_TRUE(held->has_value());
    const auto names_before = tsl::test::file_names_in(key_file.parent_path().string());
    std::atomic<bool> ended{false};
    std::thread caller([&] {
        call();
        ended = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(ended.load()) << "the call did not wait for the lock";
    EXPECT_EQ(tsl::test::file_names_in(key_file.parent_path().string()), names_before);
    meanwhile();
    held.reset();
    caller.join();
}

const SecretBytes& another_key() {
    static const SecretBytes key = SecretBytes::copy_of(std::string(kUserKeyBytes, 'b'));
    return key;
}

// The moved key's file goes only while it still holds that key, read under the lock: a key file
// another process made meanwhile stays.
TEST(UserKeyFile, AKeyFileMadeByAnotherProcessMeanwhileIsNeverRemoved) {
    tsl::test::TempDir root;
    const fs::path key_file = fs::path(root.path()) / "data/secret-store.key";
    auto moved = read_or_create_user_key(key_file);
    ASSERT_TRUE(moved.has_value());
    call_while_the_lock_is_held(
        key_file, [&] { EXPECT_TRUE(remove_user_key(key_file, *moved)); },
        [&] { write_key_file(key_file, another_key()); });
    auto held = read_user_key(key_file);
    ASSERT_TRUE(held.has_value()) << "the new key file was removed";
    EXPECT_EQ(held->view(), another_key().view());

    // With nothing made meanwhile, the moved key's file goes.
    write_key_file(key_file, *moved);
    EXPECT_TRUE(remove_user_key(key_file, *moved));
    EXPECT_FALSE(fs::exists(key_file));
}

// A half-made key file is cleared away only under the lock: the fresh file of a creation in
// progress in another process is never taken for a leftover.
TEST(UserKeyFile, AnotherProcesssKeyCreationInProgressIsNotCleared) {
    tsl::test::TempDir root;
    const fs::path key_file = fs::path(root.path()) / "data/secret-store.key";
    fs::create_directories(key_file.parent_path());
    const fs::path fresh = key_file.parent_path() / "secret-store.key.0123456789abcdef.new";
    write_key_file(fresh, another_key());
    {
        // The start does not wait for a creation in progress elsewhere: it leaves the folder as
        // it is, the fresh file included.
        auto held = FileLock::acquire(key_file);
        ASSERT_TRUE(held.has_value());
        const auto names_before = tsl::test::file_names_in(key_file.parent_path().string());
        remove_abandoned_key_files(key_file);
        EXPECT_EQ(tsl::test::file_names_in(key_file.parent_path().string()), names_before);
    }
    EXPECT_TRUE(fs::exists(fresh));

    // One left by a creation that was killed goes.
    remove_abandoned_key_files(key_file);
    EXPECT_FALSE(fs::exists(fresh));
}

}  // namespace
}  // namespace tsl::platform::data_protection
