#include "audio/mp3_file_loader.h"

#include "audio/audio_frame.h"
#include "audio/downmix.h"
#include "audio/finite_samples.h"
#include "audio/linear_resampler.h"
#include "common/log.h"

#include <fmt/format.h>
#include <mpg123.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tsl::audio {

namespace {

struct Mpg123Delete {
    void operator()(mpg123_handle* handle) const noexcept { mpg123_delete(handle); }
};
using Mpg123Ptr = std::unique_ptr<mpg123_handle, Mpg123Delete>;

struct FdClose {
    int fd = -1;
    ~FdClose() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Malformed frames and lost sync, which the decoder reports one at a time; a stream that yields
// nothing but these this many times in a row without a decoded frame in between has no more
// audio to offer.
constexpr int kMaxConsecutiveMalformed = 64;

// How far the decoder searches for the next frame header after losing sync before it reports
// the loss: four of the longest layer III frames (320 kbit/s at 32 kHz, padded). At the start it
// searches 64 KiB past any ID3v2 tag, its own fixed bound for junk before the first frame.
constexpr long kResyncSearchBytes = 4 * 1441;

// The decoder reads a few bytes at a time while it searches for a frame; a buffer in between
// keeps that from costing a system call for each byte.
constexpr std::size_t kReadBufferBytes = 64 * 1024;

struct BufferedFile {
    int fd = -1;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kReadBufferBytes);
    std::size_t next = 0;
    std::size_t end = 0;
    // The offset of the next byte handed to the decoder.
    off_t offset = 0;
};

mpg123_ssize_t read_buffered(void* handle, void* out, std::size_t size) {
    auto& file = *static_cast<BufferedFile*>(handle);
    std::size_t done = 0;
    while (done < size) {
        if (file.next == file.end) {
            const ssize_t got = ::read(file.fd, file.buffer.data(), file.buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return -1;
            }
            if (got == 0) {
                break;
            }
            file.next = 0;
            file.end = static_cast<std::size_t>(got);
        }
        const std::size_t step = std::min(size - done, file.end - file.next);
        std::memcpy(static_cast<unsigned char*>(out) + done, file.buffer.data() + file.next, step);
        file.next += step;
        done += step;
    }
    file.offset += static_cast<off_t>(done);
    return static_cast<mpg123_ssize_t>(done);
}

off_t seek_buffered(void* handle, off_t offset, int whence) {
    auto& file = *static_cast<BufferedFile*>(handle);
    if (whence == SEEK_CUR) {
        offset += file.offset;  // the descriptor itself is ahead by what the buffer holds
        whence = SEEK_SET;
    }
    const off_t reached = ::lseek(file.fd, offset, whence);
    if (reached >= 0) {
        file.next = file.end = 0;
        file.offset = reached;
    }
    return reached;
}

// MP3 is MPEG audio layer III; frames of layers I and II are dropped like damaged ones.
constexpr int kMp3Layer = 3;

std::string handle_error_text(mpg123_handle* handle) {
    return mpg123_strerror(handle);
}

bool is_malformed_data(int code) {
    return code == MPG123_OUT_OF_SYNC || code == MPG123_RESYNC_FAIL || code == MPG123_BAD_FILE;
}
bool is_read_failure(int code) {
    return code == MPG123_ERR_READER || code == MPG123_NO_READER || code == MPG123_LSEEK_FAILED;
}

Result<Mpg123Ptr> make_decoder() {
    int code = MPG123_OK;
    Mpg123Ptr handle(mpg123_new(nullptr, &code));
    if (!handle) {
        return fail(mpg123_plain_strerror(code));
    }
    mpg123_handle* h = handle.get();
    // Quiet: the library would otherwise print every skipped frame on standard error. ID3v2 tags
    // are skipped unread (seeked over where the file allows): parsed, a tag is held in memory
    // whole, and a tag holds nothing we use.
    if (mpg123_param2(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0) != MPG123_OK ||
        mpg123_param2(h, MPG123_RESYNC_LIMIT, kResyncSearchBytes, 0) != MPG123_OK ||
        mpg123_replace_reader_handle(h, read_buffered, seek_buffered, nullptr) != MPG123_OK ||
        mpg123_format_none(h) != MPG123_OK ||
        mpg123_format2(h, 0, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK) {
        return fail(handle_error_text(h));
    }
    return handle;
}

struct StreamFormat {
    long rate = 0;
    int channels = 0;
    bool operator==(const StreamFormat&) const = default;
};

// A frame whose rate or channels differ from the stream's is taken for a change of format only
// once this many frames of that format follow one another; until then they are held apart, and a
// frame of the stream's own format (or the end) shows them to be headers found by chance in a
// damaged stretch, which are dropped.
constexpr int kFramesConfirmingAChange = 8;

struct PendingChange {
    StreamFormat format;
    int frames = 0;
    std::vector<float> mono;
};

// Room for the 16 kHz output of the whole stream, from the decoder's estimate of its length (the
// frame count of a Xing or Info header, else the file's size over the first frame's bit rate),
// with a margin, so that the output is not copied as it grows: what is reserved and never
// written costs no memory. Nothing while there is no estimate; never more than the hour, which
// is all the output may hold (the frame that would take the stream past it is refused).
std::size_t expected_output_length(mpg123_handle* h, std::uint32_t rate_hz) {
    const off_t estimated = mpg123_length(h);
    if (estimated <= 0) {
        return 0;
    }
    const auto frames = static_cast<std::uint64_t>(estimated);
    const std::uint64_t output =
        rate_hz == kFrameRateHz ? frames : resampled_length(frames, rate_hz);
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(output + output / 16 + kFrameRateHz, kMaxResampledSamples));
}

}  // namespace

