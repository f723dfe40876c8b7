/*
 * Checks reading, resampling and writing of WAV audio, mostly through small files made in a
 * temporary directory. Header images from wav_bytes go through the loader, which scales samples to
 * floats, mixes channels to mono and converts the rate to 16 kHz; the tests compare values, error
 * texts and log output. Large inputs are sparse files loaded under an address-space limit, so a
 * load that held too much would fail. The writer tests inspect the bytes on disk, read them back,
 * and make writes fail to see what is left behind.
 */
#include "audio/audio_file_loader.h"
#include "audio/linear_resampler.h"
#include "audio/wav_file_loader.h"
#include "audio/wav_reader.h"
#include "audio/wav_writer.h"
#include "audio/wav_bytes.h"
#include "common/log.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace tsl::audio {
namespace {

using test::wav_bytes;
using test::WavSpec;

// Builds a spec inside an initialiser by changing the defaults. The parameter is a plain function
// pointer, so the lambdas passed here cannot capture anything.
WavSpec spec(void (*change)(WavSpec&)) {
    WavSpec s;
    change(s);
    return s;
}

std::string write_file(const tsl::test::TempDir& dir, const std::string& name,
                       const std::string& bytes) {
    const std::string path = dir / name;
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // anyone reads it. An existing file is truncated, so table tests can reuse one name.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A file that cannot be opened gives an empty string, so callers compare the size or the content.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t le32_at(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        // Goes from the highest byte down, so bytes 1, 2, 0, 0 give 513. The cast stops a byte of
        // 0x80 or more from being sign-extended. The caller must have at + 3 inside the string.
        v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
    }
    return v;
}

// Takes ints so that bytes from 0x80 to 0xFF can be listed without a narrowing error from a signed
// char.
std::string raw(std::initializer_list<int> bytes) {
    std::string s;
    for (const int b : bytes) {
        s += static_cast<char>(b);
    }
    return s;
}

std::string f32_data(const std::vector<float>& samples) {
    std::string s(samples.size() * 4, '\0');
    // Copies the host's own representation, which matches the file format on a little-endian
    // machine.
    std::memcpy(s.data(), samples.data(), s.size());
    return s;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    // Stricter than ==: it tells -0.0 from 0.0, and a NaN matches itself when the bits agree. The
    // size test comes first so that memcmp never reads past the shorter vector.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(WavReading, ScalesEachSampleFormat) {
    struct Case {
        const char* name;
        WavSpec spec;
        std::string data;
        std::vector<float> expected;
    };
    // 0.375 is exact in both float and double, so narrowing it must lose nothing.
    const double d = 0.375;
    std::string f64(8, '\0');
    std::memcpy(f64.data(), &d, 8);
    // Integers are divided by half their range, so the lowest value is exactly -1 and the highest
    // stays just below 1. Unsigned 8-bit samples are centred first: (192 - 128) / 128 = 0.5.
    // Floats are not scaled, so 1.5 remains above full scale.
    const Case cases[] = {
        {"16-bit extremes",
         {},
         test::i16_data({-32768, 32767, 0, 16384}),
         {-1.0f, 32767.0f / 32768.0f, 0.0f, 0.5f}},
        {"8-bit is unsigned around 128",
         spec([](WavSpec& s) { s.bits = 8; }),
         raw({0, 128, 255, 192}),
         {-1.0f, 0.0f, 127.0f / 128.0f, 0.5f}},
        {"24-bit",
         spec([](WavSpec& s) { s.bits = 24; }),
         raw({0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x40}),
         {-1.0f, 8388607.0f / 8388608.0f, 0.5f}},
        {"32-bit integer",
         spec([](WavSpec& s) { s.bits = 32; }),
         raw({0, 0, 0, 0x80, 0, 0, 0, 0x40}),
         {-1.0f, 0.5f}},
        {"float unchanged",
         spec([](WavSpec& s) {
             s.tag = 3;
             s.bits = 32;
         }),
         f32_data({1.5f, -0.25f, 1e-30f}),
         {1.5f, -0.25f, 1e-30f}},
        {"64-bit float narrowed",
         spec([](WavSpec& s) {
             s.tag = 3;
             s.bits = 64;
         }),
         f64,
         {0.375f}},
        {"extensible 24 valid bits in 32",
         spec([](WavSpec& s) {
             // The container's width sets the scale, not the valid bits: 0xC0000000 is -2^30 as a
             // signed value, and divided by 2^31 that is -0.5.
             s.bits = 32;
             s.sub_format = 1;
             s.valid_bits = 24;
         }),
         raw({0x00, 0x00, 0x00, 0xC0}),
         {-0.5f}},
        {"extensible float",
         spec([](WavSpec& s) {
             s.bits = 32;
             s.sub_format = 3;
         }),
         f32_data({-2.0f}),
         {-2.0f}},
        {"stereo of five samples",
         spec([](WavSpec& s) {
             // The pairs average to (0.25 + 0.5) / 2 = 0.375 and (-0.5 + 0) / 2 = -0.25. The fifth
             // sample has no partner and is kept alone as 0.125, not halved.
             s.channels = 2;
             s.block_align = 4;
         }),
         test::i16_data({8192, 16384, -16384, 0, 4096}),
         {0.375f, -0.25f, 0.125f}},
        {"a chunk of odd size before the data",
         spec([](WavSpec& s) { s.before_data = test::chunk("LIST", "abc"); }),
         test::i16_data({16384}),
         {0.5f}},
    };
    tsl::test::TempDir dir;
    log::Capture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_file(dir, "in.wav", wav_bytes(c.spec, c.data));
        auto samples = load_wav_file(path);
        ASSERT_TRUE(samples) << render_joined(samples.error());
        EXPECT_TRUE(same_bits(*samples, c.expected));
    }
    EXPECT_EQ(capture.err(), "");  // 16 kHz: no resampling line
}

