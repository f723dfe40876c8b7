// The set-up step on a headless host: its order, the settings it loads into the states, the
// lines it prints, the queued credential deletions and the broker launch.
#include "app/startup/setup_sequence.h"

#include "app/audio_settings_state.h"
#include "app/headless/headless_host.h"
#include "app/settings/settings_file.h"
#include "app/settings/startup_settings.h"
#include "app/startup/startup_states.h"
#include "app/window_mode_state.h"
#include "common/base64.h"
#include "common/bounded_file_read.h"
#include "common/file_lock.h"
#include "common/log.h"
#include "provider/dpapi_secret_store.h"
#include "provider/provider_state.h"
#include "support/process.h"
#include "support/scripted_secret_service.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace tsl::app {
namespace {

namespace fs = std::filesystem;

/// Records what the step asked of the later subsystems, and what the states held at each call.
class RecordingServices final : public SetupServices {
public:
    explicit RecordingServices(AppHandle& app) : app_(app) {}

    void init_kb_config(AppHandle&, const Result<fs::path>&) override {
        calls.push_back(fmt::format("kb (settings loaded: {})", settings_loaded()));
    }
    void setup_tray(const AppHandlePtr&) override {
        calls.push_back(fmt::format("tray (settings loaded: {})", settings_loaded()));
    }
    void start_broker(const AppHandlePtr&, std::optional<fs::path> executable,
                      broker::BrokerLaunchSpecSource spec_source) override {
        broker_executable = std::move(executable);
        if (keep_spec_source) {
            calls.push_back("start broker");
            kept_spec_source = std::move(spec_source);
            return;
        }
        BrokerLaunchSpec spec = spec_source();
        calls.push_back(fmt::format("start broker {}", spec.provider));
        started = std::move(spec);
    }

    /// Keeps the broker's launch-record source for the test instead of reading the record at once.
    bool keep_spec_source = false;
    broker::BrokerLaunchSpecSource kept_spec_source;
    std::vector<std::string> calls;
    std::optional<fs::path> broker_executable;
    std::optional<BrokerLaunchSpec> started;

private:
    bool settings_loaded() {
        return app_.state<AudioSettingsState>()->settings.lock()->settings_path.has_value();
    }
    AppHandle& app_;
};

class SetupStep : public ::testing::Test {
protected:
    SetupStep() { manage_startup_states(host_->states(), "support"); }

    void run(Result<fs::path> config_folder, Result<fs::path> resource_folder = fs::path("/opt/t"),
             std::shared_ptr<platform::data_protection::SecretService> service = nullptr) {
        run_setup_steps(host_,
                        SetupFolders{std::move(config_folder), std::move(resource_folder),
                                     key_path(), std::move(service)},
                        services_);
    }
    void write_settings(std::string_view text) {
        fs::create_directories(folder_);
        std::ofstream(path(), std::ios::binary) << text;
    }
    fs::path path() const { return settings_path_in(folder_); }
    fs::path key_path() const {
        return fs::path(dir_.path()) / "data" / "app.tessaline.desktop" / "secret-store.key";
    }
    /// Stores credentials the way an earlier run did.
    void store_credentials(
        std::initializer_list<std::pair<std::string_view, std::string_view>> credentials) {
        provider::DpapiSecretStore store(path(), key_path());
        for (const auto& [id, credential] : credentials) {
            ASSERT_TRUE(
                store.set(id, std::span(reinterpret_cast<const std::uint8_t*>(credential.data()),
                                        credential.size())));
        }
    }
    provider::ProviderState& providers() { return *host_->state<provider::ProviderState>(); }
    AudioSettings audio() { return *host_->state<AudioSettingsState>()->settings.lock(); }
    provider::ProviderPreferences provider() { return providers().preferences(); }
    WindowModeData window() { return *host_->state<WindowModeState>()->data.lock(); }

