// One page socket of the stand-in broker, served in this process with a provider made to fail in
// ways the shipped ones cannot be made to on demand.
#include "standins/broker/provider.h"
#include "standins/broker/socket_server.h"
#include "standins/broker/socket_session.h"
#include "standins/broker_client.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tsl::test {
namespace {

using nlohmann::json;
using standin::Provider;
using standin::ProviderFailure;
using standin::Suggestion;

// Fails every request, and throws when a request thread asks for its id to word the failure:
// a throw in the answer's thread after the request began.
class ThrowingProvider : public Provider {
public:
    std::string_view id() const override {
        if (std::this_thread::get_id() != io_thread.load()) {
            throw std::runtime_error("no id here");
        }
        return "mock";
    }
    bool external_data() const override { return false; }
    tl::expected<Suggestion, ProviderFailure> suggest(const standin::SuggestRequest&,
                                                      const standin::DeltaSink&,
                                                      const std::atomic<bool>&) override {
        return tl::unexpected(ProviderFailure{"upstream", "the service said no"});
    }
    std::atomic<std::thread::id> io_thread;
};

/// The server, served on a thread of its own that is stopped and joined however the case ends: a
/// failed assertion ends only its own case, never the whole program.
class ServedInProcess {
public:
    explicit ServedInProcess(const std::shared_ptr<ThrowingProvider>& provider)
        : server_(io_, 0, provider, std::nullopt, std::nullopt) {
        server_.start();
        serving_ = std::thread([this, provider] {
            provider->io_thread = std::this_thread::get_id();
            io_.run();
        });
    }
    ~ServedInProcess() {
        io_.stop();
        serving_.join();
    }
    ServedInProcess(const ServedInProcess&) = delete;
    ServedInProcess& operator=(const ServedInProcess&) = delete;
    std::uint16_t port() const { return server_.port(); }

private:
    boost::asio::io_context io_{1};
    standin::SocketServer server_;
    std::thread serving_;
};

TEST(StandinBrokerSession, AThrowInAnAnswersThreadStillEndsTheRequest) {
    auto provider = std::make_shared<ThrowingProvider>();
    ServedInProcess served(provider);
    {
        auto socket = BrokerSocket::open(served.port());
        ASSERT_TRUE(socket) << socket.error();
        ASSERT_EQ((*socket)->start_session()["type"], "started");
        // More than the requests one session may have running: each one's end must lower the
        // count, or the later ones are refused as "busy".
        for (int id = 1; id <= standin::kMaxRunningRequests + 2; ++id) {
            (*socket)->send(request_frame(id, "question", "Other: how?"));
            const auto answer = (*socket)->receive();
            ASSERT_TRUE(answer) << "request " << id << " was never ended";
            EXPECT_EQ(*answer, json({{"type", "provider-error"},
                                     {"id", id},
                                     {"provider", "mock"},
                                     {"code", "internal"},
                                     {"error", "the provider failed unexpectedly"}}))
                << answer->dump();
        }
    }
}

}  // namespace
}  // namespace tsl::test
