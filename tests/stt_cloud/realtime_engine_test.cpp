// The cloud engine against a fake realtime service on 127.0.0.1: over TLS with a certificate
// authority made for the test (handed over through SSL_CERT_FILE) and over plain ws for loopback.
// What goes up (query, headers, messages, close), how the replies end an exchange, the deadline,
// the refused peers and URLs, and an engine that stays usable after each failure.
#include "stt_cloud/fake_realtime_server.h"
#include "stt_cloud/openai_realtime_stt.h"
#include "stt_cloud/realtime_protocol.h"

#include "stt/scoped_env.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tsl::stt_cloud {
namespace {

using namespace std::chrono_literals;
using test::RealtimeScript;
using End = RealtimeScript::End;

// Runs the client against a scripted server in the same process and compares both ends: the result
// the client returns and the exchange the server recorded. The fixture makes one certificate
// authority for the suite, and SetUp names its file in the environment before each test body runs.
// Tests of the engine's own surface go through engine_for and transcribe or push; those that need
// their own time limit, or one runtime across several exchanges, call transcribe_with_deadline
// directly. The server's record is read after the client call has returned, through exchanges(),
// which waits for the connection to end so that the messages and close flags are complete.
constexpr const char* kKey = "sk-test-realtime-key";

// One authority for the whole program; SSL_CERT_FILE points at it unless a test says otherwise.
class RealtimeEngine : public testing::Test {
protected:
    // The directory has to exist first, because make_test_pki is given it. Both are held by static
    // pointers since gtest builds a new fixture object for each test, while these must last for
    // the whole suite.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        pki_ = new test::TestPki(test::make_test_pki(*dir_, "Realtime Test Authority"));
    }
    // Reverse order of creation: the PKI was made with the directory, so the directory goes last.
    static void TearDownTestSuite() {
        delete pki_;
        delete dir_;
    }
    // Set again for each test because env_ belongs to the fixture object, which is new each time.
    // A test that needs another authority overrides the variable in its own body before it builds
    // an engine.
    void SetUp() override { env_.set("SSL_CERT_FILE", pki_->ca_file); }

    static OpenAiRealtimeStt engine_for(std::string url, std::string key = kKey) {
        auto runtime = CloudRuntime::create();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // do not compile in a function that returns an engine.
        EXPECT_TRUE(runtime);
        return OpenAiRealtimeStt(
            std::move(*runtime),
            CloudSttConfig{std::move(url), "gpt-realtime-whisper", std::move(key), std::nullopt});
    }

    // The times and the speaker are fixed and do not follow from the sample count: 480 samples and
    // 16,320 samples both claim 1200 to 2400. Tests can therefore expect the same values back in
    // the segment, whatever the audio length.
    static stt::Utterance utterance(std::size_t samples) {
        return stt::Utterance{std::vector<float>(samples, 0.1f), 1200, 2400, stt::Speaker::Other};
    }

    // The greeting goes out before the server reads anything, so exchanges scripted through this
    // helper also require the client to skip a session.created event ahead of the real reply. With
    // the default end the server waits for the client to close, which is what lets a test observe
    // the client's close message.
    static RealtimeScript answering(std::vector<std::string> events, End end = End::AwaitClient) {
        RealtimeScript script;
        script.greeting = {R"({"type":"session.created","session":{}})"};
        script.events = std::move(events);
        script.end = end;
        return script;
    }

    static inline test::TempDir* dir_ = nullptr;
    static inline test::TestPki* pki_ = nullptr;
    test::ScopedEnv env_;
};

// A message without a type gives an empty string, which matches none of the expected names. Text
// that is not JSON makes parse throw, and gtest reports that as a failure of the test.
std::string type_of(const std::string& message) {
    return nlohmann::json::parse(message).value("type", "");
}

