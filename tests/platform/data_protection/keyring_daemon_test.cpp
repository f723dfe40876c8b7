// The credential store's key in a real Secret Service: each case starts its own session bus
// (a dbus-daemon that starts no services by itself) and GNOME Keyring daemon, unlocked with a test
// password, in a private HOME and XDG_RUNTIME_DIR, and runs the store in child processes
// (credential_key_tool), so that a restart of the daemon is a restart of everything.
#include "common/base64.h"
#include "support/private_keyring.h"
#include "support/process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>

namespace tsl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTool = TSL_CREDENTIAL_KEY_TOOL;
constexpr const char* kServiceLine = "[app] credential key kept in the desktop's secret service";
constexpr const char* kUnavailable = "the operating-system secret store is unavailable";
constexpr const char* kLocked = "the desktop's keyring is locked";

fs::path key_file_of(const PrivateKeyring& keyring) {
    return keyring.root() / "data/app.tessaline.desktop/secret-store.key";
}

fs::path settings_of(const PrivateKeyring& keyring) {
    return keyring.root() / "config/app.tessaline.desktop/settings.json";
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A store operation of its own run, in the keyring's folders.
ProcessResult run_tool(const PrivateKeyring& keyring, std::vector<std::string> arguments,
                       bool with_bus = true) {
    arguments.insert(arguments.begin(), {kTool, settings_of(keyring).string()});
    ProcessOptions options = keyring.options(with_bus);
    options.env["TSL_KEY_LIMIT_MS"] = "3000";
    return run_process(arguments, options);
}

/// What `secret-tool` finds under the item's attributes (the README's command).
ProcessResult secret_tool(const PrivateKeyring& keyring, const std::string& command) {
    return run_process({"secret-tool", command, "application", "app.tessaline.desktop", "purpose",
                        "credential-store-key"},
                       keyring.options());
}

std::string logs(const ProcessResult& result) {
    return "exit " + std::to_string(result.exit_code) + "\nout:\n" + result.out + "\nerr:\n" +
           result.err;
}

TEST(KeyringDaemon, TheKeyLivesInTheKeyringAndSurvivesARestartOfTheDaemon) {
    PrivateKeyring keyring;
    std::string why;
    ASSERT_TRUE(keyring.start(why)) << why;

    const auto stored = run_tool(keyring, {"set", "anthropic", "sk-ant-kept-in-keyring"});
    ASSERT_EQ(stored.exit_code, 0) << logs(stored);
    EXPECT_NE(stored.out.find(kServiceLine), std::string::npos) << logs(stored);
    EXPECT_FALSE(fs::exists(key_file_of(keyring)));
    EXPECT_FALSE(fs::exists(key_file_of(keyring).parent_path()));

    // One item of ours, in the login collection (the default one), under the schema's name.
    const auto items =
        keyring.service_call("SearchItems",
                             "dict:string:string:application,app.tessaline.desktop,purpose,"
                             "credential-store-key");
    EXPECT_NE(items.out.find("/org/freedesktop/secrets/collection/login/"), std::string::npos)
        << logs(items);
    EXPECT_NE(keyring.service_call("ReadAlias", "string:default")
                  .out.find("\"/org/freedesktop/secrets/collection/login\""),
              std::string::npos);
    const auto search = secret_tool(keyring, "search");
    ASSERT_EQ(search.exit_code, 0) << logs(search);
    const std::string listing = search.out + search.err;
    EXPECT_NE(listing.find("label = Tessaline credential store key"), std::string::npos) << listing;
    EXPECT_NE(listing.find("schema = app.tessaline.desktop.CredentialKey"), std::string::npos)
        << listing;

    keyring.stop();
    ASSERT_TRUE(keyring.start(why)) << why;
    const auto read = run_tool(keyring, {"get", "anthropic"});
    ASSERT_EQ(read.exit_code, 0) << logs(read);
    EXPECT_NE(read.out.find("credential: sk-ant-kept-in-keyring"), std::string::npos) << logs(read);
    EXPECT_FALSE(fs::exists(key_file_of(keyring)));
}

TEST(KeyringDaemon, WithoutABusTheKeyFileServesAndALaterKeyringTakesItsKey) {
    PrivateKeyring keyring;
    const auto stored = run_tool(keyring, {"set", "anthropic", "sk-ant-from-the-file"}, false);
    ASSERT_EQ(stored.exit_code, 0) << logs(stored);
    EXPECT_NE(stored.out.find("[app] credential key kept in " + key_file_of(keyring).string() +
                              ": no secret service on the session bus"),
              std::string::npos)
        << logs(stored);
    struct stat found {};
    ASSERT_EQ(::stat(key_file_of(keyring).c_str(), &found), 0);
    EXPECT_EQ(found.st_mode & 07777, 0600u);
    const std::string file_key = read_all(key_file_of(keyring));
    ASSERT_EQ(file_key.size(), 32u);

    std::string why;
    ASSERT_TRUE(keyring.start(why)) << why;
    const auto read = run_tool(keyring, {"get", "anthropic"});
    ASSERT_EQ(read.exit_code, 0) << logs(read);
    EXPECT_NE(read.out.find("credential: sk-ant-from-the-file"), std::string::npos) << logs(read);
    EXPECT_NE(read.out.find("[app] credential key moved from " + key_file_of(keyring).string() +
                            " into the desktop's secret service"),
              std::string::npos)
        << logs(read);
    EXPECT_FALSE(fs::exists(key_file_of(keyring)));
    const auto lookup = secret_tool(keyring, "lookup");
    ASSERT_EQ(lookup.exit_code, 0) << logs(lookup);
    EXPECT_EQ(lookup.out, encode_base64({reinterpret_cast<const std::uint8_t*>(file_key.data()),
                                         file_key.size()}));

    // After the move the key lives only there: a second run reads it without a file.
    const auto again = run_tool(keyring, {"get", "anthropic"});
    EXPECT_NE(again.out.find("credential: sk-ant-from-the-file"), std::string::npos) << logs(again);
    EXPECT_EQ(again.out.find("moved"), std::string::npos) << logs(again);
    EXPECT_FALSE(fs::exists(key_file_of(keyring)));
}

// A locked keyring (locked while running, or loaded locked from disk as a login without its
// password leaves it, where the daemon does not match the schema's name on its items) holds the
// key out of reach: it is never taken for a missing one, so nothing is stored over it.
TEST(KeyringDaemon, AKeyringThatDoesNotGiveTheKeyIsUnavailableAndNoKeyFileIsMade) {
    enum class Keyring { LockedRunning, LockedFromDisk, NotAnswering };
    struct Case {
        const char* name;
        Keyring keyring;
        const char* says;
    };
    for (const Case& c :
         {Case{"locked, no one to unlock it", Keyring::LockedRunning, kLocked},
          Case{"loaded locked from disk", Keyring::LockedFromDisk, kLocked},
          Case{"daemon that does not answer", Keyring::NotAnswering, kUnavailable}}) {
        SCOPED_TRACE(c.name);
        PrivateKeyring keyring;
        std::string why;
        ASSERT_TRUE(keyring.start(why)) << why;
        ASSERT_EQ(run_tool(keyring, {"set", "anthropic", "sk-ant-locked-away"}).exit_code, 0);
        const fs::path secrets = settings_of(keyring).parent_path() / "provider-secrets.json";
        const std::string before = read_all(secrets);
        const auto key_before = secret_tool(keyring, "lookup");
        ASSERT_EQ(key_before.exit_code, 0) << logs(key_before);

        switch (c.keyring) {
            case Keyring::LockedRunning: {
                const auto locked = keyring.service_call(
                    "Lock", "array:objpath:/org/freedesktop/secrets/collection/login");
                ASSERT_EQ(locked.exit_code, 0) << logs(locked);
                break;
            }
            case Keyring::LockedFromDisk:
                keyring.stop_daemon();
                ASSERT_TRUE(keyring.start_daemon(why, false)) << why;
                break;
            case Keyring::NotAnswering:
                ASSERT_EQ(::kill(keyring.daemon_pid(), SIGSTOP), 0);
                break;
        }
        for (const std::vector<std::string>& call :
             {std::vector<std::string>{"get", "anthropic"},
              std::vector<std::string>{"set", "openai-live", "sk-second"}}) {
            const auto began = std::chrono::steady_clock::now();
            const auto answered = run_tool(keyring, call);
            EXPECT_EQ(answered.exit_code, 1) << logs(answered);
            EXPECT_NE(answered.err.find(c.says), std::string::npos) << logs(answered);
            EXPECT_EQ(answered.out.find("credential key kept"), std::string::npos)
                << logs(answered);
            EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
            // The key it holds was asked for and not given; no new key was offered to it.
            EXPECT_NE(answered.err.find("did not give the credential key"), std::string::npos)
                << logs(answered);
            EXPECT_EQ(answered.err.find("did not store"), std::string::npos) << logs(answered);
        }
        EXPECT_FALSE(fs::exists(key_file_of(keyring)));
        EXPECT_EQ(read_all(secrets), before);

        // Unlocked again, the keyring gives the key the credential was saved under.
        keyring.stop();
        ASSERT_TRUE(keyring.start(why)) << why;
        EXPECT_EQ(secret_tool(keyring, "lookup").out, key_before.out);
        const auto read = run_tool(keyring, {"get", "anthropic"});
        EXPECT_NE(read.out.find("credential: sk-ant-locked-away"), std::string::npos) << logs(read);
    }
}

TEST(KeyringDaemon, WithoutTheSecretServiceLibraryAStoreWithEntriesGetsNoKeyFile) {
    // A run whose libtessaline-secret-service.so is missing cannot tell whether a keyring holds
    // the key of the store's entries, even without a bus: a key file made then would be a
    // second key.
    PrivateKeyring keyring;
    std::string why;
    ASSERT_TRUE(keyring.start(why)) << why;
    ASSERT_EQ(run_tool(keyring, {"set", "anthropic", "sk-ant-in-keyring"}).exit_code, 0);
    keyring.stop();
    const fs::path secrets = settings_of(keyring).parent_path() / "provider-secrets.json";
    const std::string before = read_all(secrets);

    const fs::path alone = keyring.root() / "bin/credential_key_tool";
    fs::create_directories(alone.parent_path());
    fs::copy_file(kTool, alone);
    const auto answered = run_process(
        {alone.string(), settings_of(keyring).string(), "set", "openai-live", "sk-nowhere"},
        keyring.options(false));
    EXPECT_EQ(answered.exit_code, 1) << logs(answered);
    EXPECT_NE(answered.err.find(kUnavailable), std::string::npos) << logs(answered);
    EXPECT_NE(answered.err.find("libtessaline-secret-service.so cannot be loaded"),
              std::string::npos)
        << logs(answered);
    EXPECT_FALSE(fs::exists(key_file_of(keyring).parent_path()));
    EXPECT_EQ(read_all(secrets), before);
}

/// Where a run of the store finds the key: in the keyring, or on a session bus with no Secret
/// Service on it yet (a keyring daemon that starts later in the login).
enum class Session { Keyring, BusAlone };

struct StoreStep {
    Session session;
    std::vector<std::string> call;
    /// What standard output (exit 0) or standard error (exit 1) holds.
    int exit_code;
    std::string says;
    bool key_file_after;
};

void enter(PrivateKeyring& keyring, Session session, std::string& why) {
    keyring.stop();
    ASSERT_TRUE(session == Session::Keyring ? keyring.start(why) : keyring.start_bus(why)) << why;
}

TEST(KeyringDaemon, RunsWithAndWithoutAServiceInAnyOrderKeepEverySavedCredentialReadable) {
    const std::string kept_in_file = "no secret service on the session bus";
    const std::vector<StoreStep> keyring_first = {
        {Session::Keyring, {"set", "anthropic", "sk-1"}, 0, "stored", false},
        // The key is in the keyring, which is not there yet: no second key, nothing written.
        {Session::BusAlone, {"get", "anthropic"}, 1, kUnavailable, false},
        {Session::BusAlone, {"set", "openai-live", "sk-2"}, 1, kUnavailable, false},
        {Session::Keyring, {"get", "anthropic"}, 0, "credential: sk-1", false},
        {Session::Keyring, {"set", "openai-live", "sk-2"}, 0, "stored", false},
        {Session::Keyring, {"get", "openai-live"}, 0, "credential: sk-2", false},
    };
    const std::vector<StoreStep> bus_alone_first = {
        {Session::BusAlone, {"set", "anthropic", "sk-1"}, 0, kept_in_file, true},
        {Session::Keyring, {"get", "anthropic"}, 0, "credential: sk-1", false},
        {Session::BusAlone, {"get", "anthropic"}, 1, kUnavailable, false},
        {Session::BusAlone, {"set", "openai-live", "sk-2"}, 1, kUnavailable, false},
        {Session::Keyring, {"set", "openai-live", "sk-2"}, 0, "stored", false},
        {Session::Keyring, {"get", "anthropic"}, 0, "credential: sk-1", false},
    };
    // A keyring key made while the store was empty, then a key file while the keyring was not
    // there: the entries under the file's key move under the keyring's before the file goes.
    const std::vector<StoreStep> two_keys = {
        {Session::Keyring, {"get", "anthropic"}, 0, "none", false},
        {Session::BusAlone, {"set", "anthropic", "sk-1"}, 0, kept_in_file, true},
        {Session::Keyring,
         {"get", "anthropic"},
         0,
         "are now under the desktop's secret service's key",
         false},
        {Session::Keyring, {"get", "anthropic"}, 0, "credential: sk-1", false},
        {Session::BusAlone, {"get", "anthropic"}, 1, kUnavailable, false},
        {Session::Keyring, {"set", "openai-live", "sk-2"}, 0, "stored", false},
        {Session::Keyring, {"get", "anthropic"}, 0, "credential: sk-1", false},
    };
    for (const auto& [name, steps] : {std::pair{"the keyring first", keyring_first},
                                      std::pair{"the bus alone first", bus_alone_first},
                                      std::pair{"a key file beside the keyring's key", two_keys}}) {
        SCOPED_TRACE(name);
        PrivateKeyring keyring;
        const fs::path secrets = settings_of(keyring).parent_path() / "provider-secrets.json";
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const StoreStep& step = steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1));
            std::string why;
            enter(keyring, step.session, why);
            const std::string before = fs::exists(secrets) ? read_all(secrets) : "";
            const auto answered = run_tool(keyring, step.call);
            EXPECT_EQ(answered.exit_code, step.exit_code) << logs(answered);
            const std::string& told = step.exit_code == 0 ? answered.out : answered.err;
            EXPECT_NE(told.find(step.says), std::string::npos) << logs(answered);
            EXPECT_EQ(fs::exists(key_file_of(keyring)), step.key_file_after) << logs(answered);
            if (step.exit_code != 0) {
                EXPECT_EQ(fs::exists(secrets) ? read_all(secrets) : "", before);
            }
        }
    }
}

