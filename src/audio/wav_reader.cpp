/*
 * Walks the RIFF chunks of a stream up to the data chunk, checks the format found on the way, then
 * decodes samples in fixed-size blocks. Opening by path wraps the descriptor in a stream and hands
 * it to the stream overload, which leaves the position at the first sample byte. The read methods
 * pass a decoding callback to read_samples, which advances the position, the remaining byte budget
 * and the count used in error texts. They share that state, so each call continues where the last
 * one stopped.
 */
#include "audio/wav_reader.h"

#include <fmt/format.h>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <istream>
#include <string_view>

namespace tsl::audio {

namespace {

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatFloat = 0x0003;
// With this tag the real one sits in the sub-format GUID, and parse_fmt_chunk puts it in place of
// this value.
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// Bytes 2..15 of the extensible sub-format GUIDs for PCM and IEEE float; bytes 0..1 are the tag.
constexpr std::array<std::uint8_t, 14> kSubFormatSuffix = {
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;
// Bounds the raw buffer of read_samples whatever size the header declares.
constexpr std::size_t kReadBlockBytes = 64 * 1024;

std::uint16_t le16(const std::uint8_t* p) {
    // The bytes 0x34 0x12 give 0x1234.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift: as a promoted int, a top byte of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// An input stream over an open file descriptor, which it closes.
class FdStream : public std::istream {
public:
    // The base is built before buffer_ exists, so it starts with no buffer; the rdbuf call in the
    // body attaches the finished one and clears the error state that a null buffer sets.
    explicit FdStream(int fd)
        : std::istream(nullptr), buffer_(fd, std::ios::in | std::ios::binary) {
        rdbuf(&buffer_);
    }

private:
    __gnu_cxx::stdio_filebuf<char> buffer_;
};

// Reads exactly n bytes; false at the end of the stream.
bool read_exact(std::istream& in, std::uint8_t* out, std::size_t n) {
    // A short read sets the stream's fail state whatever the cause, so callers ask bad() to tell a
    // device error from a file that simply ends.
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in.gcount()) == n;
}

// Moves forward by reading and discarding, so it also works on streams that cannot seek. False
// when the stream ends before n bytes have passed; n of 0 succeeds without touching the stream.
bool skip(std::istream& in, std::uint64_t n) {
    while (n > 0) {
        // Chunk sizes reach 2^32 once padded, so the distance is split into steps of at most 2^30
        // that fit any streamsize.
        const auto step = static_cast<std::streamsize>(std::min<std::uint64_t>(n, 1u << 30));
        in.ignore(step);
        if (in.gcount() != step) {
            return false;
        }
        n -= static_cast<std::uint64_t>(step);
    }
    return true;
}

// The header fields as the file states them, unchecked until check_format. bits_per_sample is the
// container's size and valid_bits the part of it that carries signal.
struct FmtChunk {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate_hz = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits_per_sample = 0;
    std::uint16_t valid_bits = 0;
};

// Takes the first 40 bytes of the chunk at most. A plain header needs 16 of them, an extensible
// one all 40; bytes 8 to 11, the byte rate, are not looked at.
Result<FmtChunk> parse_fmt_chunk(const std::vector<std::uint8_t>& body) {
    if (body.size() < 16) {
        return fail(fmt::format("fmt chunk is too short ({} bytes)", body.size()));
    }
    FmtChunk chunk;
    chunk.tag = le16(&body[0]);
    chunk.channels = le16(&body[2]);
    chunk.sample_rate_hz = le32(&body[4]);
    chunk.block_align = le16(&body[12]);
    chunk.bits_per_sample = le16(&body[14]);
    chunk.valid_bits = chunk.bits_per_sample;
    if (chunk.tag == kFormatExtensible) {
        if (body.size() < 40) {
            return fail(fmt::format("extensible fmt chunk is too short ({} bytes)", body.size()));
        }
        // The tag in bytes 24 and 25 means PCM or float only if the remaining 14 bytes of the GUID
        // match, so they are compared before the tag is taken over.
        if (!std::equal(kSubFormatSuffix.begin(), kSubFormatSuffix.end(), body.begin() + 26)) {
            return fail("unsupported extensible sub-format");
        }
        chunk.valid_bits = le16(&body[18]);
        chunk.tag = le16(&body[24]);
        // Zero valid bits are read as the full container; otherwise decode_int_sample would shift
        // by the whole container width and the scale in read_as_float would shift by -1.
        if (chunk.valid_bits == 0) {
            chunk.valid_bits = chunk.bits_per_sample;
        }
    }
    return chunk;
}

// Turns the raw fields into the format the decoders rely on. After it succeeds, integer samples
// have 1 to 32 significant bits in 1 to 4 bytes and float ones exactly 4 or 8 bytes, so the
// decoders do not check again.
Result<WavFormat> check_format(const FmtChunk& chunk) {
    if (chunk.channels == 0) {
        return fail("the header declares 0 channels");
    }
    if (chunk.sample_rate_hz == 0) {
        return fail("the header declares a sample rate of 0 Hz");
    }
    WavFormat format;
    format.channels = chunk.channels;
    format.sample_rate_hz = chunk.sample_rate_hz;
    // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2, 24 bits give 3.
    format.bytes_per_sample = static_cast<std::uint16_t>((chunk.bits_per_sample + 7) / 8);
    format.bits_per_sample = chunk.valid_bits;
    if (chunk.tag == kFormatPcm) {
        format.kind = WavSampleKind::Int;
        if (chunk.bits_per_sample < 1 || chunk.bits_per_sample > 32 ||
            chunk.valid_bits > chunk.bits_per_sample) {
            return fail(
                fmt::format("unsupported integer sample size: {} bits", chunk.bits_per_sample));
        }
    } else if (chunk.tag == kFormatFloat) {
        format.kind = WavSampleKind::Float;
        if ((chunk.bits_per_sample != 32 && chunk.bits_per_sample != 64) ||
            chunk.valid_bits != chunk.bits_per_sample) {
            return fail(
                fmt::format("unsupported float sample size: {} bits", chunk.bits_per_sample));
        }
    } else {
        return fail(fmt::format("unsupported format tag 0x{:04X}", chunk.tag));
    }
    // Computed in 32 bits because the product can pass 65535, which a 16-bit product would wrap
    // into a false match. Stereo 24-bit samples need 3 * 2 = 6. Equality also means there are no
    // padding bytes between frames, so samples can be read back to back.
    const std::uint32_t frame_bytes = std::uint32_t{format.bytes_per_sample} * chunk.channels;
    if (chunk.block_align != frame_bytes) {
        return fail(fmt::format("block align {} does not match {} channels of {} bytes",
                                chunk.block_align, chunk.channels, format.bytes_per_sample));
    }
    return format;
}

// One sample of `bytes` little-endian bytes as an integer within its significant bits.
std::int32_t decode_int_sample(const std::uint8_t* p, const WavFormat& format) {
    const unsigned container_bits = format.bytes_per_sample * 8u;
    std::uint32_t raw = 0;
    switch (format.bytes_per_sample) {
        case 1:
            raw = p[0];
            break;
        case 2:
            raw = le16(p);
            break;
        case 3:
            raw = le16(p) | (static_cast<std::uint32_t>(p[2]) << 16);
            break;
        default:  // 4: the header check allows no wider integer samples
            raw = le32(p);
            break;
    }
    std::int32_t value = 0;
    if (format.bytes_per_sample == 1) {
        value = static_cast<std::int32_t>(raw) - 128;  // 8-bit WAV samples are unsigned
    } else {
        // Sign-extend from the container width.
        const std::uint32_t sign = 1u << (container_bits - 1);
        value = static_cast<std::int32_t>(static_cast<std::int64_t>(raw ^ sign) -
                                          static_cast<std::int64_t>(sign));
    }
    // Samples are left-justified in their container.
    return value >> (container_bits - format.bits_per_sample);
}

float decode_float_sample(const std::uint8_t* p, const WavFormat& format) {
    if (format.bytes_per_sample == 4) {
        const std::uint32_t bits = le32(p);
        float f;
        // Copying the bytes reinterprets the bit pattern without breaking the aliasing rules, and
        // works whatever the alignment of p in the block.
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    const std::uint64_t bits = le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return static_cast<float>(d);
}

}  // namespace

WavReader::WavReader(std::unique_ptr<std::istream> stream, WavFormat format,
                     std::optional<std::uint64_t> data_bytes)
    : stream_(std::move(stream)), format_(format), data_left_(data_bytes) {}

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
    // Without blocking: a pipe in the file's place is refused instead of waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(std::strerror(errno));
    }
    // Zeroed so that, when fstat fails, st_mode is still 0 and the code below can tell that
    // failure from a file of another type.
    struct stat found {};
    if (::fstat(fd, &found) != 0 || !S_ISREG(found.st_mode)) {
        // Saved before close, which may overwrite errno.
        const int code = errno;
        const bool folder = S_ISDIR(found.st_mode);
        ::close(fd);
        // Opening a folder for reading succeeds, so the system has given no error of its own and
        // its usual text is produced here.
        if (folder) {
            return fail(std::strerror(EISDIR));
        }
        return fail(found.st_mode == 0 ? std::string(std::strerror(code))
                                       : fmt::format("'{}' is not a regular file", path.string()));
    }
    return open(std::make_unique<FdStream>(fd));
}

// Expects the stream at the very start of the RIFF header. On failure the stream is destroyed with
// the argument, which for a file also closes it.
Result<WavReader> WavReader::open(std::unique_ptr<std::istream> stream) {
    std::istream& in = *stream;
    std::array<std::uint8_t, 12> riff{};
    if (!read_exact(in, riff.data(), riff.size())) {
        return fail(in.bad() ? "the file cannot be read"
                             : "the file is too short for a WAV header");
    }
    if (std::memcmp(riff.data(), "RIFF", 4) != 0) {
        return fail("not a RIFF file");
    }
    if (std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        return fail("the RIFF file is not a WAVE file");
    }
    // Used only to recognise an unfinalised header further down; it does not limit the chunk walk.
    const std::uint32_t riff_size = le32(riff.data() + 4);

    std::optional<FmtChunk> fmt_chunk;
    for (;;) {
        std::array<std::uint8_t, 8> header{};
        // The loop ends at the data chunk, on an error, or here when no further chunk header can
        // be read.
        if (!read_exact(in, header.data(), header.size())) {
            if (in.bad()) {
                return fail("the file cannot be read");
            }
            return fail(fmt_chunk ? "no data chunk" : "no fmt chunk");
        }
        const std::string_view id(reinterpret_cast<const char*>(header.data()), 4);
        const std::uint32_t size = le32(header.data() + 4);
        if (id == "data") {
            if (!fmt_chunk) {
                return fail("the data chunk comes before the fmt chunk");
            }
            auto format = check_format(*fmt_chunk);
            if (!format) {
                return fail(std::move(format).error());
            }
            // Crashed or streaming recorders leave the sizes unwritten (0 or 0xFFFFFFFF): read
            // to the end. A data size past the end of the file is cut short by the read itself.
            const bool unfinalised = size == kUnknownSize ||
                                     (size == 0 && (riff_size == 0 || riff_size == kUnknownSize));
            std::optional<std::uint64_t> data_bytes;
            if (!unfinalised) {
                data_bytes = size;
            }
            // The format is copied into the reader, and the stream now stands on the first sample
            // byte.
            return WavReader(std::move(stream), *format, data_bytes);
        }
        // Chunks of odd size are followed by one pad byte: 17 becomes 18. Widened to 64 bits
        // first, since 0xFFFFFFFF + 1 would wrap to 0 in 32 and skip nothing.
        const std::uint64_t padded = std::uint64_t{size} + (size & 1u);
        // The first fmt chunk counts; a later one falls through to the branch that skips unknown
        // chunks.
        if (id == "fmt " && !fmt_chunk) {
            // The fields we read end at byte 40; anything longer is skipped, not buffered.
            std::vector<std::uint8_t> body(std::min<std::uint64_t>(size, 40));
            if (!read_exact(in, body.data(), body.size()) || !skip(in, padded - body.size())) {
                return fail("the fmt chunk is cut short");
            }
            auto parsed = parse_fmt_chunk(body);
            if (!parsed) {
                return fail(std::move(parsed).error());
            }
            fmt_chunk = *parsed;
        } else if (!skip(in, padded)) {
            return fail(fmt_chunk ? "no data chunk" : "no fmt chunk");
        }
    }
}

template <class Take>
Status WavReader::read_samples(std::size_t max_samples, Take&& take) {
    // At least 1 after check_format, so the divisions below are defined.
    const std::size_t sample_bytes = format_.bytes_per_sample;
    // A whole number of samples per block, so no sample straddles two reads.
    const std::size_t block_bytes = kReadBlockBytes / sample_bytes * sample_bytes;
    std::vector<std::uint8_t> block(block_bytes);
    std::size_t samples_left = max_samples;
    while (samples_left > 0) {
        const std::size_t block_samples = block_bytes / sample_bytes;
        // The product is formed only when fewer samples are left than a block holds, so the
        // default maximum of size_t cannot overflow it.
        std::uint64_t want =
            samples_left >= block_samples ? block_bytes : samples_left * sample_bytes;
        if (data_left_) {
            // The remaining data may end inside a sample: with 5 bytes left of 16-bit samples, 5
            // are read, 2 samples are delivered and the odd byte is used up.
            want = std::min(want, *data_left_);
        }
        if (want == 0) {
            break;
        }
        stream_->read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(stream_->gcount());
        // Checked before the bytes are used. Samples that earlier blocks passed to take have
        // already been delivered, and samples_read_ counts them over all calls.
        if (stream_->bad()) {
            return fail(fmt::format("read error after {} samples", samples_read_));
        }
        if (data_left_) {
            *data_left_ -= got;
        }
        const std::size_t whole = got / sample_bytes;
        const std::size_t taken = std::min(whole, samples_left);
        take(block.data(), taken);
        samples_left -= taken;
        samples_read_ += taken;
        if (got < want) {
            break;  // the end of the file; a partial last sample is dropped
        }
    }
    return {};
}

std::uint64_t WavReader::samples_available() {
    return samples_present(std::numeric_limits<std::size_t>::max());
}

// Measures by seeking to the end and back, leaving the read position where it was. Also 0 once a
// read has run into the end of the stream, because the stream is then in a failed state.
std::size_t WavReader::samples_present(std::size_t max_samples) {
    std::istream& in = *stream_;
    if (!in) {
        return 0;
    }
    const auto here = in.tellg();
    if (here < 0 || !in.seekg(0, std::ios::end)) {
        // A failed seek leaves the stream refusing reads, so the state is cleared: a stream that
        // cannot seek can still be read forward.
        in.clear();
        return 0;
    }
    const auto end = in.tellg();
    in.seekg(here);
    if (end < here || !in) {
        in.clear();
        return 0;
    }
    std::uint64_t bytes = static_cast<std::uint64_t>(end - here);
    if (data_left_) {
        bytes = std::min(bytes, *data_left_);
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(
        bytes / format_.bytes_per_sample, static_cast<std::uint64_t>(max_samples)));
}

template <class Sample, class Decode>
Result<std::vector<Sample>> WavReader::read_decoded(std::size_t max_samples, Decode decode) {
    std::vector<Sample> samples;
    // Sized from the bytes really there, not from the header's claim, so a false size cannot force
    // a huge allocation. When the length is unknown this reserves nothing and the vector grows
    // block by block.
    samples.reserve(samples_present(max_samples));
    auto status = read_samples(max_samples, [&](const std::uint8_t* p, std::size_t count) {
        const std::size_t start = samples.size();
        samples.resize(start + count);
        Sample* out = samples.data() + start;
        const std::size_t step = format_.bytes_per_sample;
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = decode(p + i * step, format_);
        }
    });
    if (!status) {
        // Samples decoded before the error are discarded with the vector.
        return fail(std::move(status).error());
    }
    return samples;
}

