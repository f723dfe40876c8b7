// The realtime protocol without a network: the messages sent, the classification of server
// events, the PCM16 and Base64 forms of the audio and its one-second chunks, the URL and the
// handshake's Authorization value.
#include "stt_cloud/cloud_audio.h"
#include "stt_cloud/realtime_endpoint.h"
#include "stt_cloud/realtime_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tsl::stt_cloud {
namespace {

// Checks the pure building blocks of the client with tables of inputs and exact outputs, so a
// wrong byte or word shows up here without a connection in the way. Going up, samples are
// converted to 24 kHz, turned into PCM16 bytes, cut into chunks and encoded as Base64, and the
// message builders wrap the result in JSON. Coming down, one text message becomes one classified
// event or an error. The endpoint functions turn a configuration into the URL, host header, target
// and port, or refuse it before anything is sent.
CloudSttConfig config_for(std::string url, std::optional<std::string> language = std::nullopt) {
    return CloudSttConfig{std::move(url), "gpt-realtime-whisper", "sk-test", std::move(language)};
}

// Whole strings are compared, so a change in spacing or member order fails. A missing language
// leaves its member out altogether, whereas turn_detection is always written as an explicit null.
TEST(RealtimeMessages, AreCompactWithTheirMembersInKeyOrder) {
    EXPECT_EQ(wire_text(session_update_message(config_for("wss://h/v1/realtime", "de"))),
              R"({"session":{"audio":{"input":{"format":{"rate":24000,"type":"audio/pcm"},)"
              R"("transcription":{"language":"de","model":"gpt-realtime-whisper"},)"
              R"("turn_detection":null}},"type":"transcription"},"type":"session.update"})");
    EXPECT_EQ(wire_text(session_update_message(config_for("wss://h/v1/realtime"))),
              R"({"session":{"audio":{"input":{"format":{"rate":24000,"type":"audio/pcm"},)"
              R"("transcription":{"model":"gpt-realtime-whisper"},"turn_detection":null}},)"
              R"("type":"transcription"},"type":"session.update"})");
    EXPECT_EQ(audio_append_message("AAE="),
              R"({"audio":"AAE=","type":"input_audio_buffer.append"})");
    EXPECT_EQ(audio_commit_message(), R"({"type":"input_audio_buffer.commit"})");
}

// Matching is case sensitive: "Error" is Other, not Failed. Valid JSON of an unexpected shape is
// not an error either: an array, a numeric type or a missing type gives Other, and a delta whose
// value is a number gives a Delta with empty text.
TEST(RealtimeEvents, AreClassifiedByTheirExactType) {
    using Kind = RealtimeEventKind;
    const std::string failed_bare =
        R"({"type":"conversation.item.input_audio_transcription.failed"})";
    // There is an error object here but no message in it. As with the bare failed event, the whole
    // event text then becomes the failure text, so the details are not lost.
    const std::string error_bare = R"({"type":"error","error":{"code":"x"}})";
    struct Case {
        std::string text;
        RealtimeEvent expected;
    };
    const Case cases[] = {
        {R"({"type":"conversation.item.input_audio_transcription.delta","delta":"Hel"})",
         {Kind::Delta, "Hel"}},
        {R"({"type":"conversation.item.input_audio_transcription.delta","delta":7})",
         {Kind::Delta, ""}},
        {R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"Hi"})",
         {Kind::Completed, "Hi"}},
        {R"({"type":"conversation.item.input_audio_transcription.completed"})",
         {Kind::Completed, ""}},
        {R"({"type":"conversation.item.input_audio_transcription.failed","error":{"message":"bad audio"}})",
         {Kind::Failed, "bad audio"}},
        {failed_bare, {Kind::Failed, failed_bare}},
        {R"({"type":"error","error":{"message":"rate limited"}})", {Kind::Failed, "rate limited"}},
        {error_bare, {Kind::Failed, error_bare}},
        {R"({"type":"session.created","session":{}})", {Kind::Other, ""}},
        {R"({"type":"Error","error":{"message":"x"}})", {Kind::Other, ""}},
        {R"({"type":5})", {Kind::Other, ""}},
        {R"({"delta":"no type"})", {Kind::Other, ""}},
        {R"(["not","an","object"])", {Kind::Other, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto event = parse_realtime_event(c.text);
        ASSERT_TRUE(event) << event.error().message();
        EXPECT_EQ(*event, c.expected);
    }
    // Text that does not parse is an error rather than an Other event. The empty string belongs
    // here too, and its error starts the way the engine tests expect after a close message.
    for (const char* text : {"", "not json", "{\"type\":"}) {
        const auto event = parse_realtime_event(text);
        ASSERT_FALSE(event) << text;
        EXPECT_EQ(event.error().message().rfind("cloud STT sent non-JSON (", 0), 0u)
            << event.error().message();
        EXPECT_TRUE(event.error().message().ends_with(")"));
    }
}

// The scale is 32767 in both directions, so -1.0 gives -32767 and -32768 is not produced. Halves
// round away from zero: 0.5 * 32767 = 16383.5 becomes 16384, and -0.5 becomes -16384. Infinity
// clamps like any value above 1, while NaN, which no clamp can order, becomes 0.
TEST(CloudAudio, Pcm16ClampsRoundsHalvesAwayAndZeroesNaN) {
    struct Case {
        float sample;
        std::int16_t value;
    };
    constexpr Case kCases[] = {
        {0.0f, 0},
        {1.5f, 32767},
        {-1.5f, -32767},
        {1.0f, 32767},
        {-1.0f, -32767},
        {0.5f, 16384},
        {-0.5f, -16384},
        {0.25f, 8192},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 32767},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sample);
        const auto bytes = pcm16_bytes(std::vector<float>{c.sample});
        ASSERT_EQ(bytes.size(), 2u);
        // Puts the word together low byte first, which pins the little-endian order: 16384 is
        // 0x4000 and must arrive as 00 40. The unsigned step keeps the bit pattern, so the cast to
        // a signed value then restores negative samples.
        const auto word = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
        EXPECT_EQ(static_cast<std::int16_t>(word), c.value);
    }
}

