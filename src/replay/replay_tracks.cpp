/*
 * Reads replay recordings into float tracks and cuts them into paired frames of equal length. A
 * track is validated, read and cropped first; for an interjection, a second track is then
 * assembled from an excerpt of the recording. Framing pads with zeros wherever a track ends early,
 * so both sides of a pair have the same number of samples whatever the file lengths.
 */
#include "replay/replay_tracks.h"

#include "audio/audio_frame.h"
#include "audio/wav_reader.h"
#include "common/text.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace tsl::replay {
namespace {

// Case is ignored, so "a.WAV" passes and "a.wave" does not. A file named just ".wav" has no
// extension by the filesystem library's rules and is refused.
bool has_wav_extension(const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension.size() == 4 && iequals_ascii(extension, ".wav");
}

Result<std::vector<float>> read_samples(audio::WavReader& reader, const std::string& path,
                                        std::size_t count) {
    const audio::WavFormat& format = reader.format();
    if (format.kind == audio::WavSampleKind::Float) {
        auto samples = reader.read_float_samples(count);
        if (!samples) {
            return fail(fmt::format("reading replay WAV '{}': {}", path, samples.error()));
        }
        return std::move(*samples);
    }
    // The bound keeps the exponent below between 0 and 31, matching samples that arrive as 32-bit
    // integers.
    if (format.bits_per_sample < 1 || format.bits_per_sample > 32) {
        return fail(fmt::format("replay WAV '{}' has unsupported integer depth {}", path,
                                format.bits_per_sample));
    }
    auto samples = reader.read_int_samples(count);
    if (!samples) {
        return fail(fmt::format("reading replay WAV '{}': {}", path, samples.error()));
    }
    // Full scale is 2^(bits - 1): at 16 bits the divisor is 32768, so -32768 becomes -1.0 and
    // 16384 becomes 0.5. Dividing as double keeps a 32-bit sample exact until the final narrowing.
    const double scale = std::ldexp(1.0, format.bits_per_sample - 1);
    std::vector<float> out(samples->size());
    std::transform(samples->begin(), samples->end(), out.begin(), [scale](std::int32_t sample) {
        return static_cast<float>(static_cast<double>(sample) / scale);
    });
    return out;
}

}  // namespace

Result<ReplayTrack> read_replay_wav(const std::string& path, std::size_t length) {
    if (!has_wav_extension(path)) {
        return fail(fmt::format("replay input '{}' must be a WAV file", path));
    }
    auto reader = audio::WavReader::open(path);
    if (!reader) {
        return fail(fmt::format("opening replay WAV '{}': {}", path, reader.error()));
    }
    const audio::WavFormat& format = reader->format();
    if (format.channels != 1 || format.sample_rate_hz != kSamplesPerSecond) {
        return fail(fmt::format("replay WAV '{}' must be 16 kHz mono (got {} Hz, {} channels)",
                                path, format.sample_rate_hz, format.channels));
    }
    // One sample beyond the limit is requested only to learn whether the file goes on. With a
    // length of 80000, getting 80001 samples means cropped, and getting 80000 means the file
    // fitted.
    auto samples = read_samples(*reader, path, length + 1);
    if (!samples) {
        return fail(samples.error());
    }
    ReplayTrack track;
    track.cropped = samples->size() > length;
    // Drops the extra sample; the minimum keeps a shorter file from being padded here.
    samples->resize(std::min(samples->size(), length));
    // Measured after the cut, so cropping can itself cause a partial tail: 80000 samples are 166
    // frames of 480 and 320 left over.
    track.partial_tail = samples->size() % audio::kFrameSamples != 0;
    track.samples = std::move(*samples);
    return track;
}

Result<ReplayTrack> interjection_other_track(const ReplayTrack& recording) {
    // The excerpt's end is the only bound to check, because its start lies before it. 39040
    // samples are 2440 ms.
    if (recording.samples.size() < kExcerptTo) {
        return fail(fmt::format("interjection source needs at least {} ms of audio",
                                kExcerptTo * 1000 / kSamplesPerSecond));
    }
    ReplayTrack track;
    track.samples.assign(kInterjectionSeconds * kSamplesPerSecond, 0.0F);
    // Copies 16000 samples to end at sample 54400, which is 3400 ms and must stay equal to
    // kInterjectionEndpointMs.
    std::copy(recording.samples.begin() + kExcerptFrom, recording.samples.begin() + kExcerptTo,
              track.samples.begin() + kExcerptAt);
    track.cropped = true;
    // Six seconds are 96000 samples, exactly 200 frames.
    track.partial_tail = false;
    return track;
}

std::vector<ReplayFramePair> build_replay_frames(const ReplayTrack& user, const ReplayTrack& other,
                                                 std::size_t first, std::size_t last) {
    auto frame_of = [](const ReplayTrack& track, std::size_t k) {
        std::vector<float> samples(audio::kFrameSamples, 0.0F);
        const std::size_t from = k * audio::kFrameSamples;
        // Past the track's end the frame stays all zeros; without this test the copy would form
        // iterators beyond the samples.
        if (from < track.samples.size()) {
            const std::size_t to = std::min(track.samples.size(), from + audio::kFrameSamples);
            std::copy(track.samples.begin() + from, track.samples.begin() + to, samples.begin());
        }
        return samples;
    };
    std::vector<ReplayFramePair> pairs;
    // The sizes are unsigned, so a plain subtraction would wrap to a huge reservation if last were
    // below first.
    pairs.reserve(last > first ? last - first : 0);
    for (std::size_t k = first; k < last; ++k) {
        pairs.push_back(ReplayFramePair{frame_of(user, k), frame_of(other, k), k * audio::kFrameMs,
                                        k * audio::kFrameMs + audio::kFrameMs});
    }
    return pairs;
}

std::size_t replay_pair_count(const ReplayTrack& user, const ReplayTrack& other) {
    auto frames = [](const ReplayTrack& track) {
        // Rounds up: 80000 samples give 80479 / 480 = 167 frames, and an empty track gives 0.
        return (track.samples.size() + audio::kFrameSamples - 1) / audio::kFrameSamples;
    };
    return std::max(frames(user), frames(other));
}

}  // namespace tsl::replay
