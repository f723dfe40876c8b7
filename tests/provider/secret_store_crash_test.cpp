// A process killed (SIGKILL) at random moments while it makes its key and stores credentials
// leaves a secrets file that is either absent or whole, and a key file that is either absent or
// whole, so every stored credential still decrypts.
#include "common/atomic_file.h"
#include "provider/store_file.h"
#include "secret_store_folders.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

namespace tsl::provider {
namespace {

using test_support::StoreFolders;

TEST(SecretStoreCrash, KillDuringSavesLeavesAWholeFileAndKey) {
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> delay_us(0, 30000);
    int killed_with_file = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        StoreFolders folders;
        test::RunningProcess saver({std::string(TSL_BUILD_DIR) + "/secret_store_save_loop",
                                    folders.settings_path().string(), folders.key_path().string()});
        // Every other round first waits until both entries exist, so kills land in the saves.
        if (round % 2 == 1) {
            ASSERT_TRUE(saver.wait_for_out("saving", std::chrono::seconds(10)));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(::kill(saver.pid(), SIGKILL), 0);
        EXPECT_EQ(saver.wait(std::chrono::seconds(10)).exit_code, -1);

        const auto key_size = std::filesystem::exists(folders.key_path())
                                  ? std::filesystem::file_size(folders.key_path())
                                  : 0;
        EXPECT_TRUE(key_size == 0 || key_size == 32) << key_size;
        const auto file = load_store_file(folders.secrets_path());
        ASSERT_TRUE(file) << display_text(file.error());
        if (file->entries.empty()) {
            continue;
        }
        ++killed_with_file;
        DpapiSecretStore store = folders.store();
        for (const auto& [id, text] : file->entries) {
            const auto credential = store.get(id);
            ASSERT_TRUE(credential) << id << ": " << display_text(credential.error());
            ASSERT_TRUE(*credential);
            const std::string_view value = (*credential)->view();
            EXPECT_TRUE(value == "credential-one" || value == "credential-two-is-longer");
        }
    }
    EXPECT_GT(killed_with_file, 0);
    std::printf("kills after the first save: %d of 30\n", killed_with_file);
}

}  // namespace
}  // namespace tsl::provider
