// The store's entries moved off a key file whose key is not the desktop's Secret Service's (a
// scripted service): every credential stays readable wherever the move was cut, the rewritten
// file opens under the service's key alone, the key file goes only after the file is in place,
// and a move that cannot be written keeps both keys.
#include "common/base64.h"
#include "common/bounded_file_read.h"
#include "common/file_lock.h"
#include "common/log.h"
#include "provider/credential_key_move.h"
#include "secret_store_folders.h"
#include "support/scripted_secret_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace tsl::provider {
namespace {

namespace fs = std::filesystem;
namespace protection = platform::data_protection;
using test_support::bytes_of;
using test_support::StoreFolders;

/// A run whose service holds `service_key` (Base64), with the folders' key file beside it.
struct ServiceRun {
    std::shared_ptr<test::ScriptedSecretService> service =
        std::make_shared<test::ScriptedSecretService>();
    std::shared_ptr<protection::UserKey> key;
    std::unique_ptr<DpapiSecretStore> store;

    ServiceRun(const StoreFolders& folders, const std::string& service_key) {
        service->item = service_key;
        key =
            std::make_shared<protection::UserKey>(folders.key_path(), service, [] { return true; });
        key->fetch();
        store = std::make_unique<DpapiSecretStore>(folders.settings_path(), key);
    }
};

std::string credential_of(DpapiSecretStore& store, std::string_view provider) {
    auto got = store.get(provider);
    if (!got) {
        return "error: " + std::string(display_text(got.error()));
    }
    return *got ? std::string((*got)->view()) : "none";
}

const std::string kServiceKey = encode_base64(std::vector<std::uint8_t>(32, 0x5a));

TEST(CredentialKeyMove, EveryCredentialStaysReadableWhereverTheMoveWasCut) {
    struct Case {
        const char* name;
        /// Entries written under the service's key before the key file's ones.
        bool anthropic_under_service;
        bool openai_under_service;
    };
    for (const Case& c :
         {Case{"not begun", false, false}, Case{"cut after the file was written", true, true},
          Case{"entries of both keys", true, false}}) {
        SCOPED_TRACE(c.name);
        StoreFolders folders;
        {
            // The service's key, in a run without a key file.
            ServiceRun earlier(folders, kServiceKey);
            if (c.anthropic_under_service) {
                ASSERT_TRUE(earlier.store->set("anthropic", bytes_of("sk-ant-service")));
            }
            if (c.openai_under_service) {
                ASSERT_TRUE(earlier.store->set("openai-live", bytes_of("sk-oa-service")));
            }
        }
        {
            // Then runs that kept a key file of their own.
            DpapiSecretStore file_only = folders.store();
            if (!c.anthropic_under_service) {
                ASSERT_TRUE(file_only.set("anthropic", bytes_of("sk-ant-file")));
            }
            if (!c.openai_under_service) {
                ASSERT_TRUE(file_only.set("openai-live", bytes_of("sk-oa-file")));
            }
        }
        // An entry neither key opens (another user's) is left as it is.
        {
            StoreFolders stranger;
            ASSERT_TRUE(stranger.store().set("gemini", bytes_of("sk-other")));
            auto theirs = load_store_file(stranger.secrets_path()).value();
            auto ours = load_store_file(folders.secrets_path()).value();
            ours.entries["gemini"] = theirs.entries["gemini"];
            ASSERT_TRUE(save_store_file(lock_store_file(folders.secrets_path()).value(), ours));
        }
        // A cut after the file was written leaves the key file with no entry of its own.
        ASSERT_TRUE(protection::read_or_create_user_key(folders.key_path()));
        const std::string gemini_before =
            load_store_file(folders.secrets_path()).value().entries.at("gemini");

        ServiceRun run(folders, kServiceKey);
        const std::string anthropic = c.anthropic_under_service ? "sk-ant-service" : "sk-ant-file";
        const std::string openai = c.openai_under_service ? "sk-oa-service" : "sk-oa-file";
        EXPECT_EQ(credential_of(*run.store, "anthropic"), anthropic);
        EXPECT_FALSE(fs::exists(folders.key_path()));
        EXPECT_EQ(load_store_file(folders.secrets_path()).value().entries.at("gemini"),
                  gemini_before);

        // The service's key alone opens every credential now.
        ServiceRun later(folders, kServiceKey);
        EXPECT_EQ(credential_of(*later.store, "anthropic"), anthropic);
        EXPECT_EQ(credential_of(*later.store, "openai-live"), openai);
        EXPECT_EQ(credential_of(*later.store, "gemini"),
                  "error: the operating-system refused to unprotect the credential");
    }
}

TEST(CredentialKeyMove, AMoveThatCannotBeWrittenKeepsBothKeys) {
    StoreFolders folders;
    ASSERT_TRUE(folders.store().set("anthropic", bytes_of("sk-ant-file")));
    const std::string before = read_whole_file(folders.secrets_path()).value();
    ServiceRun run(folders, kServiceKey);
    {
        tsl::test::FailingFileWrites failing;
        EXPECT_EQ(credential_of(*run.store, "anthropic"), "sk-ant-file");
    }
    EXPECT_TRUE(fs::exists(folders.key_path()));
    EXPECT_EQ(read_whole_file(folders.secrets_path()).value(), before);
    // The next operation moves it.
    ASSERT_TRUE(run.store->set("openai-live", bytes_of("sk-oa-service")));
    EXPECT_FALSE(fs::exists(folders.key_path()));
    ServiceRun later(folders, kServiceKey);
    EXPECT_EQ(credential_of(*later.store, "anthropic"), "sk-ant-file");
    EXPECT_EQ(credential_of(*later.store, "openai-live"), "sk-oa-service");
}

// A save given a short wait, while another process holds the key file's lock, moves the entries
// and saves within a moment; the key file it could not remove stays (and says nothing of its
// removal) until a later call finds the lock free.
TEST(CredentialKeyMove, AKeyFileLockHeldElsewhereCostsAShortSaveOnlyAMoment) {
    StoreFolders folders;
    ASSERT_TRUE(folders.store().set("anthropic", bytes_of("sk-ant-file")));
    ServiceRun run(folders, kServiceKey);
    {
        log::Capture log;
        const auto held = FileLock::acquire(folders.key_path());
        ASSERT_TRUE(held);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(
            run.store->set("openai-live", bytes_of("sk-oa-service"), kWindowThreadLockWait));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_TRUE(fs::exists(folders.key_path()));
        EXPECT_EQ(log.out().find("the key file was removed"), std::string::npos) << log.out();
        EXPECT_NE(log.err().find(lock_file_path(folders.key_path()).string() +
                                 ": it is held by another process"),
                  std::string::npos)
            << log.err();
    }
    EXPECT_EQ(credential_of(*run.store, "anthropic"), "sk-ant-file");
    EXPECT_FALSE(fs::exists(folders.key_path()));
    ServiceRun later(folders, kServiceKey);
    EXPECT_EQ(credential_of(*later.store, "anthropic"), "sk-ant-file");
    EXPECT_EQ(credential_of(*later.store, "openai-live"), "sk-oa-service");
}

// A read given a short wait, while another process holds the store's lock, answers from the file
// within a moment and leaves the move owed; a later read, with the lock free, makes it.
TEST(CredentialKeyMove, AStoreLockHeldElsewhereLeavesTheMoveOfAShortReadToALaterCall) {
    StoreFolders folders;
    ASSERT_TRUE(folders.store().set("anthropic", bytes_of("sk-ant-file")));
    ServiceRun run(folders, kServiceKey);
    {
        log::Capture log;
        const auto held = FileLock::acquire(folders.secrets_path());
        ASSERT_TRUE(held);
        const auto start = std::chrono::steady_clock::now();
        const auto read = run.store->get("anthropic", kWindowThreadLockWait);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        ASSERT_TRUE(read && *read);
        EXPECT_EQ((*read)->view(), "sk-ant-file");
        EXPECT_TRUE(fs::exists(folders.key_path()));
        EXPECT_EQ(log.out().find("the key file was removed"), std::string::npos) << log.out();
    }
    EXPECT_EQ(credential_of(*run.store, "anthropic"), "sk-ant-file");
    EXPECT_FALSE(fs::exists(folders.key_path()));
    ServiceRun later(folders, kServiceKey);
    EXPECT_EQ(credential_of(*later.store, "anthropic"), "sk-ant-file");
}

}  // namespace
}  // namespace tsl::provider
