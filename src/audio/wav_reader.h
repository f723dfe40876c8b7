#pragma once
// Reads RIFF/WAVE files: integer PCM of 1 to 32 bits (8 bits and fewer are unsigned), 32- and
// 64-bit IEEE float, plain or extensible headers, any channel count and rate. A data size that
// runs past the end of the file, or a header never finalised by its recorder, reads as the whole
// samples present; memory grows only with the bytes actually read. Not thread-safe: one reader
// per file.
#include "common/error.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tsl::audio {

enum class WavSampleKind { Int, Float };

struct WavFormat {
    WavSampleKind kind = WavSampleKind::Int;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate_hz = 0;
    /// Significant bits of each sample (an extensible header's valid bits).
    std::uint16_t bits_per_sample = 0;
    /// Bytes each sample occupies in the file.
    std::uint16_t bytes_per_sample = 0;
};

class WavReader {
public:
    /// Opens a file without blocking and reads its header up to the start of the samples. The
    /// error is the reader's own text (the system's for a file that cannot be opened, "Is a
    /// directory" for a folder and "'{path}' is not a regular file" for a pipe or a device).
    static Result<WavReader> open(const std::filesystem::path& path);
    /// The same over any stream, which the reader then owns.
    static Result<WavReader> open(std::unique_ptr<std::istream> stream);

    const WavFormat& format() const { return format_; }

    /// The whole samples (all channels counted) still to read: the data size the header
    /// declares, cut to what the file holds; 0 when the stream cannot tell its length.
    std::uint64_t samples_available();

    /// Integer samples, interleaved, each within the range of its declared bits (8-bit and
    /// smaller samples centred on 0). At most `max_samples`. Fails for a float file.
    Result<std::vector<std::int32_t>> read_int_samples(
        std::size_t max_samples = std::numeric_limits<std::size_t>::max());
    /// Fills `out` with the next samples, interleaved, each converted to a float as it is read:
    /// an integer one is the value read_int_samples gives divided as a float by 2^(bits - 1), a
    /// float one is unchanged (64-bit ones narrowed). Returns how many it wrote, fewer than
    /// out.size() only at the end of the samples.
    Result<std::size_t> read_as_float(std::span<float> out);
    /// Float samples, interleaved, unchanged (64-bit ones narrowed). Fails for an integer file.
    Result<std::vector<float>> read_float_samples(
        std::size_t max_samples = std::numeric_limits<std::size_t>::max());

private:
    WavReader(std::unique_ptr<std::istream> stream, WavFormat format,
              std::optional<std::uint64_t> data_bytes);
    // Reads whole samples from the data chunk, calling `take` with each group of bytes read.
    template <class Take>
    Status read_samples(std::size_t max_samples, Take&& take);
    // The whole samples between the read position and the end of the stream and of the data
    // chunk, at most `max_samples`; 0 when the stream cannot tell its length.
    std::size_t samples_present(std::size_t max_samples);
    template <class Sample, class Decode>
    Result<std::vector<Sample>> read_decoded(std::size_t max_samples, Decode decode);

    std::unique_ptr<std::istream> stream_;
    WavFormat format_;
    // Bytes of sample data still to read; none when the data runs to the end of the file.
    std::optional<std::uint64_t> data_left_;
    // Samples read so far, for the text of a read error.
    std::uint64_t samples_read_ = 0;
};

}  // namespace tsl::audio