TEST(WavReading, DataSizesThatDisagreeWithTheFile) {
    struct Case {
        const char* name;
        WavSpec spec;
        std::string data;
        std::size_t samples;
    };
    const std::string three = test::i16_data({100, 200, 300});
    // The data is 6 bytes long, three samples, unless a case says otherwise. A declared size is an
    // upper limit: 1000 still gives 3 samples, while 4 gives 2 and keeps the LIST chunk that
    // follows from being read as audio.
    const Case cases[] = {
        {"size beyond the end reads what is there", spec([](WavSpec& s) { s.data_size = 1000; }),
         three, 3},
        {"streaming size 0xFFFFFFFF", spec([](WavSpec& s) {
             s.riff_size = 0xFFFFFFFF;
             s.data_size = 0xFFFFFFFF;
         }),
         three, 3},
        {"never finalised: both sizes 0", spec([](WavSpec& s) {
             // A data size of 0 means "read to the end" only when the RIFF size is 0 as well. With
             // a true RIFF size, as in the next case, it means there are no samples.
             s.riff_size = 0;
             s.data_size = 0;
         }),
         three, 3},
        {"a finalised empty data chunk", spec([](WavSpec& s) { s.data_size = 0; }), "", 0},
        {"stops at the declared size", spec([](WavSpec& s) { s.data_size = 4; }),
         three + test::chunk("LIST", "xy"), 2},
        {"a partial last sample is dropped", WavSpec{}, three + raw({7}), 3},
    };
    tsl::test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_file(dir, "in.wav", wav_bytes(c.spec, c.data));
        auto samples = load_wav_file(path);
        ASSERT_TRUE(samples) << render_joined(samples.error());
        EXPECT_EQ(samples->size(), c.samples);
    }
}

