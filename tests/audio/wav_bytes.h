#pragma once
// Builds WAV file images byte by byte for tests, including malformed ones.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsl::audio::test {

struct WavSpec {
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 16000;
    std::optional<std::uint16_t> block_align;  // default: channels * bytes per sample
    std::uint16_t bits = 16;
    /// Extensible header: the sub-format tag (1 or 3) and valid bits; `tag` becomes 0xFFFE.
    std::optional<std::uint16_t> sub_format;
    std::uint16_t valid_bits = 0;
    std::optional<std::uint32_t> riff_size;  // default: the true size
    std::optional<std::uint32_t> data_size;  // default: the data's length
    std::string before_data;                 // chunks between fmt and data, written as given
    std::optional<std::uint32_t> fmt_size;   // default: 16, or 40 when extensible
};

inline void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
inline void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

inline std::string chunk(const std::string& id, const std::string& body, bool pad = true) {
    std::string s = id;
    put32(s, static_cast<std::uint32_t>(body.size()));
    s += body;
    if (pad && body.size() % 2 == 1) {
        s += '\0';
    }
    return s;
}

inline std::string wav_bytes(const WavSpec& spec, const std::string& data) {
    std::string fmt;
    const std::uint16_t bytes = static_cast<std::uint16_t>((spec.bits + 7) / 8);
    put16(fmt, spec.sub_format ? 0xFFFE : spec.tag);
    put16(fmt, spec.channels);
    put32(fmt, spec.rate);
    put32(fmt, spec.rate * spec.channels * bytes);
    put16(fmt, spec.block_align.value_or(static_cast<std::uint16_t>(spec.channels * bytes)));
    put16(fmt, spec.bits);
    if (spec.sub_format) {
        put16(fmt, 22);
        put16(fmt, spec.valid_bits ? spec.valid_bits : spec.bits);
        put32(fmt, 0);
        put16(fmt, *spec.sub_format);
        fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    if (spec.fmt_size) {
        fmt.resize(*spec.fmt_size, '\0');
    }
    std::string body = "WAVE" + chunk("fmt ", fmt) + spec.before_data + "data";
    put32(body, spec.data_size.value_or(static_cast<std::uint32_t>(data.size())));
    body += data;
    std::string file = "RIFF";
    put32(file, spec.riff_size.value_or(static_cast<std::uint32_t>(body.size())));
    return file + body;
}

inline std::string i16_data(const std::vector<std::int16_t>& samples) {
    std::string s;
    for (const auto v : samples) {
        put16(s, static_cast<std::uint16_t>(v));
    }
    return s;
}

}  // namespace tsl::audio::test
