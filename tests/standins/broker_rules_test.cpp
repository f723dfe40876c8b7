// The stand-in broker's pure rules: which origins and provider addresses it accepts, how it
// reads a server-sent event stream that arrives in arbitrary pieces, what it keeps of an
// oversized frame to answer for it, how the mock splits its answer into deltas, how the frames
// waiting for the page join and are bounded, and how a failed transfer to a service is worded.
#include "standins/broker/citation.h"
#include "standins/broker/frame_assembler.h"
#include "standins/broker/loopback_url.h"
#include "standins/broker/mock_provider.h"
#include "standins/broker/outbox.h"
#include "standins/broker/sse_parser.h"
#include "standins/broker/transfer_failure.h"
#include "common/text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

namespace tsl::standin {
namespace {

TEST(BrokerRules, ProviderBaseUrls) {
    struct Case {
        std::string_view url;
        std::optional<std::string> base;  // none: refused
    };
    const Case cases[] = {
        {"https://api.example.com/", "https://api.example.com"},
        {" https://api.example.com:8443/v1// ", "https://api.example.com:8443/v1"},
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
        {"http://127.8.9.10:9000", "http://127.8.9.10:9000"},
        {"http://LOCALHOST:9000/", "http://LOCALHOST:9000"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"http://example.com", std::nullopt},
        {"http://127.0.0.1.example.com", std::nullopt},
        {"http://128.0.0.1", std::nullopt},
        {"http://user@127.0.0.1", std::nullopt},
        {"ws://127.0.0.1", std::nullopt},
        {"api.example.com", std::nullopt},
        {"https://", std::nullopt},
        {"https://host:99999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto base = check_provider_base_url("VAR", c.url);
        // The expected value is turned into an optional so that a refusal compares equal to
        // nullopt; the wording of the refusal is not checked here.
        EXPECT_EQ(base ? std::optional<std::string>(*base) : std::nullopt, c.base);
    }
}

TEST(BrokerRules, ListeningAddressIsLoopbackOnly) {
    // Port 0 asks the system to pick a free port. An address without a port also gives 0, not the
    // usual 80 of http.
    EXPECT_EQ(listen_port_from("TESSALINE_URL", "http://127.0.0.1:0").value(), 0);
    EXPECT_EQ(listen_port_from("TESSALINE_URL", "http://127.0.0.1:41000").value(), 41000);
    EXPECT_EQ(listen_port_from("TESSALINE_URL", "http://localhost").value(), 0);
    for (const auto* refused : {"http://0.0.0.0:0", "http://192.168.1.2:0", "http://[::]:0"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(listen_port_from("TESSALINE_URL", refused));
    }
}

TEST(BrokerRules, SseEventsSurviveAnySplit) {
    // The stream mixes the three line ends CRLF, LF and CR. It also holds a comment line that
    // yields no event, two data lines that join with a newline, a field without a blank after its
    // colon, and a last event with no blank line behind it.
    const std::string stream =
        ": comment\r\nevent: delta\r\ndata: {\"a\":1}\r\n\r\ndata: first\ndata: second\n\n"
        "event: named\rdata:no-space\r\rdata: tail";
    // Events without an event line get the name "message". The name "delta" must not carry over to
    // the event after it.
    const std::vector<SseEvent> expected = {{"delta", "{\"a\":1}"},
                                            {"message", "first\nsecond"},
                                            {"named", "no-space"},
                                            {"message", "tail"}};
    // Every split point, including between a CR and its LF.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        // The trace names the cut, so a failure tells at which byte the stream was divided.
        SCOPED_TRACE(cut);
        std::vector<SseEvent> events;
        SseParser parser([&](const SseEvent& e) { events.push_back(e); });
        parser.feed(std::string_view(stream).substr(0, cut));
        // At the two extreme cuts one of the pieces is empty, and feeding it must change nothing.
        parser.feed(std::string_view(stream).substr(cut));
        // The "tail" event has no closing blank line, so it is delivered by finish() or not at
        // all.
        parser.finish();
        // This has to be fatal, since the loop below uses the index of events to read expected.
        ASSERT_EQ(events.size(), expected.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].name, expected[i].name);
            EXPECT_EQ(events[i].data, expected[i].data);
        }
    }
}

// A line or an event past its bound breaks the stream: nothing of it or after it is delivered.
TEST(BrokerRules, SseBoundsBreakTheStream) {
    struct Case {
        std::string_view name;
        std::string stream;
        std::vector<std::string> data;
        bool overflowed;
    };
    // With the limits 16 and 32 used below, "data: 0123456789" has 6 + 10 = 16 bytes and just
    // fits, while one more letter makes 17. Three values of 10 bytes joined by two newlines make
    // 30 + 2 = 32, which an event may still hold. An event completed before the break, such as
    // "ok", stays delivered.
    const Case cases[] = {
        {"a line at its bound", "data: 0123456789\n\n", {"0123456789"}, false},
        {"a line past its bound", "data: 0123456789A\n\ndata: later\n\n", {}, true},
        {"a line past its bound without a line end", "data: 0123456789ABCDEF", {}, true},
        {"an event at its bound",
         "data: 0123456789\ndata: 0123456789\ndata: 0123456789\n\n",
         {"0123456789\n0123456789\n0123456789"},
         false},
        {"an event past its bound",
         "data: ok\n\ndata: 0123456789\ndata: 0123456789\ndata: 01234567890\n\ndata: later\n\n",
         {"ok"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> data;
        // The first limit bounds a line including its field name, the second bounds the joined
        // data of one event.
        SseParser parser([&](const SseEvent& e) { data.push_back(e.data); }, SseLimits{16, 32});
        parser.feed(c.stream);
        parser.finish();
        EXPECT_EQ(data, c.data);
        // The flag tells a broken stream from one that merely had no events, as both leave the
        // list empty.
        EXPECT_EQ(parser.overflowed(), c.overflowed);
    }
}

TEST(BrokerRules, OversizedFramesKeepWhatAnswersForThem) {
    // The filler alone is five times the assembler's limit of 1000, so every frame built from it
    // is oversized, and its beginning and end lie far apart.
    const std::string filler(5000, 'x');
    struct Case {
        std::string_view name;
        std::string frame;
        std::optional<std::int64_t> id;
        std::optional<std::string> trace_id;
    };
    // The id is found when it comes first in the frame, the trace id when it comes last. In the
    // row with the trace id inside a text, the quotes are escaped, so they belong to windowText
    // and must not be read as a key. 9223372036854775808 is one more than the largest signed
    // 64-bit integer, so it counts as no id.
    const Case cases[] = {
        {"the page's request",
         R"({"id":42,"request":{"windowText":")" + filler +
             R"("},"traceId":"0123456789abcdef0123456789abcdef"})",
         42, "0123456789abcdef0123456789abcdef"},
        {"blanks between the tokens",
         " {\n \"id\" : 7 , \"request\":\"" + filler + "\" ,\n \"traceId\" : \"t-1\" }\n ", 7,
         "t-1"},
        {"no trace id", R"({"id":3,"request":{"windowText":")" + filler + R"("}})", 3,
         std::nullopt},
        {"a trace id inside a text is not one",
         R"({"id":3,"request":{"windowText":")" + filler + R"(\",\"traceId\":\"abc\"}"}})", 3,
         std::nullopt},
        {"an id that is not first", R"({"request":{"windowText":")" + filler + R"("},"id":5})",
         std::nullopt, std::nullopt},
        {"an id that is not an integer", R"({"id":"5","request":")" + filler + R"("})",
         std::nullopt, std::nullopt},
        {"an id beyond 64 bits", R"({"id":9223372036854775808,"request":")" + filler + R"("})",
         std::nullopt, std::nullopt},
        {"not an object", "[" + filler + "]", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameAssembler assembler(1000);
        // Pieces of 700 bytes let the first one fit and the second pass the limit at 1400, so the
        // switch to keeping just the two ends happens in the middle of a message.
        for (std::size_t at = 0; at < c.frame.size(); at += 700) {
            assembler.add(std::string_view(c.frame).substr(at, 700));
        }
        const auto taken = assembler.take();
        // A frame past the limit comes out of take() as a different alternative from the whole
        // text, so the caller cannot mistake the kept ends for a complete frame.
        ASSERT_TRUE(std::holds_alternative<OversizedFrame>(taken));
        const auto& oversized = std::get<OversizedFrame>(taken);
        // The size counts the bytes that arrived, not those that were kept, because the refusal
        // reports it to the page.
        EXPECT_EQ(oversized.size, c.frame.size());
        EXPECT_EQ(oversized.head.size(), FrameAssembler::kEndBytes);
        // The tail must be the true last bytes of the frame, even where they span two added
        // pieces.
        EXPECT_EQ(oversized.tail, c.frame.substr(c.frame.size() - FrameAssembler::kEndBytes));
        const InvalidFrame refusal = oversized_frame_refusal(oversized, 1000);
        EXPECT_EQ(refusal.id, c.id);
        EXPECT_EQ(refusal.trace_id, c.trace_id);
        // With an id the refusal can end that very request, so the code names the size; without
        // one there is no request to answer and the frame is merely invalid.
        EXPECT_EQ(refusal.code, c.id ? "request-too-large" : "invalid-request");
        EXPECT_EQ(refusal.reason,
                  fmt::format("the frame has {} bytes; the broker takes at most 1000 bytes in one "
                              "frame",
                              c.frame.size()));
    }
    // Within the limit the whole text comes out, and the next message starts afresh.
    FrameAssembler assembler(1000);
    // 999 bytes and 1 byte make exactly 1000, which is still within the limit.
    assembler.add(std::string(999, 'a'));
    assembler.add("b");
    EXPECT_EQ(std::get<std::string>(assembler.take()), std::string(999, 'a') + "b");
    // Had take() left the earlier text behind, the result here would be that text followed by the
    // braces.
    assembler.add("{}");
    EXPECT_EQ(std::get<std::string>(assembler.take()), "{}");
}

