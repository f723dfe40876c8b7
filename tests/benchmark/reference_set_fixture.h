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

/// The manifest's path. Spoken entries last `seconds`, each with one burst of `speech_frames`
/// frames that the detector releases as one segment after its hangover, and say `saying` (its
/// first two words are the critical terms); the two controls are 2.5 times as long: 1200 s in all
/// for 120 s.
inline std::string write_reference_set(const std::filesystem::path& folder, double seconds,
                                       const std::string& saying = kSetSaying,
                                       std::size_t speech_frames = 67) {
    const auto space = saying.find(' ');
    const std::string first = saying.substr(0, space);
    const std::string second = saying.substr(space + 1, saying.find(' ', space + 1) - space - 1);
    const std::string one_term = "[\"" + first + "\"]";
    const std::string two_terms = "[\"" + first + "\",\"" + second + "\"]";
    struct Entry {
        const char* id;
        const char* speaker;
        const char* scenario;
        std::string terms;  // JSON array
    };
    const Entry entries[] = {
        {"q1", "user", "quiet_onset", one_term}, {"q2", "user", "quiet_onset", "[]"},
        {"q3", "other", "quiet_onset", "[]"},    {"s", "other", "short_interjection", two_terms},
        {"c", "user", "constant_noise", "[]"},   {"n1", "user", "no_speech", "[]"},
        {"n2", "other", "no_speech", "[]"},
    };
    std::filesystem::create_directories(folder);
    std::string json;
    for (const auto& e : entries) {
        const bool silent = std::string_view(e.scenario) == "no_speech";
        const std::string audio = std::string(e.id) + ".wav";
        EXPECT_TRUE(audio::write_wav_i16(folder / audio,
                                         silent ? speech_burst_sample(2.5 * seconds, 0)
                                                : speech_burst_sample(seconds, speech_frames)));
        json += std::string(json.empty() ? "" : ",") + R"({"id":")" + e.id + R"(","audio":")" +
                audio + R"(","speaker":")" + e.speaker + R"(","scenario":")" + e.scenario +
                R"(","reference":")" + (silent ? "" : saying) + R"(","critical_terms":)" + e.terms +
                "}";
    }
    const auto manifest = folder / "manifest.json";
    std::ofstream(manifest, std::ios::binary)
        << R"({"version":2,"language":"de","entries":[)" + json + "]}";
    return manifest.string();
}

}  // namespace tsl::benchmark::test
