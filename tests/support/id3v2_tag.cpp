#include "id3v2_tag.h"

#include <string_view>

namespace tsl::test {
namespace {

constexpr std::string_view kOwner = "tessaline.test";

// `value` in 4 big-endian bytes of `bits` bits each (7: the tag's "syncsafe" sizes).
std::string size_bytes(std::size_t value, int bits) {
    std::string bytes(4, '\0');
    const std::size_t mask = (std::size_t{1} << bits) - 1;
    for (int i = 0; i < 4; ++i) {
        bytes[3 - i] = static_cast<char>((value >> (bits * i)) & mask);
    }
    return bytes;
}

}  // namespace

std::string id3v2_tag(int version, std::size_t size, bool footer) {
    constexpr std::size_t kHeader = 10;
    const std::size_t body = size - kHeader - (footer ? kHeader : 0);
    const std::size_t frame_data = body - kHeader;
    // Version 2.4 gives frame sizes syncsafe too, 2.3 as plain 32-bit numbers.
    std::string tag = std::string("ID3") + static_cast<char>(version) + '\0' +
                      static_cast<char>(footer ? 0x10 : 0x00) + size_bytes(body, 7);
    tag += "PRIV" + size_bytes(frame_data, version == 4 ? 7 : 8) + std::string(2, '\0');
    tag += std::string(kOwner) + '\0';
    tag += std::string(frame_data - kOwner.size() - 1, 'A');
    if (footer) {
        tag +=
            std::string("3DI") + static_cast<char>(version) + '\0' + '\x10' + size_bytes(body, 7);
    }
    return tag;
}

}  // namespace tsl::test
