// The provider commands through the dispatcher: the compact status, saving a credential, the
// hand-off acknowledgement, and the switch with its guards, rollback and paused hand-off over
// fixture brokers (shell scripts that announce an address per provider, or fail).
#include "app/provider_host.h"
#include "common/base64.h"
#include "common/file_lock.h"
#include "common/log.h"
#include "provider/dpapi_secret_store.h"
#include "support/scripted_secret_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace tsl::test {
namespace {

using app::CaptureState;
using nlohmann::json;

constexpr std::string_view kMockStatus =
    R"({"activeProvider":"mock","activeDisplayName":"Offline Mock","activeExternalData":false,)"
    R"("activeModelId":null,"activeModelDisplayName":null,"canChange":true,)"
    R"("canReconfigureActive":true,"canEditCredential":true,"handoffGeneration":null,)"
    R"("providers":[{"id":"mock","displayName":"Offline Mock","externalData":false,)"
    R"("credentialRequired":false,"tier":"offline","implemented":true,"hasCredential":false,)"
    R"("active":true,"selectedModel":null,"models":[],"credentialAwaitingKeyring":false,"credentialKeyringLocked":false},)"
    R"({"id":"anthropic","displayName":"Anthropic Claude","externalData":true,)"
    R"("credentialRequired":true,"tier":"customer-byok","implemented":true,)"
    R"("hasCredential":false,"active":false,"selectedModel":"claude-haiku-4-5-20251001",)"
    R"("models":[{"id":"claude-haiku-4-5-20251001","displayName":"Claude Haiku 4.5",)"
    R"("detail":"Fastest response and lowest cost; recommended for live suggestions."},)"
    R"({"id":"claude-sonnet-4-6","displayName":"Claude Sonnet 4.6",)"
    R"("detail":"More reasoning depth with higher latency and cost."},)"
    R"({"id":"claude-opus-4-8","displayName":"Claude Opus 4.8",)"
    R"("detail":"Highest capability in this list; expect the greatest latency and cost."}],)"
    R"("credentialAwaitingKeyring":false,"credentialKeyringLocked":false},)"
    R"({"id":"openai-live","displayName":"OpenAI","externalData":true,)"
    R"("credentialRequired":true,"tier":"customer-byok","implemented":true,)"
    R"("hasCredential":false,"active":false,"selectedModel":"gpt-4o-mini",)"
    R"("models":[{"id":"gpt-4o-mini","displayName":"GPT-4o Mini",)"
    R"("detail":"Lowest-cost OpenAI choice here; complete answers are checked before display."},)"
    R"({"id":"gpt-4.1-mini","displayName":"GPT-4.1 Mini",)"
    R"("detail":"Larger context window and higher cost than GPT-4o Mini."}],)"
    R"("credentialAwaitingKeyring":false,"credentialKeyringLocked":false}]})";

/// Announces port 4201 for the mock, 4202 for anthropic, 4203 for openai-live; refuses the model
/// claude-opus-4-8 by exiting before it is ready.
constexpr std::string_view kPerProviderBroker = R"(case "$TESSALINE_MODEL" in
claude-opus-4-8) echo 'model refused' >&2; exit 3;;
esac
case "$TESSALINE_LLM_PROVIDER" in
mock) port=4201;; anthropic) port=4202;; *) port=4203;;
esac
echo "TESSALINE_BROKER_READY http://127.0.0.1:$port"
exec sleep 60)";

/// TESSALINE_BROKER_URL set for one scope.
class ExternalBrokerVariable {
public:
    explicit ExternalBrokerVariable(const char* url) { ::setenv("TESSALINE_BROKER_URL", url, 1); }
    ~ExternalBrokerVariable() { ::unsetenv("TESSALINE_BROKER_URL"); }
};

class ProviderCommands : public ::testing::Test {
protected:
    ProviderCommands() { ::unsetenv("TESSALINE_BROKER_URL"); }