// The kind is checked before anything is read, so a refused call leaves the position unchanged and
// the matching method can still be used.
Result<std::vector<std::int32_t>> WavReader::read_int_samples(std::size_t max_samples) {
    if (format_.kind != WavSampleKind::Int) {
        return fail("the file holds float samples, not integer ones");
    }
    return read_decoded<std::int32_t>(max_samples, [](const std::uint8_t* p, const WavFormat& f) {
        return decode_int_sample(p, f);
    });
}

Result<std::size_t> WavReader::read_as_float(std::span<float> out) {
    const std::size_t step = format_.bytes_per_sample;
    const bool is_float = format_.kind == WavSampleKind::Float;
    // Half the range of the significant bits: 16 bits give 32768, so -32768 becomes -1.0 and 32767
    // just under 1. A 32-bit 2147483647 rounds to 2^31 as a float and gives exactly 1.0.
    const auto scale =
        is_float ? 1.0f : static_cast<float>(std::uint64_t{1} << (format_.bits_per_sample - 1));
    std::size_t filled = 0;
    auto status = read_samples(out.size(), [&](const std::uint8_t* p, std::size_t count) {
        // The callback runs once per block, so filled carries the write position from one block to
        // the next; read_samples delivers at most out.size() samples in total.
        float* to = out.data() + filled;
        for (std::size_t i = 0; i < count; ++i) {
            to[i] = is_float ? decode_float_sample(p + i * step, format_)
                             : static_cast<float>(decode_int_sample(p + i * step, format_)) / scale;
        }
        filled += count;
    });
    if (!status) {
        return fail(std::move(status).error());
    }
    return filled;
}

Result<std::vector<float>> WavReader::read_float_samples(std::size_t max_samples) {
    if (format_.kind != WavSampleKind::Float) {
        return fail("the file holds integer samples, not float ones");
    }
    return read_decoded<float>(max_samples, [](const std::uint8_t* p, const WavFormat& f) {
        return decode_float_sample(p, f);
    });
}

}  // namespace tsl::audio