Result<std::vector<float>> load_mp3_file(const std::filesystem::path& path) {
    const std::string shown = path.string();
    // Without blocking: a pipe in the file's place is refused instead of waited on.
    FdClose file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat info {};
    if (file.fd >= 0 && ::fstat(file.fd, &info) == 0 && !S_ISREG(info.st_mode)) {
        if (!S_ISDIR(info.st_mode)) {
            return fail(Error(fmt::format("'{}' is not a regular file", shown))
                            .context(fmt::format("opening MP3 '{}'", shown)));
        }
        errno = EISDIR;
        file.fd = (::close(file.fd), -1);
    }
    if (file.fd < 0) {
        return fail(Error(std::strerror(errno)).context(fmt::format("opening MP3 '{}'", shown)));
    }
    // Declared before the decoder, which reads through it until it is deleted.
    BufferedFile buffered{.fd = file.fd};
    auto decoder = make_decoder();
    if (!decoder) {
        return fail(std::move(decoder).error().context(
            fmt::format("creating MP3 decoder for '{}'", shown)));
    }
    mpg123_handle* h = decoder->get();
    if (mpg123_open_handle(h, &buffered) != MPG123_OK) {
        return fail(Error(handle_error_text(h)).context(fmt::format("probing MP3 '{}'", shown)));
    }

    // The first frame's header: the one audio stream an MPEG file holds, and its parameters.
    StreamFormat format;
    int encoding = 0;
    const int probed = mpg123_getformat(h, &format.rate, &format.channels, &encoding);
    if (probed == MPG123_DONE) {
        return fail(fmt::format("MP3 '{}' contained no decodable audio", shown));
    }
    if (probed != MPG123_OK) {
        const int code = mpg123_errcode(h);
        Error cause(handle_error_text(h));
        if (is_read_failure(code)) {
            return fail(
                std::move(cause).context(fmt::format("reading MP3 packet from '{}'", shown)));
        }
        return fail(std::move(cause).context(fmt::format("probing MP3 '{}'", shown)));
    }
    if (format.channels <= 0) {
        return fail(fmt::format("MP3 '{}' has no audio track", shown));
    }
    if (format.rate <= 0 || encoding != MPG123_ENC_FLOAT_32) {
        return fail(fmt::format("MP3 '{}' has no audio codec parameters", shown));
    }

    // The 16 kHz output, converted frame by frame: only the output and the frames of an
    // unconfirmed change of format are held, never the stream at its own rate.
    std::vector<float> output;
    std::optional<LinearResampleStream> resampler;
    std::vector<float> mono;
    // Mono samples of the stream so far, at its rate.
    std::uint64_t frames = 0;
    // The format of the first layer III frame, and of the changes confirmed since.
    std::optional<StreamFormat> stream;
    // Appends the samples unless they take the stream past the hour; the output grows, when its
    // room runs out, to twice its room at most and never past the hour's.
    const auto append = [&](std::span<float> samples) {
        zero_non_finite(samples);
        const auto rate = static_cast<std::uint64_t>(stream->rate);
        if (exceeds_file_length(frames + samples.size(), rate)) {
            return false;
        }
        frames += samples.size();
        const std::uint64_t length =
            resampler ? resampled_length(frames, static_cast<std::uint32_t>(rate)) : frames;
        if (length > output.capacity()) {
            output.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
                std::max<std::uint64_t>(length, 2 * output.capacity()), kMaxResampledSamples)));
        }
        if (resampler) {
            resampler->push(samples, output);
        } else {
            output.insert(output.end(), samples.begin(), samples.end());
        }
        return true;
    };
    std::optional<PendingChange> pending;
    // Frames of the other MPEG layers: what the decoder finds in a file that only resembles an
    // MPEG stream (an executable, say), with rates changing from one "frame" to the next.
    bool other_layers_only = false;
    int malformed_in_a_row = 0;
    // Where the bytes of the last frame of the stream end.
    off_t end_of_last_frame = 0;
    for (;;) {
        off_t frame_number = 0;
        unsigned char* audio = nullptr;
        std::size_t bytes = 0;
        const int result = mpg123_decode_frame(h, &frame_number, &audio, &bytes);
        if (result == MPG123_DONE) {
            break;
        }
        if (result == MPG123_NEW_FORMAT) {
            if (mpg123_getformat(h, &format.rate, &format.channels, &encoding) != MPG123_OK) {
                return fail(
                    Error(handle_error_text(h)).context(fmt::format("decoding MP3 '{}'", shown)));
            }
            continue;  // the frame itself follows in the next call
        }
        if (result != MPG123_OK) {
            const int code = mpg123_errcode(h);
            if (is_read_failure(code)) {
                return fail(Error(handle_error_text(h))
                                .context(fmt::format("reading MP3 packet from '{}'", shown)));
            }
            if (!is_malformed_data(code)) {
                return fail(
                    Error(handle_error_text(h)).context(fmt::format("decoding MP3 '{}'", shown)));
            }
            if (++malformed_in_a_row >= kMaxConsecutiveMalformed) {
                if (stream) {
                    log::error(
                        "[stt] MP3 '{}': decoding stopped at byte {}, where a long stretch holds "
                        "no frame; kept {:.1f} s of audio",
                        shown, end_of_last_frame,
                        static_cast<double>(frames) / static_cast<double>(stream->rate));
                }
                break;
            }
            continue;  // the damaged frame is dropped
        }
        malformed_in_a_row = 0;
        if (bytes == 0 || audio == nullptr) {
            continue;
        }
        mpg123_frameinfo2 frame{};
        if (mpg123_info2(h, &frame) != MPG123_OK || frame.layer != kMp3Layer) {
            other_layers_only = !stream;
            continue;
        }
        // The decoder's buffer is aligned for its float output.
        const std::span<const float> interleaved(reinterpret_cast<const float*>(audio),
                                                 bytes / sizeof(float));
        const auto channels = static_cast<std::size_t>(std::max(format.channels, 1));
        if (!stream) {
            stream = format;
            const auto rate = static_cast<std::uint32_t>(stream->rate);
            if (auto supported = check_file_rate(rate, shown); !supported) {
                return tl::unexpected(std::move(supported).error());
            }
            if (rate != kFrameRateHz) {
                resampler.emplace(rate);
            }
            output.reserve(expected_output_length(h, rate));
        }
        if (format == *stream) {
            pending.reset();
            mono.clear();
            downmix_append(interleaved, channels, mono);
            if (!append(mono)) {
                return fail(file_longer_than_an_hour(shown));
            }
        } else {
            if (!pending || pending->format != format) {
                pending = PendingChange{format, 0, {}};
            }
            downmix_append(interleaved, channels, pending->mono);
            if (++pending->frames < kFramesConfirmingAChange) {
                continue;
            }
            if (format.rate != stream->rate) {
                return fail(fmt::format("MP3 '{}' changes sample rate mid-stream", shown));
            }
            // Only the channels changed: the held frames are audio of the stream.
            if (!append(pending->mono)) {
                return fail(file_longer_than_an_hour(shown));
            }
            stream = format;
            pending.reset();
        }
        end_of_last_frame = mpg123_framepos(h) + frame.framesize;
    }
    if (!stream) {
        if (other_layers_only) {
            return fail(fmt::format("'{}' is not an MP3 stream", shown));
        }
        return fail(fmt::format("MP3 '{}' contained no decodable audio", shown));
    }
    if (resampler) {
        print_resampling_line(static_cast<std::uint32_t>(stream->rate));
        resampler->finish(output);
    }
    return output;
}

}  // namespace tsl::audio