TEST(WavReading, RefusesBadHeadersWithTheReaderText) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const std::string one = test::i16_data({1});
    // The edited images rely on the plain layout: 12 bytes of RIFF header, 8 of fmt chunk header,
    // 16 of fmt body. Cutting at 36 therefore ends just before the data chunk, and cutting at 30
    // leaves 10 of the 16 body bytes.
    const Case cases[] = {
        {"0 channels",
         wav_bytes(spec([](WavSpec& s) {
                       // The default block align would be 0 channels times 2 bytes; giving 2 here
                       // leaves the channel count as the fault to report.
                       s.channels = 0;
                       s.block_align = 2;
                   }),
                   one),
         "the header declares 0 channels"},
        {"0 Hz", wav_bytes(spec([](WavSpec& s) { s.rate = 0; }), one),
         "the header declares a sample rate of 0 Hz"},
        {"empty file", "", "the file is too short for a WAV header"},
        {"not RIFF", "RIFX" + wav_bytes(WavSpec{}, one).substr(4), "not a RIFF file"},
        {"not WAVE", wav_bytes(WavSpec{}, one).replace(8, 4, "AVI "),
         "the RIFF file is not a WAVE file"},
        {"no fmt", raw({'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}), "no fmt chunk"},
        {"data before fmt",
         "RIFF" + std::string(4, '\0') + "WAVE" + test::chunk("data", one) +
             test::chunk("fmt ", std::string(16, '\0')),
         "the data chunk comes before the fmt chunk"},
        {"no data", wav_bytes(WavSpec{}, one).substr(0, 36), "no data chunk"},
        {"fmt too short", wav_bytes(spec([](WavSpec& s) { s.fmt_size = 14; }), one),
         "fmt chunk is too short (14 bytes)"},
        {"fmt cut short", wav_bytes(WavSpec{}, one).substr(0, 30), "the fmt chunk is cut short"},
        {"extensible too short",
         wav_bytes(spec([](WavSpec& s) {
                       // The builder writes the full 40-byte extensible body and then cuts it to
                       // 24, which ends right before the sub-format tag that the reader needs.
                       s.sub_format = 1;
                       s.fmt_size = 24;
                   }),
                   one),
         "extensible fmt chunk is too short (24 bytes)"},
        {"compressed", wav_bytes(spec([](WavSpec& s) { s.tag = 0x55; }), one),
         "unsupported format tag 0x0055"},
        {"16-bit float",
         wav_bytes(spec([](WavSpec& s) {
                       // 16 bits is fine for integers; it is the pairing with the float tag that
                       // is refused.
                       s.tag = 3;
                       s.bits = 16;
                   }),
                   one),
         "unsupported float sample size: 16 bits"},
        {"40-bit integer", wav_bytes(spec([](WavSpec& s) { s.bits = 40; }), one),
         "unsupported integer sample size: 40 bits"},
        {"block align",
         wav_bytes(spec([](WavSpec& s) {
                       // Two channels of 2 bytes need a block of 4, so 8 contradicts the other
                       // fields.
                       s.channels = 2;
                       s.block_align = 8;
                   }),
                   one),
         "block align 8 does not match 2 channels of 2 bytes"},
    };
    tsl::test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_file(dir, "bad.wav", c.bytes);
        auto samples = load_wav_file(path);
        ASSERT_FALSE(samples);
        // The reason follows the step and the path, so a user can tell which file was refused.
        EXPECT_EQ(render_joined(samples.error()),
                  std::string("opening WAV '") + path + "': " + c.reason);
    }
    // Here the reason comes from the operating system and is passed on in its own words.
    const std::string missing = dir / "missing.wav";
    EXPECT_EQ(render_joined(load_wav_file(missing).error()),
              "opening WAV '" + missing + "': No such file or directory");
    EXPECT_EQ(render_joined(load_wav_file(dir.path()).error()),
              "opening WAV '" + dir.path() + "': Is a directory");
}

// A stream whose bytes run out with a read error after the header.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::string header) : header_(std::move(header)) {
        // The read pointers aim into the header_ member, so the buffer must not be moved or copied
        // after this.
        setg(header_.data(), header_.data(), header_.data() + header_.size());
    }

protected:
    // Standard istream extraction catches this exception and sets badbit, unless the stream was
    // told to throw.
    int_type underflow() override { throw std::ios_base::failure("device error"); }

private:
    std::string header_;
};

class FailingStream : public std::istream {
public:
    explicit FailingStream(std::string header) : std::istream(nullptr), buffer_(std::move(header)) {
        // The base class is built before buffer_ exists, so it starts with a null buffer and in a
        // bad state. Calling rdbuf attaches the real one and also clears that state.
        rdbuf(&buffer_);
    }

private:
    FailingBuffer buffer_;
};

TEST(WavReading, AReadErrorInTheSamplesIsReported) {
    for (const bool is_float : {false, true}) {
        SCOPED_TRACE(is_float ? "float" : "int");
        WavSpec header_spec;
        header_spec.tag = is_float ? 3 : 1;
        header_spec.bits = is_float ? 32 : 16;
        // With a true size of 0 the reader would have nothing to fetch and would never reach the
        // failing read.
        header_spec.data_size = 0xFFFFFFFF;  // read to the end
        const std::string header = wav_bytes(header_spec, "");
        auto reader = WavReader::open(std::make_unique<FailingStream>(header.substr(0, 44)));
        ASSERT_TRUE(reader) << render_joined(reader.error());
        if (is_float) {
            EXPECT_EQ(render_joined(reader->read_float_samples().error()),
                      "read error after 0 samples");
            EXPECT_FALSE(reader->read_int_samples());
        } else {
            EXPECT_EQ(render_joined(reader->read_int_samples().error()),
                      "read error after 0 samples");
            EXPECT_FALSE(reader->read_float_samples());
        }
        // A second stream is needed because the first has already failed. This time the error
        // passes through the loader, which adds the step, sample kind and file name in front.
        auto loading = WavReader::open(std::make_unique<FailingStream>(header.substr(0, 44)));
        ASSERT_TRUE(loading);
        EXPECT_EQ(render_joined(load_wav_samples(*loading, "x.wav").error()),
                  std::string("reading ") + (is_float ? "float" : "int") +
                      " WAV 'x.wav': read error after 0 samples");
    }
}

