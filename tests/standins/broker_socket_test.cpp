// The stand-in broker as a process, driven through its socket as the page drives it with the
// offline mock: the session handshake, a streamed request grounded in its first passage with the
// trace id on every frame, a cancel in the middle of a stream, provider errors, refused frames,
// timing reports, the origins and the token it accepts, oversized frames, the bound on requests
// running at once, idle connections that never ask for an upgrade, a page that stops reading,
// its log of client texts and the rate of its repeated lines, the loopback-only address and the
// parent watch.
#include "broker/fixture_broker.h"
#include "broker/broker_health.h"
#include "standins/broker_client.h"
#include "support/process_stat.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// It has the form the broker demands of a trace id in timing frames, 32 lower-case hexadecimal
// digits, so the same constant also serves as a valid nonce.
constexpr const char* kTrace = "0123456789abcdef0123456789abcdef";

// The first passage has a label and more than one sentence, so that a test can see both the label
// in front and the cut after the first sentence. The second exists to show that its text and
// source stay out of the answer.
json reset_chunks() {
    return json::array(
        {{{"text", "To reset a password, open Settings.  Then choose Security and Reset."},
          {"source", "kb:reset.md#0"},
          {"sourceLabel", "Reset guide"}},
         {{"text", "Second passage is not used."}, {"source", "kb:other.md#3"}}});
}

// Failures are recorded with EXPECT because ASSERT needs a function returning void. A null result
// means that no connection was made, so callers assert on it before use. The expected reply fits a
// broker running the mock, which reports no external data.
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

// The local addresses (hex, as the kernel lists them) of every listening TCP socket on `port`,
// IPv4 and IPv6, from /proc/net.
std::vector<std::string> listening_addresses(std::uint16_t port) {
    std::vector<std::string> found;
    // The kernel writes ports as four upper-case hexadecimal digits, so 8080 has to be searched as
    // 1F90.
    const std::string wanted_port = fmt::format("{:04X}", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            // The first four columns are the slot, the local address with its port, the remote one
            // and the state. The remaining columns are not needed.
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.rfind(':');
            // State 0A is a listening socket. Without this check, established connections on the
            // same port would be counted as well.
            if (state == "0A" && colon != std::string::npos &&
                local.substr(colon + 1) == wanted_port) {
                found.push_back(local.substr(0, colon));
            }
        }
    }
    return found;
}

// A TCP connection to 127.0.0.1:`port` that sends nothing; -1 when it cannot be made.
int idle_connection(std::uint16_t port) {
    // A failed socket() leaves -1 in fd, which skips the connect and is returned as it is. On
    // success the caller owns the descriptor and has to close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order, hence the two conversions.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the peer ends the connection `fd` within `limit`.
bool ended_within(int fd, std::chrono::milliseconds limit) {
    pollfd ready{fd, POLLIN, 0};
    // Zero means the time ran out and a negative value that poll failed; neither shows that the
    // peer has closed.
    if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) {
        return false;
    }
    char byte = 0;
    // An orderly close reads as 0 and a reset as -1, and both count as ended. A byte of data would
    // mean that the connection is still in use.
    return ::read(fd, &byte, 1) <= 0;
}

// The processor time `pid` has used, in clock ticks.
std::uint64_t cpu_ticks(int pid) {
    const auto stat = read_process_stat(pid);
    // A process whose figures cannot be read counts as 0 ticks. If that happens to the later of
    // two readings, the unsigned difference wraps to a huge number and fails an upper bound
    // instead of passing it.
    return stat ? stat->processor_ticks : 0;
}

TEST(StandinBroker, AnnouncesALoopbackAddress) {
    StandinBroker broker;
    ASSERT_TRUE(broker.ready()) << broker.process().err();
    // The line is checked up to the port, which the system chooses anew for each run.
    EXPECT_TRUE(broker.ready_line().starts_with("TESSALINE_BROKER_READY http://127.0.0.1:"));
    // The socket itself listens on 127.0.0.1 only, whatever the line says.
    EXPECT_EQ(listening_addresses(broker.port()), std::vector<std::string>{"0100007F"});

    // The wildcard address has to stop the start itself: the process ends with code 2 and names
    // both the variable and the refused value.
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

    // The request comes before any start frame. It is answered under its own id, so the page can
    // end that request instead of waiting for it.
    s.send(request_frame(1, "question", "anyone there?"));
    EXPECT_EQ(s.receive_text(),
              R"({"type":"provider-error","id":1,"provider":"mock","code":"no-session",)"
              R"("error":"the suggestion session has not started"})");
    // Refused consent is an error, but the socket stays open; the steps below go on using the same
    // one.
    EXPECT_EQ(
        s.start_session(false),
        json::parse(
            R"({"type":"error","error":"consent is required to start a suggestion session"})"));
    // This start frame has consent but lacks a playbook, which is also refused.
    s.send(json{{"type", "start"}, {"tenant", "native"}, {"consent", true}});
    // If no frame came, value_or supplies a null value, whose "type" is null too, so the
    // comparison fails without reading an empty optional.
    EXPECT_EQ(s.receive().value_or(json())["type"], "error");
    s.send({{"type", "start"}, {"tenant", "native"}, {"playbook", "support"}, {"consent", true}});
    // The complete start frame succeeds after three refusals, so none of them has spoiled the
    // connection.
    EXPECT_EQ(s.receive_text(), R"({"type":"started","externalData":false})");
}

