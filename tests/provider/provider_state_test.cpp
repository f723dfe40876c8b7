// The provider state over temporary folders with the real credential store and settings.json:
// the state before set-up, the selection and its deletion queue, the model fallback, the
// credential operations and their refusals, the launch record, the queued deletions and their
// failures, and saves over a settings file that cannot be read.
#include "app/settings/settings_file.h"
#include "common/bounded_file_read.h"
#include "provider/provider_state.h"
#include "provider/store_file.h"
#include "secret_store_folders.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tsl::provider {
namespace {

namespace fs = std::filesystem;
using test_support::StoreFolders;

using Queue = std::vector<std::string>;
/// Longer than the emptied credential store, shorter than any settings.json.
constexpr unsigned long long kShortFileBytes = 256;

std::string message_of(const Status& status) {
    return status ? std::string("(succeeded)") : status.error().message();
}
template <class T>
std::string message_of(const Result<T>& result) {
    return result ? std::string("(succeeded)") : result.error().message();
}

class ProviderStateTest : public ::testing::Test {
protected:
    void install(ProviderPreferences preferences = {}, std::string_view user = "data") {
        state_.install(folders_.settings_path(), std::move(preferences),
                       app::save_provider_preferences, folders_.key_path(user));
    }
    ProviderPreferences stored() {
        return app::load_settings(folders_.settings_path()).records.provider;
    }
    std::string settings_text() {
        return read_whole_file(folders_.settings_path()).value_or("(none)");
    }
    void write_settings(std::string_view text) {
        fs::create_directories(folders_.settings_path().parent_path());
        std::ofstream(folders_.settings_path(), std::ios::binary) << text;
    }
    void break_secrets_file() {
        fs::remove(folders_.secrets_path());
        fs::create_directories(folders_.secrets_path() / "in-the-way");
    }

    StoreFolders folders_;
    ProviderState state_;
};

TEST_F(ProviderStateTest, BeforeSetUpOnlyTheMockWorks) {
    EXPECT_EQ(state_.active_provider_id(), "mock");
    EXPECT_EQ(state_.selected_model_for("anthropic").value(), "claude-haiku-4-5-20251001");
    EXPECT_EQ(state_.selected_model_for("mock").value(), std::nullopt);
    const auto mock = state_.broker_launch_spec("mock", std::nullopt);
    ASSERT_TRUE(mock);
    EXPECT_EQ(mock->credential, std::nullopt);

    const std::string not_ready = "provider credentials are not ready yet";
    EXPECT_EQ(message_of(state_.has_credential("anthropic")), not_ready);
    EXPECT_EQ(message_of(state_.save_credential("anthropic", "k")), not_ready);
    EXPECT_EQ(message_of(state_.delete_credential("anthropic")), not_ready);
    EXPECT_EQ(message_of(state_.broker_launch_spec("anthropic", std::nullopt)), not_ready);
    const std::string settings = "provider settings are not ready yet";
    EXPECT_EQ(message_of(state_.select_provider("anthropic", std::nullopt)), settings);
    EXPECT_EQ(message_of(state_.restore_provider_preferences({})), settings);
    EXPECT_EQ(message_of(state_.process_pending_credential_deletions()), settings);
    EXPECT_EQ(state_.preferences(), ProviderPreferences{});
}

TEST_F(ProviderStateTest, SelectionRecordsTheModelAndKeepsTheDeletionQueue) {
    struct Step {
        std::string_view provider;
        std::optional<std::string_view> model;
        Queue queue;
    };
    struct Case {
        std::string_view name;
        std::string_view start;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"from openai-live to the mock", "openai-live", {{"mock", std::nullopt, {"openai-live"}}}},
        {"mock to mock", "mock", {{"mock", std::nullopt, {}}}},
        {"twice to the mock",
         "openai-live",
         {{"mock", std::nullopt, {"openai-live"}},
          {"openai-live", std::nullopt, {}},
          {"mock", std::nullopt, {"openai-live"}}}},
        {"openai-live, mock, anthropic, mock",
         "mock",
         {{"openai-live", std::nullopt, {}},
          {"mock", std::nullopt, {"openai-live"}},
          {"anthropic", std::nullopt, {"openai-live"}},
          {"mock", std::nullopt, {"openai-live", "anthropic"}}}},
        {"choosing a queued provider again",
         "anthropic",
         {{"mock", std::nullopt, {"anthropic"}}, {"anthropic", "claude-opus-4-8", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        ProviderPreferences start;
        start.selected_provider = std::string(c.start);
        state_.install(folders_.settings_path(), start, app::save_provider_preferences,
                       folders_.key_path());
        for (const Step& step : c.steps) {
            const ProviderPreferences before = state_.preferences();
            const auto previous = state_.select_provider(step.provider, step.model);
            ASSERT_TRUE(previous) << previous.error().message();
            EXPECT_EQ(*previous, before);
            EXPECT_EQ(state_.active_provider_id(), step.provider);
            EXPECT_EQ(state_.preferences().pending_credential_deletions, step.queue);
            EXPECT_EQ(stored(), state_.preferences());
        }
    }
}

TEST_F(ProviderStateTest, SelectionWritesTheChosenOrDefaultModel) {
    install();
    ASSERT_TRUE(state_.select_provider("anthropic", std::nullopt));
    EXPECT_EQ(stored().selected_models,
              (std::map<std::string, std::string>{{"anthropic", "claude-haiku-4-5-20251001"}}));
    ASSERT_TRUE(state_.select_provider("openai-live", "gpt-4.1-mini"));
    ASSERT_TRUE(state_.select_provider("mock", std::nullopt));
    EXPECT_EQ(stored().selected_models,
              (std::map<std::string, std::string>{{"anthropic", "claude-haiku-4-5-20251001"},
                                                  {"openai-live", "gpt-4.1-mini"}}));
    EXPECT_EQ(state_.selected_model_for("openai-live").value(), "gpt-4.1-mini");
}

TEST_F(ProviderStateTest, RefusedSelectionsWriteNothing) {
    struct Case {
        std::string_view provider;
        std::optional<std::string_view> model;
        std::string_view error;
    };
    const Case cases[] = {
        {"mock", "gpt-4o-mini", "unknown model selection"},
        {"mock", "", "unknown model selection"},
        {"anthropic", "gpt-4o-mini", "unknown model selection"},
        {"anthropic", "Claude-Opus-4-8", "unknown model selection"},
        {"Anthropic", std::nullopt, "unknown provider selection"},
        {"openai", std::nullopt, "unknown provider selection"},
        {"", std::nullopt, "unknown provider selection"},
    };
    install();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider));
        EXPECT_EQ(message_of(state_.select_provider(c.provider, c.model)), c.error);
        EXPECT_EQ(message_of(state_.broker_launch_spec(c.provider, c.model)), c.error);
        EXPECT_FALSE(fs::exists(folders_.settings_path()));
        EXPECT_EQ(state_.preferences(), ProviderPreferences{});
    }
}

