/*
 * Writes a 44-byte WAV header and then the sine samples one by one, with every size worked out
 * from the frame count beforehand so that nothing has to be patched afterwards.
 */
#include "support/tone_wav.h"

#include <cmath>
#include <fstream>

namespace tsl::test {

void write_tone_wav(const std::string& path, std::uint32_t rate_hz, double seconds,
                    double frequency_hz, double amplitude) {
    // A partial frame is dropped; 16000 Hz for 0.5 s gives 8000 frames, 16000 bytes.
    const auto frames = static_cast<std::uint32_t>(rate_hz * seconds);
    const std::uint32_t data_bytes = frames * 2;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
    u32(36 + data_bytes);
    out.write("WAVEfmt ", 8);
    u32(16);  // format chunk size
    u16(1);   // PCM
    u16(1);   // mono
    u32(rate_hz);
    u32(rate_hz * 2);
    u16(2);   // block alignment
    u16(16);  // bits per sample
    out.write("data", 4);
    u32(data_bytes);
    // An amplitude of at most 1 keeps samples within 16 bits.
    const double scale = 32767.0 * amplitude;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate_hz;
        u16(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(scale * std::sin(2 * M_PI * frequency_hz * t)))));
    }
}

}  // namespace tsl::test