    /// The fixture broker started for the mock; answers its address without the token.
    std::optional<std::string> start_fixture_broker() {
        return without_token(
            host_.start_broker(write_fixture_broker(dir_, kPerProviderBroker)).url);
    }
    std::optional<std::string> broker_address() {
        return without_token(host_.brokers().wait_info().url);
    }
    void save(std::string_view provider, std::string_view key) {
        const auto reply = host_.call("save_provider_credential",
                                      json{{"providerId", provider}, {"credential", key}}.dump());
        ASSERT_TRUE(reply.ok) << reply.body;
    }
    std::optional<std::string> stored_key(std::string_view provider) {
        auto spec = host_.providers().broker_launch_spec(provider, std::nullopt);
        return spec ? spec->credential : std::nullopt;
    }
    CommandReply activate(std::string_view provider, std::optional<std::string> model = {}) {
        json args{{"providerId", provider}, {"modelId", nullptr}};
        if (model) {
            args["modelId"] = *model;
        }
        return host_.call("activate_provider", args.dump());
    }
    CommandReply acknowledge(std::uint64_t generation) {
        return host_.call("complete_provider_handoff",
                          json{{"handoffGeneration", generation}}.dump());
    }

    TempDir dir_;
    ProviderHost host_;
};

TEST_F(ProviderCommands, CompactStatusWithTheMockActive) {
    EXPECT_EQ(host_.call("provider_status").body, kMockStatus);

    // Listening: nothing may change; a pending hand-off is sent as a plain integer.
    host_.set_capture(CaptureState::Running, true);
    host_.app_state().pending_handoff_generation = 7;
    const json listening = host_.status("provider_status");
    EXPECT_EQ(listening["canChange"], false);
    EXPECT_EQ(listening["canReconfigureActive"], false);
    EXPECT_EQ(listening["canEditCredential"], false);
    EXPECT_EQ(listening["handoffGeneration"], 7);
    host_.set_capture(CaptureState::Paused, true);
    EXPECT_EQ(host_.status("provider_status")["canChange"], true);
}

TEST_F(ProviderCommands, StatusReportsDefaultsAndHidesUnreadableCredentials) {
    save("anthropic", "sk-ant-1");
    ASSERT_TRUE(host_.providers().restore_provider_preferences(
        {"anthropic", {{"anthropic", "claude-9"}, {"openai-live", "gpt-4.1-mini"}}, {}}));
    const json status = host_.status("provider_status");
    EXPECT_EQ(status["activeProvider"], "anthropic");
    EXPECT_EQ(status["activeExternalData"], true);
    // A stored model the catalogue does not list reads as the default model.
    EXPECT_EQ(status["activeModelId"], "claude-haiku-4-5-20251001");
    EXPECT_EQ(status["activeModelDisplayName"], "Claude Haiku 4.5");
    EXPECT_EQ(status["providers"][1]["selectedModel"], "claude-haiku-4-5-20251001");
    EXPECT_EQ(status["providers"][1]["hasCredential"], true);
    EXPECT_EQ(status["providers"][1]["active"], true);
    EXPECT_EQ(status["providers"][2]["selectedModel"], "gpt-4.1-mini");

    // A secrets file that cannot be read hides every credential; the rest is complete.
    std::ofstream(host_.settings_path().parent_path() / "provider-secrets.json") << "{not json";
    const json unreadable = host_.status("provider_status");
    EXPECT_EQ(unreadable["providers"][1]["hasCredential"], false);
    EXPECT_EQ(unreadable["providers"][2]["hasCredential"], false);
    EXPECT_EQ(unreadable["activeModelId"], "claude-haiku-4-5-20251001");
    EXPECT_EQ(unreadable["providers"].size(), 3u);
}

