#pragma once
// Writes test audio: a mono 16-bit PCM WAV of a sine tone at any sample rate. Thread-compatible.
#include <cstdint>
#include <string>

namespace tsl::test {

/// `amplitude` is the peak as a fraction of full scale; the file is replaced.
void write_tone_wav(const std::string& path, std::uint32_t rate_hz, double seconds,
                    double frequency_hz = 440.0, double amplitude = 0.3);

}  // namespace tsl::test