TEST(WavReading, ReadsAtMostTheRequestedSamples) {
    auto reader = WavReader::open(
        std::make_unique<std::istringstream>(wav_bytes(WavSpec{}, test::i16_data({1, 2, 3, 4}))));
    ASSERT_TRUE(reader);
    // The values are the stored integers, unscaled, and the fourth is left unread.
    EXPECT_EQ(*reader->read_int_samples(3), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(WavReading, OtherRatesAreResampledWithALineOnStandardError) {
    tsl::test::TempDir dir;
    const std::string path = write_file(dir, "in.wav",
                                        wav_bytes(spec([](WavSpec& s) {
                                                      s.channels = 2;
                                                      s.rate = 8000;
                                                      s.block_align = 4;
                                                  }),
                                                  test::i16_data({0, 0, 16384, 16384})));
    log::Capture capture;
    auto samples = load_wav_file(path);
    ASSERT_TRUE(samples);
    // Down-mixing gives {0, 0.5}. At 8 kHz the outputs sit at input positions 0, 0.5, 1 and 1.5;
    // the last lies past the final sample and repeats it.
    EXPECT_EQ(*samples, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.5f}));
    EXPECT_EQ(capture.err(), "[stt] resampling 8000 Hz -> 16000 Hz (linear)\n");
    EXPECT_EQ(capture.out(), "");
}

TEST(LinearResampler, MatchesTheInterpolationRule) {
    const float x0 = 0.1f, x1 = -0.7f, x2 = 0.3f, x3 = 0.9f;
    const std::vector<float> four = {x0, x1, x2, x3};
    // Output i sits at input position i * 8000 / 16000, so every second value is an interpolated
    // midpoint. The bits are compared, so the order of operations in (b - a) * t + a matters as
    // well.
    const std::vector<float> expected = {x0, (x1 - x0) * 0.5f + x0, x1, (x2 - x1) * 0.5f + x1,
                                         x2, (x3 - x2) * 0.5f + x2, x3, x3};
    EXPECT_TRUE(same_bits(resample_linear(four, 8000), expected));
    // Each output advances three input samples, so three samples give one output, the first.
    // Nothing is averaged.
    EXPECT_EQ(resample_linear(std::vector<float>{0.5f, 0.6f, 0.7f}, 48000),
              std::vector<float>{0.5f});
    EXPECT_TRUE(resample_linear({}, 8000).empty());
    // A rate of 0 gives an empty result, with no error and no division by zero.
    EXPECT_TRUE(resample_linear(four, 0).empty());
    // One second stays one second, although 44100 / 16000 is not a whole step.
    EXPECT_EQ(resample_linear(std::vector<float>(44100, 0.0f), 44100).size(), 16000u);
}

// A stream resampled piece by piece gives the very samples the whole input gives at once, however
// the pieces fall: an output whose samples straddle two pieces, or that waits at the end of one.
TEST(LinearResampler, PiecesGiveWhatTheWholeInputGives) {
    std::vector<float> input(5000);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
    }
    // From four outputs per input sample at 4 kHz to one output per 48 samples at 768 kHz. There a
    // piece of 47 or fewer can pass without producing anything, so the position must carry over
    // between pushes.
    for (const std::uint32_t rate : {4000u, 8000u, 11025u, 44100u, 47999u, 768000u}) {
        for (const std::size_t piece : {1u, 2u, 3u, 47u, 1000u}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz in pieces of " << piece);
            LinearResampleStream stream(rate);
            std::vector<float> out;
            for (std::size_t at = 0; at < input.size(); at += piece) {
                stream.push(std::span(input).subspan(at, std::min(piece, input.size() - at)), out);
            }
            // Outputs that were waiting for a following sample can be produced only once the
            // stream knows that none will come.
            stream.finish(out);
            EXPECT_TRUE(same_bits(out, resample_linear(input, rate)));
        }
    }
}

