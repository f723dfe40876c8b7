// Standard Base64: the RFC 4648 vectors both ways, and the strict decoder refusing every text
// that is not the canonical encoding of some bytes.
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace tsl {
namespace {

// A char may be signed, but converting it to an unsigned byte keeps its bits, so "\xfb" becomes
// 0xfb.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64, RoundTripsTheStandardVectors) {
    // One leftover byte needs two padding signs, two need one. The last row reaches both symbols:
    // fb ff bf splits into the six-bit values 62, 63, 62, 63, or "+/+/".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(std::string(encoded));
        EXPECT_EQ(encode_base64(bytes(plain)), encoded);
        EXPECT_EQ(decode_base64(encoded), bytes(plain));
    }
    std::vector<std::uint8_t> every(256);
    for (std::size_t i = 0; i < every.size(); ++i) {
        every[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(decode_base64(encode_base64(every)), every);
}

TEST(Base64, RefusesAnythingButTheCanonicalText) {
    // "Zh==" and "Zm9=" have set bits after the last whole byte: h is 33, binary 100001, where a
    // single byte needs the last four bits zero, as in "Zg==".
    for (const std::string_view text :
         {"Zg", "Zg=", "Zm9", "Zm9vY", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm 9v",
          "Zm9v\n", " Zm9v", "Zm9-", "Zm9_", "Zm9v=", "Zg=A", "Zm\xc3\xa9"}) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(decode_base64(text));
    }
}

}  // namespace
}  // namespace tsl