TEST(StandinBroker, StreamsAGroundedAnswerWithItsTraceId) {
    StandinBroker broker;
    ASSERT_TRUE(broker.ready());
    auto socket = open_started(broker);
    ASSERT_TRUE(socket);
    socket->send(
        request_frame(7, "question", "Other: how do I reset my password?", reset_chunks(), kTrace));
    // The frames are kept as raw text because the final one is compared byte for byte, including
    // the order of its keys.
    std::vector<std::string> texts;
    for (;;) {
        auto text = socket->receive_text();
        ASSERT_TRUE(text);
        texts.push_back(*text);
        // The word with its quotes marks the final frame. If the stream stopped before it, the
        // assertion above would end the loop.
        if (text->find("\"suggestion\"") != std::string::npos) {
            break;
        }
    }
    // The expected answer is the label in brackets followed by the first sentence of the first
    // passage; "Then choose Security and Reset." is left out.
    const std::string answer = "[Reset guide] To reset a password, open Settings.";
    EXPECT_EQ(texts.back(), std::string(R"({"id":7,"suggestion":{"type":"answer","text":")") +
                                answer + R"(","source":"kb:reset.md#0"},"traceId":")" + kTrace +
                                R"("})");
    // The number is a lower bound because pieces waiting together in the outbox may go out as one
    // frame, so the count of deltas can differ between runs.
    ASSERT_GE(texts.size(), 4u);  // several deltas, then the final
    std::string joined;
    // Stopping one short leaves out the final frame, which has no delta to join.
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        const json delta = json::parse(texts[i]);
        EXPECT_TRUE(texts[i].starts_with(R"({"id":7,"delta":")")) << texts[i];
        EXPECT_EQ(delta["traceId"], kTrace);
        joined += delta["delta"].get<std::string>();
    }
    // The streamed pieces must add up to exactly the text of the final frame, since a page may
    // show either.
    EXPECT_EQ(joined, answer);

    // Deterministic: the same request gets the same answer; without passages there is no source
    // and without a trace id none is sent.
    socket->send(request_frame(8, "commitment", "User: I will send it tomorrow."));
    // The frames are collected up to the end of request 8, so its deltas can be checked as well as
    // its final frame.
    const auto frames = socket->receive_until([](const json& f) { return ends_request(f, 8); });
    ASSERT_FALSE(frames.empty());
    // The whole object is compared, so a "source" key would fail the test even if its value were
    // null.
    EXPECT_EQ(frames.back(),
              json::parse(R"({"id":8,"suggestion":{"type":"action","text":"Write down the )"
                          R"(commitment and confirm who does what by when."}})"));
    for (const auto& frame : frames) {
        EXPECT_FALSE(frame.contains("traceId"));
    }
}

TEST(StandinBroker, CancelStopsTheStreamMidway) {
    // With 200 ms between deltas, the cancel sent after the first one arrives while most of the
    // answer is still to come.
    StandinBroker broker(with_env({{"TESSALINE_MOCK_DELTA_INTERVAL_MS", "200"}}));
    ASSERT_TRUE(broker.ready());
    auto socket = open_started(broker);
    ASSERT_TRUE(socket);
    socket->send(request_frame(1, "question", "Other: why is it slow?", reset_chunks(), kTrace));
    // Waiting for a delta first proves that the stream has begun; a cancel sent earlier would test
    // a request that had not started to answer.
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
        // A delta of request 1 that was sent after the cancel would turn up here, since the check
        // covers the frames read up to the end of request 2.
        EXPECT_EQ(frame["id"], 2) << frame.dump();
    }
    // 600 ms is three delta intervals, long enough for a stream that went on in the background to
    // show itself.
    EXPECT_FALSE(socket->receive(600ms).has_value());
    // The log is read after the broker has stopped, so the text searched is complete.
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
        // The session starts even though the credential is missing, and it already announces that
        // data would leave the machine. The lack shows up with the first request.
        EXPECT_EQ((*socket)->start_session(),
                  json::parse(R"({"type":"started","externalData":true})"));
        (*socket)->send(request_frame(3, "question", "Other: price?", json::array(), kTrace));
        // The reply keeps the request's id and trace id and names the provider by its readable
        // name in the error, by its identifier in "provider".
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
    // A frame whose id can be read is answered with a provider-error for that request, and a trace
    // id such as "abc" is returned as it came. Frames that belong to no request get a plain error.
    // 2E1182 is well-formed JSON, but the largest double is about 1.8E308, so it is reported like
    // broken JSON.
    const Case cases[] = {
        {"not JSON", "{nope", R"({"type":"error","error":"a frame must be JSON"})"},
        {"a number beyond a double", R"({"id":2E1182})",
         R"({"type":"error","error":"a frame must be JSON"})"},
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
        // All rows share one socket, so each reply also shows that the refused frames before it
        // left the session open and caused no extra frames.
        socket->send_text(c.frame);
        EXPECT_EQ(socket->receive_text(), c.reply);
    }
}

