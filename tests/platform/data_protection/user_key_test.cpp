// Where the user's key is kept, over a scripted Secret Service and temporary folders: the key in
// the service and no key file, a key file moved into the service only once it reads back, no
// second key where the service does not give the key, the key file where there is no service, and
// key calls that never wait for the service.
#include "common/base64.h"
#include "platform/data_protection/user_key.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace tsl::platform::data_protection {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// A Secret Service that answers as its script says and keeps what it is given.
class ScriptedSecretService final : public SecretService {
public:
    SecretServiceOutcome reach_outcome = SecretServiceOutcome::Done;
    /// Lookups fail with this outcome instead of answering from the item.
    std::optional<SecretServiceOutcome> lookup_failure;
    bool store_fails = false;
    /// What a lookup after a store gives instead of the item (a service that gives back
    /// another key than it was given).
    std::optional<std::string> after_store;
    std::optional<std::string> item;
    int stores = 0;

    /// Holds every lookup until release() while set.
    bool hold_lookups = false;

    void release() {
        std::lock_guard lock(mutex_);
        hold_lookups = false;
        released_.notify_all();
    }

    SecretServiceAnswer reach(std::chrono::milliseconds) override {
        return {reach_outcome, {}, reach_outcome == SecretServiceOutcome::Done ? "" : "scripted"};
    }

    SecretServiceAnswer lookup_key(std::chrono::milliseconds) override {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return !hold_lookups; });
        if (lookup_failure) {
            return {*lookup_failure, {}, "scripted"};
        }
        const auto& text = stores > 0 && after_store ? after_store : item;
        if (!text) {
            return {SecretServiceOutcome::NotFound, {}, {}};
        }
        return {SecretServiceOutcome::Done, SecretBytes::copy_of(*text), {}};
    }

    SecretServiceAnswer store_key(const SecretBytes& secret, std::chrono::milliseconds) override {
        std::lock_guard lock(mutex_);
        ++stores;
        if (store_fails) {
            return {SecretServiceOutcome::Failed, {}, "scripted"};
        }
        item = std::string(secret.view());
        return {SecretServiceOutcome::Done, {}, {}};
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
};

struct KeyFolders {
    tsl::test::TempDir root;
    fs::path key_file() const { return fs::path(root.path()) / "data/app/secret-store.key"; }
    fs::path secrets_folder() const { return fs::path(root.path()) / "config/app"; }
};

std::string base64_of(const SecretBytes& key) {
    return encode_base64(key.span());
}

/// The key a file-only run (no service) leaves in the key file.
std::string make_key_file(const KeyFolders& folders) {
    UserKey file_only(folders.key_file());
    auto key = file_only.key_to_protect(folders.secrets_folder());
    EXPECT_TRUE(key.has_value());
    return key ? base64_of(*key) : std::string();
}

TEST(UserKey, AServiceWithoutAnItemGetsANewKeyAndNoKeyFileIsMade) {
    KeyFolders folders;
    auto service = std::make_shared<ScriptedSecretService>();
    UserKey key(folders.key_file(), service);
    testing::internal::CaptureStdout();
    key.fetch();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[app] credential key kept in the desktop's secret service\n");

    auto protect = key.key_to_protect(folders.secrets_folder());
    auto unprotect = key.key_to_unprotect(folders.secrets_folder());
    ASSERT_TRUE(protect.has_value());
    ASSERT_TRUE(unprotect.has_value());
    ASSERT_TRUE(service->item.has_value());
    EXPECT_EQ(base64_of(*protect), *service->item);
    EXPECT_EQ(base64_of(*unprotect), *service->item);
    EXPECT_EQ(protect->size(), kUserKeyBytes);
    EXPECT_FALSE(fs::exists(folders.key_file()));
    EXPECT_FALSE(fs::exists(folders.key_file().parent_path()));
}

TEST(UserKey, AKeyFileMovesIntoTheServiceOnlyOnceItReadsBack) {
    struct Case {
        const char* name;
        bool store_fails;
        bool gives_back_another_key;
        bool moved;
    };
    for (const Case& c : {Case{"stored and read back", false, false, true},
                          Case{"store refused", true, false, false},
                          Case{"another key read back", false, true, false}}) {
        SCOPED_TRACE(c.name);
        KeyFolders folders;
        const std::string file_key = make_key_file(folders);
        auto service = std::make_shared<ScriptedSecretService>();
        service->store_fails = c.store_fails;
        if (c.gives_back_another_key) {
            service->after_store = encode_base64(std::vector<std::uint8_t>(kUserKeyBytes, 7));
        }
        UserKey key(folders.key_file(), service);
        testing::internal::CaptureStdout();
        key.fetch();
        const std::string out = testing::internal::GetCapturedStdout();

        EXPECT_EQ(service->stores, 1);
        EXPECT_EQ(fs::exists(folders.key_file()), !c.moved);
        auto got = key.key_to_unprotect(folders.secrets_folder());
        if (c.moved) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(base64_of(*got), file_key);
            EXPECT_EQ(*service->item, file_key);
            EXPECT_NE(out.find("[app] credential key moved from " + folders.key_file().string() +
                               " into the desktop's secret service"),
                      std::string::npos)
                << out;
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().kind, ProtectionFailureKind::KeyUnavailable);
            // The file still holds the one key: a new run may move it yet.
            UserKey file_only(folders.key_file());
            auto kept = file_only.key_to_unprotect(folders.secrets_folder());
            ASSERT_TRUE(kept.has_value());
            EXPECT_EQ(base64_of(*kept), file_key);
        }
    }
}