    test::TempDir dir_;
    fs::path folder_ = fs::path(dir_.path()) / "app.tessaline.desktop";
    std::shared_ptr<HeadlessHost> host_ = std::make_shared<HeadlessHost>();
    RecordingServices services_{*host_};
    log::Capture log_;
};

TEST_F(SetupStep, FirstStartWithoutFilesUsesDefaultsAndStartsTheMockBroker) {
    run(folder_);
    const std::vector<std::string> calls{"kb (settings loaded: false)",
                                         "tray (settings loaded: true)", "start broker mock"};
    EXPECT_EQ(services_.calls, calls);
    EXPECT_EQ(log_.out(), fmt::format("[audio] device preferences from {}\n"
                                      "[app] credential key kept in {}: no secret service on "
                                      "the session bus\n",
                                      path().string(), key_path().string()));
    EXPECT_EQ(log_.err(), "");
    EXPECT_EQ(audio().settings_path, path());
    EXPECT_EQ(audio().preferences, AudioPreferences{});
    EXPECT_EQ(audio().settings_issue, std::nullopt);
    EXPECT_EQ(window().settings_path, path());
    // The store is in place and has nothing yet.
    EXPECT_FALSE(providers().has_credential("anthropic").value());
    EXPECT_EQ(services_.broker_executable, fs::path("/opt/t/broker/Tessaline.Backend.exe"));
    ASSERT_TRUE(services_.started);
    EXPECT_EQ(services_.started->provider, "mock");
    EXPECT_FALSE(fs::exists(folder_)) << "reading creates no folder";
}

TEST_F(SetupStep, NoConfigurationDirectoryKeepsTheStatesAsCreated) {
    run(fail("HOME is not set"), fail("no executable path"));
    EXPECT_EQ(log_.out(),
              "[audio] no configuration directory (HOME is not set) — devices follow OS defaults\n"
              "[window] no configuration directory — the window geometry is not remembered\n");
    EXPECT_EQ(audio().settings_path, std::nullopt);
    EXPECT_EQ(window().settings_path, std::nullopt);
    EXPECT_EQ(providers().has_credential("anthropic").error().message(),
              "provider credentials are not ready yet");
    EXPECT_EQ(providers().restore_provider_preferences({}).error().message(),
              "provider settings are not ready yet");
    EXPECT_EQ(services_.broker_executable, std::nullopt);
    ASSERT_TRUE(services_.started);
    EXPECT_EQ(services_.started->provider, "mock");

    const Status saved =
        save_audio_preferences(*host_->state<AudioSettingsState>(), {"Mic", std::nullopt, false});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(),
              "this run has no configuration directory, so device choices cannot be saved");
}

TEST_F(SetupStep, StoredSettingsReachTheStates) {
    write_settings(
        R"({"audio":{"inputDevice":"Headset Mic","headsetMode":true},)"
        R"("transcription":{"model":"qwen"},"hotkeys":{"push":" Alt+P ","mode":"Alt+M"},)"
        R"("window":{"hud":{"x":10,"y":20,"width":300,"height":100},)"
        R"("full":{"x":0,"y":0,"width":1200,"height":800}},)"
        R"("provider":{"selectedProvider":"anthropic","selectedModels":{"anthropic":"m"}}})");
    host_->state<WindowModeState>()->data.lock()->mode = WindowMode::Hud;
    std::ofstream(folder_ / "provider-secrets.json") << R"({"version":2,"entries":{}})";
    run(folder_);

    EXPECT_EQ(log_.out(),
              fmt::format("[audio] settings.json: no schema version — read as version 1\n"
                          "[audio] device preferences from {}\n"
                          "[app] credential key kept in {}: no secret service on the session "
                          "bus\n",
                          path().string(), key_path().string()));
    EXPECT_EQ(log_.err(),
              "[app] provider credential unavailable: the operating-system secret store is "
              "unreadable\n");
    const AudioSettings a = audio();
    EXPECT_EQ(a.preferences, (AudioPreferences{"Headset Mic", std::nullopt, true}));
    const std::array<std::optional<std::string>, 4> bindings{"Alt+P", std::nullopt, std::nullopt,
                                                             "Alt+M"};
    EXPECT_EQ(a.hotkey_bindings, bindings);
    EXPECT_EQ(a.requested_model, SttPreference::Qwen);
    EXPECT_EQ(a.settings_issue, "no schema version — read as version 1");
    const WindowModeData w = window();
    EXPECT_EQ(w.mode, WindowMode::Full);
    EXPECT_EQ(w.hud_geometry, (WindowGeometry{10, 20, 300, 100}));
    EXPECT_EQ(w.full_geometry, (WindowGeometry{0, 0, 1200, 800}));
    EXPECT_EQ(provider().selected_provider, "anthropic");
    EXPECT_EQ(provider().selected_models.at("anthropic"), "m");
    // The broker starts for the selected provider without a credential.
    ASSERT_TRUE(services_.started);
    EXPECT_EQ(services_.started->provider, "anthropic");
    EXPECT_EQ(services_.started->credential, std::nullopt);
    EXPECT_EQ(services_.started->model, std::nullopt);
}