TEST(KeyringDaemon, ADaemonRestartedMidRunIsReachedAtTheNextTry) {
    PrivateKeyring keyring;
    std::string why;
    ASSERT_TRUE(keyring.start(why)) << why;
    ASSERT_EQ(run_tool(keyring, {"set", "anthropic", "sk-ant-restarted"}).exit_code, 0);
    const auto locked =
        keyring.service_call("Lock", "array:objpath:/org/freedesktop/secrets/collection/login");
    ASSERT_EQ(locked.exit_code, 0) << logs(locked);

    ProcessOptions options = keyring.options();
    options.env["TSL_KEY_LIMIT_MS"] = "3000";
    options.env["TSL_KEY_RETRY_MS"] = "300";
    RunningProcess tool({kTool, settings_of(keyring).string(), "repeat", "anthropic", "200", "150"},
                        options);
    ASSERT_TRUE(tool.wait_for_out(kLocked, 15s)) << tool.out() << tool.err();

    // The daemon comes back under a new bus name, its login keyring unlocked.
    keyring.stop_daemon();
    ASSERT_TRUE(keyring.start_daemon(why)) << why;
    EXPECT_TRUE(tool.wait_for_out("credential: sk-ant-restarted", 20s)) << tool.out() << tool.err();
    tool.stop();
}