// A saved key whose store key waits for the keyring (not answering, or locked) is told apart
// from one never saved, and a save then fails with the store's text (which the page turns into
// its own words). Reading the status raises no unlock prompt; the user's save does, once.
TEST_F(ProviderCommands, StatusTellsASavedKeyWaitingForTheKeyringFromNone) {
    struct Case {
        const char* name;
        bool locked;
        const char* refused;
    };
    for (const Case& c :
         {Case{"not answering", false, "the operating-system secret store is unavailable"},
          Case{"locked", true, "the desktop's keyring is locked"}}) {
        SCOPED_TRACE(c.name);
        const test::TempDir folder;
        auto service = std::make_shared<ScriptedSecretService>();
        service->item = encode_base64(std::vector<std::uint8_t>(32, 0x24));
        const auto key_file = std::filesystem::path(folder.path()) / "data/secret-store.key";
        {
            auto earlier = std::make_shared<platform::data_protection::UserKey>(
                key_file, service, [] { return true; });
            earlier->fetch();
            provider::DpapiSecretStore store(host_.settings_path(), earlier);
            ASSERT_TRUE(
                store.set("anthropic", {reinterpret_cast<const std::uint8_t*>("sk-ant-9"), 8}));
        }
        if (c.locked) {
            service->locked = true;
        } else {
            service->lookup_failure = platform::data_protection::SecretServiceOutcome::Failed;
        }
        auto user_key = std::make_shared<platform::data_protection::UserKey>(
            key_file, service, [] { return true; }, std::chrono::seconds(1), std::chrono::hours(1));
        user_key->fetch();
        host_.providers().install(
            host_.settings_path(), {}, app::save_provider_preferences,
            std::make_unique<provider::DpapiSecretStore>(host_.settings_path(), user_key));

        const json waiting = host_.status("provider_status");
        EXPECT_EQ(waiting["providers"][1]["hasCredential"], false);
        EXPECT_EQ(waiting["providers"][1]["credentialAwaitingKeyring"], true);
        EXPECT_EQ(waiting["providers"][1]["credentialKeyringLocked"], c.locked);
        // Nothing saved for OpenAI: nothing waits.
        EXPECT_EQ(waiting["providers"][2]["credentialAwaitingKeyring"], false);
        EXPECT_EQ(waiting["providers"][0]["credentialAwaitingKeyring"], false);
        EXPECT_EQ(service->prompts_raised(), 0);
        const auto saved =
            host_.call("save_provider_credential",
                       json{{"providerId", "openai-live"}, {"credential", "k"}}.dump());
        EXPECT_FALSE(saved.ok);
        EXPECT_EQ(saved.body, c.refused);
        if (c.locked) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (service->prompts_raised() == 0 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(service->prompts_raised(), 1);
        }

        // A store that cannot be read for another reason hides the key without naming the
        // keyring.
        std::ofstream(host_.settings_path().parent_path() / "provider-secrets.json") << "{not json";
        const json unreadable = host_.status("provider_status");
        EXPECT_EQ(unreadable["providers"][1]["credentialAwaitingKeyring"], false);
        std::filesystem::remove(host_.settings_path().parent_path() / "provider-secrets.json");
    }
}

TEST_F(ProviderCommands, SavingACredentialTrimsItAndRefusesWhatCannotWork) {
    struct Case {
        std::string_view name;
        std::string_view provider;
        std::string key;
        CaptureState state;
        bool session_active;
        std::optional<std::string_view> error;  // none: stored
        std::string_view stored;
    };
    const std::string kC1 = "sk-\xC2\x85x";
    const Case cases[] = {
        {"as typed", "anthropic", "sk-ant-1", CaptureState::Idle, false, {}, "sk-ant-1"},
        {"pasted with a line break",
         "anthropic",
         " sk-ant-2\r\n",
         CaptureState::Idle,
         false,
         {},
         "sk-ant-2"},
        {"while paused",
         "openai-live",
         "\tsk-proj-3 ",
         CaptureState::Paused,
         true,
         {},
         "sk-proj-3"},
        {"after a session", "anthropic", "sk-ant-4", CaptureState::Stopped, false, {}, "sk-ant-4"},
        {"white space only", "anthropic", " \r\n\t\v\f ", CaptureState::Idle, false,
         "the provider credential cannot be empty", ""},
        {"inner line break", "anthropic", "sk-ant\n-5", CaptureState::Idle, false,
         "the provider credential cannot contain control characters", ""},
        {"bell", "anthropic", "sk-\x07", CaptureState::Idle, false,
         "the provider credential cannot contain control characters", ""},
        {"delete", "anthropic", "sk-\x7F", CaptureState::Idle, false,
         "the provider credential cannot contain control characters", ""},
        {"C1 control", "anthropic", kC1, CaptureState::Idle, false,
         "the provider credential cannot contain control characters", ""},
        {"the offline mock", "mock", "x", CaptureState::Idle, false,
         "the offline provider does not accept a credential", ""},
        {"not in the catalogue", "Anthropic", "x", CaptureState::Idle, false,
         "unknown provider selection", ""},
        {"while listening", "anthropic", "x", CaptureState::Running, true,
         "provider credentials can be saved only before listening or while paused", ""},
        {"while checking the microphone", "anthropic", "x", CaptureState::CheckingMicrophone, false,
         "provider credentials can be saved only before listening or while paused", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        host_.set_capture(c.state, c.session_active);
        const auto before = stored_key(c.provider);
        const auto reply =
            host_.call("save_provider_credential",
                       json{{"providerId", c.provider}, {"credential", c.key}}.dump());
        if (c.error) {
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.body, *c.error);
            EXPECT_EQ(stored_key(c.provider), before);
        } else {
            EXPECT_TRUE(reply.ok) << reply.body;
            EXPECT_EQ(reply.body, "null");
            EXPECT_EQ(stored_key(c.provider), std::optional<std::string>(c.stored));
        }
    }
    // Saving chose nothing.
    EXPECT_EQ(host_.providers().active_provider_id(), "mock");
}