TEST_F(SetupStep, FileThatIsNotJsonIsReplacedByTheFirstAudioSave) {
    write_settings("{\"audio\":");
    run(folder_);
    const std::string issue =
        "the settings file is not valid JSON: EOF while parsing a value at line 1 column 10";
    EXPECT_EQ(audio().settings_issue, issue);
    EXPECT_EQ(audio().preferences, AudioPreferences{});
    EXPECT_TRUE(log_.out().starts_with("[audio] settings.json: " + issue + "\n"));

    ASSERT_TRUE(save_audio_preferences(*host_->state<AudioSettingsState>(),
                                       {std::nullopt, "Speakers", false}));
    EXPECT_EQ(audio().settings_issue, std::nullopt);
    EXPECT_EQ(read_whole_file(unreadable_copy_path(path())).value(), "{\"audio\":");
    EXPECT_EQ(load_settings(path()).records.audio.output_device, "Speakers");
    EXPECT_TRUE(log_.out().ends_with("[audio] device preferences saved\n"));
}

TEST_F(SetupStep, TheStoredCredentialReachesTheBrokerThroughItsLaunchRecord) {
    write_settings(R"({"version":2,"provider":{"selectedProvider":"openai-live",)"
                   R"("selectedModels":{"openai-live":"gpt-4.1-mini"}}})");
    store_credentials({{"openai-live", "sk-openai-stored"}, {"anthropic", "sk-ant-other"}});
    run(folder_);
    EXPECT_EQ(log_.err(), "");
    ASSERT_TRUE(services_.started);
    EXPECT_EQ(services_.started->provider, "openai-live");
    EXPECT_EQ(services_.started->credential, "sk-openai-stored");
    EXPECT_EQ(services_.started->model, "gpt-4.1-mini");
    EXPECT_EQ(log_.out().find("sk-"), std::string::npos);
}

