// Where the user's key is kept, over a scripted Secret Service and temporary folders: the key in
// the service and no key file, a key file moved into the service only once it reads back, the key
// file where the service gives none, no key made while the store holds entries whose key is out of
// reach (and the service asked again later), both keys while a key file holds another key than
// the service, and key calls that never wait for the service.
#include "common/base64.h"
#include "platform/data_protection/user_key.h"
#include "support/process.h"
#include "support/scripted_secret_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <variant>
#include <vector>

namespace tsl::platform::data_protection {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScriptedSecretService;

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

/// The keys an unprotect would try, as Base64 texts, or the failure kind.
using UnprotectKeys = std::variant<std::vector<std::string>, ProtectionFailureKind>;

UnprotectKeys unprotect_keys(UserKey& key, const KeyFolders& folders) {
    auto keys = key.keys_to_unprotect(folders.secrets_folder());
    if (!keys) {
        return keys.error().kind;
    }
    std::vector<std::string> texts;
    for (const SecretBytes& each : *keys) {
        texts.push_back(base64_of(each));
    }
    return texts;
}

StoreHoldsEntries holding(bool entries) {
    return [entries] { return entries; };
}

// An answering service without an item of ours gets a new key only while the store holds
// nothing: entries were protected under a key that is out of reach, and a new one would never
// open them.
TEST(UserKey, AServiceWithoutAnItemGetsANewKeyOnlyWhileTheStoreHoldsNothing) {
    for (const bool entries : {false, true}) {
        SCOPED_TRACE(entries ? "the store holds entries" : "the store holds nothing");
        KeyFolders folders;
        auto service = std::make_shared<ScriptedSecretService>();
        UserKey key(folders.key_file(), service, holding(entries), 1s, 1h);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        key.fetch();
        const std::string out = testing::internal::GetCapturedStdout();
        (void)testing::internal::GetCapturedStderr();

        auto protect = key.key_to_protect(folders.secrets_folder());
        EXPECT_FALSE(fs::exists(folders.key_file().parent_path()));
        if (entries) {
            EXPECT_EQ(service->stores, 0);
            EXPECT_EQ(service->item, std::nullopt);
            ASSERT_FALSE(protect.has_value());
            EXPECT_EQ(protect.error().kind, ProtectionFailureKind::KeyUnavailable);
            continue;
        }
        EXPECT_EQ(out, "[app] credential key kept in the desktop's secret service\n");
        ASSERT_TRUE(protect.has_value());
        ASSERT_TRUE(service->item.has_value());
        EXPECT_EQ(base64_of(*protect), *service->item);
        EXPECT_EQ(unprotect_keys(key, folders),
                  (UnprotectKeys(std::vector<std::string>{*service->item})));
        EXPECT_EQ(protect->size(), kUserKeyBytes);
    }
}

/// A service whose item of ours, a key of `fill` bytes, is in a locked keyring.
std::shared_ptr<ScriptedSecretService> locked_service(std::uint8_t fill) {
    auto service = std::make_shared<ScriptedSecretService>();
    service->item = encode_base64(std::vector<std::uint8_t>(kUserKeyBytes, fill));
    service->locked = true;
    return service;
}

/// Waits until `reached` holds, at most `limit`; whether it does.
template <class Condition>
bool wait_until(const Condition& reached, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reached()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The key of the store's entries in a locked keyring: the unlock prompt is raised only by a fetch
// that may raise it, once, and never by the retries on their own; a declined or unanswered
// prompt leaves the key out of reach (never missing: nothing is stored over the item), and the
// user's own request may raise it once more.
TEST(UserKey, TheUnlockPromptIsRaisedOnlyWhereAllowedAndOnlyOnce) {
    struct Case {
        const char* name;
        UnlockPrompt prompt;
        bool unlocks;
        bool answered;
        int prompts_after_retries;
    };
    for (const Case& c : {Case{"a fetch that may not prompt", UnlockPrompt::Never, true, true, 0},
                          Case{"declined", UnlockPrompt::Allowed, false, true, 1},
                          Case{"not answered in time", UnlockPrompt::Allowed, true, false, 1},
                          Case{"unlocked", UnlockPrompt::Allowed, true, true, 1}}) {
        SCOPED_TRACE(c.name);
        KeyFolders folders;
        auto service = std::make_shared<ScriptedSecretService>();
        const std::string kept = encode_base64(std::vector<std::uint8_t>(kUserKeyBytes, 4));
        service->item = kept;
        service->locked = true;
        service->unlock_succeeds = c.unlocks;
        service->hold_prompts = !c.answered;
        UserKey key(folders.key_file(), service, holding(true), 200ms, 100ms);
        std::atomic<int> reached{0};
        key.when_key_reached([&reached] { ++reached; });
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        key.fetch(c.prompt);
        const bool unlocked = c.prompt == UnlockPrompt::Allowed && c.unlocks && c.answered;
        if (!unlocked) {
            // Two retries of its own have asked, and neither raised a prompt.
            EXPECT_TRUE(wait_until([&] { return service->lookups_begun().size() >= 3; }));
        }
        (void)testing::internal::GetCapturedStdout();
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(service->prompts_raised(), c.prompts_after_retries);
        EXPECT_EQ(service->stores, 0);
        EXPECT_EQ(service->item, kept);
        EXPECT_FALSE(fs::exists(folders.key_file().parent_path()));
        auto protect = key.key_to_protect(folders.secrets_folder());
        if (unlocked) {
            ASSERT_TRUE(protect.has_value());
            EXPECT_EQ(base64_of(*protect), kept);
            EXPECT_EQ(reached.load(), 1);
            continue;
        }
        ASSERT_FALSE(protect.has_value());
        EXPECT_EQ(protect.error().kind, ProtectionFailureKind::KeyLocked);
        EXPECT_EQ(unprotect_keys(key, folders), (UnprotectKeys(ProtectionFailureKind::KeyLocked)));
        EXPECT_EQ(reached.load(), 0);

        // The user asks for something that needs the key: one prompt more, at once.
        service->change([](ScriptedSecretService& s) {
            s.unlock_succeeds = true;
            s.hold_prompts = false;
        });
        key.ask_for_key();
        EXPECT_TRUE(wait_until([&] { return reached.load() == 1; }));
        EXPECT_EQ(service->prompts_raised(), c.prompts_after_retries + 1);
        auto later = key.key_to_protect(folders.secrets_folder());
        ASSERT_TRUE(later.has_value());
        EXPECT_EQ(base64_of(*later), kept);
    }
}

// A keyring unlocked elsewhere (or through a prompt left up past the limit) is noticed by a
// retry of its own, which raises no prompt, and the listener hears of the key.
TEST(UserKey, AKeyringUnlockedElsewhereGivesTheKeyAtTheNextRetry) {
    KeyFolders folders;
    auto service = locked_service(6);
    service->hold_prompts = true;
    UserKey key(folders.key_file(), service, holding(true), 200ms, 150ms);
    std::atomic<int> reached{0};
    key.when_key_reached([&reached] { ++reached; });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    key.fetch(UnlockPrompt::Allowed);
    EXPECT_EQ(service->prompts_raised(), 1);
    service->change([](ScriptedSecretService& s) { s.locked = false; });
    EXPECT_TRUE(wait_until([&] { return reached.load() == 1; }));
    (void)testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(service->prompts_raised(), 1);
    EXPECT_TRUE(key.key_to_protect(folders.secrets_folder()).has_value());
}

// The service's word that it changed (a keyring unlocked elsewhere) brings the retry forward: the
// key comes long before the interval is over.
TEST(UserKey, TheServicesWordOfAChangeBringsTheRetryForward) {
    KeyFolders folders;
    auto service = locked_service(3);
    UserKey key(folders.key_file(), service, holding(true), 200ms, 1h);
    std::atomic<int> reached{0};
    key.when_key_reached([&reached] { ++reached; });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    key.fetch();
    service->change([](ScriptedSecretService& s) { s.locked = false; });
    ASSERT_TRUE(wait_until([&] { return service->watches_begun() > 0; }));
    service->tell_of_a_change();
    EXPECT_TRUE(wait_until([&] { return reached.load() == 1; }));
    (void)testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(service->prompts_raised(), 0);
}

// The retry interval runs from the start of a failed fetch: one that waited out its limit for an
// unanswered prompt is followed (interval - limit) after it ends, not a whole interval later.
TEST(UserKey, TheRetryCountsFromTheStartOfAFailedFetch) {
    KeyFolders folders;
    auto service = locked_service(8);
    service->hold_prompts = true;
    constexpr auto kLimit = 3000ms;
    constexpr auto kInterval = 3500ms;
    UserKey key(folders.key_file(), service, holding(true), kLimit, kInterval);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    key.fetch(UnlockPrompt::Allowed);
    EXPECT_TRUE(wait_until([&] { return service->lookups_begun().size() >= 2; }));
    (void)testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    const auto lookups = service->lookups_begun();
    ASSERT_GE(lookups.size(), 2u);
    const auto gap = lookups[1] - lookups[0];
    // The fetch's start comes a moment before its first lookup.
    EXPECT_GE(gap, kInterval - 100ms);
    // Counted from the fetch's end it would be kLimit + kInterval.
    EXPECT_LT(gap, kInterval + kLimit / 2);
}

// The retry waiting for its interval ends with its UserKey: nothing of it holds the service after.
TEST(UserKey, TheRetryEndsWithItsKey) {
    KeyFolders folders;
    auto service = locked_service(2);
    {
        UserKey key(folders.key_file(), service, holding(true), 1s, 1h);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        key.fetch();
        (void)testing::internal::GetCapturedStdout();
        (void)testing::internal::GetCapturedStderr();
        // The retry's thread is started; a moment lets it begin its wait (one that ends before
        // it waits proves nothing).
        std::this_thread::sleep_for(200ms);
        ASSERT_GT(service.use_count(), 1);
    }
    EXPECT_TRUE(wait_until([&] { return service.use_count() == 1; }));
}

TEST(UserKey, AKeyFileMovesIntoTheServiceOnlyOnceItReadsBackAndServesUntilThen) {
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
        UserKey key(folders.key_file(), service, holding(true));
        testing::internal::CaptureStdout();
        key.fetch();
        const std::string out = testing::internal::GetCapturedStdout();

        EXPECT_EQ(service->stores, 1);
        EXPECT_EQ(fs::exists(folders.key_file()), !c.moved);
        // Moved or not, the one key keeps serving.
        EXPECT_EQ(unprotect_keys(key, folders),
                  (UnprotectKeys(std::vector<std::string>{file_key})));
        auto protect = key.key_to_protect(folders.secrets_folder());
        ASSERT_TRUE(protect.has_value());
        EXPECT_EQ(base64_of(*protect), file_key);
        if (c.moved) {
            EXPECT_EQ(*service->item, file_key);
            EXPECT_NE(out.find("[app] credential key moved from " + folders.key_file().string() +
                               " into the desktop's secret service"),
                      std::string::npos)
                << out;
        } else {
            EXPECT_EQ(out, "[app] credential key kept in " + folders.key_file().string() +
                               ": the desktop's secret service did not store it\n");
        }
    }
}

TEST(UserKey, WhereTheServiceGivesNoKeyOnlyAStoreThatHoldsNothingGetsANewOne) {
    struct Outcome {
        const char* name;
        void (*script)(ScriptedSecretService&);
        const char* why;
    };
    const Outcome outcomes[] = {
        {"no service on the bus",
         [](ScriptedSecretService& s) { s.reach_outcome = SecretServiceOutcome::NoService; },
         "no secret service on the session bus"},
        {"a bus without an answer",
         [](ScriptedSecretService& s) { s.reach_outcome = SecretServiceOutcome::Failed; },
         "the desktop's secret service did not answer"},
        {"no default collection",
         [](ScriptedSecretService& s) { s.lookup_failure = SecretServiceOutcome::NoCollection; },
         "the desktop's secret service has no default collection"},
        {"locked and not unlocked",
         [](ScriptedSecretService& s) { s.lookup_failure = SecretServiceOutcome::Failed; },
         "the desktop's secret service did not give it"},
        {"an item that is no key", [](ScriptedSecretService& s) { s.item = "not a key"; },
         "the desktop's secret service did not give it"},
        {"a lookup that throws", [](ScriptedSecretService& s) { s.lookup_throws = true; }, nullptr},
    };
    struct Store {
        const char* name;
        bool key_file;
        bool entries;
    };
    for (const Outcome& outcome : outcomes) {
        for (const Store& store :
             {Store{"a key file", true, true}, Store{"entries and no key file", false, true},
              Store{"nothing at all", false, false}}) {
            SCOPED_TRACE(std::string(outcome.name) + ", " + store.name);
            KeyFolders folders;
            const std::string file_key = store.key_file ? make_key_file(folders) : "";
            auto service = std::make_shared<ScriptedSecretService>();
            outcome.script(*service);
            const auto item_before = service->item;
            UserKey key(folders.key_file(), service, holding(store.entries), 1s, 1h);
            testing::internal::CaptureStdout();
            key.fetch();
            const std::string out = testing::internal::GetCapturedStdout();

            auto protect = key.key_to_protect(folders.secrets_folder());
            if (store.key_file) {
                ASSERT_TRUE(protect.has_value());
                EXPECT_EQ(base64_of(*protect), file_key);
                EXPECT_EQ(unprotect_keys(key, folders),
                          (UnprotectKeys(std::vector<std::string>{file_key})));
            } else if (store.entries) {
                ASSERT_FALSE(protect.has_value());
                EXPECT_EQ(protect.error().kind, ProtectionFailureKind::KeyUnavailable);
                EXPECT_EQ(unprotect_keys(key, folders),
                          (UnprotectKeys(ProtectionFailureKind::KeyUnavailable)));
                EXPECT_FALSE(fs::exists(folders.key_file().parent_path()));
            } else {
                ASSERT_TRUE(protect.has_value());
                EXPECT_TRUE(fs::exists(folders.key_file()));
            }
            if (outcome.why != nullptr) {
                const std::string line =
                    store.key_file || !store.entries
                        ? "[app] credential key kept in " + folders.key_file().string() + ": " +
                              outcome.why + "\n"
                        : std::string("[app] credential key out of reach: ") + outcome.why +
                              "; the saved credentials stay unreadable until the desktop's "
                              "secret service gives it\n";
                EXPECT_EQ(out, line);
            }
            // No key was offered to the service, and its item is as it was.
            EXPECT_EQ(service->stores, 0);
            EXPECT_EQ(service->item, item_before);
        }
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
                    c.has_service ? std::shared_ptr<SecretService>(service) : nullptr,
                    holding(false));
        testing::internal::CaptureStdout();
        key.fetch();
        key.fetch();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "[app] credential key kept in " + folders.key_file().string() +
                           ": no secret service on the session bus\n");