// The save runs on the window's thread: while another process holds the credential store's lock
// it answers within a moment, with that reason, which the log gives with the lock file; the key
// stored before stays, and with the lock free the save goes through.
TEST_F(ProviderCommands, ASaveMeetingALockHeldElsewhereAnswersAtOnceWithThatReason) {
    save("anthropic", "sk-ant-1");
    const auto secrets = host_.settings_path().parent_path() / "provider-secrets.json";
    {
        log::Capture log;
        const auto held = FileLock::acquire(secrets);
        ASSERT_TRUE(held);
        const auto start = std::chrono::steady_clock::now();
        const auto reply =
            host_.call("save_provider_credential",
                       json{{"providerId", "anthropic"}, {"credential", "sk-ant-2"}}.dump());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, "the credential store is in use by another process");
        EXPECT_EQ(log.err(),
                  "[app] the credential of anthropic was not saved: the credential store is in "
                  "use by another process: " +
                      lock_file_path(secrets).string() + ": it is held by another process\n");
        EXPECT_EQ(stored_key("anthropic"), "sk-ant-1");
    }
    save("anthropic", "sk-ant-2");
    EXPECT_EQ(stored_key("anthropic"), "sk-ant-2");
}

// A removal off the window's thread holds the provider state while it waits for a lock another
// process holds: a save or a status read on the window's thread waits for the state only a moment
// too, and answers with its own reason.
TEST_F(ProviderCommands, ACallBehindARemovalWaitingForAnotherProcessAnswersAtOnce) {
    struct Case {
        std::string_view name;
        std::string command;
        std::string args;
        std::string logged;
    };
    const Case cases[] = {
        {"save", "save_provider_credential",
         json{{"providerId", "anthropic"}, {"credential", "sk-ant-2"}}.dump(),
         "[app] the credential of anthropic was not saved: another change of the provider "
         "credentials is still running\n"},
        {"status", "provider_status", "{}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        save("anthropic", "sk-ant-1");
        save("openai-live", "sk-oa-1");
        const auto secrets = host_.settings_path().parent_path() / "provider-secrets.json";
        log::Capture log;
        auto held = std::make_optional(FileLock::acquire(secrets));
        ASSERT_TRUE(*held);
        std::thread removal(
            [&] { EXPECT_TRUE(host_.providers().delete_credential("openai-live")); });
        // The removal says once that it waits (it holds the state by then).
        while (log.out().find("held by another process") == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto start = std::chrono::steady_clock::now();
        const auto reply = host_.call(c.command, c.args);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, "another change of the provider credentials is still running");
        EXPECT_EQ(log.err(), c.logged);
        held.reset();
        removal.join();
        EXPECT_EQ(stored_key("anthropic"), "sk-ant-1");
        EXPECT_EQ(stored_key("openai-live"), std::nullopt);
        // With the removal done the status reads again.
        const json status = host_.status("provider_status");
        for (const json& row : status["providers"]) {
            if (row["id"] == "anthropic" || row["id"] == "openai-live") {
                EXPECT_EQ(row["hasCredential"], row["id"] == "anthropic") << row.dump();
            }
        }
    }
}

TEST_F(ProviderCommands, HandOffAcknowledgement) {
    struct Case {
        std::string_view name;
        std::uint64_t pending;
        std::uint64_t acknowledged;
        CaptureState state;
        std::optional<std::string_view> error;
        std::uint64_t pending_after;
    };
    const Case cases[] = {
        {"nothing pending", 0, 5, CaptureState::Running, {}, 0},
        {"stale", 3, 2, CaptureState::Paused, "provider hand-off acknowledgement is stale", 3},
        {"running", 3, 3, CaptureState::Running,
         "provider hand-off cannot complete while capture is running", 3},
        {"paused", 3, 3, CaptureState::Paused, {}, 0},
        {"degraded", 4, 4, CaptureState::DeviceDegraded, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        host_.set_capture(c.state, true);
        host_.app_state().pending_handoff_generation = c.pending;
        const auto reply = acknowledge(c.acknowledged);
        EXPECT_EQ(reply.ok, !c.error.has_value());
        EXPECT_EQ(reply.body, c.error ? std::string(*c.error) : "null");
        EXPECT_EQ(host_.app_state().pending_handoff_generation.load(), c.pending_after);
    }
}

TEST_F(ProviderCommands, SwitchReplacesTheBrokerAndStopsTheOldOne) {
    ASSERT_EQ(start_fixture_broker(), "ws://127.0.0.1:4201/ws");
    const int mock_pid = host_.broker_pid();
    save("anthropic", "sk-ant-1");

    const json status = host_.status("activate_provider",
                                     R"({"providerId":"anthropic","modelId":"claude-sonnet-4-6"})");
    EXPECT_EQ(status["activeProvider"], "anthropic");
    EXPECT_EQ(status["activeModelDisplayName"], "Claude Sonnet 4.6");
    EXPECT_EQ(status["handoffGeneration"], nullptr);  // not paused: no hand-off
    EXPECT_EQ(broker_address(), "ws://127.0.0.1:4202/ws");
    EXPECT_FALSE(process_exists(mock_pid));
    EXPECT_EQ(host_.stored_provider(), "anthropic");
    EXPECT_EQ(
        app::load_settings(host_.settings_path()).records.provider.selected_models.at("anthropic"),
        "claude-sonnet-4-6");

    // Back to the mock before listening: the anthropic credential is deleted at once.
    EXPECT_EQ(
        host_.status("activate_provider",
                     R"({"providerId":"mock","modelId":null})")["providers"][1]["hasCredential"],
        false);
    EXPECT_EQ(broker_address(), "ws://127.0.0.1:4201/ws");
    EXPECT_TRUE(app::load_settings(host_.settings_path())
                    .records.provider.pending_credential_deletions.empty());
}

TEST_F(ProviderCommands, RefusedSwitchesChangeNothing) {
    ASSERT_TRUE(start_fixture_broker());
    const int pid = host_.broker_pid();
    ASSERT_TRUE(host_.providers().restore_provider_preferences({}));
    const std::string settings = host_.settings_text();
    struct Case {
        std::string_view name;
        std::string_view provider;
        std::optional<std::string> model;
        CaptureState state;
        bool session_active;
        std::string_view error;
    };
    const Case cases[] = {
        {"another provider while listening",
         "openai-live",
         {},
         CaptureState::Running,
         true,
         "provider changes are available only when no listening session is active"},
        {"the same provider while listening",
         "mock",
         {},
         CaptureState::DeviceDegraded,
         true,
         "active provider settings can be applied only before listening or while paused"},
        {"not in the catalogue",
         "Mock",
         {},
         CaptureState::Idle,
         false,
         "unknown provider selection"},
        {"no credential saved",
         "anthropic",
         {},
         CaptureState::Idle,
         false,
         "Anthropic Claude is selected but no customer credential is saved"},
        {"a model of another provider", "openai-live", "claude-sonnet-4-6", CaptureState::Idle,
         false, "OpenAI is selected but no customer credential is saved"},
        {"a model for the mock", "mock", "gpt-4o-mini", CaptureState::Idle, false,
         "unknown model selection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        host_.set_capture(c.state, c.session_active);
        const auto reply = activate(c.provider, c.model);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, c.error);
        EXPECT_EQ(host_.settings_text(), settings);
        EXPECT_EQ(host_.broker_pid(), pid);
    }
    host_.set_capture(CaptureState::Idle, false);
    save("openai-live", "sk-proj-1");
    EXPECT_EQ(activate("openai-live", "claude-sonnet-4-6").body, "unknown model selection");
    EXPECT_EQ(host_.settings_text(), settings);
}

TEST_F(ProviderCommands, AFailedReplacementKeepsTheOldBrokerAndRollsBack) {
    ASSERT_EQ(start_fixture_broker(), "ws://127.0.0.1:4201/ws");
    const int pid = host_.broker_pid();
    save("anthropic", "sk-ant-1");
    const std::string settings = host_.settings_text();

    const auto reply = activate("anthropic", "claude-opus-4-8");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "the broker exited with code 3 before it was ready: model refused");
    EXPECT_EQ(broker_address(), "ws://127.0.0.1:4201/ws");
    EXPECT_EQ(host_.broker_pid(), pid);
    EXPECT_TRUE(process_exists(pid));
    EXPECT_EQ(host_.stored_provider(), "mock");
    EXPECT_EQ(host_.providers().active_provider_id(), "mock");
    EXPECT_FALSE(app::load_settings(host_.settings_path())
                     .records.provider.selected_models.contains("anthropic"));
}

TEST_F(ProviderCommands, AnExternalBrokerRefusesChanges) {
    ASSERT_TRUE(host_.providers().restore_provider_preferences({}));
    save("anthropic", "sk-ant-1");
    const std::string settings = host_.settings_text();
    {
        ExternalBrokerVariable external("ws://127.0.0.1:5999/ws");
        ASSERT_EQ(host_.start_broker(write_fixture_broker(dir_, kPerProviderBroker)).kind,
                  broker::BrokerKind::External);
    }
    const auto reply = activate("anthropic");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "provider changes require the bundled local broker");
    EXPECT_EQ(host_.settings_text(), settings);
    EXPECT_EQ(host_.providers().active_provider_id(), "mock");
    EXPECT_EQ(host_.brokers().wait_info().url, "ws://127.0.0.1:5999/ws");
}

