#include "audio/wav_writer.h"

#include "audio/audio_frame.h"
#include "common/temporary_file.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tsl::audio {

namespace {

constexpr std::size_t kWriteBlockSamples = 16 * 1024;

// Little-endian bytes written into a fixed buffer.
template <std::size_t N>
class ByteWriter {
public:
    void put16(std::uint16_t v) {
        put(static_cast<std::uint8_t>(v));
        put(static_cast<std::uint8_t>(v >> 8));
    }
    void put32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            put(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    void put_tag(const char (&tag)[5]) {
        for (int i = 0; i < 4; ++i) {
            put(static_cast<std::uint8_t>(tag[i]));
        }
    }
    void put(std::uint8_t b) { bytes_[size_++] = b; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }

private:
    std::array<std::uint8_t, N> bytes_{};
    std::size_t size_ = 0;
};

constexpr std::size_t kMaxHeaderBytes = 68;
using HeaderBytes = ByteWriter<kMaxHeaderBytes>;

struct WavLayout {
    bool is_float;
    std::uint16_t bytes_per_sample;
    const char* creating;
    const char* writing;
    const char* finalizing;
};

constexpr WavLayout kFloatLayout{true, 4, "creating WAV '{}'", "writing WAV '{}'",
                                 "finalizing WAV '{}'"};
constexpr WavLayout kPcm16Layout{false, 2, "creating PCM16 WAV '{}'", "writing PCM16 WAV '{}'",
                                 "finalizing PCM16 WAV '{}'"};

// The header with both sizes 0; finalisation fills them in.
HeaderBytes wav_header(const WavLayout& layout) {
    HeaderBytes h;
    h.put_tag("RIFF");
    h.put32(0);
    h.put_tag("WAVE");
    h.put_tag("fmt ");
    h.put32(layout.is_float ? 40 : 16);
    h.put16(layout.is_float ? 0xFFFE : 0x0001);
    h.put16(1);
    h.put32(kFrameRateHz);
    h.put32(kFrameRateHz * layout.bytes_per_sample);
    h.put16(layout.bytes_per_sample);
    h.put16(static_cast<std::uint16_t>(layout.bytes_per_sample * 8));
    if (layout.is_float) {
        h.put16(22);
        h.put16(32);  // valid bits
        h.put32(1);   // channel mask: front left
        // Sub-format GUID 00000003-0000-0010-8000-00AA00389B71 (IEEE float).
        constexpr std::uint8_t kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        for (const std::uint8_t b : kFloatGuid) {
            h.put(b);
        }
    }
    h.put_tag("data");
    h.put32(0);
    return h;
}

Error system_error(std::string context) {
    return Error(std::strerror(errno)).context(std::move(context));
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_u32_at(int fd, std::uint32_t value, off_t offset) {
    ByteWriter<4> bytes;
    bytes.put32(value);
    return ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
}

// Appends one sample's little-endian bytes at `out`, which has room for them; returns the end.
std::uint8_t* put_sample(std::uint8_t* out, const WavLayout& layout, float sample) {
    std::uint32_t bits = 0;
    if (layout.is_float) {
        std::memcpy(&bits, &sample, sizeof bits);
    } else {
        bits = static_cast<std::uint16_t>(pcm16_from_float(sample));
    }
    for (unsigned i = 0; i < layout.bytes_per_sample; ++i) {
        *out++ = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    return out;
}

// The regular file that `path` names (through links), or `path` itself when nothing is there
// yet; empty for anything else (a device, a pipe), which is written in place.
std::filesystem::path replaceable_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) {
        return path;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        return {};
    }
    const auto resolved = std::filesystem::canonical(path, ec);
    return ec ? path : resolved;
}

// Writes the header and the samples at the file's start and fills in the sizes.
Status write_wav_bytes(int fd, std::span<const float> samples, const WavLayout& layout,
                       const std::string& shown) {
    const HeaderBytes header = wav_header(layout);
    const std::uint64_t data_bytes = std::uint64_t{samples.size()} * layout.bytes_per_sample;
    const std::uint64_t riff_bytes = header.size() - 8 + data_bytes;
    if (!write_all(fd, header.data(), header.size())) {
        return fail(system_error(fmt::format(fmt::runtime(layout.creating), shown)));
    }
    std::vector<std::uint8_t> block(kWriteBlockSamples * layout.bytes_per_sample);
    for (std::size_t first = 0; first < samples.size(); first += kWriteBlockSamples) {
        const std::size_t end = std::min(samples.size(), first + kWriteBlockSamples);
        std::uint8_t* out = block.data();
        for (std::size_t i = first; i < end; ++i) {
            out = put_sample(out, layout, samples[i]);
        }
        if (!write_all(fd, block.data(), static_cast<std::size_t>(out - block.data()))) {
            return fail(system_error(fmt::format(fmt::runtime(layout.writing), shown)));
        }
    }
    const auto data_size_offset = static_cast<off_t>(header.size() - 4);
    if (!write_u32_at(fd, static_cast<std::uint32_t>(riff_bytes), 4) ||
        !write_u32_at(fd, static_cast<std::uint32_t>(data_bytes), data_size_offset)) {
        return fail(system_error(fmt::format(fmt::runtime(layout.finalizing), shown)));
    }
    return {};
}

// A WAV file's sizes are 32-bit.
Status check_fits(std::span<const float> samples, const WavLayout& layout,
                  const std::string& shown) {
    const std::uint64_t data_bytes = std::uint64_t{samples.size()} * layout.bytes_per_sample;
    if (wav_header(layout).size() - 8 + data_bytes > std::numeric_limits<std::uint32_t>::max()) {
        return fail(Error(fmt::format("{} samples do not fit in a WAV file", samples.size()))
                        .context(fmt::format(fmt::runtime(layout.writing), shown)));
    }
    return {};
}

// A regular file is written to a fresh temporary file beside it (exclusive, no link followed,
// mode 0600) and renamed over it once whole, so a refused or failed write leaves an existing
// target as it was and never writes through a planted link.
Status write_wav(const std::filesystem::path& path, std::span<const float> samples,
                 const WavLayout& layout) {
    const std::string shown = path.string();
    if (auto fits = check_fits(samples, layout, shown); !fits) {
        return fits;
    }
    // A device or a pipe is written in place: renaming over it would replace it. A link is
    // followed, so that the file it names is replaced and the link stays.
    const std::filesystem::path target = replaceable_file(path);
    if (target.empty()) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return fail(system_error(fmt::format(fmt::runtime(layout.creating), shown)));
        }
        auto written = write_wav_bytes(fd, samples, layout, shown);
        if (::close(fd) != 0 && written) {
            return fail(system_error(fmt::format(fmt::runtime(layout.finalizing), shown)));
        }
        return written;
    }
    auto file = TemporaryFile::create_beside(target);
    if (!file) {
        return fail(
            std::move(file).error().context(fmt::format(fmt::runtime(layout.creating), shown)));
    }
    if (auto written = write_wav_bytes(file->fd(), samples, layout, shown); !written) {
        return written;
    }
    auto finished = file->finish();
    if (finished) {
        finished = file->rename_over(target);
    }
    if (!finished) {
        return fail(std::move(finished).error().context(
            fmt::format(fmt::runtime(layout.finalizing), shown)));
    }
    return {};
}

}  // namespace

std::int16_t pcm16_from_float(float sample) {
    if (std::isnan(sample)) {
        return 0;
    }
    const float limited = std::clamp(sample, -1.0f, 1.0f);
    const float rounded = std::round(limited * 32767.0f);  // ties away from zero
    return static_cast<std::int16_t>(std::clamp(rounded, -32768.0f, 32767.0f));
}

Status write_wav_f32(const std::filesystem::path& path, std::span<const float> samples) {
    return write_wav(path, samples, kFloatLayout);
}

Status write_wav_i16(const std::filesystem::path& path, std::span<const float> samples) {
    return write_wav(path, samples, kPcm16Layout);
}

Status write_wav_i16_to(int fd, std::span<const float> samples, const std::string& shown) {
    if (auto fits = check_fits(samples, kPcm16Layout, shown); !fits) {
        return fits;
    }
    return write_wav_bytes(fd, samples, kPcm16Layout, shown);
}

}  // namespace tsl::audio