        EXPECT_EQ(unprotect_keys(key, folders), (UnprotectKeys(ProtectionFailureKind::KeyMissing)));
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

TEST(UserKey, AKeyOutOfReachIsAskedForAgainAfterTheRetryIntervalAndThenServes) {
    KeyFolders folders;
    auto service = std::make_shared<ScriptedSecretService>();
    service->reach_outcome = SecretServiceOutcome::NoService;
    constexpr auto kInterval = 1s;
    UserKey key(folders.key_file(), service, holding(true), 1s, kInterval);
    const auto fetch_began = std::chrono::steady_clock::now();
    key.fetch();
    auto early = key.key_to_protect(folders.secrets_folder());
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().kind, ProtectionFailureKind::KeyUnavailable);

    // The keyring comes up later in the login.
    const std::string kept = encode_base64(std::vector<std::uint8_t>(kUserKeyBytes, 9));
    service->change([&kept](ScriptedSecretService& s) {
        s.reach_outcome = SecretServiceOutcome::Done;
        s.item = kept;
    });
    // Within the interval no call asks again: a call that finds the key has ended at least one
    // interval after the failed fetch began (however late a loaded machine runs these calls).
    for (int call = 0; call < 2; ++call) {
        std::this_thread::sleep_for(100ms);
        const bool found = key.keys_to_unprotect(folders.secrets_folder()).has_value();
        const auto ended = std::chrono::steady_clock::now();
        if (found) {
            EXPECT_GE(ended - fetch_began, kInterval) << "asked again within the interval";
        }
    }