TEST(StandinBroker, TimingReportsAreLoggedWithoutAnswer) {
    StandinBroker broker;
    ASSERT_TRUE(broker.ready());
    auto socket = open_started(broker);
    ASSERT_TRUE(socket);
    // The report names all nine stages, with null for those that were not measured. One of them
    // then gets a value, so the log line has a single figure to begin with.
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
    // A timing report expects no reply; any frame within 300 ms is an error.
    EXPECT_FALSE(socket->receive(300ms).has_value());
    const ProcessResult result = broker.stop();
    // The log uses readable words for the stage name, so the search is for "dispatch to first
    // frame", not for the key dispatchToFirstFrameMs.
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
    // A client without an Origin header is accepted, whereas the literal text "null" is refused
    // like a foreign origin. The addresses ending in evil.example and the one with "app.evil"
    // begin like accepted ones, so a check of the beginning alone would let them in.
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
        // 101 is the HTTP status for switching protocols, 403 for a refusal before the socket
        // exists.
        EXPECT_EQ(upgrade_status(broker.port(), c.origin), c.accepted ? 101 : 403);
        if (c.accepted) {
            // Beyond the status, an accepted origin must be able to hold a working session.
            auto socket = BrokerSocket::open(broker.port(), c.origin);
            ASSERT_TRUE(socket) << socket.error();
            EXPECT_EQ((*socket)->start_session()["type"], "started");
        }
    }
}