TEST(BrokerRules, TheCitedPassageIsTheSource) {
    struct Case {
        std::string_view answer;
        std::string text;
        std::optional<std::size_t> passage;
    };
    // Markers count from 1 and passages from 0, so [2] gives 1. Markers at the end are cut from
    // the text while a full stop after them is kept, and the first of several wins: "Open Settings
    // [2][3]." becomes "Open Settings." with passage 1. A marker within the sentence stays in the
    // text but still counts. [0] and [4] are cut without giving a passage, whereas [1000] and
    // bracketed words are left as text.
    const Case cases[] = {
        {"Open Settings, then Security. [2]", "Open Settings, then Security.", 1},
        {"Open Settings, then Security [1].", "Open Settings, then Security.", 0},
        {"Open Settings [3]", "Open Settings", 2},
        {"Open Settings [2][3].", "Open Settings.", 1},
        {"Open Settings [2], [3]", "Open Settings", 1},
        {"As note [2] says, open Settings.", "As note [2] says, open Settings.", 1},
        {"Open Settings.", "Open Settings.", std::nullopt},
        {"Really!!", "Really!!", std::nullopt},
        {"Open Settings. [4]", "Open Settings.", std::nullopt},  // there is no fourth note
        {"Open Settings [0]", "Open Settings", std::nullopt},
        {"Open Settings [1000]", "Open Settings [1000]", std::nullopt},
        {"Use the [Reset guide] first.", "Use the [Reset guide] first.", std::nullopt},
        {"Open [x] then [3]", "Open [x] then", 2},
        {"  [1]  ", "", 0},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The 3 is the number of passages the request had, so markers 1 to 3 can name one.
        const CitedAnswer cited = take_citation(c.answer, 3);
        EXPECT_EQ(cited.text, c.text);
        EXPECT_EQ(cited.passage, c.passage);
    }
    // With no passages at all, even [1] names nothing.
    EXPECT_EQ(take_citation("Open Settings [1]", 0).passage, std::nullopt);
}