TEST_F(ProviderStateTest, AModelTheCatalogueDoesNotListFallsBackToTheDefault) {
    ProviderPreferences preferences;
    preferences.selected_models = {{"openai-live", "gpt-9"}, {"anthropic", "claude-sonnet-4-6"}};
    install(preferences);
    EXPECT_EQ(state_.selected_model_for("openai-live").value(), "gpt-4o-mini");
    EXPECT_EQ(state_.selected_model_for("anthropic").value(), "claude-sonnet-4-6");
    EXPECT_EQ(state_.selected_model_for("mock").value(), std::nullopt);
    EXPECT_EQ(message_of(state_.selected_model_for("unknown")), "unknown provider selection");
}

TEST_F(ProviderStateTest, CredentialsAreStoredAsGivenAndRefusedWhereTheyDoNotBelong) {
    install();
    EXPECT_FALSE(state_.has_credential("anthropic").value());
    ASSERT_TRUE(state_.save_credential("anthropic", "  sk-ant with blanks \t"));
    EXPECT_TRUE(state_.has_credential("anthropic").value());
    EXPECT_FALSE(state_.has_credential("openai-live").value());
    const auto spec = state_.broker_launch_spec("anthropic", std::nullopt);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->credential, "  sk-ant with blanks \t");
    EXPECT_EQ(spec->model, "claude-haiku-4-5-20251001");

    struct Case {
        std::string_view provider;
        std::string_view credential;
        std::string_view error;
    };
    const Case cases[] = {
        {"anthropic", "", "invalid provider identifier"},
        {"mock", "sk-anything", "the offline provider does not accept a credential"},
        {"mock", "", "the offline provider does not accept a credential"},
        {"unknown", "sk-anything", "unknown provider selection"},
        {"Anthropic", "sk-anything", "unknown provider selection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider));
        EXPECT_EQ(message_of(state_.save_credential(c.provider, c.credential)), c.error);
    }
    EXPECT_EQ(load_store_file(folders_.secrets_path()).value().entries.size(), 1u);

    EXPECT_EQ(message_of(state_.has_credential("Anthropic")), "invalid provider identifier");
    EXPECT_EQ(message_of(state_.delete_credential("open ai")), "invalid provider identifier");
    // Any well-formed identifier reaches the store; one without an entry changes nothing.
    EXPECT_TRUE(state_.delete_credential("some-other-provider"));
    EXPECT_TRUE(state_.has_credential("anthropic").value());
    ASSERT_TRUE(state_.delete_credential("anthropic"));
    EXPECT_FALSE(state_.has_credential("anthropic").value());
    const auto without = state_.broker_launch_spec("anthropic", "claude-opus-4-8");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->credential, std::nullopt);
    EXPECT_EQ(without->model, "claude-opus-4-8");
}

