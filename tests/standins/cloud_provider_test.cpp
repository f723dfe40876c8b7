// The stand-in broker's cloud providers against a fake provider service on 127.0.0.1 over TLS,
// with a certificate authority made for the test and handed over through SSL_CERT_FILE: streamed
// answers of both services through the broker's socket (a long one in many small pieces, read at a
// page's pace), their failures as provider errors worded by what happened, streams
// that end at their own end or first fault while the service holds the connection, peer and
// host-name verification, the loopback rule for plain http, and a cancel that ends the upstream
// request.
#include "broker/fixture_broker.h"
#include "standins/broker_client.h"
#include "standins/fake_sse_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <utility>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Sent with the requests here and expected back in the broker's frames, so a frame without it
// fails the whole-frame comparisons.
constexpr const char* kCloudTrace = "fedcba9876543210fedcba9876543210";
// Doubles as a needle: StreamedAnswersReachThePage looks for it in the request headers, where it
// must be, and in the broker's error output, where it must not.
constexpr const char* kCredential = "sk-test-cloud-credential";

// Builds one piece of an OpenAI stream, with the text at choices[0].delta.content. The event name
// is left empty, as the OpenAI pieces written by hand below carry only data lines. json::array is
// spelled out so that the one-element list stays an array whatever the compiler makes of nested
// braces.
std::string openai_delta(std::string_view text) {
    return sse_event(
        "",
        json{{"choices", json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}}.dump());
}

/// The broker for `provider`, pointed at the fake service and trusting `ca_file`.
StandinBroker cloud_broker(std::string provider, std::string base_url, std::string ca_file,
                           std::map<std::string, std::optional<std::string>> more = {}) {
    // This and the two URL and certificate entries overwrite whatever the caller put in `more`.
    // The provider is copied, not moved, because the choice of URL variable below reads it again.
    more["TESSALINE_LLM_PROVIDER"] = provider;
    // try_emplace keeps an entry the caller already made, so the test credential is only a
    // default.
    more.try_emplace("TESSALINE_PROVIDER_CREDENTIAL", kCredential);
    // Any provider other than "anthropic" gets its URL through the OpenAI variable, so a third
    // provider would need a branch of its own here.
    more[provider == "anthropic" ? "TESSALINE_BROKER_ANTHROPIC_URL"
                                 : "TESSALINE_BROKER_OPENAI_URL"] = std::move(base_url);
    more["SSL_CERT_FILE"] = std::move(ca_file);
    return StandinBroker(with_env(std::move(more)));
}

// The two passages differ on purpose: the first has a sourceLabel and the second has none. The
// prompt is then expected to show "[1] (Source 1)" for the first and to fall back to the source
// id, "[2] (ref-2)", for the second.
json passages() {
    return json::array({{{"text", "Resets are under Settings, Security."},
                         {"source", "ref-1"},
                         {"sourceLabel", "Source 1"}},
                        {{"text", "Other passage."}, {"source", "ref-2"}}});
}

/// Sends one request and collects its frames up to its end.
std::vector<json> ask(StandinBroker& broker, std::int64_t id, json chunks = passages()) {
    // A function that returns a value cannot use the ASSERT macros, so a failed open is recorded
    // with EXPECT and an empty list is returned. Callers therefore assert that the list is not
    // empty before they call back() on it.
    auto socket = BrokerSocket::open(broker.port());
    EXPECT_TRUE(socket);
    if (!socket) {
        return {};
    }
    // The session has to start before the request. Taking its reply here also keeps that frame out
    // of the list returned below, which then holds only what follows the request.
    EXPECT_EQ((*socket)->start_session(), json::parse(R"({"type":"started","externalData":true})"));
    (*socket)->send(request_frame(id, "question", "Other: how do I reset my password?",
                                  std::move(chunks), kCloudTrace));
    // The frame that ends the request is the last one collected, so callers read the outcome from
    // back() and any deltas from the frames before it.
    return (*socket)->receive_until([id](const json& f) { return ends_request(f, id); }, 15s);
}