TEST(BrokerRules, MockDeltasRebuildTheAnswer) {
    const std::string_view texts[] = {"Short", "Two words", "three little words",
                                      "A much longer answer with more than six words in it."};
    for (const auto text : texts) {
        SCOPED_TRACE(text);
        const auto deltas = mock_deltas(text);
        std::string joined;
        for (const auto& d : deltas) {
            // An empty delta would send a frame that adds nothing to the answer.
            EXPECT_FALSE(d.empty());
            joined += d;
        }
        EXPECT_EQ(joined, text);
        // The samples have single blanks between words, so blanks plus one is the word count. The
        // last text has 11 words and must come as 6 deltas; "three little words" comes as 3.
        const auto words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ') + 1);
        EXPECT_EQ(deltas.size(), std::min<std::size_t>(words, 6));
    }
}

TEST(BrokerRules, MockExcerptKeepsUtf8Whole) {
    std::string long_word = "x";  // an odd start: the byte limit falls inside a character
    for (int i = 0; i < 200; ++i) {
        // Each pass adds one two-byte character, which gives 1 + 200 * 2 = 401 bytes. The
        // characters start at odd offsets, so keeping an even number of bytes would split one.
        long_word += "\xC3\xA9";
    }
    SuggestRequest request{"support", "question", "x", {{long_word, "s", std::nullopt}}};
    const Suggestion answer = mock_answer(request);
    // The dots prove that the word was really shortened; otherwise the UTF-8 check below would say
    // nothing about the cut.
    EXPECT_TRUE(answer.text.ends_with("..."));
    EXPECT_TRUE(is_valid_utf8(answer.text));
    EXPECT_EQ(answer.source, std::optional<std::string>("s"));
}

