// The broker's pure texts: the page's address for an announced or external broker, the telling
// error line and its cut, and the broker_url reply.
#include "broker/broker_info.h"
#include "broker/broker_url.h"
#include "broker/telling_line.h"

#include <gtest/gtest.h>

#include <string>

namespace tsl::broker {
namespace {

TEST(BrokerUrl, NormalisedForThePage) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"http://127.0.0.1:41234", "ws://127.0.0.1:41234/ws"},
        {"  http://127.0.0.1:41234/  ", "ws://127.0.0.1:41234/ws"},
        {"https://broker.example:8443///", "wss://broker.example:8443/ws"},
        {"ws://127.0.0.1:9/", "ws://127.0.0.1:9/ws"},
        // Case-sensitive scheme replacement: other texts stay.
        {"HTTP://127.0.0.1:9", "HTTP://127.0.0.1:9/ws"},
    };
    for (const auto& c : cases) {
        // The trace puts the row's input into a failure message, and EXPECT rather than ASSERT
        // lets the remaining rows still run.
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalize_broker_url(c.in), c.out);
    }
}

// How the value is treated depends on its scheme. An http or https value is rewritten as for the
// page, while a ws or wss value is taken as a finished address: only its outer blanks go, and its
// path and trailing slash stay. A value without a scheme passes through unchanged too.
TEST(BrokerUrl, ExternalVariable) {
    struct Case {
        std::string_view value;
        // No value means that no external broker is configured, which is the result for an empty
        // or all-blank variable.
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {" https://broker.example:8443/ ", "wss://broker.example:8443/ws"},
        {"http://127.0.0.1:7000", "ws://127.0.0.1:7000/ws"},
        {"ws://127.0.0.1:7000", "ws://127.0.0.1:7000"},
        {" wss://broker.example/socket/ ", "wss://broker.example/socket/"},
        {"broker.example:7000", "broker.example:7000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(external_broker_url(c.value), c.url);
    }
}

// The choice is the newest line that is neither blank nor part of a stack trace, so "starting"
// loses to the exception text after it. The "--- End of stack trace" separator counts as part of
// the trace. When only frames are left, the last one is taken, with its blanks intact; trimming is
// left to cut_telling_line.
TEST(TellingLine, PicksTheLineAboveTheStackFrames) {
    struct Case {
        std::string_view name;
        std::vector<std::string> lines;
        std::optional<std::string> picked;
    };
    const Case cases[] = {
        {"stack trace below the message",
         {"starting", "Unhandled exception. System.Exception: port in use", "   at Broker.Main()",
          "--- End of stack trace from previous location ---", "   at Broker.Run()"},
         "Unhandled exception. System.Exception: port in use"},
        {"only frames: the newest frame",
         {"at A()", "at B()", "at C()", "at D()", "  at E()  "},
         "  at E()  "},
        {"blank lines skipped", {"real failure", "   ", ""}, "real failure"},
        {"nothing but blanks", {"  ", ""}, std::nullopt},
        {"no lines", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pick_telling_line(c.lines), c.picked);
    }
}

// `blank` must be below `length`, since it is used as an index unchecked. The single blank gives
// the cut just one place to fall.
std::string line_with_blank_at(std::size_t blank, std::size_t length) {
    std::string line(length, 'x');
    line[blank] = ' ';
    return line;
}

// Text is trimmed first and cut only above 180 characters. A blank within the first 180 is used if
// more than 120 characters stand before it: a blank at 121 leaves 121 characters plus "...", while
// one at 120 is ignored and 180 are kept. The dots come on top of that length.
TEST(TellingLine, CutAtABlankOnlyWhenEnoughIsLeft) {
    struct Case {
        std::string_view name;
        std::string line;
        std::string cut;
    };
    const Case cases[] = {
        {"short lines stay whole", "  port 5099 in use  ", "port 5099 in use"},
        {"exactly 180 stays whole", std::string(180, 'y'), std::string(180, 'y')},
        {"blank at 150: cut there", line_with_blank_at(150, 300), std::string(150, 'x') + "..."},
        {"blank at 100: keep 180", line_with_blank_at(100, 300),
         line_with_blank_at(100, 180) + "..."},
        {"blank at 121: cut there", line_with_blank_at(121, 300), std::string(121, 'x') + "..."},
        {"blank at 120: keep 180", line_with_blank_at(120, 300),
         line_with_blank_at(120, 180) + "..."},
        {"blank just past 180 is not seen", line_with_blank_at(180, 300),
         std::string(180, 'x') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cut_telling_line(c.line), c.cut);
    }
}

TEST(TellingLine, CountsCharactersNotBytes) {
    // 200 two-byte characters: the cut keeps 180 of them (360 bytes), never half of one.
    std::string line;
    // The loop builds 400 bytes for 200 characters, so a limit counted in bytes would give a
    // visibly shorter result.
    for (int i = 0; i < 200; ++i) {
        line += "\xC3\xA9";  // é
    }
    const std::string cut = cut_telling_line(line);
    // 180 characters of two bytes each make 360 bytes. The line holds no blank, so the cut falls
    // exactly at the limit.
    EXPECT_EQ(cut, line.substr(0, 360) + "...");
}

// The line is picked before it is joined, so the frame "   at Main()" is passed over. With no line
// to add, the error stays as it is, without a dangling colon.
TEST(TellingLine, JoinedToTheError) {
    EXPECT_EQ(with_telling_line("the broker exited with code 1 before it was ready",
                                {"fatal: bad config", "   at Main()"}),
              "the broker exited with code 1 before it was ready: fatal: bad config");
    EXPECT_EQ(with_telling_line("the broker stopped before it was ready", {}),
              "the broker stopped before it was ready");
}

// The replies are compared as text, not parsed, so key order, spacing and explicit nulls are all
// part of what is checked. The failed row also shows that quotes inside an error come out escaped.
TEST(BrokerInfoReply, KeysInOrderAbsentAsNull) {
    struct Case {
        BrokerInfo info;
        std::string_view json;
    };
    const Case cases[] = {
        {{BrokerKind::Bundled, "ws://127.0.0.1:4000/ws", std::nullopt},
         R"({"kind":"bundled","url":"ws://127.0.0.1:4000/ws","error":null})"},
        {{BrokerKind::External, "wss://b.example/ws", std::nullopt},
         R"({"kind":"external","url":"wss://b.example/ws","error":null})"},
        {{BrokerKind::DevFallback, "ws://127.0.0.1:5099/ws", std::nullopt},
         R"({"kind":"dev-fallback","url":"ws://127.0.0.1:5099/ws","error":null})"},
        {{BrokerKind::Failed, std::nullopt, "the broker said \"no\""},
         R"({"kind":"failed","url":null,"error":"the broker said \"no\""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(broker_info_json(c.info), c.json);
    }
}

}  // namespace
}  // namespace tsl::broker