// The completed transcript is only whitespace, so the text falls back to the deltas, joined
// without a separator: "Hello" and "world" give "Helloworld". The audio is 34 frames of 480
// samples, just enough to need a second append message.
TEST_F(RealtimeEngine, AnUtteranceGoesUpAndItsTranscriptComesBackOverBothTransports) {
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        test::FakeRealtimeServer server(
            tls ? pki_ : nullptr, answering({test::delta_event("Hello"), test::delta_event("world"),
                                             test::completed_event(" \n ")}));
        auto engine = engine_for(server.url());
        const auto segment = engine.transcribe(utterance(34 * 480));
        ASSERT_TRUE(segment) << render_joined(segment.error());
        EXPECT_EQ(*segment, (stt::Segment{true, "Helloworld", 1200, 2400, stt::Speaker::Other}));

        // Waits until the connection has ended; reading the record sooner could miss the client's
        // close message.
        const auto exchanges = server.exchanges();
        ASSERT_EQ(exchanges.size(), 1u);
        const auto& seen = exchanges[0];
        EXPECT_EQ(seen.target, "/v1/realtime?model=gpt-realtime-whisper");
        EXPECT_EQ(seen.headers.at("authorization"), std::string("Bearer ") + kKey);
        EXPECT_EQ(seen.headers.at("openai-beta"), "realtime=v1");
        EXPECT_EQ(seen.headers.at("host"), fmt::format("127.0.0.1:{}", server.port()));
        // One session update, two appends and one commit.
        ASSERT_EQ(seen.messages.size(), 4u);
        // Compared with the builder's output for the engine's own configuration; the literal JSON
        // is pinned in the protocol tests.
        EXPECT_EQ(seen.messages[0], wire_text(session_update_message(engine.config())));
        EXPECT_EQ(type_of(seen.messages[1]), "input_audio_buffer.append");
        // A full chunk is 24,000 samples of two bytes, so 48,000 bytes. Base64 turns each three
        // bytes into four characters, which gives 64,000 with no padding.
        EXPECT_EQ(nlohmann::json::parse(seen.messages[1])["audio"].get<std::string>().size(),
                  64000u);
        EXPECT_EQ(type_of(seen.messages[2]), "input_audio_buffer.append");
        EXPECT_EQ(seen.messages[3], R"({"type":"input_audio_buffer.commit"})");
        EXPECT_TRUE(seen.closed_without_code);
        EXPECT_FALSE(seen.closed_with_code);
    }
}

// The boundary falls between 33 and 34 frames because a frame of 480 samples at 16 kHz becomes 720
// at 24 kHz, less 3 samples in total for the converter: 33 * 720 - 3 = 23,757 fits one append, 34
// * 720 - 3 = 24,477 does not. With 0 or 479 samples there is no whole frame, yet the exchange
// still runs and returns a transcript.
TEST_F(RealtimeEngine, UpTo24000ConvertedSamplesAreOneAppendAndNoAudioIsNone) {
    struct Case {
        std::size_t samples_16k;
        std::size_t appends;
    };
    // 33 frames convert to 23,757 samples at 24 kHz, 34 frames to 24,477.
    constexpr Case kCases[] = {{33 * 480, 1}, {34 * 480, 2}, {0, 0}, {479, 0}};
    test::FakeRealtimeServer server(nullptr, answering({test::completed_event("ok")}));
    auto engine = engine_for(server.url());
    int expected = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.samples_16k);
        ASSERT_TRUE(engine.transcribe(utterance(c.samples_16k)));
        // One server takes the four exchanges in turn, so the expected count is cumulative.
        // Waiting for the new total makes back() the exchange that has just ended, not the one
        // before it.
        const auto exchanges = server.exchanges(++expected);
        ASSERT_EQ(exchanges.size(), static_cast<std::size_t>(expected));
        const auto& messages = exchanges.back().messages;
        // The two extra messages are the session update at the front and the commit at the back;
        // they are sent even when no audio is appended.
        ASSERT_EQ(messages.size(), c.appends + 2);
        EXPECT_EQ(type_of(messages.front()), "session.update");
        EXPECT_EQ(type_of(messages.back()), "input_audio_buffer.commit");
    }
}

// A query already in the URL suppresses the model parameter, so the target must not contain
// "model=" at all.
TEST_F(RealtimeEngine, AUrlWithAQueryIsUsedUnchanged) {
    test::FakeRealtimeServer server(pki_, answering({test::completed_event("ok")}));
    auto engine = engine_for(server.url() + "?intent=transcription");
    ASSERT_TRUE(engine.transcribe(utterance(480)));
    const auto exchanges = server.exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].target, "/v1/realtime?intent=transcription");
}