TEST_F(ProviderCommands, PausedHandOffGenerations) {
    ASSERT_TRUE(start_fixture_broker());
    save("anthropic", "sk-ant-1");
    host_.set_capture(CaptureState::Paused, true);

    const json first = host_.status("activate_provider", R"({"providerId":"anthropic"})");
    EXPECT_EQ(first["handoffGeneration"], 1);
    EXPECT_EQ(host_.call("resume_capture").body,
              "wait for the provider connection to finish before resuming");

    // A failed switch while paused still leaves its generation to acknowledge.
    EXPECT_FALSE(activate("anthropic", "claude-opus-4-8").ok);
    EXPECT_EQ(host_.status("provider_status")["handoffGeneration"], 2);
    EXPECT_EQ(broker_address(), "ws://127.0.0.1:4202/ws");

    // Back to the mock while paused: anthropic is queued, its credential stays until the end.
    const json third = host_.status("activate_provider", R"({"providerId":"mock"})");
    EXPECT_EQ(third["handoffGeneration"], 3);
    EXPECT_EQ(third["providers"][1]["hasCredential"], true);
    EXPECT_EQ(host_.providers().preferences().pending_credential_deletions,
              std::vector<std::string>{"anthropic"});

    EXPECT_EQ(acknowledge(1).body, "provider hand-off acknowledgement is stale");
    EXPECT_EQ(acknowledge(3).body, "null");
    EXPECT_EQ(acknowledge(3).body, "null");  // nothing pending any more
    EXPECT_EQ(host_.app_state().pending_handoff_generation.load(), 0u);
    EXPECT_NE(host_.call("resume_capture").body,
              "wait for the provider connection to finish before resuming");
}