TEST(LinearResampler, FileConversionRefusesTinyRatesAndMoreThanAnHourOfOutput) {
    struct Case {
        const char* name;
        std::size_t samples;
        std::uint32_t rate;
        std::string report;
    };
    // The hour is measured in output: 14,400,001 samples at 4000 Hz become four times as many,
    // 57,600,004, just above 3600 * 16000 = 57,600,000.
    const Case cases[] = {
        // 20,000 samples at 1 Hz would become 320 million.
        {"1 Hz", 20'000, 1,
         "'tiny.wav' declares a sample rate of 1 Hz; audio files below 4000 Hz are not supported"},
        // 16,000 samples at 1 Hz: 256 million, just under the former bound of 2^28.
        {"1 Hz, 32 KB of samples", 16'000, 1,
         "'tiny.wav' declares a sample rate of 1 Hz; audio files below 4000 Hz are not supported"},
        {"just below the lowest rate", 400, 3999,
         "'tiny.wav' declares a sample rate of 3999 Hz; audio files below 4000 Hz are not "
         "supported"},
        {"one sample more than an hour", 14'400'001, 4000,
         "'tiny.wav' at 4000 Hz would resample to 57600004 samples, more than one hour of 16000 "
         "Hz audio (57600000 samples) that a file may load"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture;
        auto converted = convert_file_rate(std::vector<float>(c.samples, 0.0f), c.rate, "tiny.wav");
        ASSERT_FALSE(converted);
        EXPECT_EQ(render_joined(converted.error()), c.report);
        // A refused conversion must not announce a resampling that never happens.
        EXPECT_EQ(capture.err(), "");
    }
    log::Capture capture;
    // 4000 Hz itself is allowed: the bound refuses only what lies below it.
    auto lowest = convert_file_rate(std::vector<float>(4000, 0.5f), 4000, "low.wav");
    ASSERT_TRUE(lowest);
    EXPECT_EQ(lowest->size(), 16000u);
}

// A file that holds more than an hour is refused from its header, before a sample is read: the
// sparse files below would need from 230 MiB to gigabytes, and the load may map only 64 MiB more.
// A header that only claims more than the file holds still reads the samples present.
TEST(WavReading, MoreThanAnHourIsRefusedBeforeTheSamplesAreRead) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::uint16_t channels;
        std::uint64_t frames;  // in the file, as zeros
        // Set when the header is to claim something other than what the file holds; otherwise the
        // true size is written.
        std::optional<std::uint32_t> declared_bytes;
        bool refused;
    };
    const Case cases[] = {
        {"16 kHz mono, one frame more than an hour", 16000, 1, 3600ull * 16000 + 1, {}, true},
        {"48 kHz stereo, three hours", 48000, 2, 3ull * 3600 * 48000, {}, true},
        {"an unfinished header over 2 GiB of data", 16000, 1, (1ull << 30) - 64, 0xFFFFFFFF, true},
        {"three hours declared, one second present", 48000, 2, 48000, 3u * 3600 * 48000 * 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsl::test::TempDir dir;
        const std::uint64_t data_bytes = c.frames * c.channels * 2;
        WavSpec s;
        s.rate = c.rate;
        s.channels = c.channels;
        s.data_size = c.declared_bytes.value_or(static_cast<std::uint32_t>(data_bytes));
        // 36 is what precedes the samples inside the RIFF chunk: 4 bytes of WAVE, 24 of fmt chunk
        // and 8 of data chunk header.
        s.riff_size = c.declared_bytes ? *c.declared_bytes : s.data_size.value() + 36;
        const std::string path = write_file(dir, "long.wav", wav_bytes(s, ""));
        // Growing the file appends zeros without writing them, so gigabytes of samples cost hardly
        // any disk space on a file system with sparse files.
        std::filesystem::resize_file(path, std::filesystem::file_size(path) + data_bytes);
        log::Capture capture;
        // Declared outside the block below so that the result outlives the memory limit, which
        // covers the load alone and not the checks and their messages.
        Result<std::vector<float>> samples = std::vector<float>{};
        {
            const tsl::test::AddressSpaceLimit limit(64u << 20);
            samples = load_audio_file(path);
        }
        if (c.refused) {
            ASSERT_FALSE(samples);
            EXPECT_EQ(render_joined(samples.error()),
                      "'" + path + "' is longer than one hour, the most audio a file may hold");
        } else {
            ASSERT_TRUE(samples) << render_joined(samples.error());
            // The 48,000 frames that are present are one second, whatever the header claims, and
            // become 16,000 samples.
            EXPECT_EQ(samples->size(), 16000u);
        }
    }
}

