/*
 * Turns one utterance into the text pieces that are sent to the service: resample, cut into
 * chunks, pack as PCM16, encode. Each chunk is encoded separately and so decodes without its
 * neighbours. A full chunk is 48000 bytes, a multiple of three, so only a shorter last one can
 * carry padding.
 */
#include "stt_cloud/cloud_audio.h"

#include "audio/chunk_resampler.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

namespace tsl::stt_cloud {

std::vector<std::uint8_t> pcm16_bytes(std::span<const float> samples) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (const float sample : samples) {
        std::int16_t value = 0;
        if (!std::isnan(sample)) {
            // For example 0.5 gives 16383.5, rounded to 16384 and stored as 00 40; -1.0 gives
            // -32767, so -32768 is not produced.
            const double scaled = std::round(std::clamp(static_cast<double>(sample), -1.0, 1.0) *
                                             32767.0);  // std::round: halves away from zero
            value = static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
        }
        // Unsigned, so that the shift below yields the plain high byte for negative samples too.
        const auto word = static_cast<std::uint16_t>(value);
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return bytes;
}

std::string base64_text(std::span<const std::uint8_t> bytes) {
    // EVP_EncodeBlock writes the padded standard alphabet and a terminating NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    // Cuts the NUL: one input byte needs a buffer of 5, of which 4 characters stay.
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::vector<std::string> pcm16_base64_chunks(std::span<const float> samples_24k) {
    std::vector<std::string> chunks;
    // 60000 samples give chunks of 24000, 24000 and 12000.
    for (std::size_t start = 0; start < samples_24k.size(); start += kCloudChunkSamples) {
        const std::size_t count = std::min(kCloudChunkSamples, samples_24k.size() - start);
        chunks.push_back(base64_text(pcm16_bytes(samples_24k.subspan(start, count))));
    }
    return chunks;
}

std::vector<std::string> cloud_audio_chunks(std::span<const float> samples_16k) {
    // A new converter for each call, so nothing of one utterance leaks into the next.
    audio::ChunkResampler resampler = audio::make_chunk_resampler(16000, kCloudAudioRateHz);
    std::vector<float> converted;
    // 24 kHz over 16 kHz is 3/2; the reserve only spares reallocations.
    converted.reserve(samples_16k.size() * 3 / 2 + audio::kResamplerChunk);
    audio::push_resampler_input(resampler, samples_16k, converted);
    return pcm16_base64_chunks(converted);
}

}  // namespace tsl::stt_cloud
