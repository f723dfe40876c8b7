// The provider switch with the real stand-in broker: a ready replacement takes over with a new
// address and the old broker process ends; a replacement that exits before it is ready leaves the
// old broker running and serving the page, with the settings rolled back.
#include "app/provider_host.h"
#include "standins/broker_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tsl::test {
namespace {

using nlohmann::json;

/// The port of a bundled broker's address "ws://127.0.0.1:{port}/ws?token=...".
std::uint16_t port_of(const std::optional<std::string>& url) {
    const auto address = without_token(url);
    if (!address) {
        return 0;
    }
    const auto colon = address->rfind(':');
    return static_cast<std::uint16_t>(std::stoi(address->substr(colon + 1)));
}

/// A page socket to the broker in the slot has its session started.
bool serves_the_page(ProviderHost& host) {
    const auto url = host.brokers().wait_info().url;
    auto socket = BrokerSocket::open(port_of(url), std::nullopt, "/ws?token=" + token_of(url));
    if (!socket) {
        ADD_FAILURE() << socket.error();
        return false;
    }
    return (*socket)->start_session().value("type", "") == "started";
}

class ProviderSwitch : public ::testing::Test {
protected:
    ProviderSwitch() {
        ::unsetenv("TESSALINE_BROKER_URL");
        // Loopback only: the replacement never sends a request, but could not reach further.
        ::setenv("TESSALINE_BROKER_ANTHROPIC_URL", "https://127.0.0.1:9", 1);
        EXPECT_EQ(host_.start_broker(built_broker()).kind, broker::BrokerKind::Bundled);
        const auto saved = host_.call("save_provider_credential",
                                      R"({"providerId":"anthropic","credential":"sk-ant-1"})");
        EXPECT_TRUE(saved.ok) << saved.body;
    }
    ~ProviderSwitch() override { ::unsetenv("TESSALINE_BROKER_ANTHROPIC_URL"); }

    ProviderHost host_;
};

TEST_F(ProviderSwitch, AReadyReplacementTakesOverAndTheOldBrokerEnds) {
    const auto old_url = host_.brokers().wait_info().url;
    const int old_pid = host_.broker_pid();
    ASSERT_TRUE(serves_the_page(host_));

    const json status = host_.status("activate_provider", R"({"providerId":"anthropic"})");
    EXPECT_EQ(status["activeProvider"], "anthropic");
    const auto new_url = host_.brokers().wait_info().url;
    EXPECT_NE(port_of(new_url), 0);
    EXPECT_NE(port_of(new_url), port_of(old_url));
    EXPECT_FALSE(process_exists(old_pid));
    EXPECT_TRUE(serves_the_page(host_));
    EXPECT_EQ(host_.stored_provider(), "anthropic");
}

TEST_F(ProviderSwitch, AReplacementThatExitsBeforeReadyIsRolledBack) {
    ASSERT_TRUE(host_.providers().restore_provider_preferences({}));
    const std::string settings = host_.settings_text();
    const auto old_url = host_.brokers().wait_info().url;
    const int old_pid = host_.broker_pid();
    // The replacement refuses its configuration and exits.
    ::setenv("TESSALINE_BROKER_ANTHROPIC_URL", "ftp://127.0.0.1:9", 1);

    const auto reply = host_.call("activate_provider", R"({"providerId":"anthropic"})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body,
              "the broker exited with code 2 before it was ready: [broker] cannot start: "
              "TESSALINE_BROKER_ANTHROPIC_URL must be an https URL; got ftp://127.0.0.1:9");
    EXPECT_EQ(host_.brokers().wait_info().url, old_url);
    EXPECT_EQ(host_.broker_pid(), old_pid);
    EXPECT_TRUE(serves_the_page(host_));
    EXPECT_EQ(host_.settings_text(), settings);
    EXPECT_EQ(host_.status("provider_status")["activeProvider"], "mock");
}

}  // namespace
}  // namespace tsl::test