TEST(KeyringDaemon, ADaemonWithoutALoginCollectionLeavesTheKeyFileServingUntilItHasOne) {
    struct Case {
        const char* name;
        bool key_file_from_before;
    };
    for (const Case& c : {Case{"a key file from before", true}, Case{"a fresh store", false}}) {
        SCOPED_TRACE(c.name);
        PrivateKeyring keyring;
        std::string why;
        if (c.key_file_from_before) {
            ASSERT_EQ(run_tool(keyring, {"set", "anthropic", "sk-ant-beside"}, false).exit_code, 0);
        }
        ASSERT_TRUE(keyring.start_bus(why)) << why;
        ASSERT_TRUE(keyring.start_daemon(why, false)) << why;
        if (!c.key_file_from_before) {
            const auto stored = run_tool(keyring, {"set", "anthropic", "sk-ant-beside"});
            EXPECT_EQ(stored.exit_code, 0) << logs(stored);
        }
        const auto read = run_tool(keyring, {"get", "anthropic"});
        EXPECT_EQ(read.exit_code, 0) << logs(read);
        EXPECT_NE(read.out.find("credential: sk-ant-beside"), std::string::npos) << logs(read);
        EXPECT_NE(read.out.find("[app] credential key kept in " + key_file_of(keyring).string() +
                                ": the desktop's secret service has no default collection"),
                  std::string::npos)
            << logs(read);
        EXPECT_TRUE(fs::exists(key_file_of(keyring)));

        // Once the keyring has a login collection, the key moves into it.
        keyring.stop_daemon();
        ASSERT_TRUE(keyring.start_daemon(why)) << why;
        const auto moved = run_tool(keyring, {"get", "anthropic"});
        EXPECT_NE(moved.out.find("credential: sk-ant-beside"), std::string::npos) << logs(moved);
        EXPECT_NE(moved.out.find("into the desktop's secret service"), std::string::npos)
            << logs(moved);
        EXPECT_FALSE(fs::exists(key_file_of(keyring)));
    }
}