TEST(StandinBroker, UpgradeNeedsItsTokenWhenItHasOne) {
    const std::string token = "00112233445566778899aabbccddeeff";
    StandinBroker broker(with_env({{"TESSALINE_BROKER_TOKEN", token}}));
    ASSERT_TRUE(broker.ready()) << broker.process().err();
    struct Case {
        std::string_view name;
        std::optional<std::string> origin;
        std::string target;
        int status;
    };
    // The origin and the token are checked independently, so the right token does not help a
    // foreign origin. The token must match in full: its first 16 digits, two extra digits or a
    // changed last digit are refused. Giving it twice is refused even though both values are
    // right, and it has to stand under the name token.
    const Case cases[] = {
        {"the page with its token", "tessaline://app", "/ws?token=" + token, 101},
        {"no Origin header with the token", std::nullopt, "/ws?token=" + token, 101},
        {"the token after another parameter", "tessaline://app", "/ws?a=1&token=" + token, 101},
        {"no token", "tessaline://app", "/ws", 403},
        {"an empty query", "tessaline://app", "/ws?", 403},
        {"a wrong token", "tessaline://app", "/ws?token=ffeeddccbbaa99887766554433221100", 403},
        {"the token with one digit changed", "tessaline://app",
         "/ws?token=" + token.substr(0, 31) + "0", 403},
        {"a prefix of the token", "tessaline://app", "/ws?token=" + token.substr(0, 16), 403},
        {"the token and more", "tessaline://app", "/ws?token=" + token + "00", 403},
        {"the token given twice", "tessaline://app", "/ws?token=" + token + "&token=" + token, 403},
        {"another parameter's value", "tessaline://app", "/ws?key=" + token, 403},
        {"the token from another origin", "https://evil.example", "/ws?token=" + token, 403},
        {"the token from a remote page", "http://192.168.1.20:5173", "/ws?token=" + token, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These requests stop at the upgrade's status, which is enough to tell acceptance from
        // refusal.
        EXPECT_EQ(upgrade_status(broker.port(), c.origin, c.target), c.status);
    }
    auto socket = BrokerSocket::open(broker.port(), "tessaline://app", "/ws?token=" + token);
    ASSERT_TRUE(socket) << socket.error();
    EXPECT_EQ((*socket)->start_session()["type"], "started");

    const ProcessResult result = broker.stop();
    // Eight digits are enough to recognise the token, so even a shortened form of it in the log
    // would be found.
    EXPECT_EQ(result.err.find(token.substr(0, 8)), std::string::npos) << result.err;
    // These digits begin the wrong token from the table. A refused value must stay out of the log
    // too, as it may be a mistyped real one.
    EXPECT_EQ(result.err.find("ffeeddcc"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("[broker] refused a socket without this broker's token"),
              std::string::npos);
    // The notice about running without a token would be misleading here, since this broker has
    // one.
    EXPECT_EQ(result.err.find("no TESSALINE_BROKER_TOKEN"), std::string::npos);
}

// The application's health check: answered only with the broker's token, and at once while a
// suggestion streams slowly on the same socket server, so a long answer never looks like a hang.
TEST(StandinBroker, TheHealthCheckNeedsTheTokenAndIsAnsweredWhileASuggestionStreams) {
    const std::string token = "00112233445566778899aabbccddeeff";
    // One delta a second keeps an answer streaming long enough for several health checks to fall
    // within it.
    StandinBroker broker(with_env(
        {{"TESSALINE_BROKER_TOKEN", token}, {"TESSALINE_MOCK_DELTA_INTERVAL_MS", "1000"}}));
    ASSERT_TRUE(broker.ready()) << broker.process().err();
    const std::string address = fmt::format("ws://127.0.0.1:{}/ws", broker.port());
    // The fragment follows the token in the address. Its digits differ from those of the token, so
    // the log can be searched for either one.
    const std::string proof = "#proof=ffeeddccbbaa99887766554433221100";
    struct Case {
        std::string_view name;
        std::string url;
        std::string_view error;
    };
    const Case cases[] = {
        {"its token", address + "?token=" + token + proof, ""},
        {"no token", address + proof, "it answered 403"},
        {"a wrong token", address + "?token=" + token.substr(0, 31) + "0" + proof,
         "it answered 403"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Status answered = broker::check_broker_answers(c.url, 2s);
        // On failure the message must name host and port and the status received, but not the
        // address with its token.
        EXPECT_EQ(answered ? "" : answered.error().message(),
                  c.error.empty() ? std::string()
                                  : fmt::format("the broker at 127.0.0.1:{} did not answer its "
                                                "health check: {}",
                                                broker.port(), c.error));
    }

    auto socket = BrokerSocket::open(broker.port(), "tessaline://app", "/ws?token=" + token);
    ASSERT_TRUE(socket) << socket.error();
    ASSERT_EQ((*socket)->start_session()["type"], "started");
    (*socket)->send(request_frame(1, "question", "Other: why is it slow?", reset_chunks(), kTrace));
    ASSERT_TRUE((*socket)->receive().has_value());  // the stream has begun, a delta a second
    // Several checks in a row show that the broker keeps answering, not just that one check
    // happened to fall between two deltas.
    for (int i = 0; i < 3; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(broker::check_broker_answers(cases[0].url, 2s));
        // The check itself may take 2 s, but half a second is demanded: less than one delta
        // interval, so a check that had to wait for the stream would be noticed.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
    }
    const ProcessResult result = broker.stop();
    EXPECT_EQ(result.err.find(token.substr(0, 8)), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("ffeeddcc"), std::string::npos) << result.err;
}

TEST(StandinBroker, WithoutATokenItSaysSoAndAsksForNone) {
    StandinBroker broker;
    ASSERT_TRUE(broker.ready());
    // Without a token of its own the broker ignores the one offered and upgrades the socket.
    EXPECT_EQ(upgrade_status(broker.port(), "tessaline://app", "/ws?token=anything"), 101);
    EXPECT_NE(broker.stop().err.find("[broker] no TESSALINE_BROKER_TOKEN: sockets are accepted "
                                     "without a token (any local process may use this broker)"),
              std::string::npos);

    // A variable that is set but unusable stops the start instead of being treated as unset, which
    // would silently open the broker to any local process.
    for (const char* refused : {"", "has blanks", "percent%41"}) {
        SCOPED_TRACE(refused);
        const ProcessResult result =
            StandinBroker(with_env({{"TESSALINE_BROKER_TOKEN", refused}})).stop();
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_NE(result.err.find("[broker] cannot start: TESSALINE_BROKER_TOKEN "),
                  std::string::npos)
            << result.err;
        // An empty text is found at the start of any string, so the search makes sense just for
        // the values that have characters.
        if (*refused != '\0') {
            EXPECT_EQ(result.err.find(refused), std::string::npos) << result.err;
        }
    }
}

// With a proof key, "started" answers the start frame's nonce with its HMAC-SHA256 under the
// key's bytes (the value here computed apart from the broker); without a nonce it proves nothing.
TEST(StandinBroker, StartedProvesTheNonceWithItsProofKey) {
    const std::string key = "00112233445566778899aabbccddeeff";
    StandinBroker broker(with_env({{"TESSALINE_BROKER_PROOF_KEY", key}}));
    ASSERT_TRUE(broker.ready()) << broker.process().err();
    // The frame is complete apart from the nonce, so the rows differ in that field alone.
    const json start = {
        {"type", "start"}, {"tenant", "native"}, {"playbook", "support"}, {"consent", true}};
    struct Case {
        std::string_view name;
        std::optional<json> nonce;
        std::string answer;
    };
    // The proof has 64 digits, the 32 bytes of a SHA-256 value in hexadecimal. A nonce that is
    // present but malformed is an error, not treated as missing: capitals, four digits and a
    // number all get the same message.
    const Case cases[] = {
        {"a nonce", json(kTrace),
         R"({"type":"started","externalData":false,"proof":)"
         R"("808b66e6d3ba57640f8b0781c86825cf82787f895e344ed37761872516574cf9"})"},
        {"no nonce", std::nullopt, R"({"type":"started","externalData":false})"},
        {"a nonce in capitals", json("0123456789ABCDEF0123456789ABCDEF"),
         R"({"type":"error","error":"the start frame's nonce must be 32 lower-case hexadecimal digits"})"},
        {"a short nonce", json("0123"),
         R"({"type":"error","error":"the start frame's nonce must be 32 lower-case hexadecimal digits"})"},
        {"a number", json(7),
         R"({"type":"error","error":"the start frame's nonce must be 32 lower-case hexadecimal digits"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has a socket of its own, since a session started by one row would affect the
        // start frame of the next.
        auto socket = BrokerSocket::open(broker.port());
        ASSERT_TRUE(socket) << socket.error();
        json frame = start;
        // Without a nonce the key is left out altogether; a null value would be a different case.
        if (c.nonce) {
            frame["nonce"] = *c.nonce;
        }
        (*socket)->send(frame);
        EXPECT_EQ((*socket)->receive_text(), c.answer);
    }
    // The key must not appear in the log, not even by its first eight digits.
    EXPECT_EQ(broker.stop().err.find(key.substr(0, 8)), std::string::npos);

    // The key has the same strict form as the nonce: 32 digits, lower case. A broker that cannot
    // use its key must not start, or it would run without being able to prove itself.
    for (const char* refused : {"", "0011", "00112233445566778899AABBCCDDEEFF"}) {
        SCOPED_TRACE(refused);
        const ProcessResult result =
            StandinBroker(with_env({{"TESSALINE_BROKER_PROOF_KEY", refused}})).stop();
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_NE(result.err.find("[broker] cannot start: TESSALINE_BROKER_PROOF_KEY must be 32 "
                                  "lower-case hexadecimal digits"),
                  std::string::npos)
            << result.err;
    }
}

TEST(StandinBroker, OversizedFrameIsRefusedAndTheSessionGoesOn) {
    StandinBroker broker;
    ASSERT_TRUE(broker.ready());
    auto socket = open_started(broker);
    ASSERT_TRUE(socket);
    // A 1.15 MB note as one passage: beyond the frame limit.
    json chunks = json::array({{{"text", std::string(1'150'000, 'n')}, {"source", "kb:big.md"}}});
    socket->send(request_frame(11, "question", "Other: what does the note say?", chunks, kTrace));
    // The frame is 1150000 bytes of text plus 204 of surrounding JSON, over the limit of 1024 *
    // 1024 = 1048576. The id and trace id still come back, so the page can end the right request.
    EXPECT_EQ(socket->receive(), (json{{"type", "provider-error"},
                                       {"id", 11},
                                       {"provider", "mock"},
                                       {"code", "request-too-large"},
                                       {"error",
                                        "the frame has 1150204 bytes; the broker takes at "
                                        "most 1048576 bytes in one frame"},
                                       {"traceId", kTrace}}));
    // A frame of exactly the limit is still read whole.
    const std::string prefix =
        R"({"type":"timing","traceId":")" + std::string(kTrace) + "\",\"x\":\"";
    // The filler leaves room for the prefix and the two closing characters, so the frame has
    // exactly 1048576 bytes. The reply complains about the status, which shows that the content
    // was parsed and not refused for its size.
    socket->send_text(prefix + std::string(1024 * 1024 - prefix.size() - 2, 'p') + "\"}");
    EXPECT_EQ(socket->receive_text(),
              R"({"type":"error","error":"the timing frame has an unknown status"})");
    // An oversized frame that is not a request.
    socket->send_text(std::string(2 * 1024 * 1024, ' ') + "{}");
    // 2 * 1024 * 1024 blanks and two braces make 2097154 bytes. No id can be found in them, so the
    // answer is a plain error instead of a provider-error.
    EXPECT_EQ(socket->receive_text(),
              R"({"type":"error","error":"the frame has 2097154 bytes; the broker takes at most )"
              R"(1048576 bytes in one frame"})");
    // The session goes on: the next request is answered.
    socket->send(request_frame(12, "question", "Other: and now?", reset_chunks(), kTrace));
    // The refused frames must leave nothing behind in the reading of the next message.
    const auto frames = socket->receive_until([](const json& f) { return ends_request(f, 12); });
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames.back().contains("suggestion")) << frames.back().dump();
}

TEST(StandinBroker, RequestsRunningAtOnceAreBounded) {
    // The slow stream keeps the first four requests running while the other six arrive; with a
    // fast mock some might finish early and free a place.
    StandinBroker broker(with_env({{"TESSALINE_MOCK_DELTA_INTERVAL_MS", "200"}}));
    ASSERT_TRUE(broker.ready());
    auto socket = open_started(broker);
    ASSERT_TRUE(socket);
    for (int id = 1; id <= 10; ++id) {
        socket->send(request_frame(id, "question", "Other: how?", reset_chunks()));
    }
    // The ends are kept by id because refusals overtake the answers: requests 5 to 10 can be
    // refused while 1 to 4 still stream.
    std::map<std::int64_t, json> ends;
    const auto frames = socket->receive_until(
        [&](const json& f) {
            // Deltas pass through without being counted. A request ends either with its suggestion
            // or with an error, and both are recorded.
            if (f.contains("suggestion") || f.value("type", "") == "provider-error") {
                ends[f["id"].get<std::int64_t>()] = f;
            }
            return ends.size() == 10;
        },
        15s);
    ASSERT_EQ(ends.size(), 10u);
    for (const auto& [id, frame] : ends) {
        SCOPED_TRACE(id);
        // Frames of one socket are read in the order sent, so the first four ids are the ones that
        // get a place.
        if (id <= 4) {
            EXPECT_TRUE(frame.contains("suggestion")) << frame.dump();
        } else {
            EXPECT_EQ(frame, (json{{"type", "provider-error"},
                                   {"id", id},
                                   {"provider", "mock"},
                                   {"code", "busy"},
                                   {"error",
                                    "the broker is already working on 4 requests of this "
                                    "session; try again when one has finished"}}));
        }
    }
    // Once they have finished, the session takes requests again.
    socket->send(request_frame(11, "question", "Other: again?", reset_chunks()));
    // The new request succeeds only if finished requests have given their places back.
    const auto again =
        socket->receive_until([](const json& f) { return ends_request(f, 11); }, 10s);
    ASSERT_FALSE(again.empty());
    EXPECT_TRUE(again.back().contains("suggestion")) << again.back().dump();
}

TEST(StandinBroker, ARequestWithoutAThreadIsAProviderError) {
    // The address space of an idle broker, then a limit that leaves no room for a thread's stack.
    std::uint64_t idle_kib = 0;
    {
        StandinBroker idle;
        ASSERT_TRUE(idle.ready());
        std::ifstream status("/proc/" + std::to_string(idle.process().pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            // The line reads like "VmSize: 12345 kB". Seven characters are the label, and stoull
            // skips the blanks and stops before the unit.
            if (line.starts_with("VmSize:")) {
                idle_kib = std::stoull(line.substr(7));
            }
        }
    }
    // Without this check a failed reading would give a limit of 6 MiB, under which the broker
    // could not start for another reason.
    ASSERT_GT(idle_kib, 0u);
    // The broker gets its idle size plus 6 MiB. That is enough to go on working, but less than the
    // 8 MiB stack a new thread asks for. The first factor adds KiB, the second turns the sum into
    // bytes.
    const std::uint64_t limit = (idle_kib + 6 * 1024) * 1024;
    // The stack limit is set as well because glibc takes it as the default stack size of new
    // threads; 8388608 bytes are 8 MiB whatever the machine's own setting.
    StandinBroker broker({}, {"prlimit", "--as=" + std::to_string(limit), "--stack=8388608", "--"});
    ASSERT_TRUE(broker.ready()) << broker.process().err();
    auto socket = open_started(broker);
    ASSERT_TRUE(socket);
    // 200 is far more than the 4 requests a session may run. If a request refused for want of a
    // thread kept its place, the fifth and later ones would be reported as "busy".
    for (int id = 1; id <= 200; ++id) {
        socket->send(request_frame(id, "question", "Other: how?", reset_chunks(), kTrace));
    }
    int refused = 0;
    socket->receive_until(
        [&](const json& f) {
            if (f.value("type", "") == "provider-error") {
                // The code has to differ from "busy", since here the session's own bound is not
                // the reason.
                EXPECT_EQ(f["code"], "no-worker") << f.dump();
                EXPECT_EQ(f["error"],
                          "the broker cannot take on another request right now; try again in a "
                          "moment");
                EXPECT_EQ(f["traceId"], kTrace);
                ++refused;
            }
            // The count reaches 200 when each request has had its refusal; otherwise reading ends
            // after 20 s and the check below fails.
            return refused == 200;
        },
        20s);
    EXPECT_EQ(refused, 200);
    // Still there, still serving the session.
    socket->send_text("{nope");
    // The reply to a broken frame needs no thread of its own, so it can be expected even under
    // this limit.
    EXPECT_EQ(socket->receive_text(), R"({"type":"error","error":"a frame must be JSON"})");
    const ProcessResult result = broker.stop();
    // This is how the C++ runtime begins its message when an exception is not caught, as a failed
    // thread start would cause if nobody handled it.
    EXPECT_EQ(result.err.find("terminate called"), std::string::npos);
    EXPECT_NE(result.err.find("[broker] request 1 refused: no thread for it"), std::string::npos)
        << result.err.substr(0, 2000);
}

// Idle connections that never send their upgrade request cannot keep the page out. Room is made
// for newer ones first: once 16 wait, the one that has waited longest is closed at once, long
// before its few seconds for the request are up. And with more idle connections than the broker
// has descriptors, the page's own upgrade still gets in at once, the broker does not spin on
// failing accepts, and an idle connection is closed after the time a request may take.
TEST(StandinBroker, IdleConnectionsLeaveRoomForThePage) {
    {
        SCOPED_TRACE("descriptors to spare");
        StandinBroker broker;
        ASSERT_TRUE(broker.ready()) << broker.process().err();
        std::vector<int> idle;
        // 40 connections are 24 more than the 16 that may wait, so the 24 oldest have to go.
        for (int i = 0; i < 40; ++i) {
            idle.push_back(idle_connection(broker.port()));
            ASSERT_GE(idle.back(), 0);
        }
        // The clock starts after the last connection, so the time spent on making them is not
        // counted.
        const auto opened = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < 24; ++i) {
            // The connections are checked from the oldest on. Each may take up to a second, while
            // the total below is held to 1.5 s, so they must close together and not one after
            // another.
            EXPECT_TRUE(ended_within(idle[i], 1s)) << "idle connection " << i;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - opened, 1500ms);
        // The newest is among the 16 that may wait and must still be open, which shows that the
        // broker closes the oldest and not simply all of them.
        EXPECT_FALSE(ended_within(idle.back(), 200ms));
        EXPECT_TRUE(open_started(broker));
        for (const int fd : idle) {
            ::close(fd);
        }
    }
    SCOPED_TRACE("descriptors used up");
    // The limit of 64 covers all descriptors of the broker, including its listening socket, so the
    // 150 connections cannot all be open in it at once.
    StandinBroker broker({}, {"prlimit", "--nofile=64", "--"});
    ASSERT_TRUE(broker.ready()) << broker.process().err();
    std::vector<int> idle;
    for (int i = 0; i < 150; ++i) {
        // Connecting succeeds even when the broker cannot accept yet, because the kernel completes
        // the handshake and keeps the connection in the listen queue.
        idle.push_back(idle_connection(broker.port()));
        ASSERT_GE(idle.back(), 0);
    }
    // The pause lets the first rush of accepts settle, so that the processor time measured below
    // is that of the lasting state.
    std::this_thread::sleep_for(300ms);
    const std::uint64_t ticks_before = cpu_ticks(broker.process().pid());
    const auto started = std::chrono::steady_clock::now();
    auto socket = open_started(broker);
    // The page's connection waits behind idle ones in the queue, so this bound shows that room is
    // made for it quickly.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_TRUE(socket);
    std::this_thread::sleep_for(1s);
    // Clock ticks are hundredths of a second: well under a fifth of the time.
    EXPECT_LT(cpu_ticks(broker.process().pid()) - ticks_before, 25u);
    // The last idle connection may have been accepted late, so it gets 5 s from here to be closed.
    EXPECT_TRUE(ended_within(idle.back(), 5s));
    for (const int fd : idle) {
        ::close(fd);
    }
}

// Lines of one kind in the broker's log (a refused upgrade, a refused frame) come a few at once,
// then about one a second; a line written after a gap says how many like it were left out, so
// every refusal is counted and none is lost from the count.
TEST(StandinBroker, RepeatedLogLinesOfOneKindAreLimited) {
    const std::string token = "00112233445566778899aabbccddeeff";
    StandinBroker broker(with_env({{"TESSALINE_BROKER_TOKEN", token}}));
    ASSERT_TRUE(broker.ready()) << broker.process().err();
    // This socket is opened with the token before the flood and provides the refused frames, while
    // the upgrades in the loop provide refusals of the other kind.
    auto socket = BrokerSocket::open(broker.port(), "tessaline://app", "/ws?token=" + token);
    ASSERT_TRUE(socket) << socket.error();
    constexpr int kFlood = 300;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < kFlood; ++i) {
        // The two kinds alternate, so a limit shared between them or a count of left-out lines
        // credited to the wrong kind would show in the sums below.
        ASSERT_EQ(upgrade_status(broker.port(), "tessaline://app", "/ws"), 403);
        (*socket)->send_text("{nope");
        ASSERT_EQ((*socket)->receive_text(), R"({"type":"error","error":"a frame must be JSON"})");
    }
    // The duration is cut to whole seconds. The fraction lost here is covered by the spare lines
    // in the bound below.
    const auto flood_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
            .count();
    // More than a second of silence allows one more line of each kind, and that line has to report
    // what was left out during the flood.
    std::this_thread::sleep_for(1100ms);
    ASSERT_EQ(upgrade_status(broker.port(), "tessaline://app", "/ws"), 403);
    (*socket)->send_text("{nope");
    ASSERT_TRUE((*socket)->receive_text());
    std::this_thread::sleep_for(200ms);
    const ProcessResult result = broker.stop();
    for (const std::string kind : {"[broker] refused a socket without this broker's token",
                                   "[broker] refused a frame: a frame must be JSON"}) {
        SCOPED_TRACE(kind);
        int lines = 0;
        std::uint64_t left_out = 0;
        std::string last;
        std::istringstream err(result.err);
        for (std::string line; std::getline(err, line);) {
            if (!line.starts_with(kind)) {
                continue;
            }
            ++lines;
            last = line;
            // Searching behind the kind finds the bracket that opens the note. The number starts
            // two characters later, and stoull stops at the blank after it.
            const auto count = line.find(" (", kind.size());
            if (count != std::string::npos) {
                EXPECT_TRUE(line.ends_with(" more like this left out)")) << line;
                left_out += std::stoull(line.substr(count + 2));
            }
        }
        // The bound allows five lines at once, one for each whole second of the flood and two to
        // spare for the cut fraction and the line after the pause.
        EXPECT_LE(lines, 5 + 2 + flood_seconds) << result.err.substr(0, 3000);
        // There were 300 refusals in the flood and one after it. If 8 lines were written, their
        // notes must add up to 293.
        EXPECT_EQ(lines + left_out, kFlood + 1u);
        // The last line has to carry a note, or refusals left out since the line before it would
        // be missing from the log.
        EXPECT_NE(last.find("more like this left out)"), std::string::npos) << last;
    }
}

// A page that stops reading while the broker answers it is cut off once its unread frames pass
// the outbox's bound; the broker says why and serves the next socket.
TEST(StandinBroker, APageThatStopsReadingIsClosed) {
    // Writing to a socket that the broker has closed raises SIGPIPE, which would end the whole
    // test program; ignored, it becomes an error of the write.
    std::signal(SIGPIPE, SIG_IGN);
    StandinBroker broker;
    ASSERT_TRUE(broker.ready());
    // A small receive buffer: the kernel holds back only a few of the broker's frames, so its
    // outbox fills instead of megabytes of socket buffers (whose size depends on the machine).
    auto socket = BrokerSocket::open(broker.port(), std::nullopt, "/ws", 4096);
    ASSERT_TRUE(socket);
    // Before the session starts, each request is refused with a frame of its own: send until the
    // broker cuts the socket off.
    bool cut_off = false;
    // The time limit keeps the loop finite if the broker never cuts the socket off; the check of
    // the log then fails.
    const auto give_up = std::chrono::steady_clock::now() + 90s;
    while (!cut_off && std::chrono::steady_clock::now() < give_up) {
        // Nothing is read in this loop, so the refusals pile up on the broker's side. The closed
        // connection becomes visible as an exception from a later send.
        try {
            (*socket)->send(request_frame(1, "question", "Other: hello?"));
        } catch (const std::exception&) {
            cut_off = true;
        }
    }
    // Here 4096 counts the frames waiting in the outbox, not the bytes of the receive buffer
    // chosen above. The number of bytes that follows is left open because it depends on what the
    // kernel took.
    EXPECT_TRUE(broker.process().wait_for_err(
        "[broker] closing a socket: the page fell behind reading (4096 frames, ", 10s))
        << broker.process().err();
    // One page that falls behind must not take the broker down or use up its place for others.
    EXPECT_TRUE(open_started(broker));
}

TEST(StandinBroker, ClientTextsAreEscapedInItsLog) {
    StandinBroker broker;
    ASSERT_TRUE(broker.ready());
    auto socket = BrokerSocket::open(broker.port());
    ASSERT_TRUE(socket);
    (*socket)->send({{"type", "start"},
                     {"tenant", "native\n[broker] forged line"},
                     {"playbook", "support\x1b[2J"},
                     {"consent", true}});
    // The control characters do not make the start frame invalid; they are accepted here and made
    // harmless where they are logged.
    EXPECT_EQ((*socket)->receive().value_or(json())["type"], "started");
    (*socket)->send(request_frame(1, "question\r\x07" + std::string(500, 'q'), "Other: hi"));
    (*socket)->receive_until([](const json& f) { return ends_request(f, 1); });
    (*socket)->send({{"type", "hello\n[broker] forged too"}});
    (*socket)->receive();
    const ProcessResult result = broker.stop();
    // The raw string expects a backslash followed by n and the four characters \x1b, so the
    // tenant's line break stays within one log line.
    EXPECT_NE(result.err.find(R"(session started (tenant native\n[broker] forged line, playbook )"
                              R"(support\x1b[2J, provider mock))"),
              std::string::npos)
        << result.err;
    // The trigger type is cut after 120 characters counted before escaping: 8 for "question", 2
    // control characters and 110 of the 500 letters q, followed by dots.
    EXPECT_NE(result.err.find(R"([broker] request 1 (question\r\x07)" + std::string(110, 'q') +
                              "..., 0 passages"),
              std::string::npos)
        << result.err;
    EXPECT_NE(
        result.err.find(R"(refused a frame: unknown frame type 'hello\n[broker] forged too')"),
        std::string::npos)
        << result.err;
    // The log is walked from one line break to the next, and what follows must be the broker's own
    // prefix or the end of the text.
    for (std::size_t at = 0; (at = result.err.find('\n', at)) != std::string::npos; ++at) {
        EXPECT_TRUE(result.err.compare(at + 1, 8, "[broker]") == 0 || at + 1 == result.err.size())
            << result.err.substr(at + 1, 40);
    }
    // A raw escape character could change colours or clear the screen of a terminal showing the
    // log.
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
}

TEST(StandinBroker, NeverLogsTheSecretOrTheConversation) {
    StandinBroker broker(with_env({{"TESSALINE_PROVIDER_CREDENTIAL", "sk-never-printed-42"}}));
    ASSERT_TRUE(broker.ready());
    auto socket = open_started(broker);
    ASSERT_TRUE(socket);
    // The window and the passage carry marker words of their own, so a leak can be traced to the
    // part of the request it came from.
    socket->send(request_frame(
        1, "question", "Other: my card is 4111 secret-window-words",
        json::array({{{"text", "secret-chunk-words inside the note"}, {"source", "kb:a.md#0"}}}),
        kTrace));
    // The request must have ended before the broker stops, so that the log lines belonging to it
    // have been written.
    socket->receive_until([](const json& f) { return ends_request(f, 1); });
    const ProcessResult result = broker.stop();
    // Both output streams are searched, since a secret on standard output would be as bad as one
    // in the log.
    for (const char* secret :
         {"sk-never-printed-42", "secret-window-words", "secret-chunk-words"}) {
        EXPECT_EQ(result.out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(result.err.find(secret), std::string::npos) << secret;
    }
    // The log may say that a credential exists, which helps with setting up, but not what it is.
    EXPECT_NE(result.err.find("credential present"), std::string::npos);
}

TEST(StandinBroker, ExitsWhenItsParentIsGone) {
    {
        SCOPED_TRACE("the watched process ends");
        // The watched process is not the broker's real parent here, so the broker has to follow
        // the id from the variable and not its own parent.
        RunningProcess parent(std::vector<std::string>{"sleep", "0.5"});
        StandinBroker broker(with_env({{"TESSALINE_PARENT_PID", std::to_string(parent.pid())}}));
        ASSERT_TRUE(broker.ready());
        parent.wait(5s);  // reaped: the id is gone
        const ProcessResult result = broker.process().wait(5s);
        EXPECT_FALSE(result.timed_out);
        // The disappearance of the parent is a regular reason to stop, so the exit code is 0 and
        // not that of a failed start.
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_NE(result.err.find("[broker] parent process " + std::to_string(parent.pid()) +
                                  " is gone; exiting"),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("the parent that started it ends (the broker is re-parented)");
        TempDir dir;
        const std::string pid_file = dir / "pid";
        // The shell passes its own id through $$, starts the broker in the background and writes
        // the broker's id from $! to the file. Then it sleeps for half a second and ends without
        // waiting for it.
        RunningProcess shell(std::vector<std::string>{
            "/bin/sh", "-c",
            "TESSALINE_PARENT_PID=$$ TESSALINE_URL=http://127.0.0.1:0 '" + built_broker().string() +
                "' & echo $! > '" + pid_file + "'; sleep 0.5"});
        shell.wait(5s);
        std::ifstream in(pid_file);
        int pid = 0;
        in >> pid;
        // This also guards the loop below: with an unread or empty file the id would be 0, which
        // names no broker.
        ASSERT_GT(pid, 0);
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            // The broker is a child of the shell and not of this program, so it cannot be waited
            // for; its id is polled instead, up to 100 times at 50 ms, about 5 s.
            gone = !process_exists(pid);
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(gone);
    }
}

}  // namespace
}  // namespace tsl::test
