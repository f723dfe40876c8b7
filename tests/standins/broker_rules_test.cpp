// The stand-in broker's pure rules: which origins and provider addresses it accepts, how it
// reads a server-sent event stream that arrives in arbitrary pieces, and how the mock splits its
// answer into deltas.
#include "standins/broker/loopback_url.h"
#include "standins/broker/mock_provider.h"
#include "standins/broker/sse_parser.h"
#include "common/text.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(base ? std::optional<std::string>(*base) : std::nullopt, c.base);
    }
}

TEST(BrokerRules, ListeningAddressIsLoopbackOnly) {
    EXPECT_EQ(listen_port_from("TESSALINE_URL", "http://127.0.0.1:0").value(), 0);
    EXPECT_EQ(listen_port_from("TESSALINE_URL", "http://127.0.0.1:41000").value(), 41000);
    EXPECT_EQ(listen_port_from("TESSALINE_URL", "http://localhost").value(), 0);
    for (const auto* refused : {"http://0.0.0.0:0", "http://192.168.1.2:0", "http://[::]:0"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(listen_port_from("TESSALINE_URL", refused));
    }
}

TEST(BrokerRules, SseEventsSurviveAnySplit) {
    const std::string stream =
        ": comment\r\nevent: delta\r\ndata: {\"a\":1}\r\n\r\ndata: first\ndata: second\n\n"
        "event: named\rdata:no-space\r\rdata: tail";
    const std::vector<SseEvent> expected = {{"delta", "{\"a\":1}"},
                                            {"message", "first\nsecond"},
                                            {"named", "no-space"},
                                            {"message", "tail"}};
    // Every split point, including between a CR and its LF.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<SseEvent> events;
        SseParser parser([&](const SseEvent& e) { events.push_back(e); });
        parser.feed(std::string_view(stream).substr(0, cut));
        parser.feed(std::string_view(stream).substr(cut));
        parser.finish();
        ASSERT_EQ(events.size(), expected.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].name, expected[i].name);
            EXPECT_EQ(events[i].data, expected[i].data);
        }
    }
}

TEST(BrokerRules, MockDeltasRebuildTheAnswer) {
    const std::string_view texts[] = {"Short", "Two words", "three little words",
                                      "A much longer answer with more than six words in it."};
    for (const auto text : texts) {
        SCOPED_TRACE(text);
        const auto deltas = mock_deltas(text);
        std::string joined;
        for (const auto& d : deltas) {
            EXPECT_FALSE(d.empty());
            joined += d;
        }
        EXPECT_EQ(joined, text);
        const auto words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ') + 1);
        EXPECT_EQ(deltas.size(), std::min<std::size_t>(words, 6));
    }
}

TEST(BrokerRules, MockExcerptKeepsUtf8Whole) {
    std::string long_word = "x";  // an odd start: the byte limit falls inside a character
    for (int i = 0; i < 200; ++i) {
        long_word += "\xC3\xA9";
    }
    SuggestRequest request{"support", "question", "x", {{long_word, "s", std::nullopt}}};
    const Suggestion answer = mock_answer(request);
    EXPECT_TRUE(answer.text.ends_with("..."));
    EXPECT_TRUE(is_valid_utf8(answer.text));
    EXPECT_EQ(answer.source, std::optional<std::string>("s"));
}

}  // namespace
}  // namespace tsl::standin
