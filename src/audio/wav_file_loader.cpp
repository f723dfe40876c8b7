#include "audio/wav_file_loader.h"

#include "audio/downmix.h"
#include "audio/finite_samples.h"
#include "audio/linear_resampler.h"
#include "audio/wav_reader.h"

#include <fmt/format.h>

#include <string>

namespace tsl::audio {

Result<std::vector<float>> read_wav_samples_as_float(WavReader& reader, std::size_t max_samples) {
    const WavFormat& format = reader.format();
    if (format.kind == WavSampleKind::Float) {
        // Integer samples are always finite; float ones may be NaN or infinite.
        auto floats = reader.read_float_samples(max_samples);
        if (floats) {
            zero_non_finite(*floats);
        }
        return floats;
    }
    // Converted while read, so the samples are held once.
    return reader.read_int_samples_as_float(max_samples);
}

Result<std::vector<float>> load_wav_file(const std::filesystem::path& path) {
    const std::string shown = path.string();
    auto reader = WavReader::open(path);
    if (!reader) {
        return fail(fmt::format("opening WAV '{}': {:#}", shown, reader.error()));
    }
    const WavFormat& format = reader->format();
    // The length comes from the header (cut to the file's size) before any sample is read; the
    // read itself stops one frame past the hour for a stream that cannot tell its length.
    if (auto supported = check_file_rate(format.sample_rate_hz, shown); !supported) {
        return tl::unexpected(std::move(supported).error());
    }
    if (exceeds_file_length(reader->samples_available() / format.channels, format.sample_rate_hz)) {
        return fail(file_longer_than_an_hour(shown));
    }
    const std::uint64_t most_frames =
        std::uint64_t{bounds::kAudioFileSecondsMax} * format.sample_rate_hz + 1;
    auto samples = read_wav_samples_as_float(*reader, most_frames * format.channels);
    if (!samples) {
        const char* kind = format.kind == WavSampleKind::Float ? "float" : "int";
        return fail(fmt::format("reading {} WAV '{}': {:#}", kind, shown, samples.error()));
    }
    if (exceeds_file_length(samples->size() / format.channels, format.sample_rate_hz)) {
        return fail(file_longer_than_an_hour(shown));
    }
    if (format.channels >= 2) {
        *samples = downmix_file_frames(*samples, format.channels);
    }
    return convert_file_rate(std::move(*samples), format.sample_rate_hz, shown);
}

}  // namespace tsl::audio
