// The stand-in broker as a process, driven through its socket as the page drives it with the
// offline mock: the session handshake, a streamed request grounded in its first passage with the
// trace id on every frame, a cancel in the middle of a stream, provider errors, refused frames,
// timing reports, the origins it accepts, the loopback-only address and the parent watch.
#include "broker/fixture_broker.h"
#include "standins/broker_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kTrace = "0123456789abcdef0123456789abcdef";

json reset_chunks() {
    return json::array(
        {{{"text", "To reset a password, open Settings.  Then choose Security and Reset."},
          {"source", "kb:reset.md#0"},
          {"sourceLabel", "Reset guide"}},
         {{"text", "Second passage is not used."}, {"source", "kb:other.md#3"}}});
}

std::unique_ptr<BrokerSocket> open_started(StandinBroker& broker) {
    auto socket = BrokerSocket::open(broker.port());
    EXPECT_TRUE(socket) << socket.error();
    if (!socket) {
        return nullptr;
    }
    EXPECT_EQ((*socket)->start_session(),
              json::parse(R"({"type":"started","externalData":false})"));
    return std::move(*socket);
}

TEST(StandinBroker, AnnouncesALoopbackAddress) {
    StandinBroker broker;
    ASSERT_TRUE(broker.ready()) << broker.process().err();
    EXPECT_TRUE(broker.ready_line().starts_with("TESSALINE_BROKER_READY http://127.0.0.1:"));

    ProcessResult refused = StandinBroker(with_env({{"TESSALINE_URL", "http://0.0.0.0:0"}})).stop();
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("TESSALINE_URL must name the loopback host 127.0.0.1; got "
                               "http://0.0.0.0:0"),
              std::string::npos)
        << refused.err;
}

TEST(StandinBroker, SessionHandshake) {
    StandinBroker broker;
    ASSERT_TRUE(broker.ready());
    auto socket = BrokerSocket::open(broker.port());
    ASSERT_TRUE(socket);
    BrokerSocket& s = **socket;

    s.send(request_frame(1, "question", "anyone there?"));
    EXPECT_EQ(s.receive_text(),
              R"({"type":"provider-error","id":1,"provider":"mock","code":"no-session",)"
              R"("error":"the suggestion session has not started"})");
    EXPECT_EQ(
        s.start_session(false),
        json::parse(
            R"({"type":"error","error":"consent is required to start a suggestion session"})"));
    s.send(json{{"type", "start"}, {"tenant", "native"}, {"consent", true}});
    EXPECT_EQ(s.receive().value_or(json())["type"], "error");
    s.send({{"type", "start"}, {"tenant", "native"}, {"playbook", "support"}, {"consent", true}});
    EXPECT_EQ(s.receive_text(), R"({"type":"started","externalData":false})");
}

TEST(StandinBroker, StreamsAGroundedAnswerWithItsTraceId) {
    StandinBroker broker;
    ASSERT_TRUE(broker.ready());
    auto socket = open_started(broker);
    ASSERT_TRUE(socket);
    socket->send(
        request_frame(7, "question", "Other: how do I reset my password?", reset_chunks(), kTrace));
    std::vector<std::string> texts;
    for (;;) {
        auto text = socket->receive_text();
        ASSERT_TRUE(text);
        texts.push_back(*text);
        if (text->find("\"suggestion\"") != std::string::npos) {
            break;
        }
    }
    const std::string answer = "[Reset guide] To reset a password, open Settings.";
    EXPECT_EQ(texts.back(), std::string(R"({"id":7,"suggestion":{"type":"answer","text":")") +
                                answer + R"(","source":"kb:reset.md#0"},"traceId":")" + kTrace +
                                R"("})");
    ASSERT_GE(texts.size(), 4u);  // several deltas, then the final
    std::string joined;
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        const json delta = json::parse(texts[i]);
        EXPECT_TRUE(texts[i].starts_with(R"({"id":7,"delta":")")) << texts[i];
        EXPECT_EQ(delta["traceId"], kTrace);
        joined += delta["delta"].get<std::string>();
    }
    EXPECT_EQ(joined, answer);

    // Deterministic: the same request gets the same answer; without passages there is no source
    // and without a trace id none is sent.
    socket->send(request_frame(8, "commitment", "User: I will send it tomorrow."));
    const auto frames = socket->receive_until([](const json& f) { return ends_request(f, 8); });
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(),
              json::parse(R"({"id":8,"suggestion":{"type":"action","text":"Write down the )"
                          R"(commitment and confirm who does what by when."}})"));
    for (const auto& frame : frames) {
        EXPECT_FALSE(frame.contains("traceId"));
    }
}

