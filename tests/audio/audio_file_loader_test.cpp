#include "audio/audio_file_loader.h"

#include "audio/linear_resampler.h"
#include "audio/wav_writer.h"
#include "common/log.h"
#include "support/id3v2_tag.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::audio {
namespace {

using tsl::test::run_process;
using tsl::test::TempDir;

std::string read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A tone made with sox and encoded with lame: `seconds` of 440 Hz at half scale; `info_frame`:
// with lame's first frame that gives the stream's length.
std::string make_mp3(const TempDir& dir, const std::string& name, int rate, int channels,
                     double seconds = 1.0, bool info_frame = true) {
    const std::string wav = dir / (name + ".source.wav");
    const std::string mp3 = dir / name;
    const auto sox =
        run_process({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b",
                     "16", wav, "synth", std::to_string(seconds), "sine", "440", "vol", "0.5"});
    EXPECT_EQ(sox.exit_code, 0) << sox.err;
    // Without --resample lame may pick a lower rate for the bit rate.
    std::vector<std::string> lame_args{"lame", "--quiet",    "-b",
                                       "128",  "--resample", fmt::format("{}", rate / 1000.0)};
    if (!info_frame) {
        lame_args.push_back("-t");
    }
    lame_args.insert(lame_args.end(), {wav, mp3});
    const auto lame = run_process(lame_args);
    EXPECT_EQ(lame.exit_code, 0) << lame.err;
    return mp3;
}

double rms(const std::vector<float>& samples) {
    double sum = 0.0;
    for (const float s : samples) {
        sum += double{s} * s;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / samples.size());
}

TEST(AudioFileLoader, ChoosesTheReaderByExtension) {
    struct Case {
        const char* name;
        const char* error;  // nullptr: loads as WAV
    };
    const Case cases[] = {
        {"call.WAV", nullptr},
        {"call.wav", nullptr},
        {"call.wave", "unsupported audio extension '.wave' for '{}'; expected WAV or MP3"},
        {"call.mpeg", "unsupported audio extension '.mpeg' for '{}'; expected WAV or MP3"},
        {"call.", "unsupported audio extension '.' for '{}'; expected WAV or MP3"},
        {"call", "audio file has no extension: '{}'"},
        {".wav", "audio file has no extension: '{}'"},
        {"take.two.flac", "unsupported audio extension '.flac' for '{}'; expected WAV or MP3"},
        {"bad\xff.w\xfe", "audio file has no extension: '{}'"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        ASSERT_TRUE(write_wav_i16(path, std::vector<float>{0.5f}));
        auto samples = load_audio_file(path);
        if (c.error == nullptr) {
            ASSERT_TRUE(samples) << render_joined(samples.error());
            EXPECT_EQ(*samples, std::vector<float>{16384.0f / 32768.0f});
        } else {
            ASSERT_FALSE(samples);
            EXPECT_EQ(render_joined(samples.error()), fmt::format(fmt::runtime(c.error), path));
        }
    }
    // The content is never sniffed: a WAV named .mp3 goes to the MP3 decoder.
    const std::string disguised = dir / "disguised.Mp3";
    ASSERT_TRUE(write_wav_i16(disguised, std::vector<float>(16000, 0.5f)));
    EXPECT_EQ(render_joined(load_audio_file(disguised).error()),
              "MP3 '" + disguised + "' contained no decodable audio");
}

TEST(AudioFileLoader, DecodesMp3ToMono16Kilohertz) {
    struct Case {
        int rate;
        int channels;
        const char* log;
    };
    const Case cases[] = {
        {44100, 2, "[stt] resampling 44100 Hz -> 16000 Hz (linear)\n"},
        {16000, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        TempDir dir;
        const std::string mp3 = make_mp3(dir, "tone.mp3", c.rate, c.channels);
        log::Capture capture;
        auto samples = load_audio_file(mp3);
        ASSERT_TRUE(samples) << render_joined(samples.error());
        // One second, give or take the encoder's padding.
        EXPECT_NEAR(static_cast<double>(samples->size()), 16000.0, 1200.0);
        EXPECT_NEAR(rms(*samples), 0.5 / std::sqrt(2.0), 0.03);
        EXPECT_EQ(capture.err(), c.log);
    }
}

// Random bytes, as a damaged stretch of a file holds them.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// Damage is skipped while the decoder finds frames again soon, and a frame header found by chance
// in it is no change of format; a stretch without any frame gives up, at the start as a stream
// whose format is not recognised, later by keeping what came before and saying so.
TEST(AudioFileLoader, DamagedMp3Streams) {
    TempDir dir;
    struct Stream {
        std::string tone;     // two seconds
        std::size_t samples;  // what the tone alone loads as
    };
    std::map<int, Stream> streams;
    for (const int rate : {44100, 16000}) {
        const std::string name = fmt::format("tone{}.mp3", rate);
        auto whole = load_audio_file(make_mp3(dir, name, rate, 1, 2.0));
        ASSERT_TRUE(whole);
        streams[rate] = Stream{read_file_bytes(dir / name), whole->size()};
    }
    const std::string& tone = streams[44100].tone;
    const std::string zeros(2u << 20, '\0');
    // Junk without a sync byte: about four frames' worth at 128 kbit/s.
    std::string junk(1600, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i) {
        junk[i] = static_cast<char>((i * 37) & 0x7F);
    }
    struct Case {
        const char* name;
        int rate;
        std::string bytes;
        double tones;       // the tones' worth of audio that loads
        const char* error;  // the outermost text, "{}" the path; nullptr: loads
        std::string stop;   // the line on standard error when decoding stops early
    };
    const auto junk_between = [&](int rate, std::size_t size, unsigned seed) {
        return streams[rate].tone + random_bytes(size, seed) + streams[rate].tone;
    };
    const Case cases[] = {
        {"first frames corrupt", 44100, junk + tone.substr(junk.size()), 1.0, nullptr, ""},
        {"a short damaged stretch mid-stream", 44100, tone + junk + tone, 2.0, nullptr, ""},
        {"16 KiB of random bytes between two streams", 44100, junk_between(44100, 16 << 10, 1), 2.0,
         nullptr, ""},
        {"64 KiB of random bytes between two streams", 44100, junk_between(44100, 64 << 10, 2), 2.0,
         nullptr, ""},
        {"16 KiB of random bytes between two 16 kHz streams", 16000,
         junk_between(16000, 16 << 10, 3), 2.0, nullptr, ""},
        {"64 KiB of random bytes between two 16 kHz streams", 16000,
         junk_between(16000, 64 << 10, 4), 2.0, nullptr, ""},
        {"a long stretch of zeros mid-stream", 44100, tone + zeros + tone, 1.0, nullptr,
         fmt::format("[stt] MP3 '{{}}': decoding stopped at byte {}, where a long stretch holds "
                     "no frame; kept 2.0 s of audio\n",
                     tone.size())},
        {"nothing but zeros", 44100, zeros, 0.0, "probing MP3 '{}'", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "damaged.mp3";
        write_bytes(path, c.bytes);
        log::Capture capture;
        auto samples = load_audio_file(path);
        if (c.error != nullptr) {
            ASSERT_FALSE(samples);
            EXPECT_EQ(samples.error().message(), fmt::format(fmt::runtime(c.error), path));
            EXPECT_EQ(samples.error().chain().size(), 2u);  // context over the decoder's cause
            continue;
        }
        ASSERT_TRUE(samples) << render_joined(samples.error());
        const auto one = static_cast<double>(streams[c.rate].samples);
        // The second stream brings its encoder's padding, a frame or more.
        EXPECT_LT(static_cast<double>(samples->size()), one * c.tones + one * 0.1);
        EXPECT_GT(static_cast<double>(samples->size()), one * c.tones - one * 0.2);
        const std::string resampling =
            c.rate == 16000 ? ""
                            : fmt::format("[stt] resampling {} Hz -> 16000 Hz (linear)\n", c.rate);
        EXPECT_EQ(capture.err(), fmt::format(fmt::runtime(c.stop), path) + resampling);
    }
}

TEST(AudioFileLoader, Mp3Failures) {
    TempDir dir;
    const std::string garbage = dir / "notes.mp3";
    write_bytes(garbage, std::string(5000, 'x'));
    EXPECT_EQ(render_joined(load_audio_file(garbage).error()),
              "MP3 '" + garbage + "' contained no decodable audio");

    const std::string empty = dir / "empty.mp3";
    write_bytes(empty, "");
    EXPECT_EQ(render_joined(load_audio_file(empty).error()),
              "MP3 '" + empty + "' contained no decodable audio");

    const std::string missing = dir / "missing.mp3";
    const Error missing_error = load_audio_file(missing).error();
    EXPECT_EQ(render_joined(missing_error),
              "opening MP3 '" + missing + "': No such file or directory");
    EXPECT_EQ(missing_error.chain().size(), 2u);  // context over the cause

    const std::string folder = dir / "folder.mp3";
    std::filesystem::create_directory(folder);
    EXPECT_EQ(render_joined(load_audio_file(folder).error()),
              "opening MP3 '" + folder + "': Is a directory");
}

// A named pipe (or a link to a device) in a sample's place is refused at once, not read from.
TEST(AudioFileLoader, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    TempDir dir;
    const std::string wav = dir / "pipe.wav";
    const std::string mp3 = dir / "pipe.mp3";
    const std::string zero = dir / "zero.wav";
    ASSERT_EQ(::mkfifo(wav.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(mp3.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", zero);
    EXPECT_EQ(render_joined(load_audio_file(wav).error()),
              "opening WAV '" + wav + "': '" + wav + "' is not a regular file");
    EXPECT_EQ(render_joined(load_audio_file(mp3).error()),
              "opening MP3 '" + mp3 + "': '" + mp3 + "' is not a regular file");
    EXPECT_EQ(render_joined(load_audio_file(zero).error()),
              "opening WAV '" + zero + "': '" + zero + "' is not a regular file");
}

// An MP3 is decoded only up to the hour: a stream of 61 minutes (one minute at 8 kHz repeated,
// without a frame giving its length, so that its room is estimated from its size: the hour's)
// fails at the rule's own text before its output grows past the hour's room, with no more than
// that room mapped.
TEST(AudioFileLoader, Mp3DecodingStopsPastTheHour) {
    TempDir dir;
    const std::string minute =
        read_file_bytes(make_mp3(dir, "minute.mp3", 8000, 1, 60.0, /*info_frame=*/false));
    std::string bytes;
    for (int i = 0; i < 61; ++i) {
        bytes += minute;
    }
    const std::string path = dir / "long.mp3";
    write_bytes(path, bytes);
    Result<std::vector<float>> samples = std::vector<float>{};
    {
        const tsl::test::AddressSpaceLimit limit(kMaxResampledSamples * sizeof(float) +
                                                 (64u << 20));
        samples = load_audio_file(path);
    }
    ASSERT_FALSE(samples);
    EXPECT_EQ(render_joined(samples.error()),
              "'" + path + "' is longer than one hour, the most audio a file may hold");
}

// A tag in front of the audio, larger than the reads, the decoder's search for the first frame
// and its own room, is skipped: the same samples come out as without it.
TEST(AudioFileLoader, Mp3BehindAnId3v2TagDecodesAsWithoutIt) {
    TempDir dir;
    const std::string audio = read_file_bytes(make_mp3(dir, "tone.mp3", 44100, 2, 3.0));
    auto untagged = load_audio_file(dir / "tone.mp3");
    ASSERT_TRUE(untagged) << render_joined(untagged.error());
    struct Case {
        const char* what;
        int version;
        std::size_t size;
        bool footer;
    };
    const Case cases[] = {
        {"version 2.3, 300 KiB", 3, 300 << 10, false},
        {"version 2.4 with a footer, 300 KiB", 4, 300 << 10, true},
        {"version 2.4, a few bytes", 4, 64, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "tagged.mp3";
        write_bytes(path, tsl::test::id3v2_tag(c.version, c.size, c.footer) + audio);
        auto tagged = load_audio_file(path);
        ASSERT_TRUE(tagged) << render_joined(tagged.error());
        EXPECT_EQ(*tagged, *untagged);
    }
}

// Memory that runs out while a file loads is a clear error, not an abort: the process may map
// only 64 MiB more than it has, and half an hour of 16 kHz audio needs about 170 MiB.
TEST(AudioFileLoader, RunningOutOfMemoryIsAnError) {
    TempDir dir;
    const std::string path = dir / "half-hour.wav";
    ASSERT_TRUE(write_wav_i16(path, {}));
    const std::uint64_t data_bytes = 1800ull * 16000 * 2;
    std::string header = read_file_bytes(path);
    const auto put32 = [&](std::size_t at, std::uint64_t value) {
        for (int i = 0; i < 4; ++i) {
            header[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    put32(4, 36 + data_bytes);
    put32(40, data_bytes);
    write_bytes(path, header);
    std::filesystem::resize_file(path, header.size() + data_bytes);

    Result<std::vector<float>> samples = std::vector<float>{};
    {
        const tsl::test::AddressSpaceLimit limit(64u << 20);
        samples = load_audio_file(path);
    }
    ASSERT_FALSE(samples);
    EXPECT_EQ(render_joined(samples.error()),
              "not enough memory to load the audio file '" + path + "'");
}

// What the decoder finds in a file that is no MP3 at all (an executable, say): runs of MPEG
// layer I frame headers whose rates change from one run to the next. Here twelve empty layer I
// frames at 48 kHz, then twelve at 32 kHz.
TEST(AudioFileLoader, AFileOfOtherMpegLayersIsNotAnMp3Stream) {
    const auto layer_one_frame = [](int rate_index, std::size_t length) {
        std::string frame = {'\xFF', '\xFF', static_cast<char>(0x10 | (rate_index << 2)), '\xC0'};
        frame.resize(length, '\0');
        return frame;
    };
    std::string bytes;
    for (int i = 0; i < 12; ++i) {
        bytes += layer_one_frame(1, 32);
    }
    for (int i = 0; i < 12; ++i) {
        bytes += layer_one_frame(2, 48);
    }
    TempDir dir;
    const std::string path = dir / "program.mp3";
    write_bytes(path, bytes);
    EXPECT_EQ(render_joined(load_audio_file(path).error()), "'" + path + "' is not an MP3 stream");
}

TEST(AudioFileLoader, ASampleRateChangeMidStreamIsRefused) {
    TempDir dir;
    const std::string first = make_mp3(dir, "a.mp3", 44100, 1);
    const std::string second = make_mp3(dir, "b.mp3", 22050, 1);
    const std::string joined = dir / "joined.mp3";
    write_bytes(joined, read_file_bytes(first) + read_file_bytes(second));
    EXPECT_EQ(render_joined(load_audio_file(joined).error()),
              "MP3 '" + joined + "' changes sample rate mid-stream");
}

}  // namespace
}  // namespace tsl::audio
