// Reading replay tracks, the interjection's other track, the frame pairs and the feeder's script,
// with files and sinks made here and no pacing.
#include "replay/replay_capture.h"
#include "replay/replay_evidence.h"
#include "replay/replay_tracks.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace tsl::replay {
namespace {

// A 16-bit PCM WAV with the given rate, channels and interleaved samples.
void write_pcm16(const std::string& path, const std::vector<std::int16_t>& samples,
                 std::uint32_t rate = 16000, std::uint16_t channels = 1) {
    // The samples are written as given and the header is built around them, so a stereo caller
    // passes interleaved values: 100 values with two channels make 50 sample frames.
    std::ofstream out(path, std::ios::binary);
    // Both helpers write the integer's bytes in host order, which gives the little-endian fields
    // WAV needs only on a little-endian host.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size counts everything after this field: 36 bytes of remaining header plus the
    // data. With 100 samples the data is 200 bytes and the field holds 236.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    // The format chunk is 16 bytes long and the format code 1 means uncompressed PCM. The fields
    // after them must keep this order, since a reader finds them by position.
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// Writes a WAV of each length, reads it back with a limit and checks how many samples are kept and
// which flags are set.
TEST(ReplayTracks, CropsScalesAndMarksPartialTails) {
    test::TempDir dir;
    struct Case {
        std::size_t file_samples;
        std::size_t length;
        std::size_t kept;
        bool cropped;
        bool partial;
    };
    // The partial flag follows the kept samples, not the file. 80000 and 8000 both leave 320
    // samples over after whole blocks of 480, while 9600 is exactly 20 blocks. In the 9601 case
    // the one extra sample is cropped away, so that track is cropped but has no partial tail. An
    // empty file is accepted and sets neither flag.
    for (const Case c :
         {Case{7 * 16000, 80000, 80000, true, true}, Case{8000, 80000, 8000, false, true},
          Case{80000, 80000, 80000, false, true}, Case{9600, 80000, 9600, false, false},
          Case{9601, 9600, 9600, true, false}, Case{0, 9600, 0, false, false}}) {
        SCOPED_TRACE(c.file_samples);
        std::vector<std::int16_t> samples(c.file_samples, 16384);
        if (!samples.empty()) {
            // The lowest 16-bit value and 16384 are exact fractions of 32768, so the reader must
            // give -1.0 and 0.5 for the first two samples.
            samples.front() = -32768;
        }
        // The upper-case extension must be accepted as well as the lower-case one used in the next
        // test.
        write_pcm16(dir / "t.WAV", samples);
        const auto track = read_replay_wav(dir / "t.WAV", c.length);
        ASSERT_TRUE(track) << track.error().message();
        EXPECT_EQ(track->samples.size(), c.kept);
        EXPECT_EQ(track->cropped, c.cropped);
        EXPECT_EQ(track->partial_tail, c.partial);
        // The empty case has no samples to index, so the scale is checked only where at least two
        // were kept.
        if (c.kept > 1) {
            EXPECT_FLOAT_EQ(track->samples[0], -1.0F);
            EXPECT_FLOAT_EQ(track->samples[1], 0.5F);
        }
    }
}

// Each file breaks a single rule, so the message shows which check refused it.
TEST(ReplayTracks, RefusesOtherNamesRatesAndLayouts) {
    test::TempDir dir;
    write_pcm16(dir / "cd.wav", std::vector<std::int16_t>(100), 44100);
    write_pcm16(dir / "stereo.wav", std::vector<std::int16_t>(100), 16000, 2);
    // The content is a valid 16 kHz mono WAV, so only the name can cause the refusal.
    write_pcm16(dir / "x.mp3", std::vector<std::int16_t>(100));
    EXPECT_EQ(read_replay_wav(dir / "x.mp3", 100).error().message(),
              "replay input '" + (dir / "x.mp3") + "' must be a WAV file");
    EXPECT_EQ(
        read_replay_wav(dir / "cd.wav", 100).error().message(),
        "replay WAV '" + (dir / "cd.wav") + "' must be 16 kHz mono (got 44100 Hz, 1 channels)");
    EXPECT_EQ(
        read_replay_wav(dir / "stereo.wav", 100).error().message(),
        "replay WAV '" + (dir / "stereo.wav") + "' must be 16 kHz mono (got 16000 Hz, 2 channels)");
}

TEST(ReplayTracks, InterjectionPlacesOneSecondOfTheRecordingAtTwoPointFour) {
    ReplayTrack recording;
    // One sample short of the excerpt's end must be refused; the resize to kExcerptTo below shows
    // that the exact length is enough.
    recording.samples.resize(kExcerptTo - 1);
    EXPECT_EQ(interjection_other_track(recording).error().message(),
              "interjection source needs at least 2440 ms of audio");
    recording.samples.resize(kExcerptTo);
    // Each sample holds its own index, so a value in the result tells which source position it was
    // copied from. Integers of this size are exact in a float.
    for (std::size_t i = 0; i < recording.samples.size(); ++i) {
        recording.samples[i] = static_cast<float>(i);
    }
    const auto track = interjection_other_track(recording);
    ASSERT_TRUE(track);
    // 96000 samples are 6 s at 16 kHz and exactly 200 pairs of 480, which is why no partial tail
    // is reported.
    ASSERT_EQ(track->samples.size(), 96000U);
    EXPECT_TRUE(track->cropped);
    EXPECT_FALSE(track->partial_tail);
    EXPECT_EQ(track->samples[kExcerptAt - 1], 0.0F);
    EXPECT_EQ(track->samples[kExcerptAt], static_cast<float>(kExcerptFrom));
    // Sample 54400 is 3.4 s, one second after the excerpt begins. The last copied sample is the
    // one just before kExcerptTo, and silence follows at once.
    EXPECT_EQ(track->samples[54399], static_cast<float>(kExcerptTo - 1));
    EXPECT_EQ(track->samples[54400], 0.0F);
}

TEST(ReplayTracks, PairsCoverThirtyMillisecondsAndFillPastTheEndWithZeros) {
    ReplayTrack user;
    user.samples.assign(7 * 16000, 0.25F);
    ReplayTrack other;
    other.samples.assign(8000, 0.5F);
    // The longer track decides the count and a started pair counts as whole: 112000 / 480 is
    // 233.3, so 234 pairs.
    EXPECT_EQ(replay_pair_count(user, other), 234U);
    // The range is half open: 16 and 18 give pairs 16 and 17, and pair 16 starts at 16 * 30 = 480
    // ms.
    const auto pairs = build_replay_frames(user, other, 16, 18);
    ASSERT_EQ(pairs.size(), 2U);
    EXPECT_EQ(pairs[0].start_ms, 480U);
    EXPECT_EQ(pairs[0].end_ms, 510U);
    EXPECT_EQ(pairs[1].start_ms, 510U);
    ASSERT_EQ(pairs[0].other.size(), 480U);
    // The other track's 8000 samples end 320 samples into pair 16.
    EXPECT_EQ(pairs[0].other[319], 0.5F);
    EXPECT_EQ(pairs[0].other[320], 0.0F);
    EXPECT_EQ(pairs[1].other, std::vector<float>(480, 0.0F));
    EXPECT_EQ(pairs[1].user, std::vector<float>(480, 0.25F));
}

// One frame as the sink received it, with the gate's pause flag read at the moment of delivery.
struct Sent {
    std::uint8_t source;
    std::uint64_t start_ms;
    bool paused;
};

// What a finished run leaves behind. The gate is a handle to the flags the feeder used, so tests
// can read their final state after the source is gone.
struct Feed {
    std::vector<Sent> sent;
    audio::CaptureGate gate;
    std::uint64_t tail = 0;
};

// Runs one scenario from start to finish without pacing and returns what the sink saw. The same
// constant track serves as user and other, so frames are told apart by their source and not by
// their samples.
Feed feed(ReplayScenario scenario, std::size_t pairs) {
    ReplayTrack track;
    track.samples.assign(pairs * 480, 0.1F);
    ReplaySource source;
    source.pairs = build_replay_frames(track, track, 0, pairs);
    source.scenario = scenario;
    source.pace = std::chrono::nanoseconds(0);
    // The sink shares ownership of the result and the mutex, so both stay valid for as long as the
    // feeder keeps the callback.
    auto result = std::make_shared<Feed>();
    result->gate = source.gate;
    auto mutex = std::make_shared<std::mutex>();
    auto gate = source.gate;
    EXPECT_TRUE(start_replay_capture(source, [result, mutex, gate](audio::AudioFrame frame) {
        std::lock_guard lock(*mutex);
        result->sent.push_back(Sent{frame.source, frame.start_ms, gate->paused.load()});
    }));
    // Starting takes the pairs out of the source, so the same source cannot be fed again and a
    // second start must report an error.
    EXPECT_TRUE(source.pairs.empty());
    EXPECT_EQ(start_replay_capture(source, [](audio::AudioFrame) {}).error().message(),
              "replay capture cannot be started twice");
    // The join has to come before the tail count and the frames are read: until then the sink may
    // still be appending, and the return below copies them without the lock.
    EXPECT_FALSE(join_replay_feeder(*source.feeder));
    result->tail = source.tail_pairs->load();
    return *result;
}

TEST(ReplayFeeder, SendsUserThenOtherAndASilentTail) {
    const Feed f = feed(ReplayScenario::Short, 30);
    // 30 scripted pairs and 20 tail pairs, two frames each, make 100 frames.
    ASSERT_EQ(f.sent.size(), 100U);
    EXPECT_EQ(f.tail, 20U);
    for (std::size_t i = 0; i < f.sent.size(); ++i) {
        EXPECT_EQ(f.sent[i].source, i % 2 == 0 ? audio::kMicrophoneSource : audio::kLoopbackSource);
        // The two frames of a pair share a start time, and the tail carries on in 30 ms steps
        // after the script without a gap.
        EXPECT_EQ(f.sent[i].start_ms, (i / 2) * 30);
    }
    EXPECT_FALSE(f.gate->stopped.load());
    EXPECT_EQ(f.gate->pause_epoch.load(), 0U);
}

TEST(ReplayFeeder, StopSetsTheFlagAfterHalfThePairsAndSendsNoTail) {
    const Feed f = feed(ReplayScenario::Stop, 167);
    // Half of 167 pairs, rounded down, is 83, so the last pair sent is number 82 and starts at
    // 2460 ms.
    ASSERT_EQ(f.sent.size(), 2U * 83);
    EXPECT_EQ(f.sent.back().start_ms, 82U * 30);
    EXPECT_EQ(f.tail, 0U);
    EXPECT_TRUE(f.gate->stopped.load());
    // One pair is still sent when half the pairs is none.
    EXPECT_EQ(feed(ReplayScenario::Stop, 1).sent.size(), 2U);
}

TEST(ReplayFeeder, PauseResumePausesFromATHirdForTenPairs) {
    const Feed f = feed(ReplayScenario::PauseResume, 167);
    // Pausing drops nothing at the feeder: all 167 pairs and the 20 tail pairs reach the sink, and
    // the flag alone tells which were sent during the pause.
    ASSERT_EQ(f.sent.size(), 2U * (167 + 20));
    for (const Sent& s : f.sent) {
        const std::uint64_t k = s.start_ms / 30;
        // 167 / 3 rounds down to 55, so pairs 55 to 64 are sent with the flag set and pair 65 is
        // the first after the resume.
        EXPECT_EQ(s.paused, k >= 55 && k < 65) << k;
    }
    // A pause and its resume together advance the epoch by one.
    EXPECT_EQ(f.gate->pause_epoch.load(), 1U);
    EXPECT_FALSE(f.gate->paused.load());
}

// The source has no pairs, so every frame belongs to the tail. The sink stops the gate on the
// sixth frame, the end of the third pair, and the feeder must send nothing more.
TEST(ReplayFeeder, EndsItsTailOnceStopped) {
    ReplaySource source;
    source.pace = std::chrono::nanoseconds(0);
    auto gate = source.gate;
    std::size_t frames = 0;
    ASSERT_TRUE(start_replay_capture(source, [&frames, gate](audio::AudioFrame) {
        if (++frames == 6) {
            gate->stopped.store(true);
        }
    }));
    // The counter is a plain local that the callback changes by reference, so it may be read only
    // after the join.
    join_replay_feeder(*source.feeder);
    EXPECT_EQ(frames, 6U);
    EXPECT_EQ(source.tail_pairs->load(), 3U);
}

// Builds a segment that is final and free of punctuation unless the caller says otherwise.
stt::Segment segment(std::uint64_t start, std::uint64_t end, stt::Speaker speaker,
                     std::string text = "a", bool final = true) {
    return stt::Segment{final, std::move(text), start, end, speaker};
}

// Each call ends up either in the finals or in the rejected outputs: the eight segments here
// finish as four and four.
TEST(ReplayEvidence, ClassifiesAndMeasuresEachSegment) {
    const audio::CaptureGate gate;
    ReplayEvidence e;
    e.resume_boundary_ms = 1950;
    // The segment is not final, so it counts as rejected and leaves the user's finals at two.
    record_replay_evidence(e, segment(0, 900, stt::Speaker::User, "ok", false), gate);
    record_replay_evidence(e, segment(100, 900, stt::Speaker::User, "so"), gate);
    record_replay_evidence(e, segment(800, 1200, stt::Speaker::User, "it is\xE2\x80\xA6"), gate);
    record_replay_evidence(e, segment(500, 400, stt::Speaker::Other, "no"), gate);
    EXPECT_EQ(e.rejected_outputs, 1U);
    EXPECT_EQ(e.finals, 3U);
    EXPECT_EQ(e.user_finals, 2U);
    EXPECT_EQ(e.other_finals, 1U);
    // 800 starts before the user's previous end (900); 400 ends before its start.
    EXPECT_EQ(e.timestamp_regressions, 2U);
    // The user's finals last 800 ms and 400 ms, and the shorter one is kept.
    EXPECT_EQ(e.min_user_final_ms, 400U);
    EXPECT_EQ(e.punctuation_finals, 1U);
    EXPECT_EQ(e.post_resume_finals, 0U);
    ASSERT_TRUE(e.first_user_visible_ms && e.first_other_visible_ms && e.other_visible_delay_ms);
    EXPECT_EQ(*e.other_visible_delay_ms, 0U);

    audio::set_capture_paused(gate, true);
    // This start lies after the resume boundary, so only the pause can be the reason for the
    // rejection.
    record_replay_evidence(e, segment(2000, 2100, stt::Speaker::Other), gate);
    audio::set_capture_paused(gate, false);
    // The gate is open again, but 1900 lies before the boundary of 1950 and is rejected. The
    // boundary itself is included, so the next segment counts as a final after the resume.
    record_replay_evidence(e, segment(1900, 2100, stt::Speaker::Other), gate);
    record_replay_evidence(e, segment(1950, 2100, stt::Speaker::Other, "x."), gate);
    EXPECT_EQ(e.rejected_outputs, 3U);
    EXPECT_EQ(e.post_resume_finals, 1U);
    EXPECT_EQ(e.punctuation_finals, 2U);
    // After a stop even a well-formed final is rejected, and the finals stay at four.
    gate->stopped.store(true);
    record_replay_evidence(e, segment(3000, 3100, stt::Speaker::User), gate);
    EXPECT_EQ(e.rejected_outputs, 4U);
    EXPECT_EQ(e.finals, 4U);
}

TEST(ReplayEvidence, PunctuationIsAsciiOrOneOfTheEngineMarks) {
    // Marks outside ASCII count only as whole byte sequences: two of the texts begin with the same
    // two bytes and differ in the third, and only one of them is a mark. A lone invalid byte must
    // give false.
    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, bool>>{{"plain words", false},
                                                   {"a-b", true},
                                                   {"~", true},
                                                   {"\xE2\x80\x94", true},
                                                   {"\xE3\x80\x82", true},
                                                   {"\xEF\xBC\x9F", true},
                                                   {"\xC3\xA9t\xC3\xA9", false},
                                                   {"\xE2\x80\xA0", false},
                                                   {"\xFF", false}}) {
        EXPECT_EQ(has_punctuation(text), expected) << text;
    }
}

}  // namespace
}  // namespace tsl::replay