TEST(UserKey, AServiceThatDoesNotGiveTheKeyLeavesItUnavailableAndMakesNoKey) {
    struct Case {
        const char* name;
        SecretServiceOutcome reach;
        std::optional<SecretServiceOutcome> lookup;
        std::optional<std::string> item;
    };
    for (const Case& c : {
             Case{"bus without an answer", SecretServiceOutcome::Failed, std::nullopt, {}},
             Case{"locked and not unlocked",
                  SecretServiceOutcome::Done,
                  SecretServiceOutcome::Failed,
                  {}},
             Case{"an item that is no key", SecretServiceOutcome::Done, std::nullopt,
                  std::string("not a key")},
         }) {
        SCOPED_TRACE(c.name);
        KeyFolders folders;
        auto service = std::make_shared<ScriptedSecretService>();
        service->reach_outcome = c.reach;
        service->lookup_failure = c.lookup;
        service->item = c.item;
        UserKey key(folders.key_file(), service, 1s, 1h);
        key.fetch();
        for (bool protect : {true, false}) {
            auto got = protect ? key.key_to_protect(folders.secrets_folder())
                               : key.key_to_unprotect(folders.secrets_folder());
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().kind, ProtectionFailureKind::KeyUnavailable);
        }
        EXPECT_EQ(service->stores, 0);
        EXPECT_EQ(service->item, c.item);
        EXPECT_FALSE(fs::exists(folders.key_file().parent_path()));
    }
}

TEST(UserKey, WithoutAServiceTheKeyFileServesAndTheLineNamesIt) {
    struct Case {
        const char* name;
        bool has_service;
    };
    for (const Case& c :
         {Case{"no service on the bus", true}, Case{"a build without one", false}}) {
        SCOPED_TRACE(c.name);
        KeyFolders folders;
        auto service = std::make_shared<ScriptedSecretService>();
        service->reach_outcome = SecretServiceOutcome::NoService;
        UserKey key(folders.key_file(),
                    c.has_service ? std::shared_ptr<SecretService>(service) : nullptr);
        testing::internal::CaptureStdout();
        key.fetch();
        key.fetch();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "[app] credential key kept in " + folders.key_file().string() +
                           ": no secret service on the session bus\n");

        auto missing = key.key_to_unprotect(folders.secrets_folder());
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().kind, ProtectionFailureKind::KeyMissing);
        auto made = key.key_to_protect(folders.secrets_folder());
        ASSERT_TRUE(made.has_value());
        struct stat found {};
        ASSERT_EQ(::stat(folders.key_file().c_str(), &found), 0);
        EXPECT_EQ(found.st_mode & 07777, 0600u);
        EXPECT_EQ(service->stores, 0);
        // Inside the secrets file's folder the key file never serves.
        auto beside = key.key_to_protect(folders.key_file().parent_path());
        ASSERT_FALSE(beside.has_value());
        EXPECT_EQ(beside.error().kind, ProtectionFailureKind::KeyUnusable);
    }
}

TEST(UserKey, KeyCallsNeverWaitForTheServiceAndALaterCallFindsTheFetchedKey) {
    KeyFolders folders;
    auto service = std::make_shared<ScriptedSecretService>();
    service->item = make_key_file(folders);
    fs::remove(folders.key_file());
    service->hold_lookups = true;
    UserKey key(folders.key_file(), service, 1s, 0ms);

    // The service answers after 2 s; a key call that waited for it would take as long.
    std::jthread answering([&service] {
        std::this_thread::sleep_for(2s);
        service->release();
    });
    // No fetch at set-up (or one that failed): the call answers at once and starts one.
    const auto began = std::chrono::steady_clock::now();
    auto first = key.key_to_unprotect(folders.secrets_folder());
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind, ProtectionFailureKind::KeyUnavailable);
    auto second = key.key_to_protect(folders.secrets_folder());
    ASSERT_FALSE(second.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms);

    answering.join();
    std::optional<SecretBytes> fetched;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fetched && std::chrono::steady_clock::now() < deadline) {
        if (auto got = key.key_to_unprotect(folders.secrets_folder())) {
            fetched = std::move(*got);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(base64_of(*fetched), *service->item);
    EXPECT_EQ(service->stores, 0);
}

}  // namespace
}  // namespace tsl::platform::data_protection