TEST(StandinBroker, CancelStopsTheStreamMidway) {
    StandinBroker broker(with_env({{"TESSALINE_MOCK_DELTA_INTERVAL_MS", "200"}}));
    ASSERT_TRUE(broker.ready());
    auto socket = open_started(broker);
    ASSERT_TRUE(socket);
    socket->send(request_frame(1, "question", "Other: why is it slow?", reset_chunks(), kTrace));
    const auto first = socket->receive();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["id"], 1);
    EXPECT_TRUE(first->contains("delta"));
    socket->send({{"type", "cancel"}, {"id", 1}, {"traceId", kTrace}});

    // Nothing more for id 1, and the socket serves the next request.
    socket->send(request_frame(2, "push", "Other: hello", json::array(), std::nullopt));
    const auto frames =
        socket->receive_until([](const json& f) { return ends_request(f, 2); }, 10s);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(ends_request(frames.back(), 2));
    for (const auto& frame : frames) {
        EXPECT_EQ(frame["id"], 2) << frame.dump();
    }
    EXPECT_FALSE(socket->receive(600ms).has_value());
    const ProcessResult result = broker.stop();
    EXPECT_NE(result.err.find("[broker] request 1 cancel"), std::string::npos) << result.err;
}

TEST(StandinBroker, ProviderErrorsAndRefusedFrames) {
    {
        SCOPED_TRACE("a cloud provider without a credential");
        StandinBroker broker(with_env({{"TESSALINE_LLM_PROVIDER", "anthropic"},
                                       {"TESSALINE_PROVIDER_CREDENTIAL", std::nullopt}}));
        ASSERT_TRUE(broker.ready());
        auto socket = BrokerSocket::open(broker.port());
        ASSERT_TRUE(socket);
        EXPECT_EQ((*socket)->start_session(),
                  json::parse(R"({"type":"started","externalData":true})"));
        (*socket)->send(request_frame(3, "question", "Other: price?", json::array(), kTrace));
        EXPECT_EQ((*socket)->receive_text(),
                  std::string(R"({"type":"provider-error","id":3,"provider":"anthropic",)"
                              R"("code":"missing-credential","error":"no customer credential is )"
                              R"(saved for Anthropic Claude","traceId":")") +
                      kTrace + R"("})");
    }
    StandinBroker broker;
    ASSERT_TRUE(broker.ready());
    auto socket = open_started(broker);
    ASSERT_TRUE(socket);
    struct Case {
        std::string_view name;
        std::string frame;
        std::string reply;
    };
    const Case cases[] = {
        {"not JSON", "{nope", R"({"type":"error","error":"a frame must be JSON"})"},
        {"not an object", "[1,2]", R"({"type":"error","error":"a frame must be a JSON object"})"},
        {"unknown type", R"({"type":"hello"})",
         R"({"type":"error","error":"unknown frame type 'hello'"})"},
        {"request without an id", R"({"request":{}})",
         R"({"type":"error","error":"a request needs an integer id"})"},
        {"request without its texts",
         R"({"id":5,"request":{"playbook":"support","kbChunks":[]},"traceId":"abc"})",
         R"({"type":"provider-error","id":5,"provider":"mock","code":"invalid-request",)"
         R"("error":"request needs the texts playbook, triggerType and windowText","traceId":"abc"})"},
        {"passage without a source",
         R"({"id":6,"request":{"playbook":"support","triggerType":"question","windowText":"x",)"
         R"("kbChunks":[{"text":"t"}]}})",
         R"({"type":"provider-error","id":6,"provider":"mock","code":"invalid-request",)"
         R"("error":"every kbChunks entry needs the texts text and source"})"},
        {"malformed timing", R"({"type":"timing","traceId":"ABC","status":"success","stages":{}})",
         R"({"type":"error","error":"the timing frame needs a traceId of 32 lower-case )"
         R"(hexadecimal digits"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        socket->send_text(c.frame);
        EXPECT_EQ(socket->receive_text(), c.reply);
    }
}