// A credential must fit in the broker's environment: the longest one is stored and launched with,
// one byte more is refused, and one stored over the bound some other way launches nothing.
// A refused save's reason reaches the log (the display text alone says only what kind of
// failure), and the credential never does.
TEST(ProviderStateLog, ARefusedCredentialSaveLogsItsReasonAndNeverTheCredential) {
    struct Case {
        const char* name;
        void (*spoil)(const StoreFolders& folders);
        std::string (*line)(const StoreFolders& folders);
    };
    const Case cases[] = {
        {"the secrets file cannot be read",
         [](const StoreFolders& folders) {
             fs::remove(folders.secrets_path());
             fs::create_directories(folders.secrets_path() / "in-the-way");
         },
         [](const StoreFolders& folders) {
             return "[app] the credential of anthropic was not saved: the operating-system "
                    "secret store could not be accessed: '" +
                    folders.secrets_path().string();
         }},
        {"the key file cannot be used",
         [](const StoreFolders& folders) { fs::resize_file(folders.key_path(), 31); },
         [](const StoreFolders& folders) {
             return "[app] the credential of anthropic was not saved: the credential key file "
                    "cannot be used: " +
                    folders.key_path().string() +
                    " is not a regular file of 32 bytes with mode 0600\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFolders folders;
        ProviderState state;
        state.install(folders.settings_path(), {}, app::save_provider_preferences,
                      folders.key_path());
        ASSERT_TRUE(state.save_credential("anthropic", "sk-ant-first"));
        c.spoil(folders);
        testing::internal::CaptureStderr();
        const auto refused = state.save_credential("anthropic", "sk-ant-never-logged");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(refused);
        EXPECT_NE(err.find(c.line(folders)), std::string::npos) << err;
        EXPECT_EQ(err.find("sk-ant-"), std::string::npos) << err;
    }
}

TEST_F(ProviderStateTest, ACredentialLongerThanTheBrokerCanCarryIsRefused) {
    install();
    const std::string longest(8192, 'k');
    ASSERT_TRUE(state_.save_credential("anthropic", longest));
    EXPECT_EQ(state_.broker_launch_spec("anthropic", std::nullopt).value().credential, longest);
    EXPECT_EQ(message_of(state_.save_credential("anthropic", longest + "k")),
              "the provider credential cannot be longer than 8192 bytes");
    EXPECT_EQ(state_.broker_launch_spec("anthropic", std::nullopt).value().credential, longest);

    const std::string stored_over(128 * 1024, 'k');
    ASSERT_TRUE(folders_.store().set("openai-live", test_support::bytes_of(stored_over)));
    EXPECT_TRUE(state_.has_credential("openai-live").value());
    EXPECT_EQ(message_of(state_.broker_launch_spec("openai-live", std::nullopt)),
              "the stored credential is longer than 8192 bytes");
}

TEST_F(ProviderStateTest, ACopiedSecretsFileDoesNotDecryptForAnotherUser) {
    install({}, "first-user");
    ASSERT_TRUE(state_.save_credential("openai-live", "sk-first"));
    install({}, "second-user");
    const std::string refused = "the operating-system refused to unprotect the credential";
    EXPECT_EQ(message_of(state_.has_credential("openai-live")), refused);
    EXPECT_EQ(message_of(state_.broker_launch_spec("openai-live", std::nullopt)), refused);
    // The mock never touches the store.
    break_secrets_file();
    EXPECT_TRUE(state_.broker_launch_spec("mock", std::nullopt));
}

TEST_F(ProviderStateTest, QueuedDeletionsSkipTheSelectedProvider) {
    ProviderPreferences preferences;
    preferences.selected_provider = "anthropic";
    preferences.pending_credential_deletions = {"anthropic", "openai-live", "openai-live"};
    int saves = 0;
    state_.install(
        folders_.settings_path(), preferences,
        [&saves](const fs::path& path, const ProviderPreferences& section) {
            ++saves;
            return app::save_provider_preferences(path, section);
        },
        folders_.key_path());
    ASSERT_TRUE(state_.save_credential("anthropic", "kept"));
    ASSERT_TRUE(state_.save_credential("openai-live", "removed"));
    ASSERT_TRUE(state_.process_pending_credential_deletions());
    // One save per identifier that left the queue; the repeat found it gone already.
    EXPECT_EQ(saves, 2);
    EXPECT_TRUE(state_.has_credential("anthropic").value());
    EXPECT_FALSE(state_.has_credential("openai-live").value());
    EXPECT_EQ(state_.preferences().pending_credential_deletions, Queue{});
    EXPECT_EQ(stored().pending_credential_deletions, Queue{});
    EXPECT_EQ(stored().selected_provider, "anthropic");
}

TEST_F(ProviderStateTest, AFailedDeletionKeepsTheQueueAndTheSettingsFile) {
    ProviderPreferences preferences;
    preferences.pending_credential_deletions = {"anthropic", "openai-live"};
    install(preferences);
    ASSERT_TRUE(app::save_provider_preferences(folders_.settings_path(), preferences));
    const std::string before = settings_text();
    break_secrets_file();
    EXPECT_EQ(message_of(state_.process_pending_credential_deletions()),
              "the operating-system secret store could not be accessed");
    EXPECT_EQ(state_.preferences().pending_credential_deletions,
              preferences.pending_credential_deletions);
    EXPECT_EQ(settings_text(), before);

    // Without a store the same queue stops at once.
    state_.install(folders_.settings_path(), preferences, app::save_provider_preferences, nullptr);
    EXPECT_EQ(message_of(state_.process_pending_credential_deletions()),
              "provider credentials are not ready yet");
    EXPECT_EQ(settings_text(), before);
}

TEST_F(ProviderStateTest, AFailedSaveAfterADeletionLeavesTheProviderQueuedUntilTheNextRun) {
    ProviderPreferences preferences;
    preferences.pending_credential_deletions = {"anthropic"};
    install(preferences);
    ASSERT_TRUE(state_.save_credential("anthropic", "to delete"));
    {
        // The credential store, emptied, is short enough to be written; settings.json is not.
        const test::FailingFileWrites failing(kShortFileBytes);
        const auto failed = state_.process_pending_credential_deletions();
        ASSERT_FALSE(failed);
        EXPECT_TRUE(message_of(failed).starts_with("could not write ")) << message_of(failed);
    }
    ASSERT_LT(fs::file_size(folders_.secrets_path()), kShortFileBytes);
    EXPECT_FALSE(state_.has_credential("anthropic").value());
    EXPECT_EQ(state_.preferences().pending_credential_deletions, Queue{"anthropic"});

    const std::string secrets_before = read_whole_file(folders_.secrets_path()).value();
    ASSERT_TRUE(state_.process_pending_credential_deletions());
    EXPECT_EQ(state_.preferences().pending_credential_deletions, Queue{});
    EXPECT_EQ(stored().pending_credential_deletions, Queue{});
    EXPECT_EQ(read_whole_file(folders_.secrets_path()).value(), secrets_before);
}

TEST_F(ProviderStateTest, RestoreWritesThePreferencesAndAFailedSaveChangesNothing) {
    install();
    ProviderPreferences restored;
    restored.selected_provider = "openai-live";
    restored.selected_models = {{"openai-live", "gpt-4.1-mini"}};
    ASSERT_TRUE(state_.restore_provider_preferences(restored));
    EXPECT_EQ(state_.preferences(), restored);
    EXPECT_EQ(stored(), restored);

    {
        const test::FailingFileWrites failing;
        EXPECT_FALSE(state_.restore_provider_preferences({}));
        EXPECT_FALSE(state_.select_provider("mock", std::nullopt));
    }
    EXPECT_EQ(state_.preferences(), restored);
    EXPECT_EQ(stored(), restored);
}

TEST_F(ProviderStateTest, ASaveOverAnUnreadableSettingsFileKeepsItAside) {
    // Cut short, and a device name with a byte that is not UTF-8 as other JSON writers escape it
    // (a text no save could write back).
    const std::pair<std::string, std::string> cases[] = {
        {R"({"audio": {"inputDevice": "Headset")", "anthropic"},
        {R"({"audio": {"inputDevice": "Mic \udce9"}})", "openai-live"}};
    for (const auto& [damaged, provider] : cases) {
        SCOPED_TRACE(damaged);
        write_settings(damaged);
        install();
        ASSERT_TRUE(state_.select_provider(provider, std::nullopt));
        EXPECT_EQ(read_whole_file(app::unreadable_copy_path(folders_.settings_path())).value(),
                  damaged);
        EXPECT_EQ(stored().selected_provider, provider);
    }
}

}  // namespace
}  // namespace tsl::provider
