#pragma once
// A generated 20-minute reference set for the run tests: five samples with one burst of
// speech-like sound after a second of silence (both speakers, every scenario a gate needs) and
// two silent controls, written as 16 kHz WAV files beside the manifest.
#include "audio/wav_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tsl::benchmark::test {

inline constexpr const char* kSetSaying = "Müller Straße";

/// `seconds` of silence with `speech_frames` 30 ms frames of a square wave whose level varies like
/// speech, starting after one second.
inline std::vector<float> speech_burst_sample(double seconds, std::size_t speech_frames) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.0f);
    for (std::size_t frame = 0; frame < speech_frames; ++frame) {
        const float level = 0.1f * static_cast<float>(1 + frame % 3);
        for (std::size_t i = 0; i < 480; ++i) {
            samples[16000 + frame * 480 + i] = i % 2 == 0 ? level : -level;
        }
    }
    return samples;
}

/// The manifest's path. Spoken entries last `seconds` (with 67 frames of sound, so the detector
/// releases one segment of 300-2970 ms... after its hangover), the two controls 2.5 times as
/// long: 1200 s in all for 120 s.
inline std::string write_reference_set(const std::filesystem::path& folder, double seconds) {
    struct Entry {
        const char* id;
        const char* speaker;
        const char* scenario;
        const char* terms;  // JSON array
    };
    const Entry entries[] = {
        {"q1", "user", "quiet_onset", R"(["Müller"])"},
        {"q2", "user", "quiet_onset", "[]"},
        {"q3", "other", "quiet_onset", "[]"},
        {"s", "other", "short_interjection", R"(["Müller","Straße"])"},
        {"c", "user", "constant_noise", "[]"},
        {"n1", "user", "no_speech", "[]"},
        {"n2", "other", "no_speech", "[]"},
    };
    std::filesystem::create_directories(folder);
    std::string json;
    for (const auto& e : entries) {
        const bool silent = std::string_view(e.scenario) == "no_speech";
        const std::string audio = std::string(e.id) + ".wav";
        EXPECT_TRUE(audio::write_wav_i16(folder / audio, silent
                                                             ? speech_burst_sample(2.5 * seconds, 0)
                                                             : speech_burst_sample(seconds, 67)));
        json += std::string(json.empty() ? "" : ",") + R"({"id":")" + e.id + R"(","audio":")" +
                audio + R"(","speaker":")" + e.speaker + R"(","scenario":")" + e.scenario +
                R"(","reference":")" + (silent ? "" : kSetSaying) + R"(","critical_terms":)" +
                e.terms + "}";
    }
    const auto manifest = folder / "manifest.json";
    std::ofstream(manifest, std::ios::binary)
        << R"({"version":2,"language":"de","entries":[)" + json + "]}";
    return manifest.string();
}

}  // namespace tsl::benchmark::test