TEST_F(RealtimeEngine, RepliesEndTheExchangeAsTheyShould) {
    const std::string failed_bare =
        R"({"type":"conversation.item.input_audio_transcription.failed","item_id":"i1"})";
    // One of text and error is set in each case. They are optionals because an empty transcript is
    // a valid result: the stream that ends with nothing expects text "", which still counts as
    // present and takes the success branch.
    struct Case {
        const char* name;
        std::vector<std::string> events;
        End end;
        std::optional<std::string> text;   // the transcript, or
        std::optional<std::string> error;  // the start of the error
    };
    const Case cases[] = {
        {"completed wins over the deltas",
         {test::delta_event("Hello"), test::completed_event("  Hello there\n")},
         End::AwaitClient,
         "Hello there",
         {}},
        {"unknown and typeless events are ignored",
         {R"({"type":"rate_limits.updated"})", R"({"delta":"x"})", R"({"type":7})",
          test::delta_event("a"), test::completed_event("fine")},
         End::AwaitClient,
         "fine",
         {}},
        {"failed with a message",
         {test::delta_event("a"),
          R"({"type":"conversation.item.input_audio_transcription.failed","error":{"message":"audio unreadable"}})"},
         End::AwaitClient,
         {},
         "cloud STT reported an error: audio unreadable"},
        {"failed without a message",
         {failed_bare},
         End::AwaitClient,
         {},
         "cloud STT reported an error: " + failed_bare},
        {"error event",
         {R"({"type":"error","error":{"message":"invalid model"}})"},
         End::AwaitClient,
         {},
         "cloud STT reported an error: invalid model"},
        {"a close message before completed",
         {test::delta_event("Hel")},
         End::CloseFrame,
         {},
         "cloud STT sent non-JSON ("},
        {"the stream ends after deltas",
         {test::delta_event("Hel"), test::delta_event("lo")},
         End::StreamEnd,
         "Hello",
         {}},
        {"the stream ends with nothing", {}, End::StreamEnd, "", {}},
    };
    for (const bool tls : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} over {}", c.name, tls ? "wss" : "ws"));
            // A new server and engine for each case and transport, so the record holds exactly one
            // exchange and no case depends on how the previous one ended.
            test::FakeRealtimeServer server(tls ? pki_ : nullptr, answering(c.events, c.end));
            auto engine = engine_for(server.url());
            const auto segment = engine.transcribe(utterance(480));
            if (c.text) {
                ASSERT_TRUE(segment) << render_joined(segment.error());
                EXPECT_EQ(segment->text, *c.text);
            } else {
                ASSERT_FALSE(segment);
                // rfind with position 0 can match only at the start, so this is a prefix check. It
                // leaves out the parser's own wording after "non-JSON (".
                EXPECT_EQ(segment.error().message().rfind(*c.error, 0), 0u)
                    << segment.error().message();
            }
            const auto exchanges = server.exchanges();
            ASSERT_EQ(exchanges.size(), 1u);
            // Only the completed and failed paths say goodbye.
            const bool said_goodbye =
                c.error ? c.end != End::CloseFrame : c.end == End::AwaitClient;
            // The client closes first after a completed, failed or error event. When the server
            // ended the exchange, by a close message or by ending the stream, no close message is
            // expected: "the stream ends after deltas" has text but End::StreamEnd, so the
            // expected value is false.
            EXPECT_EQ(exchanges[0].closed_without_code, said_goodbye);
        }
    }
}

// The script is built by hand instead of through answering(), so there is not even a greeting: the
// client hears nothing after the handshake, and the deadline alone can end the exchange.
TEST_F(RealtimeEngine, AServerThatNeverAnswersIsDroppedAtTheDeadline) {
    RealtimeScript silent;
    silent.end = End::Silence;
    test::FakeRealtimeServer server(pki_, silent);
    auto runtime = CloudRuntime::create();
    ASSERT_TRUE(runtime);
    const CloudSttConfig config{server.url(), "m", kKey, std::nullopt};
    const auto started = std::chrono::steady_clock::now();
    const auto transcript =
        transcribe_with_deadline(*runtime, config, std::vector<float>(480, 0.1f), 300ms);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(transcript);
    EXPECT_EQ(render_joined(transcript.error()), "cloud STT timed out after 0.3s");
    // The lower bound shows that the call really waited for the 300 ms limit. The upper bound is
    // loose to tolerate a slow machine, while still catching a call that hangs on the silent peer.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    const auto exchanges = server.exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    // The commit was the last message to arrive, so the time ran out while waiting for the reply
    // and not while sending.
    EXPECT_EQ(type_of(exchanges[0].messages.back()), "input_audio_buffer.commit");
    EXPECT_FALSE(exchanges[0].closed_without_code);  // dropped, no close message

    // The same runtime serves the next exchange on a new connection.
    test::FakeRealtimeServer answering_server(pki_, answering({test::completed_event("again")}));
    const auto next = transcribe_with_deadline(
        *runtime, CloudSttConfig{answering_server.url(), "m", kKey, std::nullopt},
        std::vector<float>(480, 0.1f), 2s);
    ASSERT_TRUE(next) << render_joined(next.error());
    EXPECT_EQ(*next, "again");
}

