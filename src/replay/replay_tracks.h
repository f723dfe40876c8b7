#pragma once
// The two recorded tracks of a replay: reading one (16 kHz mono WAV, cut to the replay length),
// the interjection's "other" track built from one second of a recording, and the 30 ms frame
// pairs the feeder sends. Pure functions apart from reading the file.
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tsl::replay {

inline constexpr std::size_t kSamplesPerSecond = 16000;
/// The interjection replay is exactly this long, and its "other" excerpt ends at this instant.
inline constexpr std::uint64_t kInterjectionSeconds = 6;
inline constexpr std::uint64_t kInterjectionEndpointMs = 3400;
/// The interjection's excerpt: samples [23040, 39040) of the recording, at [38400, 54400).
inline constexpr std::size_t kExcerptFrom = 23040;
inline constexpr std::size_t kExcerptTo = 39040;
inline constexpr std::size_t kExcerptAt = 38400;

struct ReplayTrack {
    /// Mono, 16 kHz, at most the replay length.
    std::vector<float> samples;
    /// The file held more samples than the replay length.
    bool cropped = false;
    /// The kept length is not a whole number of frames.
    bool partial_tail = false;
};

struct ReplayFramePair {
    std::vector<float> user;
    std::vector<float> other;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
};

/// The first `length` samples of a 16 kHz mono WAV file (float samples unchanged, integer ones
/// scaled to [-1, 1)). Errors name the path: not a .wav name, cannot be opened, wrong format,
/// unsupported integer depth, failed read.
Result<ReplayTrack> read_replay_wav(const std::string& path, std::size_t length);

/// The interjection's "other" track: six seconds of silence with one second of `recording`
/// (1.44 s to 2.44 s) placed at 2.4 s to 3.4 s; fails when the recording is shorter than 2.44 s.
Result<ReplayTrack> interjection_other_track(const ReplayTrack& recording);

/// Pairs [first, last): pair k holds each track's samples [480k, 480k + 480), zeros past its
/// end, and spans [30k, 30k + 30) ms.
std::vector<ReplayFramePair> build_replay_frames(const ReplayTrack& user, const ReplayTrack& other,
                                                 std::size_t first, std::size_t last);

/// The larger of the two tracks' frame counts, a partial frame counting whole.
std::size_t replay_pair_count(const ReplayTrack& user, const ReplayTrack& other);

}  // namespace tsl::replay