TEST_F(ProviderCommands, RemovingACredential) {
    ASSERT_TRUE(start_fixture_broker());
    save("anthropic", "sk-ant-1");
    save("openai-live", "sk-proj-1");
    ASSERT_TRUE(host_.status("activate_provider", R"({"providerId":"anthropic"})").is_object());

    host_.set_capture(CaptureState::Paused, true);
    EXPECT_EQ(host_.call("remove_provider_credential", R"({"providerId":"anthropic"})").body,
              "provider credentials can be removed only outside a listening session");
    host_.set_capture(CaptureState::Stopped, false);

    // Another provider's credential: the selection and the broker stay.
    const int pid = host_.broker_pid();
    const json other =
        host_.status("remove_provider_credential", R"({"providerId":"openai-live"})");
    EXPECT_EQ(other["activeProvider"], "anthropic");
    EXPECT_EQ(other["providers"][2]["hasCredential"], false);
    EXPECT_EQ(host_.broker_pid(), pid);

    // The active provider's: the mock takes over first.
    const json active = host_.status("remove_provider_credential", R"({"providerId":"anthropic"})");
    EXPECT_EQ(active["activeProvider"], "mock");
    EXPECT_EQ(active["providers"][1]["hasCredential"], false);
    EXPECT_EQ(broker_address(), "ws://127.0.0.1:4201/ws");
    EXPECT_FALSE(process_exists(pid));
    EXPECT_EQ(host_.stored_provider(), "mock");
}

}  // namespace
}  // namespace tsl::test
