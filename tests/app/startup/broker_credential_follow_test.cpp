// The broker following the user's key, over a scripted keyring and a fixture broker that writes
// down the credential each start was given: a broker started without the active provider's stored
// credential (the keyring not answering yet) is started again with it once the keyring answers,
// with no call of the page, and only then; one that started with it is left alone.
#include "app/startup/broker_credential_follow.h"

#include "app/settings/settings_file.h"
#include "app/startup/broker_setup.h"
#include "broker/broker_state.h"
#include "common/base64.h"
#include "provider/dpapi_secret_store.h"
#include "provider/provider_state.h"
#include "support/scripted_secret_service.h"

#include "app/command_test_host.h"
#include "broker/fixture_broker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tsl::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::data_protection::UserKey;

constexpr std::string_view kCredential = "sk-ant-follows-the-key";

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// An Anthropic key stored under a key kept in a scripted keyring, the provider active, and a
/// broker that appends the credential it was started with (or "none") to a file.
class BrokerCredentialFollowTest : public ::testing::Test {
protected:
    BrokerCredentialFollowTest() {
        ::unsetenv("TESSALINE_BROKER_URL");
        service_->item = encode_base64(std::vector<std::uint8_t>(32, 0x42));
        auto earlier = std::make_shared<UserKey>(key_path(), service_, [] { return true; });
        earlier->fetch();
        provider::DpapiSecretStore store(settings_path(), earlier);
        EXPECT_TRUE(store.set(
            "anthropic",
            {reinterpret_cast<const std::uint8_t*>(kCredential.data()), kCredential.size()}));
        broker_ = test::write_fixture_broker(
            dir_, "printf '%s\\n' \"${TESSALINE_PROVIDER_CREDENTIAL:-none}\" >> '" +
                      starts_path().string() +
                      "'\necho \"TESSALINE_BROKER_READY http://127.0.0.1:4301\"\nexec sleep 60");
    }
    ~BrokerCredentialFollowTest() override { stop_broker_on_exit(*host_.app()); }

    fs::path settings_path() const { return fs::path(dir_.path()) / "config/settings.json"; }
    fs::path key_path() const { return fs::path(dir_.path()) / "data/secret-store.key"; }
    fs::path starts_path() const { return fs::path(dir_.path()) / "starts.txt"; }
    std::string starts() const { return read_text(starts_path()); }

    /// Installs the store over a key fetched from the service (asked again every 200 ms while out
    /// of reach), then starts the broker as the set-up does.
    void start() {
        user_key_ = std::make_shared<UserKey>(
            key_path(), service_, [] { return true; }, 1s, 200ms);
        auto& providers = host_.state<provider::ProviderState>();
        providers.install(settings_path(), {"anthropic", {}, {}}, save_provider_preferences,
                          std::make_unique<provider::DpapiSecretStore>(settings_path(), user_key_));
        auto follow = std::make_shared<BrokerCredentialFollow>();
        follow_the_credential_key(host_.app(), *user_key_, follow);
        user_key_->start_fetch();
        start_suggestion_broker(host_.app(), broker_,
                                active_provider_launch_spec(host_.app(), user_key_, follow, 300ms));
        host_.app()->state<broker::BrokerState>()->wait_info();
    }

    bool eventually(const std::function<bool()>& done) {
        for (auto until = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
            if (done()) {
                return true;
            }
        }
        return done();
    }

    test::TempDir dir_;
    test::CommandTestHost host_;
    std::shared_ptr<test::ScriptedSecretService> service_ =
        std::make_shared<test::ScriptedSecretService>();
    std::shared_ptr<UserKey> user_key_;
    fs::path broker_;
};

TEST_F(BrokerCredentialFollowTest, ABrokerStartedWithoutTheKeyIsStartedAgainWithItOnceItComes) {
    // The keyring answers nothing that serves: locked, or no answer in time.
    service_->lookup_failure = platform::data_protection::SecretServiceOutcome::Failed;
    start();
    EXPECT_EQ(starts(), "none\n");
    // Out of reach, the key is asked for again on its own, and the broker stays as it is.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(starts(), "none\n");

    service_->change([](test::ScriptedSecretService& s) { s.lookup_failure.reset(); });
    ASSERT_TRUE(eventually([&] { return starts() == "none\n" + std::string(kCredential) + "\n"; }))
        << starts();
    EXPECT_NE(host_.log().out().find("[app] the credential key is here; starting the broker "
                                     "again with the stored credential\n"),
              std::string::npos)
        << host_.log().out();
    // Once: later fetches do not start it again.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(starts(), "none\n" + std::string(kCredential) + "\n");
    EXPECT_EQ(host_.log().out().find(std::string(kCredential)), std::string::npos);
}

TEST_F(BrokerCredentialFollowTest, ABrokerStartedWithTheKeyIsLeftAlone) {
    start();
    EXPECT_EQ(starts(), std::string(kCredential) + "\n");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(starts(), std::string(kCredential) + "\n");
    EXPECT_EQ(host_.log().out().find("starting the broker again"), std::string::npos);
}

// After the exit stop a key that comes starts no broker again.
TEST_F(BrokerCredentialFollowTest, AKeyThatComesAfterTheExitStopStartsNoBroker) {
    service_->lookup_failure = platform::data_protection::SecretServiceOutcome::Failed;
    start();
    EXPECT_EQ(starts(), "none\n");
    stop_broker_on_exit(*host_.app());
    const std::size_t asked = service_->lookups_begun().size();
    service_->change([](test::ScriptedSecretService& s) { s.lookup_failure.reset(); });
    // A retry of its own gets the key, and its listener has run.
    ASSERT_TRUE(eventually([&] {
        return service_->lookups_begun().size() > asked &&
               user_key_->key_to_protect(fs::path(dir_.path()) / "config").has_value();
    }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(starts(), "none\n");
    EXPECT_EQ(host_.log().out().find("starting the broker again"), std::string::npos)
        << host_.log().out();
}

}  // namespace
}  // namespace tsl::app