TEST(StandinBroker, TimingReportsAreLoggedWithoutAnswer) {
    StandinBroker broker;
    ASSERT_TRUE(broker.ready());
    auto socket = open_started(broker);
    ASSERT_TRUE(socket);
    json stages = json::object();
    for (const char* name :
         {"nativeVadToSttFinalMs", "triggerToDispatchMs", "windowMinimizationMs",
          "retrievalProtectionMs", "dispatchToFirstFrameMs", "dispatchToFinalMs",
          "triggerToVisibleMs", "utteranceEndToVisibleMs", "clockUncertaintyMs"}) {
        stages[name] = nullptr;
    }
    stages["dispatchToFirstFrameMs"] = 12.5;
    socket->send(
        {{"type", "timing"}, {"traceId", kTrace}, {"status", "success"}, {"stages", stages}});
    EXPECT_FALSE(socket->receive(300ms).has_value());
    const ProcessResult result = broker.stop();
    EXPECT_NE(result.err.find(std::string("[broker] timing ") + kTrace +
                              " success: dispatch to first frame 12.5 ms"),
              std::string::npos)
        << result.err;
}

TEST(StandinBroker, AcceptsOnlyThePageAndLoopbackOrigins) {
    StandinBroker broker;
    ASSERT_TRUE(broker.ready());
    struct Case {
        std::optional<std::string> origin;
        bool accepted;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {"tessaline://app", true},
        {"http://127.0.0.1:5173", true},
        {"http://localhost:8080", true},
        {"http://[::1]:3000", true},
        {"https://evil.example", false},
        {"http://evil.example", false},
        {"http://192.168.1.20:5173", false},
        {"http://127.0.0.1.evil.example", false},
        {"tessaline://app.evil", false},
        {"null", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.value_or("(none)"));
        EXPECT_EQ(upgrade_status(broker.port(), c.origin), c.accepted ? 101 : 403);
        if (c.accepted) {
            auto socket = BrokerSocket::open(broker.port(), c.origin);
            ASSERT_TRUE(socket) << socket.error();
            EXPECT_EQ((*socket)->start_session()["type"], "started");
        }
    }
}

TEST(StandinBroker, NeverLogsTheSecretOrTheConversation) {
    StandinBroker broker(with_env({{"TESSALINE_PROVIDER_CREDENTIAL", "sk-never-printed-42"}}));
    ASSERT_TRUE(broker.ready());
    auto socket = open_started(broker);
    ASSERT_TRUE(socket);
    socket->send(request_frame(
        1, "question", "Other: my card is 4111 secret-window-words",
        json::array({{{"text", "secret-chunk-words inside the note"}, {"source", "kb:a.md#0"}}}),
        kTrace));
    socket->receive_until([](const json& f) { return ends_request(f, 1); });
    const ProcessResult result = broker.stop();
    for (const char* secret :
         {"sk-never-printed-42", "secret-window-words", "secret-chunk-words"}) {
        EXPECT_EQ(result.out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(result.err.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(result.err.find("credential present"), std::string::npos);
}

TEST(StandinBroker, ExitsWhenItsParentIsGone) {
    {
        SCOPED_TRACE("the watched process ends");
        RunningProcess parent(std::vector<std::string>{"sleep", "0.5"});
        StandinBroker broker(with_env({{"TESSALINE_PARENT_PID", std::to_string(parent.pid())}}));
        ASSERT_TRUE(broker.ready());
        parent.wait(5s);  // reaped: the id is gone
        const ProcessResult result = broker.process().wait(5s);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_NE(result.err.find("[broker] parent process " + std::to_string(parent.pid()) +
                                  " is gone; exiting"),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("the parent that started it ends (the broker is re-parented)");
        TempDir dir;
        const std::string pid_file = dir / "pid";
        RunningProcess shell(std::vector<std::string>{
            "/bin/sh", "-c",
            "TESSALINE_PARENT_PID=$$ TESSALINE_URL=http://127.0.0.1:0 '" + built_broker().string() +
                "' & echo $! > '" + pid_file + "'; sleep 0.5"});
        shell.wait(5s);
        std::ifstream in(pid_file);
        int pid = 0;
        in >> pid;
        ASSERT_GT(pid, 0);
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = !process_exists(pid);
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(gone);
    }
}

}  // namespace
}  // namespace tsl::test