    std::optional<std::string> fetched;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fetched && std::chrono::steady_clock::now() < deadline) {
        if (auto got = key.key_to_protect(folders.secrets_folder())) {
            fetched = base64_of(*got);
        } else {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_EQ(fetched, kept);
    EXPECT_FALSE(fs::exists(folders.key_file().parent_path()));
    EXPECT_EQ(service->stores, 0);
}

// Without any key call: the key out of reach is asked for again on its own after the interval,
// the listener hears of it only once a fetch got the key, and nothing is asked after that.
TEST(UserKey, AKeyOutOfReachIsAskedForAgainOnItsOwnAndTheListenerHearsWhenItComes) {
    KeyFolders folders;
    auto service = std::make_shared<ScriptedSecretService>();
    service->lookup_failure = SecretServiceOutcome::Failed;
    UserKey key(folders.key_file(), service, holding(true), 1s, 200ms);
    std::atomic<int> reached{0};
    key.when_key_reached([&reached] { ++reached; });
    key.fetch();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(reached.load(), 0);

    const std::string kept = encode_base64(std::vector<std::uint8_t>(kUserKeyBytes, 7));
    service->change([&kept](ScriptedSecretService& s) {
        s.lookup_failure.reset();
        s.item = kept;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (reached.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(reached.load(), 1);
    // Got by the fetch itself: the first key call after it serves.
    auto got = key.key_to_protect(folders.secrets_folder());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(base64_of(*got), kept);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(reached.load(), 1);
}

// A key file that cannot be read may be the only copy of the key the store used: it is never
// taken for a missing one, so no new key is made in the service or in its place, and it stays.
TEST(UserKey, AnUnreadableKeyFileIsNeverTakenForAMissingOne) {
    struct Spoil {
        const char* name;
        void (*spoil)(const fs::path& key);
    };
    const Spoil spoils[] = {
        {"one byte short", [](const fs::path& key) { fs::resize_file(key, kUserKeyBytes - 1); }},
        {"a folder",
         [](const fs::path& key) {
             fs::remove(key);
             fs::create_directory(key);
         }},
    };
    for (const Spoil& spoil : spoils) {
        for (const bool entries : {true, false}) {
            SCOPED_TRACE(std::string(spoil.name) + (entries ? ", entries" : ", no entries"));
            KeyFolders folders;
            make_key_file(folders);
            spoil.spoil(folders.key_file());
            const auto before = fs::status(folders.key_file()).type();
            const auto size = fs::is_regular_file(folders.key_file())
                                  ? fs::file_size(folders.key_file())
                                  : std::uintmax_t{0};
            // The service answers and holds no item: a missing key file would get a new key.
            auto service = std::make_shared<ScriptedSecretService>();
            UserKey key(folders.key_file(), service, holding(entries), 1s, 1h);
            testing::internal::CaptureStderr();
            testing::internal::CaptureStdout();
            key.fetch();
            (void)testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("cannot be read, so it was not moved into the desktop's secret "
                               "service"),
                      std::string::npos)
                << err;
            EXPECT_EQ(service->stores, 0);
            EXPECT_EQ(service->item, std::nullopt);

            auto protect = key.key_to_protect(folders.secrets_folder());
            ASSERT_FALSE(protect.has_value());
            EXPECT_EQ(protect.error().kind, ProtectionFailureKind::KeyUnusable);
            EXPECT_EQ(unprotect_keys(key, folders),
                      (UnprotectKeys(ProtectionFailureKind::KeyUnusable)));
            EXPECT_EQ(fs::status(folders.key_file()).type(), before);
            if (fs::is_regular_file(folders.key_file())) {
                EXPECT_EQ(fs::file_size(folders.key_file()), size);
            }
        }
    }
}

TEST(UserKey, AKeyFileBesideTheServicesKeyOpensTooUntilTheStoreHasMovedOffIt) {
    KeyFolders folders;
    const std::string file_key = make_key_file(folders);
    auto service = std::make_shared<ScriptedSecretService>();
    service->item = encode_base64(std::vector<std::uint8_t>(kUserKeyBytes, 3));
    UserKey key(folders.key_file(), service, holding(true));
    key.fetch();

    auto protect = key.key_to_protect(folders.secrets_folder());
    ASSERT_TRUE(protect.has_value());
    EXPECT_EQ(base64_of(*protect), *service->item);
    EXPECT_EQ(unprotect_keys(key, folders),
              (UnprotectKeys(std::vector<std::string>{*service->item, file_key})));
    auto move = key.key_file_move();
    ASSERT_TRUE(move.has_value());
    EXPECT_EQ(base64_of(move->file_key), file_key);
    EXPECT_EQ(base64_of(move->service_key), *service->item);

    // A key file that no longer holds the moved key stays.
    key.key_file_moved(move->service_key);
    EXPECT_TRUE(fs::exists(folders.key_file()));
    key.key_file_moved(move->file_key);
    EXPECT_FALSE(fs::exists(folders.key_file()));
    EXPECT_FALSE(key.key_file_move().has_value());
    EXPECT_EQ(unprotect_keys(key, folders),
              (UnprotectKeys(std::vector<std::string>{*service->item})));
}

TEST(UserKey, KeyCallsNeverWaitForTheServiceAndALaterCallFindsTheFetchedKey) {
    KeyFolders folders;
    auto service = std::make_shared<ScriptedSecretService>();
    service->item = make_key_file(folders);
    fs::remove(folders.key_file());
    service->hold_lookups = true;
    UserKey key(folders.key_file(), service, holding(true), 1s, 0ms);

    // The service answers after 2 s; a key call that waited for it would take as long.
    std::jthread answering([&service] {
        std::this_thread::sleep_for(2s);
        service->release();
    });
    // No fetch at set-up (or one that failed): the call answers at once and starts one.
    const auto began = std::chrono::steady_clock::now();
    auto first = key.keys_to_unprotect(folders.secrets_folder());
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind, ProtectionFailureKind::KeyUnavailable);
    auto second = key.key_to_protect(folders.secrets_folder());
    ASSERT_FALSE(second.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms);

    answering.join();
    std::optional<SecretBytes> fetched;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fetched && std::chrono::steady_clock::now() < deadline) {
        if (auto got = key.key_to_protect(folders.secrets_folder())) {
            fetched = std::move(*got);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(base64_of(*fetched), *service->item);
    EXPECT_EQ(service->stores, 0);
}

TEST(UserKey, StartFetchReturnsAtOnceAndTheWaitForItEndsWithTheFetch) {
    KeyFolders folders;
    auto service = std::make_shared<ScriptedSecretService>();
    service->item = encode_base64(std::vector<std::uint8_t>(kUserKeyBytes, 5));
    service->hold_lookups = true;
    UserKey key(folders.key_file(), service, holding(true));
    EXPECT_FALSE(key.wait_for_fetch(0ms)) << "no fetch has started";

    const auto began = std::chrono::steady_clock::now();
    key.start_fetch();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms);
    EXPECT_FALSE(key.wait_for_fetch(200ms));
    std::jthread answering([&service] {
        std::this_thread::sleep_for(300ms);
        service->release();
    });
    EXPECT_TRUE(key.wait_for_fetch(10s));
    auto got = key.key_to_protect(folders.secrets_folder());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(base64_of(*got), *service->item);
}

}  // namespace
}  // namespace tsl::platform::data_protection