// One provider's scripted stream together with what must come out at both ends: the frames the
// page reads and the request the service records.
struct ServiceCase {
    std::string_view name;
    std::string provider;
    // Written one by one in this order. A piece is a write, not an event, so an event may span two
    // pieces.
    std::vector<std::string> pieces;
    // When empty, the test does not set TESSALINE_MODEL, and expected_model is then the broker's
    // own default for that provider.
    std::optional<std::string> model;
    std::string path;
    std::string expected_model;
    // The deltas after the answer's text, and the source the answer then names.
    std::vector<std::string> citation;
    // When empty, the suggestion must have no source member at all, since the final frame is
    // compared as a whole.
    std::optional<std::string> source;
};

// Each case runs a fresh service and broker, then checks three things in turn: the frames the page
// got, the single request the service recorded, and the broker's error output after it has
// stopped.
TEST(CloudProviders, StreamedAnswersReachThePage) {
    TempDir dir;
    const TestPki pki = make_test_pki(dir, "test-ca");
    // One event split across two writes: the parser must join them.
    const std::string split = anthropic_delta(" link");
    // Passing false leaves off the closing event, so that more deltas and then message_stop can be
    // appended by hand.
    std::vector<std::string> anthropic = anthropic_stream({"Send", " the reset"}, false);
    anthropic.push_back(split.substr(0, 20));
    anthropic.push_back(split.substr(20));
    anthropic.push_back(anthropic_delta("."));
    // The citation arrives as a delta of its own. The page sees it in the draft, but the final
    // text drops it and names the second passage's source, ref-2, instead.
    anthropic.push_back(anthropic_delta(" [2]"));
    anthropic.push_back(sse_event("message_stop", R"({"type":"message_stop"})"));
    // The OpenAI stream puts its finish_reason "stop" before the last two deltas and ends that
    // event with CRLF line endings. The expected text still includes " link" and ".", so the
    // broker must accept both kinds of line ending and must wait for [DONE] instead of closing the
    // answer at the finish reason.
    const ServiceCase cases[] = {
        {"anthropic citing the second passage",
         "anthropic",
         anthropic,
         std::nullopt,
         "/v1/messages",
         "claude-haiku-4-5-20251001",
         {" [2]"},
         "ref-2"},
        {"openai without a citation",
         "openai-live",
         {openai_delta("Send"), openai_delta(" the reset"),
          "data: " +
              json{{"choices",
                    json::array({{{"delta", json::object()}, {"finish_reason", "stop"}}})}}
                  .dump() +
              "\r\n\r\n",
          openai_delta(" link"), openai_delta("."), "data: [DONE]\n\n"},
         "gpt-4.1-mini",
         "/v1/chat/completions",
         "gpt-4.1-mini",
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 15 ms pause matters to the exact list of deltas checked below: pieces that wait
        // while a frame is being written go out joined, so writes without a pause could arrive as
        // fewer, longer deltas.
        FakeSseServer service(pki, ScriptedReply{200, "text/event-stream", c.pieces, 15ms});
        std::map<std::string, std::optional<std::string>> more;
        if (c.model) {
            more["TESSALINE_MODEL"] = *c.model;
        }
        // The base URL ends in a slash here, unlike in the other tests, and the recorded target
        // must still be exactly c.path, without a doubled slash.
        StandinBroker broker =
            cloud_broker(c.provider, "https://127.0.0.1:" + std::to_string(service.port()) + "/",
                         pki.ca_file, more);
        ASSERT_TRUE(broker.ready()) << broker.process().err();
        const auto frames = ask(broker, 4);
        ASSERT_FALSE(frames.empty());
        // The deltas "Send", " the reset", " link" and "." join to this text in both cases; the "
        // [2]" of the first case must be gone, along with the space before it.
        json suggestion = {{"type", "answer"}, {"text", "Send the reset link."}};
        if (c.source) {
            suggestion["source"] = *c.source;
        }
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        EXPECT_EQ(frames.back(),
                  (json{{"id", 4}, {"suggestion", suggestion}, {"traceId", kCloudTrace}}));
        std::vector<std::string> deltas;
        // Stops before the last frame, which carries the suggestion and not a delta.
        for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
            EXPECT_EQ(frames[i]["traceId"], kCloudTrace);
            deltas.push_back(frames[i]["delta"]);
        }
        // " link" has to appear as one delta although the Anthropic case sends its event in two
        // writes.
        std::vector<std::string> expected_deltas = {"Send", " the reset", " link", "."};
        expected_deltas.insert(expected_deltas.end(), c.citation.begin(), c.citation.end());
        EXPECT_EQ(deltas, expected_deltas);

        const auto requests = service.requests();
        // Exactly one request also shows that the broker did not repeat the call.
        ASSERT_EQ(requests.size(), 1u);
        const RecordedRequest& sent = requests.front();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, c.path);
        if (c.provider == "anthropic") {
            // at() throws when the header is missing, which fails the test, whereas operator[]
            // would quietly add an empty one.
            EXPECT_EQ(sent.headers.at("x-api-key"), kCredential);
            EXPECT_EQ(sent.headers.at("anthropic-version"), "2023-06-01");
        } else {
            EXPECT_EQ(sent.headers.at("authorization"), std::string("Bearer ") + kCredential);
        }
        const json body = json::parse(sent.body);
        EXPECT_EQ(body["model"], c.expected_model);
        EXPECT_EQ(body["stream"], true);
        // The prompt is searched for in the raw body, so the same checks serve both services
        // whatever place their JSON gives it.
        EXPECT_NE(sent.body.find("how do I reset my password?"), std::string::npos);
        EXPECT_NE(sent.body.find("[1] (Source 1) Resets are under Settings, Security."),
                  std::string::npos);
        EXPECT_NE(sent.body.find("[2] (ref-2) Other passage."), std::string::npos);
        EXPECT_NE(sent.body.find("end it with that note's number in square brackets"),
                  std::string::npos);

        // The broker is stopped first so that its error output is complete before it is searched
        // for the credential and the user's question.
        const ProcessResult result = broker.stop();
        EXPECT_EQ(result.err.find(kCredential), std::string::npos);
        EXPECT_EQ(result.err.find("reset my password"), std::string::npos);
    }
}