// The load holds its 16 kHz mono output and a fixed buffer, not the file's samples: each file
// below (zeros, two minutes or one) would need from 130 to 190 MiB held as floats before the
// down-mix, while the process may map only 32 MiB more. A rate that would read a whole file for a
// few output samples is refused before any is read.
TEST(WavReading, MemoryFollowsTheOutputWhateverTheFormat) {
    struct Case {
        const char* name;
        std::uint16_t channels;
        std::uint16_t bits;
        std::uint32_t rate;
        std::uint64_t data_bytes;
        // Seconds times 16,000, whatever the input rate and channels: 120 s give 1,920,000
        // samples, about 7.3 MiB as floats.
        std::size_t samples;  // loaded, each the value of a zero byte
        float value;
        const char* error;  // "{}" the path; nullptr: loads
    };
    // A zero byte is the lowest value in unsigned 8-bit audio, hence -1, but silence in 16-bit
    // audio, hence 0. The 8-channel file holds 46,080,000 samples, or 184,320,000 bytes as floats.
    const Case cases[] = {
        {"8 channels of 8 bits at 48 kHz", 8, 8, 48000, 120ull * 48000 * 8, 1'920'000, -1.0f,
         nullptr},
        {"6 channels of 16 bits at 48 kHz", 6, 16, 48000, 120ull * 48000 * 12, 1'920'000, 0.0f,
         nullptr},
        {"mono 8 bits at the highest rate", 1, 8, 768000, 60ull * 768000, 960'000, -1.0f, nullptr},
        {"a rate of 4 GHz", 1, 8, 4'294'967'295u, 48ull << 20, 0, 0.0f,
         "'{}' declares a sample rate of 4294967295 Hz; audio files above 768000 Hz are not "
         "supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsl::test::TempDir dir;
        WavSpec s;
        s.channels = c.channels;
        s.bits = c.bits;
        s.rate = c.rate;
        s.data_size = static_cast<std::uint32_t>(c.data_bytes);
        const std::string path = write_file(dir, "big.wav", wav_bytes(s, ""));
        std::filesystem::resize_file(path, std::filesystem::file_size(path) + c.data_bytes);
        // Takes the resampling line, so it does not end up in the test output.
        log::Capture capture;
        Result<std::vector<float>> samples = std::vector<float>{};
        {
            const tsl::test::AddressSpaceLimit limit(32u << 20);
            samples = load_audio_file(path);
        }
        if (c.error != nullptr) {
            ASSERT_FALSE(samples);
            // The pattern comes from the table at run time, so fmt::runtime is needed to skip the
            // compile-time format check.
            EXPECT_EQ(render_joined(samples.error()), fmt::format(fmt::runtime(c.error), path));
            continue;
        }
        ASSERT_TRUE(samples) << render_joined(samples.error());
        ASSERT_EQ(samples->size(), c.samples);
        EXPECT_EQ(samples->front(), c.value);
        // With the first value right as well, this shows that the end of the file was reached and
        // converted, not left as zeros in the 8-bit cases.
        EXPECT_EQ(samples->back(), c.value);
    }
}

// Integer samples are held once, as floats: 16 Mi 8-bit samples need 64 MiB, and loading them
// fits in 96 MiB, which would not hold them a second time as integers.
TEST(WavReading, IntegerSamplesAreHeldOnce) {
    tsl::test::TempDir dir;
    // At the default 16 kHz this is about 17 minutes, well inside the one-hour bound, and no rate
    // conversion adds to the memory used.
    constexpr std::uint64_t kSamples = 16ull << 20;
    WavSpec s;
    s.bits = 8;
    s.data_size = static_cast<std::uint32_t>(kSamples);
    const std::string path = write_file(dir, "long.wav", wav_bytes(s, ""));
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + kSamples);
    Result<std::vector<float>> samples = std::vector<float>{};
    {
        const tsl::test::AddressSpaceLimit limit(96u << 20);
        samples = load_audio_file(path);
    }
    ASSERT_TRUE(samples) << render_joined(samples.error());
    ASSERT_EQ(samples->size(), kSamples);
    EXPECT_EQ(samples->front(), -1.0f);  // byte 0 is the lowest unsigned 8-bit sample
}

TEST(WavReading, AFileDeclaringOneHertzIsRefusedNamingTheRate) {
    tsl::test::TempDir dir;
    const std::string path =
        write_file(dir, "one.wav",
                   wav_bytes(spec([](WavSpec& s) { s.rate = 1; }),
                             test::i16_data(std::vector<std::int16_t>(16'000, 1))));
    // This enters through load_wav_file, so the lower rate bound is shown to hold there as well as
    // in convert_file_rate.
    auto samples = load_wav_file(path);
    ASSERT_FALSE(samples);
    EXPECT_EQ(render_joined(samples.error()),
              "'" + path +
                  "' declares a sample rate of 1 Hz; audio files below 4000 Hz are not supported");
}

// whisper.cpp loses a whole utterance over one NaN; the detector would count it as silence.
TEST(WavReading, NonFiniteFloatSamplesLoadAsZero) {
    tsl::test::TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::string path = write_file(dir, "nan.wav",
                                        wav_bytes(spec([](WavSpec& s) {
                                                      s.tag = 3;
                                                      s.bits = 32;
                                                  }),
                                                  f32_data({0.25f, nan, -inf, inf, -0.5f})));
    auto samples = load_wav_file(path);
    ASSERT_TRUE(samples) << render_joined(samples.error());
    // Infinities become 0 too; they are not clamped to full scale. Plain == is enough here, since
    // a NaN left in the result would equal nothing.
    EXPECT_EQ(*samples, (std::vector<float>{0.25f, 0.0f, 0.0f, 0.0f, -0.5f}));
}

// A write that fails half-way (here the process may not grow a file beyond 1000 bytes) leaves
// the recording that was there before, and no temporary file beside it.
TEST(WavWriting, AFailedWriteLeavesTheExistingFileAsItWas) {
    tsl::test::TempDir dir;
    const std::string path = write_file(dir, "take.wav", "the earlier recording");
    const std::vector<float> samples(16000, 0.25f);
    for (const bool pcm16 : {true, false}) {
        SCOPED_TRACE(pcm16 ? "16-bit" : "float");
        // Lives outside the limited block, so that the limit is lifted before the error is
        // examined and the directory is read.
        Status written;
        {
            // The samples need 32,000 bytes as 16-bit and 64,000 as float, so either write gets
            // some data out before it hits the limit.
            const tsl::test::FailingFileWrites limit(1000);
            written = pcm16 ? write_wav_i16(path, samples) : write_wav_f32(path, samples);
        }
        ASSERT_FALSE(written);
        EXPECT_EQ(render_joined(written.error()),
                  std::string(pcm16 ? "writing PCM16 WAV '" : "writing WAV '") + path +
                      "': File too large");
        EXPECT_EQ(read_bytes(path), "the earlier recording");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            ++entries;
        }
        // Only take.wav may remain; a second entry would be a leftover temporary file.
        EXPECT_EQ(entries, 1u);
    }
    // With the limit gone the same call succeeds, so it was the limit that made it fail.
    ASSERT_TRUE(write_wav_i16(path, samples));
    EXPECT_EQ(read_bytes(path).size(), 44u + 2 * samples.size());
}

TEST(WavWriting, SixteenBitSamplesRoundHalfAwayFromZero) {
    struct Case {
        float in;
        std::int16_t out;
    };
    // Input is clamped to [-1, 1] and multiplied by 32767, so -32768 is not reached even from
    // minus infinity. 0.5 gives 16383.5, which rounds away from zero to 16384, and -0.5 mirrors
    // it. NaN has no place in the range and becomes 0.
    const Case cases[] = {
        {1.0f, 32767},
        {-1.0f, -32767},
        {0.5f, 16384},
        {-0.5f, -16384},
        {1.5f, 32767},
        {-2.0f, -32767},
        {0.0f, 0},
        {std::nanf(""), 0},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32767},
        {0.25f, 8192},  // 8191.75
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(pcm16_from_float(c.in), c.out);
    }
}

TEST(WavWriting, SixteenBitRoundTripAndHeader) {
    tsl::test::TempDir dir;
    const std::string path = dir / "out.wav";
    ASSERT_TRUE(write_wav_i16(path, std::vector<float>{1.5f, -2.0f, 0.5f, -0.5f, 0.25f}));
    const std::string bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 44u + 10u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own 8-byte header: 54 bytes in the file, 46 declared.
    EXPECT_EQ(le32_at(bytes, 4), 36u + 10u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    const std::string fmt =
        raw({16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3E, 0, 0, 0x00, 0x7D, 0, 0, 2, 0, 16, 0});
    EXPECT_EQ(bytes.substr(16, 20), fmt);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(le32_at(bytes, 40), 10u);
    EXPECT_EQ(bytes.substr(44), test::i16_data({32767, -32767, 16384, -16384, 8192}));

    auto back = load_wav_file(path);
    ASSERT_TRUE(back);
    // Writing multiplies by 32767 but reading divides by 32768, so a clamped 1.5 returns as 32767
    // / 32768 and not as 1. The values 0.5 and 0.25 come back exactly, thanks to rounding: 8191.75
    // is stored as 8192, and 8192 / 32768 = 0.25.
    const std::vector<float> expected = {32767 / 32768.0f, -32767 / 32768.0f, 0.5f, -0.5f, 0.25f};
    EXPECT_TRUE(same_bits(*back, expected));
}

TEST(WavWriting, FloatRoundTripIsBitExactAndUsesTheExtensibleHeader) {
    tsl::test::TempDir dir;
    const std::string path = dir / "out.wav";
    std::vector<float> samples;
    for (int i = 0; i < 40'000; ++i) {  // more than one write block
        // The amplitude of 1.7 goes beyond full scale, so any clamping on the float path would
        // break the comparison.
        samples.push_back(std::sin(i * 0.01f) * 1.7f);
    }
    // Three values that a careless conversion would alter unnoticed: a negative zero, the smallest
    // subnormal and a NaN.
    samples.push_back(-0.0f);
    samples.push_back(std::numeric_limits<float>::denorm_min());
    samples.push_back(std::nanf(""));
    ASSERT_TRUE(write_wav_f32(path, samples));
    const std::string bytes = read_bytes(path);
    // 68 is 12 bytes of RIFF header, 8 + 40 of extensible fmt chunk and 8 of data chunk header.
    ASSERT_EQ(bytes.size(), 68u + 4 * samples.size());
    EXPECT_EQ(le32_at(bytes, 4), 60u + 4 * samples.size());
    const std::string fmt =
        raw({40, 0, 0, 0,  0xFE, 0xFF, 1,    0,  0x80, 0x3E, 0, 0,    0x00, 0xFA, 0,
             0,  4, 0, 32, 0,    22,   0,    32, 0,    1,    0, 0,    0,    3,    0,
             0,  0, 0, 0,  0x10, 0,    0x80, 0,  0,    0xAA, 0, 0x38, 0x9B, 0x71});
    EXPECT_EQ(bytes.substr(16, 44), fmt);
    EXPECT_EQ(bytes.substr(60, 4), "data");
    EXPECT_EQ(le32_at(bytes, 64), 4 * samples.size());

    // The NaN is written as it is; loading turns it into 0.
    float last = 0.0f;
    std::memcpy(&last, bytes.data() + bytes.size() - 4, sizeof last);
    EXPECT_TRUE(std::isnan(last));
    log::Capture capture;
    auto back = load_wav_file(path);
    ASSERT_TRUE(back);
    // Only the NaN is expected to change; the negative zero and the subnormal must survive loading
    // bit for bit.
    samples.back() = 0.0f;
    EXPECT_TRUE(same_bits(*back, samples));
    // The file declares 16 kHz, so loading it has no resampling to report.
    EXPECT_EQ(capture.err(), "");
}

TEST(WavWriting, AnEmptyBufferGivesAHeaderOnlyFile) {
    tsl::test::TempDir dir;
    for (const bool is_float : {false, true}) {
        SCOPED_TRACE(is_float ? "float" : "pcm16");
        const std::string path = dir / "empty.wav";
        ASSERT_TRUE(is_float ? write_wav_f32(path, {}) : write_wav_i16(path, {}));
        const std::string bytes = read_bytes(path);
        const std::size_t header = is_float ? 68 : 44;
        ASSERT_EQ(bytes.size(), header);
        // The data size is the last field of either header, so it sits 4 bytes before the end of a
        // file without samples.
        EXPECT_EQ(le32_at(bytes, header - 4), 0u);
        auto back = load_wav_file(path);
        // No samples is a valid result, not an error. The RIFF size is not 0, so the zero data
        // size is taken at its word.
        ASSERT_TRUE(back) << render_joined(back.error());
        EXPECT_TRUE(back->empty());
    }
}

TEST(WavWriting, FailuresNameTheStepAndKeepTheCause) {
    tsl::test::TempDir dir;
    const std::string missing = dir / "no/x.wav";
    EXPECT_EQ(render_joined(write_wav_f32(missing, {}).error()),
              "creating WAV '" + missing + "': No such file or directory");
    EXPECT_EQ(render_joined(write_wav_i16(missing, {}).error()),
              "creating PCM16 WAV '" + missing + "': No such file or directory");
    // On Linux this device refuses every write for lack of space. The message names the creating
    // step and still ends with the system's reason.
    EXPECT_EQ(render_joined(write_wav_i16("/dev/full", std::vector<float>{0.5f}).error()),
              "creating PCM16 WAV '/dev/full': No space left on device");
    const Error e = write_wav_f32(missing, {}).error();
    // The step and its cause are kept as two links, so a caller can reach the cause without taking
    // the joined text apart.
    EXPECT_EQ(e.chain().size(), 2u);
}

// The file goes to a fresh private file beside the target: what lies at the name an older writer
// used (a link towards another file) is neither followed nor removed.
TEST(WavWriting, NeverWritesThroughALinkPlantedBesideTheTarget) {
    tsl::test::TempDir dir;
    const std::string other = write_file(dir, "other.txt", "someone else's file");
    const std::string path = dir / "rec.wav";
    // A writer that opened this fixed name would follow the link and overwrite other.txt.
    std::filesystem::create_symlink(other, path + ".tmp");
    ASSERT_TRUE(write_wav_i16(path, std::vector<float>{0.5f}));
    EXPECT_EQ(read_bytes(other), "someone else's file");
    EXPECT_TRUE(std::filesystem::is_symlink(path + ".tmp"));
    // symlink_status does not follow links, so a link standing at the target would be reported as
    // a link and fail the next check.
    const auto status = std::filesystem::symlink_status(path);
    EXPECT_EQ(status.type(), std::filesystem::file_type::regular);
    // Only the owner may read or write the finished recording, and the check is for equality, so
    // extra permission bits fail too.
    EXPECT_EQ(status.permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(read_bytes(path).size(), 46u);
}

TEST(WavWriting, ReplacesAnExistingFile) {
    tsl::test::TempDir dir;
    const std::string path = write_file(dir, "old.wav", std::string(1000, 'x'));
    ASSERT_TRUE(write_wav_i16(path, std::vector<float>{0.5f}));
    // 44 bytes of header and one 2-byte sample: nothing of the old 1000 bytes is left behind the
    // new content.
    EXPECT_EQ(read_bytes(path).size(), 46u);
}

}  // namespace
}  // namespace tsl::audio