// The lengths cover the three padding forms: one byte left over gives "==", two give "=", none
// gives no padding. The bytes fb ff fe split into the six-bit values 62, 63, 63, 62, which tells
// "+" and "/" apart from the URL-safe alphabet's "-" and "_".
TEST(CloudAudio, Base64IsTheStandardPaddedAlphabet) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff\xfe", "+//+"},
    };
    for (const auto& [plain, encoded] : cases) {
        const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(base64_text(bytes), encoded) << plain;
    }
}

// One sample is two bytes and encodes to 4 characters; 24,000 samples are 48,000 bytes and encode
// to 64,000. Sample 24,001 starts a new chunk, while an exact multiple such as 48,000 must not
// leave an empty chunk at the end.
TEST(CloudAudio, ConvertedAudioGoesUpInOneSecondChunks) {
    struct Case {
        std::size_t samples_24k;
        std::vector<std::size_t> chunk_texts;  // Base64 length of each chunk
    };
    const Case cases[] = {
        {0, {}}, {1, {4}}, {24000, {64000}}, {24001, {64000, 4}}, {48000, {64000, 64000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples_24k);
        const auto chunks = pcm16_base64_chunks(std::vector<float>(c.samples_24k, 0.25f));
        // Collected first so that one comparison covers both the number of chunks and their sizes.
        std::vector<std::size_t> lengths;
        for (const auto& chunk : chunks) {
            lengths.push_back(chunk.size());
        }
        EXPECT_EQ(lengths, c.chunk_texts);
    }
}

TEST(CloudAudio, SixteenKilohertzIsConvertedInWholeChunksOnly) {
    // 16 kHz frames of 480 samples come out at 24 kHz, less the converter's lag; a remainder
    // shorter than one frame is not converted.
    EXPECT_TRUE(cloud_audio_chunks({}).empty());
    EXPECT_TRUE(cloud_audio_chunks(std::vector<float>(479, 0.1f)).empty());
    // The 100 samples after the 33rd frame are dropped, so the result is the same as for 33 frames
    // alone: 23,757 samples in a single chunk.
    const auto one_second = cloud_audio_chunks(std::vector<float>(33 * 480 + 100, 0.1f));
    ASSERT_EQ(one_second.size(), 1u);
    // Adding 2 before dividing by 3 rounds up to whole Base64 groups: 23,757 samples are 47,514
    // bytes, 15,838 groups and 63,352 characters.
    EXPECT_EQ(one_second[0].size(), 4 * ((23757 * 2 + 2) / 3));
    const auto past_a_second = cloud_audio_chunks(std::vector<float>(34 * 480, 0.1f));
    ASSERT_EQ(past_a_second.size(), 2u);
    EXPECT_EQ(past_a_second[0].size(), 64000u);
    // 34 frames give 24,477 samples, so 477 remain after the first full chunk: 954 bytes, 318
    // groups, 1,272 characters.
    EXPECT_EQ(past_a_second[1].size(), 4 * ((477 * 2 + 2) / 3));
}

TEST(RealtimeEndpoint, TheModelQueryIsAddedOnlyWithoutAQuestionMark) {
    struct Case {
        std::string url;
        std::string used;
        std::string host_header;
        std::string target;
        bool tls;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"wss://api.example/v1/realtime",
         "wss://api.example/v1/realtime?model=gpt-realtime-whisper", "api.example",
         "/v1/realtime?model=gpt-realtime-whisper", true, 443},
        {"wss://api.example/v1/realtime?intent=transcription",
         "wss://api.example/v1/realtime?intent=transcription", "api.example",
         "/v1/realtime?intent=transcription", true, 443},
        {"wss://api.example:8443?x=1", "wss://api.example:8443?x=1", "api.example:8443", "/?x=1",
         true, 8443},
        {"ws://127.0.0.1:9/v1/realtime", "ws://127.0.0.1:9/v1/realtime?model=gpt-realtime-whisper",
         "127.0.0.1:9", "/v1/realtime?model=gpt-realtime-whisper", false, 9},
        {"ws://127.0.0.1:9/v1/realtime?x=1#part", "ws://127.0.0.1:9/v1/realtime?x=1#part",
         "127.0.0.1:9", "/v1/realtime?x=1", false, 9},
        {"ws://localhost/v1?", "ws://localhost/v1?", "localhost", "/v1?", false, 80},
        {"ws://[::1]:7/v1/realtime", "ws://[::1]:7/v1/realtime?model=gpt-realtime-whisper",
         "[::1]:7", "/v1/realtime?model=gpt-realtime-whisper", false, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(realtime_url(config_for(c.url)), c.used);
        const auto endpoint = realtime_endpoint(config_for(c.url));
        ASSERT_TRUE(endpoint) << render_joined(endpoint.error());
        EXPECT_EQ(endpoint->url, c.used);
        EXPECT_EQ(endpoint->host_header, c.host_header);
        EXPECT_EQ(endpoint->target, c.target);
        EXPECT_EQ(endpoint->tls, c.tls);
        EXPECT_EQ(endpoint->port, c.port);
    }
}

TEST(RealtimeEndpoint, UnusableUrlsFailToFormTheHandshakeRequest) {
    struct Case {
        std::string url;
        std::string cause;
    };
    const Case cases[] = {
        {"ws://api.example/v1/realtime?x",
         "plain ws:// is accepted only for a loopback host (127.0.0.1, ::1 or localhost); "
         "api.example needs wss://"},
        {"ws://10.0.0.1/v1?x",
         "plain ws:// is accepted only for a loopback host (127.0.0.1, ::1 "
         "or localhost); 10.0.0.1 needs wss://"},
        {"https://api.example/v1?x", "the scheme 'https' is not ws or wss"},
        {"api.example/v1?x", "'api.example/v1?x' is not a URL with a scheme"},
        {"wss:///v1?x", "'wss:///v1?x' has no host"},
        {"wss://api.example:99999/v1?x", "'wss://api.example:99999/v1?x' has an invalid port"},
        {"wss://api.example/v 1?x", "the URL holds a space or a control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto endpoint = realtime_endpoint(config_for(c.url));
        ASSERT_FALSE(endpoint);
        EXPECT_EQ(render_joined(endpoint.error()),
                  fmt::format("building the handshake request for {}: {}", c.url, c.cause));
    }
}

// A tab is the one control character let through. Line feed, carriage return, DEL and NUL are
// refused, since a line break would end the header and let the rest of the key be read as another
// one.
TEST(RealtimeEndpoint, TheKeyGoesIntoTheBearerValueUnlessItHoldsAControlCharacter) {
    EXPECT_EQ(bearer_header_value("sk-test"), "Bearer sk-test");
    EXPECT_EQ(bearer_header_value("sk\tkey"), "Bearer sk\tkey");
    // The NUL case passes its length of 10 explicitly; without it the string would stop at the NUL
    // and become the acceptable key "sk-".
    for (const std::string& key : {std::string("sk-\nsecret"), std::string("sk-\rsecret"),
                                   std::string("sk-\x7fsecret"), std::string("sk-\0secret", 10)}) {
        const auto value = bearer_header_value(key);
        ASSERT_FALSE(value);
        const std::string text = render_joined(value.error());
        EXPECT_EQ(text.rfind("invalid API key for an HTTP header: ", 0), 0u) << text;
        // The error may end up in a log, so it must describe the problem without quoting the key.
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace tsl::stt_cloud
