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

TEST(StandinBrokerSession, AThrowInAnAnswersThreadStillEndsTheRequest) {
    auto provider = std::make_shared<ThrowingProvider>();
    boost::asio::io_context io(1);
    standin::SocketServer server(io, 0, provider, std::nullopt, std::nullopt);
    server.start();
    std::thread serving([&] {
        provider->io_thread = std::this_thread::get_id();
        io.run();
    });
    {
        auto socket = BrokerSocket::open(server.port());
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
    io.stop();
    serving.join();
}

}  // namespace
}  // namespace tsl::test