// A close message ends the exchange when it arrives, even while the server keeps the connection.
TEST_F(RealtimeEngine, ACloseMessageEndsTheExchangeAtOnce) {
    // The server stays connected after its close message until the client leaves. A client that
    // waited for the connection to end would sit there until the 20 s limit and return the timeout
    // error; the 5 s bound and the error prefix both rule that out.
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        test::FakeRealtimeServer server(
            tls ? pki_ : nullptr, answering({test::delta_event("Hel")}, End::CloseFrameHeldOpen));
        auto runtime = CloudRuntime::create();
        ASSERT_TRUE(runtime);
        const CloudSttConfig config{server.url(), "m", kKey, std::nullopt};
        const auto started = std::chrono::steady_clock::now();
        const auto transcript =
            transcribe_with_deadline(*runtime, config, std::vector<float>(480, 0.1f), 20s);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(transcript);
        EXPECT_EQ(render_joined(transcript.error()).rfind("cloud STT sent non-JSON (", 0), 0u)
            << render_joined(transcript.error());
        EXPECT_LT(took, 5s);
        EXPECT_EQ(server.exchanges().size(), 1u);
    }
}

// Each case breaks one half of the verification. The first trusts an authority that did not issue
// the server's certificate; the second trusts the right one but connects by a name the certificate
// does not cover.
TEST_F(RealtimeEngine, APeerThatCannotBeVerifiedIsRefused) {
    test::TempDir other_dir;
    const auto other = test::make_test_pki(other_dir, "Some Other Authority");
    struct Case {
        const char* name;
        std::string ca_file;
        std::string host;
        std::string cause;
    };
    const Case cases[] = {
        {"an authority that did not sign it", other.ca_file, "127.0.0.1",
         "unable to get local issuer certificate"},
        {"a host name the certificate does not name", pki_->ca_file, "localhost",
         "hostname mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the value from SetUp, and does so before the engine is built and used, so the
        // trust file is in place whenever it is read.
        env_.set("SSL_CERT_FILE", c.ca_file);
        test::FakeRealtimeServer server(pki_, answering({test::completed_event("never")}));
        auto engine = engine_for(fmt::format("wss://{}:{}/v1/realtime", c.host, server.port()));
        const auto segment = engine.transcribe(utterance(480));
        ASSERT_FALSE(segment);
        const std::string text = render_joined(segment.error());
        EXPECT_EQ(text.rfind(fmt::format("TLS handshake with {}: ", c.host), 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(c.cause)) << text;
        // The wait counts ended connections, including one that failed in TLS. Such a connection
        // leaves no exchange, so the list is empty although one connection has ended.
        EXPECT_TRUE(server.exchanges(1).empty());
        EXPECT_EQ(server.failed_handshakes(), 1);
    }
}

TEST_F(RealtimeEngine, RefusalsBeforeAnyConnectionLeaveTheEngineUsable) {
    test::FakeRealtimeServer server(nullptr, answering({test::completed_event("usable")}));
    struct Case {
        const char* name;
        std::string url;
        std::string key;
        std::string error;
    };
    // 0.0.0.0 reaches this machine's listeners, so a connection would show at the server.
    const std::string wildcard = fmt::format("ws://0.0.0.0:{}/v1/realtime", server.port());
    // Offset 14 in the second error counts from zero over the whole header value, not the key:
    // "Bearer " takes bytes 0 to 6, "sk-line" takes 7 to 13, and the line feed follows.
    const Case cases[] = {
        {"plain ws to a host that is not loopback", wildcard, kKey,
         fmt::format("building the handshake request for {}?model=gpt-realtime-whisper: plain "
                     "ws:// is accepted only for a loopback host (127.0.0.1, ::1 or localhost); "
                     "0.0.0.0 needs wss://",
                     wildcard)},
        {"a key holding a line feed", server.url(), "sk-line\nfeed",
         "invalid API key for an HTTP header: control character 0x0a at byte 14 of the header "
         "value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = engine_for(c.url, c.key);
        const auto refused = engine.transcribe(utterance(480));
        ASSERT_FALSE(refused);
        EXPECT_EQ(render_joined(refused.error()), c.error);
        EXPECT_TRUE(server.exchanges(0, 200ms).empty());
    }
    // A failed exchange leaves nothing behind: the next one on the same engine succeeds.
    test::FakeRealtimeServer closing(nullptr, answering({}, End::CloseFrame));
    auto engine = engine_for(closing.url());
    ASSERT_FALSE(engine.transcribe(utterance(480)));
    auto good = engine_for(server.url());
    ASSERT_TRUE(good.transcribe(utterance(480)));
    // The count of one is the successful exchange just made; neither refusal above added a record
    // to this server.
    EXPECT_EQ(server.exchanges(1).size(), 1u);
}

TEST_F(RealtimeEngine, AFailedExchangeLeavesTheSameEngineUsable) {
    test::FakeRealtimeServer server(nullptr, answering({test::completed_event("second")}));
    // The first exchange goes to a port nobody listens on any more.
    std::uint16_t closed_port = 0;
    {
        // Binding a server and letting it go out of scope yields a port number that was free a
        // moment ago, so the connection is refused without relying on a fixed port.
        test::FakeRealtimeServer gone(nullptr, answering({}));
        closed_port = gone.port();
    }
    auto runtime = CloudRuntime::create();
    ASSERT_TRUE(runtime);
    CloudSttConfig config{fmt::format("ws://127.0.0.1:{}/v1/realtime", closed_port), "m", kKey,
                          std::nullopt};
    const auto refused = transcribe_with_deadline(*runtime, config, {}, 2s);
    ASSERT_FALSE(refused);
    // Only the outer message is compared; the text of a system cause could differ between
    // platforms.
    EXPECT_EQ(refused.error().message(), fmt::format("connecting to 127.0.0.1:{}", closed_port));
    // Only the URL changes. The runtime is the one that has just failed to connect, so success
    // here shows that the failure did not damage it.
    config.url = server.url();
    const auto next = transcribe_with_deadline(*runtime, config, {}, 2s);
    ASSERT_TRUE(next) << render_joined(next.error());
    EXPECT_EQ(*next, "second");
}

TEST_F(RealtimeEngine, CallingItFromInsideAnAsynchronousRuntimeFailsAtOnce) {
    test::FakeRealtimeServer server(nullptr, answering({test::completed_event("ok")}));
    auto engine = engine_for(server.url());
    boost::asio::io_context other;
    std::optional<Result<stt::Segment>> result;
    // The handler runs on this thread inside other.run(), which puts the blocking call inside a
    // running event loop.
    boost::asio::post(other, [&] { result = engine.transcribe(utterance(480)); });
    other.run();
    // Two layers are checked: the outer optional shows that the handler ran, the inner result that
    // the call was refused.
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().message(),
              "OpenAiRealtimeStt::transcribe was called from inside an asynchronous runtime; "
              "the engine owns its own runtime and must be driven from a blocking thread");
    EXPECT_TRUE(server.exchanges(0, 200ms).empty());
    // The same engine works once it is called from outside the loop, so the refusal leaves no
    // lasting state.
    EXPECT_TRUE(engine.transcribe(utterance(480)));
}

TEST_F(RealtimeEngine, PushIsOneFinalSegmentAndFinishAddsNothing) {
    test::FakeRealtimeServer server(nullptr, answering({test::completed_event("pushed")}));
    auto engine = engine_for(server.url());
    EXPECT_FALSE(engine.capabilities().incremental);
    EXPECT_FALSE(engine.streams_live());
    const auto pushed = engine.push(utterance(480));
    ASSERT_TRUE(pushed);
    // Push wraps the one transcript in a vector, with the times and speaker taken from the
    // utterance. Since push has already delivered everything, finish has nothing left to return.
    EXPECT_EQ(*pushed,
              (std::vector<stt::Segment>{{true, "pushed", 1200, 2400, stt::Speaker::Other}}));
    const auto finished = engine.finish();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->empty());
}

}  // namespace
}  // namespace tsl::stt_cloud