// Pieces of one answer waiting side by side go out as one delta frame; any other frame, another
// request's piece or a frame already taken for writing ends the joining. The bounds count what
// waits: frames, and bytes (a delta by its text).
TEST(BrokerRules, WaitingPiecesOfOneAnswerJoin) {
    const std::optional<std::string> trace = "0123456789abcdef0123456789abcdef";
    // The outbox holds at most 4 waiting frames and 64 waiting bytes.
    Outbox outbox(4, 64);
    EXPECT_TRUE(outbox.push_delta(7, "Open", trace));
    // The frame taken here counts as being written, so the next piece of request 7 has to start a
    // new frame instead of changing this one.
    EXPECT_EQ(outbox.take(), delta_frame(7, "Open", trace));
    for (const char* piece : {" Set", "tin", "gs"}) {
        EXPECT_TRUE(outbox.push_delta(7, piece, trace));
    }
    EXPECT_TRUE(outbox.push_delta(8, "x", std::nullopt));
    // The piece of request 8 now stands between this one and the earlier pieces of request 7.
    // Joining across it would change the order of frames, so a separate frame is started.
    EXPECT_TRUE(outbox.push_delta(7, ", then", trace));
    EXPECT_TRUE(outbox.push(error_frame("e")));
    EXPECT_EQ(outbox.frames(), 4u);
    // " Settings" has 9 bytes, "x" has 1 and ", then" has 6. The error frame counts with its full
    // length because it is not a delta.
    EXPECT_EQ(outbox.bytes(), 9 + 1 + 6 + error_frame("e").size());
    // Full by frames: a piece that needs a frame of its own is refused, like any other frame.
    EXPECT_FALSE(outbox.push_delta(7, " Security", trace));
    EXPECT_FALSE(outbox.push(error_frame("f")));
    // Frames leave in the order they came, and neither refused push has left a trace among them.
    EXPECT_EQ(outbox.take(), delta_frame(7, " Settings", trace));
    EXPECT_EQ(outbox.take(), delta_frame(8, "x", std::nullopt));
    EXPECT_EQ(outbox.take(), delta_frame(7, ", then", trace));
    EXPECT_EQ(outbox.take(), error_frame("e"));
    EXPECT_EQ(outbox.take(), std::nullopt);
    EXPECT_TRUE(outbox.empty());
    // Another trace id is another answer.
    EXPECT_TRUE(outbox.push_delta(9, "a", trace));
    EXPECT_TRUE(outbox.push_delta(9, "b", std::nullopt));
    // Although both pieces have id 9, the missing trace id keeps the second in a frame of its own.
    EXPECT_EQ(outbox.frames(), 2u);
    // Full by bytes: a joining piece past the byte bound is refused too.
    EXPECT_FALSE(outbox.push_delta(9, std::string(63, 'c'), std::nullopt));
    // One byte of "a" and one of "b" are waiting, so 63 more would make 65 and 62 more make
    // exactly 64. That this fits also shows that the refused piece was not counted.
    EXPECT_TRUE(outbox.push_delta(9, std::string(62, 'c'), std::nullopt));
    EXPECT_EQ(outbox.bytes(), 64u);
}