// The key's fetch runs beside the set-up: the step ends while the keyring has not answered, the
// stored credential reads as not there yet, and the broker's spec waits for the fetch and then
// carries the credential.
TEST_F(SetupStep, TheSetUpDoesNotWaitForTheKeyAndTheBrokersSpecDoes) {
    write_settings(R"({"version":2,"provider":{"selectedProvider":"anthropic"}})");
    auto service = std::make_shared<test::ScriptedSecretService>();
    service->item = encode_base64(std::vector<std::uint8_t>(32, 0x42));
    {
        auto earlier = std::make_shared<platform::data_protection::UserKey>(key_path(), service,
                                                                            [] { return true; });
        earlier->fetch();
        provider::DpapiSecretStore store(path(), earlier);
        const std::string_view credential = "sk-ant-in-the-keyring";
        ASSERT_TRUE(store.set(
            "anthropic",
            {reinterpret_cast<const std::uint8_t*>(credential.data()), credential.size()}));
    }
    service->hold_lookups = true;
    services_.keep_spec_source = true;

    const auto began = std::chrono::steady_clock::now();
    run(folder_, fs::path("/opt/t"), service);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    ASSERT_TRUE(services_.kept_spec_source);
    EXPECT_EQ(providers().has_credential("anthropic").error().message(),
              "the operating-system secret store is unavailable");

    std::optional<BrokerLaunchSpec> spec;
    std::jthread broker([&] { spec = services_.kept_spec_source(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service->release();
    broker.join();
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->provider, "anthropic");
    EXPECT_EQ(spec->credential, "sk-ant-in-the-keyring");
    EXPECT_TRUE(providers().has_credential("anthropic").value());
}

// A stored credential the broker's environment could not carry is passed over like a damaged
// entry: the broker starts for the provider without it.
TEST_F(SetupStep, AStoredCredentialOverTheBoundStartsTheBrokerWithoutIt) {
    write_settings(R"({"version":2,"provider":{"selectedProvider":"openai-live"}})");
    store_credentials({{"openai-live", std::string(128 * 1024, 'k')}});
    run(folder_);
    EXPECT_EQ(log_.err(),
              "[app] provider credential unavailable: the stored credential is longer than 8192 "
              "bytes\n");
    ASSERT_TRUE(services_.started);
    EXPECT_EQ(services_.started->provider, "openai-live");
    EXPECT_EQ(services_.started->credential, std::nullopt);
}

// Writes stopped before their rename (under the fixed names, or the unique names of earlier
// builds) left their temporary files behind, each an older copy of its file; the step removes
// those of the configuration folder's own files before anything reads them, and nothing else.
TEST_F(SetupStep, TheLeftoversOfTheOwnFilesAreRemovedFirst) {
    const std::vector<std::string> removed = {
        "provider-secrets.json.00112233aabbccdd.tmp", "provider-secrets.json.tmp",
        "settings.json.0123456789abcdef.tmp",         "settings.json.tmp",
        "sources.json.fedcba9876543210.tmp",          "sources.json.tmp"};
    const std::vector<std::string> kept = {"notes.json.0123456789abcdef.tmp", "notes.json.tmp",
                                           "settings.json.unreadable"};
    fs::create_directories(folder_);
    for (const auto& names : {removed, kept}) {
        for (const std::string& name : names) {
            std::ofstream(folder_ / name) << R"({"version":1,"entries":{}})";
        }
    }
    run(folder_);
    const auto present = test::file_names_in(folder_.string());
    for (const std::string& name : removed) {
        EXPECT_EQ(std::count(present.begin(), present.end(), name), 0) << name;
    }
    for (const std::string& name : kept) {
        EXPECT_EQ(std::count(present.begin(), present.end(), name), 1) << name;
    }
}

// Another process holding a file's lock (stopped inside a save) does not hold up the start: the
// leftovers beside that file stay, and one line names the lock.
TEST_F(SetupStep, ALockHeldElsewhereLeavesItsLeftoversAndSaysSoOnce) {
    fs::create_directories(folder_);
    for (const char* name : {"settings.json.tmp", "sources.json.tmp"}) {
        std::ofstream(folder_ / name) << "{}";
    }
    const auto held = FileLock::acquire(folder_ / "settings.json");
    ASSERT_TRUE(held);
    run(folder_);
    const auto present = test::file_names_in(folder_.string());
    EXPECT_EQ(std::count(present.begin(), present.end(), "settings.json.tmp"), 1);
    EXPECT_EQ(std::count(present.begin(), present.end(), "sources.json.tmp"), 0);
    const std::string out = log_.out();
    EXPECT_NE(
        out.find("[app] the leftovers of stopped saves stay until the next start (could "
                 "not lock " +
                 (folder_ / "settings.json.lock").string() + ": it is held by another process)\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("waiting up to"), std::string::npos) << out;
}

TEST_F(SetupStep, QueuedCredentialDeletions) {
    struct Case {
        std::string_view name;
        std::string_view provider;
        bool damaged_store;
        std::vector<std::string> kept;
        std::vector<std::string> left;
        bool rewritten;
        std::string_view err;
    };
    const Case cases[] = {
        {"deletes all but the selected one",
         R"({"selectedProvider":"openai-live","pendingCredentialDeletions":["anthropic","mock","openai-live","anthropic"]})",
         false,
         {"openai-live"},
         {},
         true,
         ""},
        {"the selected one leaves the queue with its credential kept",
         R"({"selectedProvider":"openai-live","pendingCredentialDeletions":["openai-live"]})",
         false,
         {"anthropic", "openai-live"},
         {},
         true,
         ""},
        {"an empty queue leaves the file alone",
         R"({"selectedProvider":"mock"})",
         false,
         {"anthropic", "openai-live"},
         {},
         false,
         ""},
        {"a damaged store keeps the queue and the file",
         R"({"pendingCredentialDeletions":["openai-live","anthropic"]})",
         true,
         {},
         {"openai-live", "anthropic"},
         false,
         "[app] deferred provider credential deletion failed: the operating-system secret store "
         "is unreadable\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = std::make_shared<HeadlessHost>();
        manage_startup_states(host->states(), "support");
        RecordingServices services(*host);
        fs::remove_all(dir_.path());
        store_credentials({{"anthropic", "sk-ant"}, {"openai-live", "sk-openai"}});
        if (c.damaged_store) {
            std::ofstream(folder_ / "provider-secrets.json") << "not JSON";
        }
        const std::string text = fmt::format(R"({{"version":2,"provider":{}}})", c.provider);
        write_settings(text);
        log::Capture log;
        run_setup_steps(host, SetupFolders{folder_, fs::path("/opt/t"), key_path()}, services);

        provider::ProviderState& state = *host->state<provider::ProviderState>();
        if (!c.damaged_store) {
            for (const std::string id : {"anthropic", "openai-live"}) {
                const bool kept = std::find(c.kept.begin(), c.kept.end(), id) != c.kept.end();
                EXPECT_EQ(state.has_credential(id).value(), kept) << id;
            }
        }
        EXPECT_EQ(state.preferences().pending_credential_deletions, c.left);
        EXPECT_EQ(load_settings(path()).records.provider.pending_credential_deletions, c.left);
        EXPECT_EQ(read_whole_file(path()).value() != text, c.rewritten);
        EXPECT_EQ(log.err(), c.err);
    }
}

TEST_F(SetupStep, AudioPreferencesSave) {
    write_settings(R"({"version":2,"hotkeys":{"push":"a\tb"},"window":{"hud":[1,2,3,4]}})");
    run(folder_);
    ASSERT_EQ(audio().settings_issue, "push-to-suggest binding contains control characters");
    AudioSettingsState& state = *host_->state<AudioSettingsState>();

    const Status too_long = save_audio_preferences(state, {std::string(513, 'm'), "Out", true});
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(), "input device name is longer than 512 characters");
    EXPECT_EQ(audio().settings_issue, "push-to-suggest binding contains control characters");
    EXPECT_EQ(read_whole_file(path()).value(),
              R"({"version":2,"hotkeys":{"push":"a\tb"},"window":{"hud":[1,2,3,4]}})");

    ASSERT_TRUE(save_audio_preferences(state, {"", std::nullopt, true}));
    EXPECT_EQ(audio().preferences, (AudioPreferences{std::nullopt, std::nullopt, true}));
    EXPECT_EQ(audio().settings_issue, std::nullopt);
    const LoadedSettings saved = load_settings(path());
    EXPECT_EQ(saved.records.audio, (AudioPreferences{std::nullopt, std::nullopt, true}));
    EXPECT_EQ(saved.records.window.hud, (WindowGeometry{1, 2, 3, 4}));
    EXPECT_EQ(saved.records.hotkeys.push, std::nullopt);
}

}  // namespace
}  // namespace tsl::app
