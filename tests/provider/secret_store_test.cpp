// The credential store over temporary folders: the file's exact bytes and modes, the identifier
// rule, damaged files that every operation refuses and never rewrites, damaged entries, the
// per-user key file's rules, and blobs that do not decrypt under another user's key or for
// another provider.
#include "common/bounded_file_read.h"
#include "provider/store_file.h"
#include "secret_store_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

namespace tsl::provider {
namespace {

using Kind = SecretStoreError::Kind;
using namespace std::chrono_literals;
using test_support::bytes_of;
using test_support::StoreFolders;

std::string text_of(const SecretBytes& bytes) {
    return std::string(bytes.view());
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat found {};
    EXPECT_EQ(::lstat(path.c_str(), &found), 0) << path;
    return found.st_mode & 07777;
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& path) {
    return read_whole_file(path).value();
}

template <class T>
Kind error_kind(const SecretResult<T>& result) {
    EXPECT_FALSE(result);
    return result ? Kind::Unavailable : result.error().kind;
}

TEST(SecretStore, WithoutAFileNothingIsWrittenUntilTheFirstSet) {
    StoreFolders folders;
    DpapiSecretStore store = folders.store();
    EXPECT_EQ(store.secrets_path(), folders.secrets_path());

    const auto none = store.get("anthropic");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    ASSERT_TRUE(store.remove("anthropic"));
    EXPECT_FALSE(std::filesystem::exists(folders.secrets_path().parent_path()));
    EXPECT_FALSE(std::filesystem::exists(folders.key_path().parent_path()));

    ASSERT_TRUE(store.set("anthropic", bytes_of("sk-ant-first")));
    const StoreFile file = load_store_file(folders.secrets_path()).value();
    EXPECT_EQ(file.version, 1u);
    EXPECT_EQ(file.entries.size(), 1u);
    EXPECT_TRUE(file.entries.contains("anthropic"));
    EXPECT_EQ(mode_of(folders.secrets_path()), 0600u);
    EXPECT_EQ(mode_of(folders.key_path()), 0600u);
    EXPECT_EQ(std::filesystem::file_size(folders.key_path()), 32u);
    EXPECT_EQ(mode_of(folders.key_path().parent_path()), 0700u);
    EXPECT_EQ(tsl::test::file_names_in(folders.secrets_path().parent_path().string()),
              (std::vector<std::string>{"provider-secrets.json", "provider-secrets.json.lock"}));
}

TEST(SecretStore, FileBytesListEntriesInIdentifierOrder) {
    StoreFolders folders;
    DpapiSecretStore store = folders.store();
    ASSERT_TRUE(store.set("openai-live", bytes_of("sk-openai-0123456789")));
    ASSERT_TRUE(store.set("anthropic", bytes_of("sk-ant-0123456789")));

    const std::string text = read_text(folders.secrets_path());
    const std::regex layout(
        "\\{\n  \"version\": 1,\n  \"entries\": \\{\n"
        "    \"anthropic\": \"[A-Za-z0-9+/]+={0,2}\",\n"
        "    \"openai-live\": \"[A-Za-z0-9+/]+={0,2}\"\n  \\}\n\\}");
    EXPECT_TRUE(std::regex_match(text, layout)) << text;
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(mode_of(folders.secrets_path()), 0600u);
    EXPECT_EQ(text.find("sk-"), std::string::npos);

    ASSERT_TRUE(store.remove("openai-live"));
    ASSERT_TRUE(store.remove("anthropic"));
    EXPECT_EQ(read_text(folders.secrets_path()), "{\n  \"version\": 1,\n  \"entries\": {}\n}");
}

TEST(SecretStore, CredentialsComeBackExactlyAndASecondSetReplacesTheFirst) {
    StoreFolders folders;
    DpapiSecretStore store = folders.store();
    ASSERT_TRUE(store.set("anthropic", bytes_of("  first key with blanks \n")));
    EXPECT_EQ(text_of(store.get("anthropic").value().value()), "  first key with blanks \n");
    ASSERT_TRUE(store.set("anthropic", bytes_of("second")));
    ASSERT_TRUE(store.set("openai-live", bytes_of(std::string_view("\0\xff", 2))));
    EXPECT_EQ(text_of(store.get("anthropic").value().value()), "second");
    EXPECT_EQ(text_of(store.get("openai-live").value().value()), std::string("\0\xff", 2));
    EXPECT_EQ(load_store_file(folders.secrets_path()).value().entries.size(), 2u);
    // A fresh store object reads the same file and key.
    EXPECT_EQ(text_of(folders.store().get("anthropic").value().value()), "second");
}

TEST(SecretStore, IdentifierRule) {
    struct Case {
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {std::string(64, 'a'), true},
        {"a", true},
        {"0-9-z", true},
        {std::string(65, 'a'), false},
        {"", false},
        {"Anthropic", false},
        {"open_ai", false},
        {"open.ai", false},
        {"open ai", false},
        {" anthropic", false},
        {"caf\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        StoreFolders folders;
        DpapiSecretStore store = folders.store();
        EXPECT_EQ(is_valid_provider_id(c.id), c.valid);
        if (c.valid) {
            EXPECT_TRUE(store.set(c.id, bytes_of("k")));
            EXPECT_TRUE(store.get(c.id));
            EXPECT_TRUE(store.remove(c.id));
            continue;
        }
        EXPECT_EQ(error_kind(store.set(c.id, bytes_of("k"))), Kind::InvalidProvider);
        EXPECT_EQ(error_kind(store.get(c.id)), Kind::InvalidProvider);
        EXPECT_EQ(error_kind(store.remove(c.id)), Kind::InvalidProvider);
        EXPECT_FALSE(std::filesystem::exists(folders.secrets_path()));
    }
}

TEST(SecretStore, AnEmptyCredentialIsRefusedAndNothingIsWritten) {
    StoreFolders folders;
    DpapiSecretStore store = folders.store();
    const auto refused = store.set("anthropic", bytes_of(""));
    ASSERT_FALSE(refused);
    EXPECT_EQ(display_text(refused.error()), "invalid provider identifier");
    EXPECT_FALSE(std::filesystem::exists(folders.secrets_path()));
    EXPECT_FALSE(std::filesystem::exists(folders.key_path()));
}

TEST(SecretStore, DisplayTexts) {
    const std::pair<Kind, std::string_view> cases[] = {
        {Kind::InvalidProvider, "invalid provider identifier"},
        {Kind::Unavailable, "the operating-system secret store is unavailable"},
        {Kind::KeyOutOfReach, "the operating-system secret store is unavailable"},
        {Kind::KeyringLocked, "the desktop's keyring is locked"},
        {Kind::KeyPlaceUnusable, "the credential key file cannot be used"},
        {Kind::HeldElsewhere, "the credential store is in use by another process"},
        {Kind::AccessFailed, "the operating-system secret store could not be accessed"},
        {Kind::Unreadable, "the operating-system secret store is unreadable"},
        {Kind::ProtectFailed, "the operating-system refused to protect the credential"},
        {Kind::UnprotectFailed, "the operating-system refused to unprotect the credential"},
    };
    for (const auto& [kind, text] : cases) {
        EXPECT_EQ(display_text(SecretStoreError{kind, "detail that is never shown"}), text);
    }
}

TEST(SecretStore, DamagedFilesFailEveryOperationAndAreNeverRewritten) {
    struct Case {
        std::string_view name;
        std::string text;
        Kind kind;
    };
    const Case cases[] = {
        {"version 2", R"({"version": 2, "entries": {}})", Kind::Unreadable},
        {"no entries", R"({"version": 1})", Kind::Unreadable},
        {"no version", R"({"entries": {}})", Kind::Unreadable},
        {"not JSON", "version 1", Kind::Unreadable},
        {"empty", "", Kind::Unreadable},
        {"trailing text", R"({"version": 1, "entries": {}} x)", Kind::Unreadable},
        {"version as text", R"({"version": "1", "entries": {}})", Kind::Unreadable},
        {"version 1.0", R"({"version": 1.0, "entries": {}})", Kind::Unreadable},
        {"negative version", R"({"version": -1, "entries": {}})", Kind::Unreadable},
        {"entries as a list", R"({"version": 1, "entries": []})", Kind::Unreadable},
        {"entry not text", R"({"version": 1, "entries": {"mock": 5}})", Kind::Unreadable},
        {"short array", R"([1])", Kind::Unreadable},
        {"array of three", R"([1, {}, 3])", Kind::Unreadable},
        {"array version 2", R"([2, {}])", Kind::Unreadable},
        {"top level text", R"("x")", Kind::Unreadable},
        {"bad entry key", R"({"version": 1, "entries": {"Anthropic": "AAAA"}})",
         Kind::InvalidProvider},
        {"blank entry key", R"({"version": 1, "entries": {"": "AAAA"}})", Kind::InvalidProvider},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        StoreFolders folders;
        write_text(folders.secrets_path(), c.text);
        DpapiSecretStore store = folders.store();
        EXPECT_EQ(error_kind(store.get("anthropic")), c.kind);
        EXPECT_EQ(error_kind(store.set("anthropic", bytes_of("k"))), c.kind);
        EXPECT_EQ(error_kind(store.remove("anthropic")), c.kind);
        EXPECT_EQ(error_kind(store.remove("Anthropic")), Kind::InvalidProvider);
        EXPECT_EQ(read_text(folders.secrets_path()), c.text);
        EXPECT_FALSE(std::filesystem::exists(folders.key_path()));
    }
}

TEST(SecretStore, ArrayFormIsReadAndUnknownKeysGoAtTheNextSave) {
    StoreFolders folders;
    DpapiSecretStore store = folders.store();
    ASSERT_TRUE(store.set("anthropic", bytes_of("kept")));
    const std::string blob = load_store_file(folders.secrets_path()).value().entries["anthropic"];

    write_text(folders.secrets_path(), "[1, {\"anthropic\": \"" + blob + "\"}]");
    EXPECT_EQ(text_of(store.get("anthropic").value().value()), "kept");

    write_text(folders.secrets_path(),
               R"({"note": {"deep": [1]}, "version": 1, "entries": {"anthropic": ")" + blob +
                   "\"}, \"later\": null}");
    EXPECT_EQ(text_of(store.get("anthropic").value().value()), "kept");
    ASSERT_TRUE(store.set("openai-live", bytes_of("other")));
    const std::string saved = read_text(folders.secrets_path());
    EXPECT_EQ(saved.find("note"), std::string::npos);
    EXPECT_EQ(saved.find("later"), std::string::npos);
    EXPECT_EQ(text_of(store.get("anthropic").value().value()), "kept");
}

TEST(SecretStore, ADamagedEntryFailsOnlyItsOwnGet) {
    for (const std::string damaged : {"AAA", "AAAA AAAA", "A===", "QR==", "not base64!", ""}) {
        SCOPED_TRACE(damaged);
        StoreFolders folders;
        DpapiSecretStore store = folders.store();
        ASSERT_TRUE(store.set("openai-live", bytes_of("fine")));
        StoreFile file = load_store_file(folders.secrets_path()).value();
        file.entries["anthropic"] = damaged;
        write_text(folders.secrets_path(), store_file_text(file));

        const Kind expected = damaged.empty() ? Kind::UnprotectFailed : Kind::Unreadable;
        EXPECT_EQ(error_kind(store.get("anthropic")), expected);
        EXPECT_EQ(text_of(store.get("openai-live").value().value()), "fine");
        ASSERT_TRUE(store.set("anthropic", bytes_of("mended")));
        EXPECT_EQ(text_of(store.get("anthropic").value().value()), "mended");

        file.entries["anthropic"] = damaged;
        write_text(folders.secrets_path(), store_file_text(file));
        ASSERT_TRUE(store.remove("anthropic"));
        EXPECT_FALSE(load_store_file(folders.secrets_path()).value().entries.contains("anthropic"));
    }
}

TEST(SecretStore, BlobsDecryptOnlyUnderTheSameUserAndProvider) {
    StoreFolders folders;
    ASSERT_TRUE(folders.store("first-user").set("anthropic", bytes_of("first user's key")));
    ASSERT_TRUE(folders.store("second-user").set("openai-live", bytes_of("second user's key")));
    // Both users' blobs now sit in one copied file; each user reads only their own.
    EXPECT_EQ(error_kind(folders.store("second-user").get("anthropic")), Kind::UnprotectFailed);
    EXPECT_EQ(error_kind(folders.store("first-user").get("openai-live")), Kind::UnprotectFailed);
    EXPECT_EQ(text_of(folders.store("first-user").get("anthropic").value().value()),
              "first user's key");
    // A user without any key file yet cannot read either.
    EXPECT_EQ(error_kind(folders.store("third-user").get("anthropic")), Kind::UnprotectFailed);
    EXPECT_FALSE(std::filesystem::exists(folders.key_path("third-user")));

    // A blob moved under another provider's name does not decrypt: it is bound to its provider.
    StoreFile file = load_store_file(folders.secrets_path()).value();
    file.entries["openai-live"] = file.entries["anthropic"];
    write_text(folders.secrets_path(), store_file_text(file));
    EXPECT_EQ(error_kind(folders.store("first-user").get("openai-live")), Kind::UnprotectFailed);

    // One changed byte of the ciphertext fails the tag.
    std::string& text = file.entries["anthropic"];
    text[20] = text[20] == 'A' ? 'B' : 'A';
    write_text(folders.secrets_path(), store_file_text(file));
    EXPECT_EQ(error_kind(folders.store("first-user").get("anthropic")), Kind::UnprotectFailed);
}

TEST(SecretStore, KeyFileRules) {
    struct Case {
        std::string_view name;
        void (*spoil)(const std::filesystem::path& key);
        Kind kind;
    };
    const Case cases[] = {
        {"one byte short",
         [](const std::filesystem::path& key) { std::filesystem::resize_file(key, 31); },
         Kind::KeyPlaceUnusable},
        {"one byte long",
         [](const std::filesystem::path& key) { std::filesystem::resize_file(key, 33); },
         Kind::KeyPlaceUnusable},
        {"readable by the group",
         [](const std::filesystem::path& key) { ::chmod(key.c_str(), 0640); },
         Kind::KeyPlaceUnusable},
        {"read-only", [](const std::filesystem::path& key) { ::chmod(key.c_str(), 0400); },
         Kind::KeyPlaceUnusable},
        {"a symbolic link",
         [](const std::filesystem::path& key) {
             std::filesystem::rename(key, key.string() + ".real");
             std::filesystem::create_symlink(key.string() + ".real", key);
         },
         Kind::KeyPlaceUnusable},
        {"a folder",
         [](const std::filesystem::path& key) {
             std::filesystem::remove(key);
             std::filesystem::create_directory(key);
         },
         Kind::KeyPlaceUnusable},
        {"a pipe",
         [](const std::filesystem::path& key) {
             std::filesystem::remove(key);
             ::mkfifo(key.c_str(), 0600);
         },
         Kind::KeyPlaceUnusable},
        {"its folder is a file",
         [](const std::filesystem::path& key) {
             std::filesystem::remove_all(key.parent_path());
             std::ofstream(key.parent_path()) << "x";
         },
         Kind::KeyPlaceUnusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        StoreFolders folders;
        DpapiSecretStore store = folders.store();
        ASSERT_TRUE(store.set("anthropic", bytes_of("stored")));
        const std::string before = read_text(folders.secrets_path());
        c.spoil(folders.key_path());
        EXPECT_EQ(error_kind(store.get("anthropic")), c.kind);
        const auto refused = store.set("openai-live", bytes_of("new"));
        EXPECT_EQ(error_kind(refused), c.kind);
        // The log is told which file, and why.
        EXPECT_NE(refused.error().detail.find(folders.key_path().parent_path().string()),
                  std::string::npos)
            << refused.error().detail;
        EXPECT_EQ(read_text(folders.secrets_path()), before);
        // Removing needs no key.
        EXPECT_TRUE(store.remove("anthropic"));
    }
}

TEST(SecretStore, AKeyBesideTheSecretsFileIsRefused) {
    StoreFolders folders;
    const auto config_folder = folders.settings_path().parent_path();
    const std::filesystem::path places[] = {
        config_folder / "secret-store.key",
        config_folder / "sub" / "secret-store.key",
        config_folder / ".." / "app.tessaline.desktop" / "secret-store.key",
    };
    for (const auto& key : places) {
        SCOPED_TRACE(key.string());
        DpapiSecretStore store(folders.settings_path(), key);
        EXPECT_EQ(error_kind(store.set("anthropic", bytes_of("k"))), Kind::KeyPlaceUnusable);
        EXPECT_FALSE(std::filesystem::exists(key));
        EXPECT_FALSE(std::filesystem::exists(folders.secrets_path()));
    }
    // Without a data folder at all.
    DpapiSecretStore without(folders.settings_path(), fail("no data folder"));
    EXPECT_EQ(error_kind(without.set("anthropic", bytes_of("k"))), Kind::KeyPlaceUnusable);
    EXPECT_TRUE(without.get("anthropic"));
}

// A pipe in the secrets file's place answers at once, and a file past the bound is not read.
TEST(SecretStore, ASecretsFileThatIsNoSmallRegularFileIsAnAccessFailure) {
    struct Case {
        const char* name;
        void (*make)(const std::filesystem::path& secrets);
        const char* detail;
    };
    const Case cases[] = {
        {"a pipe", [](const auto& secrets) { ::mkfifo(secrets.c_str(), 0600); },
         "' is not a regular file"},
        {"larger than its bound",
         [](const auto& secrets) {
             std::ofstream(secrets) << "{";
             std::filesystem::resize_file(secrets, (1u << 20) + 1);
         },
         "' is larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFolders folders;
        std::filesystem::create_directories(folders.secrets_path().parent_path());
        c.make(folders.secrets_path());
        DpapiSecretStore store = folders.store();
        const auto got = store.get("anthropic");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, Kind::AccessFailed);
        EXPECT_EQ(got.error().detail, "'" + folders.secrets_path().string() + c.detail);
    }
}

// What a key creation that was killed half-way leaves beside the key goes at the next start;
// files that only resemble it stay.
TEST(SecretStore, LeftoversOfAnInterruptedKeyCreationAreRemoved) {
    StoreFolders folders;
    DpapiSecretStore store = folders.store();
    ASSERT_TRUE(store.set("anthropic", bytes_of("k")));
    const auto folder = folders.key_path().parent_path();
    for (const char* name :
         {"secret-store.key.0123456789abcdef.new", "secret-store.key.fedcba9876543210.new",
          "secret-store.key.notes.new", "secret-store.key.0123456789ABCDEF.new",
          "secret-store.key.0123456789abcdef.new.bak", "other.key.0123456789abcdef.new"}) {
        std::ofstream(folder / name) << "x";
    }
    platform::data_protection::remove_abandoned_key_files(folders.key_path());
    EXPECT_EQ(tsl::test::file_names_in(folder.string()),
              (std::vector<std::string>{"other.key.0123456789abcdef.new", "secret-store.key",
                                        "secret-store.key.0123456789ABCDEF.new",
                                        "secret-store.key.0123456789abcdef.new.bak",
                                        "secret-store.key.lock", "secret-store.key.notes.new"}));
    EXPECT_EQ(text_of(store.get("anthropic").value().value()), "k");
}

// A remove loads, changes and saves the file under its lock: an entry another process saved while
// it held the lock stays, and the removed one is gone.
TEST(SecretStore, ARemoveWaitsForTheFilesLockAndKeepsWhatAnotherSaveAdded) {
    StoreFolders folders;
    DpapiSecretStore store = folders.store();
    ASSERT_TRUE(store.set("anthropic", bytes_of("k1")));
    auto held = std::make_optional(lock_store_file(folders.secrets_path()));
    ASSERT_TRUE(held->has_value());
    std::atomic<bool> ended{false};
    std::thread remover([&] {
        EXPECT_TRUE(store.remove("anthropic"));
        ended = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(ended.load()) << "the remove did not wait for the lock";
    // The other process's save, made under the lock it holds.
    auto file = load_store_file(folders.secrets_path());
    ASSERT_TRUE(file.has_value());
    file->entries["openai-live"] = file->entries.at("anthropic");
    ASSERT_TRUE(save_store_file(**held, *file));
    held.reset();
    remover.join();
    auto after = load_store_file(folders.secrets_path());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->entries.count("anthropic"), 0u);
    EXPECT_EQ(after->entries.count("openai-live"), 1u);
}

// A save or remove given a short wait, while another process holds the file's lock, answers once
// the wait is over with a reason of its own that names the lock file, and changes nothing; with
// the lock free the same call goes through.
TEST(SecretStore, AShortWaitForALockHeldElsewhereEndsInItsOwnRefusal) {
    using Operation = SecretResult<void> (*)(DpapiSecretStore&);
    const std::pair<const char*, Operation> cases[] = {
        {"set",
         [](DpapiSecretStore& store) {
             return store.set("anthropic", bytes_of("k2"), kWindowThreadLockWait);
         }},
        {"remove",
         [](DpapiSecretStore& store) { return store.remove("anthropic", kWindowThreadLockWait); }},
    };
    for (const auto& [name, operation] : cases) {
        SCOPED_TRACE(name);
        StoreFolders folders;
        DpapiSecretStore store = folders.store();
        ASSERT_TRUE(store.set("anthropic", bytes_of("k1")));
        const std::string before = read_text(folders.secrets_path());
        {
            const auto held = FileLock::acquire(folders.secrets_path());
            ASSERT_TRUE(held);
            const auto start = std::chrono::steady_clock::now();
            const auto refused = operation(store);
            const auto took = std::chrono::steady_clock::now() - start;
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind, Kind::HeldElsewhere);
            EXPECT_EQ(display_text(refused.error()),
                      "the credential store is in use by another process");
            EXPECT_EQ(refused.error().detail, lock_file_path(folders.secrets_path()).string() +
                                                  ": it is held by another process");
            EXPECT_LT(took, 2s);
            EXPECT_EQ(read_text(folders.secrets_path()), before);
        }
        EXPECT_TRUE(operation(store));
        EXPECT_NE(read_text(folders.secrets_path()), before);
    }
}

// The first save makes the key file under that file's lock: while another process holds it (it is
// making the file), a short wait ends in the same refusal, naming the key file's lock, and
// nothing is stored; with the lock free the save makes the key and stores.
TEST(SecretStore, AFirstSaveMeetingTheKeyFilesLockHeldElsewhereEndsInItsOwnRefusal) {
    StoreFolders folders;
    DpapiSecretStore store = folders.store();
    std::filesystem::create_directories(folders.key_path().parent_path());
    std::filesystem::permissions(folders.key_path().parent_path(),
                                 std::filesystem::perms::owner_all);
    {
        const auto held = FileLock::acquire(folders.key_path());
        ASSERT_TRUE(held);
        const auto start = std::chrono::steady_clock::now();
        const auto refused = store.set("anthropic", bytes_of("k1"), kWindowThreadLockWait);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Kind::HeldElsewhere);
        EXPECT_EQ(refused.error().detail,
                  lock_file_path(folders.key_path()).string() + ": it is held by another process");
        EXPECT_LT(took, 2s);
        EXPECT_FALSE(std::filesystem::exists(folders.key_path()));
        EXPECT_FALSE(std::filesystem::exists(folders.secrets_path()));
    }
    ASSERT_TRUE(store.set("anthropic", bytes_of("k1"), kWindowThreadLockWait));
    const auto stored = store.get("anthropic");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->view(), "k1");
}

TEST(SecretStore, FileSystemFailuresAreAccessFailures) {
    StoreFolders folders;
    std::filesystem::create_directories(folders.secrets_path());  // a folder in the file's place
    DpapiSecretStore store = folders.store();
    const auto got = store.get("anthropic");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Kind::AccessFailed);
    EXPECT_FALSE(got.error().detail.empty());
    EXPECT_EQ(error_kind(store.set("anthropic", bytes_of("k"))), Kind::AccessFailed);
    EXPECT_EQ(error_kind(store.remove("anthropic")), Kind::AccessFailed);

    // The temporary file cannot be written: the save fails and the file stays as it was.
    StoreFolders second;
    DpapiSecretStore writer = second.store();
    ASSERT_TRUE(writer.set("anthropic", bytes_of("old")));
    const std::string before = read_text(second.secrets_path());
    {
        const tsl::test::FailingFileWrites failing;
        EXPECT_EQ(error_kind(writer.set("anthropic", bytes_of("new"))), Kind::AccessFailed);
    }
    EXPECT_EQ(read_text(second.secrets_path()), before);
    EXPECT_EQ(text_of(writer.get("anthropic").value().value()), "old");
}

}  // namespace
}  // namespace tsl::provider