// Two pieces waiting side by side join only when they answer the same request: the same id and
// the same trace id (the page may give two requests one trace id).
TEST(BrokerRules, OnlyPiecesOfOneRequestJoin) {
    const std::optional<std::string> trace = "0123456789abcdef0123456789abcdef";
    const std::optional<std::string> other = "fedcba9876543210fedcba9876543210";
    struct Piece {
        std::int64_t id;
        std::optional<std::string> trace;
    };
    struct Case {
        const char* name;
        Piece second;
        std::vector<std::string> frames;
    };
    // The first piece is the same in all rows, id 3 with the first trace id. Differing in either
    // value is enough to keep the second piece apart.
    const Case cases[] = {
        {"same request", {3, trace}, {delta_frame(3, "ab", trace)}},
        {"another id, the same trace id",
         {4, trace},
         {delta_frame(3, "a", trace), delta_frame(4, "b", trace)}},
        {"the same id, another trace id",
         {3, other},
         {delta_frame(3, "a", trace), delta_frame(3, "b", other)}},
    };
    for (const Case& c : cases) {
        Outbox outbox(8, 64);
        EXPECT_TRUE(outbox.push_delta(3, "a", trace));
        EXPECT_TRUE(outbox.push_delta(c.second.id, "b", c.second.trace));
        std::vector<std::string> taken;
        // take() gives nullopt once nothing waits, which ends the loop with the frames in sending
        // order.
        while (auto frame = outbox.take()) {
            taken.push_back(std::move(*frame));
        }
        EXPECT_EQ(taken, c.frames) << c.name;
    }
}

TEST(BrokerRules, FailedTransfersAreWordedByWhatHappened) {
    using Failure = HttpOutcome::Failure;
    struct Case {
        Failure kind;
        std::string detail;
        std::string code;
        std::string error;
    };
    // The code follows the kind of failure, not the detail: a connection attempt that timed out is
    // still "network", while a transfer that ran out of time is "timeout". The detail is passed on
    // for failed connections, TLS and broken transfers. For overlong headers and the time limit,
    // fixed wording replaces it, so "Out of memory" does not reach the reader.
    const Case cases[] = {
        {Failure::NoConnection, "Failed to connect to 127.0.0.1 port 1: Connection refused",
         "network",
         "could not reach Anthropic Claude: Failed to connect to 127.0.0.1 port 1: Connection "
         "refused"},
        {Failure::NoConnection, "Connection timed out after 10001 milliseconds", "network",
         "could not reach Anthropic Claude: Connection timed out after 10001 milliseconds"},
        {Failure::Tls, "SSL certificate problem: unable to get local issuer certificate", "tls",
         "could not make a secure connection to Anthropic Claude: SSL certificate problem: unable "
         "to get local issuer certificate"},
        {Failure::HeadersTooLong, "Out of memory", "bad-response",
         "Anthropic Claude sent response headers longer than 64 KiB"},
        {Failure::TimedOut, "Operation timed out after 60000 milliseconds with 512 bytes received",
         "timeout", "Anthropic Claude did not finish its answer within 60 s"},
        {Failure::Broken, "Recv failure: Connection reset by peer", "network",
         "the connection to Anthropic Claude failed: Recv failure: Connection reset by peer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        HttpOutcome outcome;
        // The outcome must be marked as failed as well as given a failure kind; the two are
        // separate fields.
        outcome.kind = HttpOutcome::Kind::Failed;
        outcome.failure_kind = c.kind;
        outcome.failure = c.detail;
        const ProviderFailure failure = transfer_failure("Anthropic Claude", outcome);
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.message, c.error);
    }
}

}  // namespace
}  // namespace tsl::standin