struct FailureCase {
    std::string_view name;
    std::string provider;
    ScriptedReply reply;
    std::string code;
    std::string error;
};

TEST(CloudProviders, ServiceFailuresBecomeProviderErrors) {
    TempDir dir;
    const TestPki pki = make_test_pki(dir, "test-ca");
    // The expected code comes from three places: the HTTP status ("http-401"), the error type the
    // service names inside a stream ("overloaded_error"), or the broker's own words ("incomplete",
    // "empty-answer", "content-filter"). The service's message is quoted when its JSON has one;
    // the plain "busy" body of the 503 is not. Text already streamed, such as "Half", does not
    // turn a later fault into an answer, and an answer made only of blanks counts as empty.
    const FailureCase cases[] = {
        {"rejected credential",
         "anthropic",
         {401,
          "application/json",
          {R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"}},
         "http-401",
         "Anthropic Claude answered HTTP 401: invalid x-api-key"},
        {"overloaded without a JSON body",
         "openai-live",
         {503, "text/plain", {"busy"}},
         "http-503",
         "OpenAI answered HTTP 503"},
        {"error event inside the stream",
         "anthropic",
         {200,
          "text/event-stream",
          {anthropic_delta("Half"),
           sse_event(
               "error",
               R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")}},
         "overloaded_error",
         "Anthropic Claude: Overloaded"},
        {"stream ends before the answer is complete",
         "anthropic",
         {200, "text/event-stream", anthropic_stream({"Half an"}, false)},
         "incomplete",
         "Anthropic Claude ended the answer before it was complete"},
        {"nothing but blanks",
         "openai-live",
         {200, "text/event-stream", {openai_delta("  "), "data: [DONE]\n\n"}},
         "empty-answer",
         "OpenAI gave an empty answer"},
        {"withheld by the content filter",
         "openai-live",
         {200,
          "text/event-stream",
          {"data: " +
           json{{"choices",
                 json::array({{{"delta", json::object()}, {"finish_reason", "content_filter"}}})}}
               .dump() +
           "\n\n"}},
         "content-filter",
         "OpenAI withheld the answer (content filter)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSseServer service(pki, c.reply);
        StandinBroker broker = cloud_broker(
            c.provider, "https://127.0.0.1:" + std::to_string(service.port()), pki.ca_file);
        ASSERT_TRUE(broker.ready());
        const auto frames = ask(broker, 9);
        ASSERT_FALSE(frames.empty());
        // Only the last frame is compared, because some cases stream a delta before they fail.
        EXPECT_EQ(frames.back(), (json{{"type", "provider-error"},
                                       {"id", 9},
                                       {"provider", c.provider},
                                       {"code", c.code},
                                       {"error", c.error},
                                       {"traceId", kCloudTrace}}));
    }
}

// A stream ends with its own last event or its first fault, not when the service closes the
// connection: the answer (or the provider error) comes at once and the transfer is ended, though
// the service holds the connection open. Bounds on a line, an event and the answer's text make a
// stream that passes them a bad one.
TEST(CloudProviders, AStreamEndsAtItsOwnEndOrItsFirstFault) {
    TempDir dir;
    const TestPki pki = make_test_pki(dir, "test-ca");
    const std::string bounds =
        "sent an event past the stream's bounds (64 KiB a line, 256 KiB an event)";
    // Each line is 6 + 61,440 = 61,446 bytes, under the 65,536 allowed for a line, but five of
    // them pass the 262,144 allowed for an event. No blank line closes the event, so the bound
    // must act while it is still being gathered.
    std::string big_event = "event: content_block_delta\n";
    for (int i = 0; i < 5; ++i) {
        big_event += "data: " + std::string(60 * 1024, 'x') + "\n";
    }
    // 70 deltas of 1,000 characters make 70,000, past the 65,536 allowed for an answer. The limit
    // is crossed at the 66th delta, while each event stays far below its own bounds.
    std::vector<std::string> long_answer;
    for (int i = 0; i < 70; ++i) {
        long_answer.push_back(anthropic_delta(std::string(1000, 'a')));
    }
    struct Case {
        std::string_view name;
        std::string provider;
        std::vector<std::string> pieces;
        // When set, the stream must end in this answer and code and error are not looked at; when
        // empty, those two are what is compared.
        std::optional<std::string> answer;
        std::string code;
        std::string error;
    };
    // The overlong line is 6 + 65,536 bytes with no line break, so it must be refused before its
    // end is seen.
    const Case cases[] = {
        {"anthropic's message_stop", "anthropic", anthropic_stream({"Done", "."}), "Done.", {}, {}},
        {"openai's [DONE]",
         "openai-live",
         {openai_delta("Done"), openai_delta("."), "data: [DONE]\n\n"},
         "Done.",
         {},
         {}},
        {"an event that is not JSON",
         "anthropic",
         {anthropic_delta("Half"), "event: content_block_delta\ndata: {broken\n\n"},
         std::nullopt,
         "bad-stream",
         "Anthropic Claude sent an event that is not JSON"},
        {"a line past its bound",
         "openai-live",
         {"data: " + std::string(64 * 1024, 'x')},
         std::nullopt,
         "bad-stream",
         "OpenAI " + bounds},
        {"an event past its bound",
         "anthropic",
         {big_event},
         std::nullopt,
         "bad-stream",
         "Anthropic Claude " + bounds},
        {"an answer past its bound", "anthropic", long_answer, std::nullopt, "bad-stream",
         "Anthropic Claude sent an answer longer than 64 KiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The final true makes the service hold the connection open after its last piece, so a
        // broker that waited for the close would get no end from it.
        FakeSseServer service(pki,
                              ScriptedReply{200, "text/event-stream", c.pieces, 1ms, {}, true});
        StandinBroker broker = cloud_broker(
            c.provider, "https://127.0.0.1:" + std::to_string(service.port()), pki.ca_file);
        ASSERT_TRUE(broker.ready());
        const auto frames = ask(broker, 6);
        ASSERT_FALSE(frames.empty());
        const json& last = frames.back();
        if (c.answer) {
            EXPECT_EQ(last["suggestion"]["text"], *c.answer) << last.dump();
        } else {
            EXPECT_EQ(last["code"], c.code) << last.dump();
            EXPECT_EQ(last["error"], c.error) << last.dump();
        }
        // The broker ends the transfer: while the reply is still written, or once it is held.
        const auto transfer_ended = [&] {
            return service.client_ended_held_connection() || service.client_left_early();
        };
        // The page can have its last frame before the service notices the disconnect, so this
        // polls for up to 100 × 20 ms, about two seconds.
        for (int i = 0; i < 100 && !transfer_ended(); ++i) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(transfer_ended());
    }
}

// A service that streams a long answer a character at a time, read by a page that takes about a
// millisecond over each frame (it draws a draft for every one): the pieces that wait while a frame
// is written go out joined, so the page reads far fewer frames than pieces and the outbox's bound
// is never reached, and the whole answer arrives on the socket it was asked on.
TEST(CloudProviders, AnAnswerInManySmallPiecesArrivesWholeAtThePagesPace) {
    TempDir dir;
    const TestPki pki = make_test_pki(dir, "test-ca");
    constexpr int kPieces = 5000;
    constexpr int kPiecesPerWrite = 100;
    std::string answer;
    std::vector<std::string> pieces = anthropic_stream({}, false);
    std::string write;
    for (int i = 0; i < kPieces; ++i) {
        // The letters run through a to z again and again, so a lost, repeated or swapped piece
        // would change the text compared at the end.
        const std::string piece(1, static_cast<char>('a' + i % 26));
        answer += piece;
        write += anthropic_delta(piece);
        // Every hundredth event completes a write, which gives 50 writes for 5,000 pieces. kPieces
        // must stay a multiple of kPiecesPerWrite, or the remainder would never be sent although
        // `answer` includes it.
        if (i % kPiecesPerWrite == kPiecesPerWrite - 1) {
            pieces.push_back(std::exchange(write, {}));
        }
    }
    pieces.push_back(sse_event("message_stop", R"({"type":"message_stop"})"));
    // With no pause between writes, pieces reach the broker faster than the page reads, which is
    // what makes them pile up and be joined.
    FakeSseServer service(pki, ScriptedReply{200, "text/event-stream", pieces, 0ms});
    StandinBroker broker = cloud_broker(
        "anthropic", "https://127.0.0.1:" + std::to_string(service.port()), pki.ca_file);
    ASSERT_TRUE(broker.ready());
    auto socket = BrokerSocket::open(broker.port());
    ASSERT_TRUE(socket);
    ASSERT_EQ((*socket)->start_session()["type"], "started");
    (*socket)->send(
        request_frame(8, "question", "Other: tell me everything", passages(), kCloudTrace));

    const auto began = std::chrono::steady_clock::now();
    int frames = 0;
    std::string joined;
    std::optional<json> last;
    // The loop ends at the request's final frame or when receive gives nothing; in the second case
    // `last` stays empty and the assertion below reports it.
    while (auto frame = (*socket)->receive(15s)) {
        ++frames;
        if (ends_request(*frame, 8)) {
            last = *frame;
            break;
        }
        joined += frame->value("delta", "");
        std::this_thread::sleep_for(1ms);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    // Printed ahead of the assertions so that the figures are there for a failed run too.
    std::printf("[figures] %d pieces: %d frames read in %lld ms, %zu characters of deltas, %s\n",
                kPieces, frames, static_cast<long long>(took.count()), joined.size(),
                last ? "final answer arrived" : "no final answer (socket closed)");
    // The streamed stop() runs only if the assertion fails, so on a good run the broker is stopped
    // once, by the last check.
    ASSERT_TRUE(last) << broker.stop().err;
    EXPECT_EQ((*last)["suggestion"]["text"], answer);
    EXPECT_EQ(joined, answer);
    // The count includes the final frame, so staying below kPieces means that some deltas really
    // were joined.
    EXPECT_LT(frames, kPieces);
    EXPECT_EQ(broker.stop().err.find("fell behind"), std::string::npos);
}

// A redirect is never followed: the credential would go to whatever the Location names. The
// second service is never asked, and the page gets the redirect as a provider error.
TEST(CloudProviders, ARedirectIsNotFollowed) {
    TempDir dir;
    const TestPki pki = make_test_pki(dir, "test-ca");
    // The target uses the same authority as the redirecting service, so a broker that did follow
    // would get through TLS and be recorded here. It outlives all three cases and is checked once
    // after them.
    FakeSseServer target(pki, {200, "text/event-stream", anthropic_stream({"Redirected."})});
    // Clients commonly turn a 302 into a GET, while 307 and 308 keep the method and body, so both
    // kinds are tried.
    for (const int status : {302, 307, 308}) {
        SCOPED_TRACE(status);
        FakeSseServer service(
            pki,
            {status,
             "text/plain",
             {"moved"},
             std::chrono::milliseconds(10),
             {"Location: https://127.0.0.1:" + std::to_string(target.port()) + "/v1/messages"}});
        StandinBroker broker = cloud_broker(
            "anthropic", "https://127.0.0.1:" + std::to_string(service.port()), pki.ca_file);
        ASSERT_TRUE(broker.ready());
        const auto frames = ask(broker, 4);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back()["type"], "provider-error");
        EXPECT_EQ(frames.back()["code"], fmt::format("http-{}", status));
        EXPECT_EQ(service.requests().size(), 1u);
    }
    EXPECT_TRUE(target.requests().empty());
}

TEST(CloudProviders, TlsVerifiesThePeerAndTheHostName) {
    TempDir dir;
    const TestPki pki = make_test_pki(dir, "test-ca");
    // A second authority that did not sign the service's certificate; trusting only its file must
    // make the handshake fail.
    const TestPki stranger = make_test_pki(dir, "other-ca");
    FakeSseServer service(pki,
                          ScriptedReply{200, "text/event-stream", anthropic_stream({"Hi"}), 1ms});
    struct Case {
        std::string_view name;
        std::string host;
        std::string ca_file;
        std::string_view reason;
    };
    const Case cases[] = {
        {"a certificate from an authority not trusted", "127.0.0.1", stranger.ca_file,
         "SSL certificate problem"},
        {"a certificate for another host name", "localhost", pki.ca_file, "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandinBroker broker = cloud_broker(
            "anthropic", "https://" + c.host + ":" + std::to_string(service.port()), c.ca_file);
        ASSERT_TRUE(broker.ready());
        const auto frames = ask(broker, 2);
        ASSERT_FALSE(frames.empty());
        const json& last = frames.back();
        EXPECT_EQ(last["code"], "tls") << last.dump();
        const std::string error = last.value("error", "");
        EXPECT_TRUE(error.starts_with("could not make a secure connection to Anthropic Claude: "))
            << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_TRUE(service.requests().empty());  // nothing was sent to an unverified peer
}

// A service that answers with headers past their bound, in one line or in many: the page learns
// that, not that the service could not be reached.
TEST(CloudProviders, ResponseHeadersPastTheirBoundAreNamedSo) {
    TempDir dir;
    const TestPki pki = make_test_pki(dir, "test-ca");
    std::vector<std::string> many;
    // Each of these lines is about 1 KB, well under 64 KiB, and only their total of roughly 100 KB
    // passes the bound, so the headers must be counted together.
    for (int i = 0; i < 100; ++i) {
        many.push_back(fmt::format("X-Filler-{}: {}", i, std::string(1000, 'f')));
    }
    struct Case {
        std::string_view name;
        std::vector<std::string> headers;
    };
    const Case cases[] = {
        {"one 10 MB header", {"X-Huge: " + std::string(10 * 1024 * 1024, 'h')}},
        {"a hundred headers of 1 KB", many},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSseServer service(
            pki, ScriptedReply{200, "text/event-stream", anthropic_stream({"Hi"}), 1ms, c.headers});
        StandinBroker broker = cloud_broker(
            "anthropic", "https://127.0.0.1:" + std::to_string(service.port()), pki.ca_file);
        ASSERT_TRUE(broker.ready());
        const auto frames = ask(broker, 3);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back()["code"], "bad-response") << frames.back().dump();
        EXPECT_EQ(frames.back()["error"],
                  "Anthropic Claude sent response headers longer than 64 KiB")
            << frames.back().dump();
    }
}

TEST(CloudProviders, PlainHttpOnlyForALoopbackHost) {
    struct Case {
        std::string variable;
        std::string provider;
        std::string url;
        std::string refusal;
    };
    const Case refused[] = {
        {"TESSALINE_BROKER_ANTHROPIC_URL", "anthropic", "http://api.example.com",
         "TESSALINE_BROKER_ANTHROPIC_URL must use https unless its host is loopback (127.0.0.1, "
         "::1 or localhost); got http://api.example.com"},
        {"TESSALINE_BROKER_OPENAI_URL", "openai-live", "http://10.0.0.5:8080",
         "TESSALINE_BROKER_OPENAI_URL must use https unless its host is loopback (127.0.0.1, ::1 "
         "or localhost); got http://10.0.0.5:8080"},
        {"TESSALINE_BROKER_OPENAI_URL", "openai-live", "ftp://127.0.0.1",
         "TESSALINE_BROKER_OPENAI_URL must be an https URL; got ftp://127.0.0.1"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.url);
        // The broker is expected to give up by itself, so there is no wait for ready(); stop()
        // collects the exit code and error output.
        const ProcessResult result =
            StandinBroker(with_env({{"TESSALINE_LLM_PROVIDER", c.provider}, {c.variable, c.url}}))
                .stop();
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_NE(result.err.find("[broker] cannot start: " + c.refusal), std::string::npos)
            << result.err;
    }
    // A loopback host may use plain http: the broker starts and reaches for it (nobody listens).
    StandinBroker broker = cloud_broker("anthropic", "http://127.0.0.1:1", "/nonexistent.pem");
    ASSERT_TRUE(broker.ready()) << broker.process().err();
    const auto frames = ask(broker, 3);
    ASSERT_FALSE(frames.empty());
    // The code is "network" and not "tls", because the connection itself fails. The certificate
    // file named above does not exist, and that must not matter for plain http.
    EXPECT_EQ(frames.back()["code"], "network");
    EXPECT_TRUE(frames.back().value("error", "").starts_with("could not reach Anthropic Claude: "))
        << frames.back().dump();
}

TEST(CloudProviders, CancelEndsTheUpstreamRequest) {
    TempDir dir;
    const TestPki pki = make_test_pki(dir, "test-ca");
    // Thirty pieces at 100 ms apart keep the reply going for about three seconds, long enough for
    // the cancel to land in the middle.
    std::vector<std::string> slow;
    for (int i = 0; i < 30; ++i) {
        slow.push_back(anthropic_delta(" word"));
    }
    FakeSseServer service(pki, ScriptedReply{200, "text/event-stream", slow, 100ms});
    StandinBroker broker = cloud_broker(
        "anthropic", "https://127.0.0.1:" + std::to_string(service.port()), pki.ca_file);
    ASSERT_TRUE(broker.ready());
    auto socket = BrokerSocket::open(broker.port());
    ASSERT_TRUE(socket);
    (*socket)->start_session();
    (*socket)->send(request_frame(5, "question", "Other: tell me more", passages(), kCloudTrace));
    const auto first = (*socket)->receive(10s);
    // Waiting for a first delta proves that the upstream request is under way before it is
    // cancelled.
    ASSERT_TRUE(first && first->contains("delta"));
    (*socket)->send({{"type", "cancel"}, {"id", 5}, {"traceId", kCloudTrace}});
    // The wait of up to five seconds outlasts the three-second reply. A broker that ignored the
    // cancel would let the service finish, and the check below would fail.
    for (int i = 0; i < 100 && !service.client_left_early(); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(service.client_left_early());
    // After the cancel the page must get nothing more for the request, neither another delta nor a
    // closing answer or error.
    EXPECT_FALSE((*socket)->receive(300ms).has_value());
}

}  // namespace
}  // namespace tsl::test
