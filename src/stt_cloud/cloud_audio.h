#pragma once
// The audio of one utterance as the realtime service takes it: 16 kHz samples converted to
// 24 kHz, cut into one-second chunks of signed 16-bit little-endian PCM, each Base64 encoded.
// Pure functions.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tsl::stt_cloud {

inline constexpr std::uint32_t kCloudAudioRateHz = 24000;
/// Samples of 24 kHz audio in one append message: one second.
inline constexpr std::size_t kCloudChunkSamples = 24000;

/// Two bytes per sample: clamped to -1..1, scaled by 32767, rounded half away from zero, as a
/// signed 16-bit little-endian integer; NaN becomes 0.
std::vector<std::uint8_t> pcm16_bytes(std::span<const float> samples);

/// RFC 4648 Base64, standard alphabet, padded with "=".
std::string base64_text(std::span<const std::uint8_t> bytes);

/// 24 kHz audio in chunks of kCloudChunkSamples, the last possibly shorter, each as the Base64
/// text of its PCM16 bytes; none for no audio.
std::vector<std::string> pcm16_base64_chunks(std::span<const float> samples_24k);

/// The utterance at 24 kHz through a cubic converter of its own (input left after the last whole
/// 480-sample chunk is not converted), as pcm16_base64_chunks.
std::vector<std::string> cloud_audio_chunks(std::span<const float> samples_16k);

}  // namespace tsl::stt_cloud