/// Every regular file below `folder` that holds `needle`, leaving out the folder `skipped`.
std::vector<std::string> files_holding(const fs::path& folder, const std::string& needle,
                                       const fs::path& skipped) {
    std::vector<std::string> holders;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == skipped) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && read_all(it->path()).find(needle) != std::string::npos) {
            holders.push_back(it->path().string());
        }
    }
    return holders;
}

TEST(KeyringDaemon, TheKeyIsInNoLineNoOtherFileAndNoChildsEnvironment) {
    PrivateKeyring keyring;
    std::string why;
    ASSERT_TRUE(keyring.start(why)) << why;
    const auto stored = run_tool(keyring, {"set", "anthropic", "sk-ant-private"});
    ASSERT_EQ(stored.exit_code, 0) << logs(stored);
    const auto child = run_tool(keyring, {"child", "env"});
    ASSERT_EQ(child.exit_code, 0) << logs(child);
    ASSERT_NE(child.out.find("HOME="), std::string::npos) << logs(child);

    const auto lookup = secret_tool(keyring, "lookup");
    ASSERT_EQ(lookup.exit_code, 0) << logs(lookup);
    const std::string key_text = lookup.out;
    const auto key = decode_base64(key_text);
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(key->size(), 32u);
    const std::string raw(key->begin(), key->end());

    for (const std::string& needle : {key_text, raw}) {
        for (const auto* result : {&stored, &child}) {
            EXPECT_EQ(result->out.find(needle), std::string::npos);
            EXPECT_EQ(result->err.find(needle), std::string::npos);
        }
        EXPECT_EQ(files_holding(keyring.root(), needle, keyring.keyrings()),
                  std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tsl::test
