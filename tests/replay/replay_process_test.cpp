// Replays of track pairs made here (espeak-ng speech resampled by sox to 16 kHz mono, silence, a
// steady tone) through the real executable with the whisper engine and a tiny model, and every
// argument and track error of the replay mode.
#include "support/process.h"
#include "support/tiny_whisper_model.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace tsl::test {
namespace {

// The transcript the tiny model is built to say. Its two words are what expect_no_transcript_text
// looks for, and its full stop is why every final should also count as a punctuation final. A
// change here has to be carried into both checks.
const std::string kSpoken = "replayed words.";

// Compared character for character with what the executable prints, so a change to the usage line
// of the replay mode has to be made here as well.
const std::string kUsage =
    "usage: replay <user.wav> <other.wav> --candidate <qwen|parakeet|nemotron|whisper> --model "
    "<path> [--runtime <dll>] [--language <de|auto>] [--scenario "
    "<short|long|interjection|pause-resume|stop>] [--seconds 1..30]";

// ASSERT_EQ can only be used in a function that returns void, and it leaves just this one. The
// caller runs on after a failed tool, with the failure and the tool's error output already
// recorded.
void must(const ProcessResult& result, const std::string& what) {
    ASSERT_EQ(result.exit_code, 0) << what << ": " << result.err;
}

// espeak-ng speech, resampled to 16 kHz mono 16-bit, trimmed to at most `seconds` and delayed by
// `delay` seconds.
void speech_wav(const std::string& path, const std::string& text, double delay, double seconds) {
    // The speech tool picks its own sample rate, so its output goes to a side file first and sox
    // turns that into the 16 kHz mono track the replay accepts.
    const std::string raw = path + ".raw.wav";
    must(run_process({"espeak-ng", "-s", "150", "-w", raw, text}), "espeak-ng");
    // sox applies effects in the order given: trim cuts the speech first and pad then adds silence
    // in front, so the delay is not taken out of the length. With a delay of 0.3 and 2.5 seconds
    // the track lasts at most 2.8 s.
    must(run_process({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", path, "trim", "0",
                      fmt::format("{}", seconds), "pad", fmt::format("{}", delay)}),
         "sox");
}

// Makes a track without any input file (-n); the effect alone decides its content and length. Rate
// and channels can be changed so that tracks of a format the replay refuses can be made too.
void generated_wav(const std::string& path, const std::vector<std::string>& effect,
                   const std::string& rate = "16000", const std::string& channels = "1") {
    std::vector<std::string> argv{"sox", "-n", "-r", rate, "-c", channels, "-b", "16", path};
    // sox reads effects only after the output path, so they have to be appended last.
    argv.insert(argv.end(), effect.begin(), effect.end());
    must(run_process(argv), "sox");
}

// The files every case shares, made once per test program.
struct Fixtures {
    // Must stay declared before model, because members are initialised in this order and the model
    // path is built from the directory.
    TempDir dir;
    std::string model = dir / "tiny.bin";

    // A failed model write is reported with ADD_FAILURE because the ASSERT macros return from the
    // function, which a constructor does not allow. The tracks are still made afterwards.
    Fixtures() {
        const auto written = write_tiny_whisper_model(model, tiny_model_saying(kSpoken, 1.5));
        if (!written) {
            ADD_FAILURE() << fmt::format("{:#}", written.error());
        }
        // The user speaks from 0.3 s to 2.8 s at the latest and the other track starts at 2.8 s,
        // so the two turns follow each other without overlap.
        speech_wav(dir / "user.wav", "the quarterly numbers look better than we expected", 0.3,
                   2.5);
        speech_wav(dir / "other.wav", "thank you for joining the call today", 2.8, 2.0);
        // Starts after the scripted pause (1.65 s to 1.95 s of a 5 s replay).
        speech_wav(dir / "late_user.wav", "the quarterly numbers look better", 2.1, 2.0);
        // Also silent until after the scripted pause, so neither side has speech that the pause
        // could cut.
        speech_wav(dir / "late_other.wav", "thank you for joining", 2.2, 1.5);
        // One long user turn (0.2 s to 4.2 s) and a recording whose second from 1.44 s is speech.
        speech_wav(dir / "turn.wav",
                   "we should talk about the budget for the next quarter and the hiring plan "
                   "for the engineering team",
                   0.2, 4.0);
        // The speech lies between 1.3 s and 2.6 s, which covers the whole second from 1.44 s to
        // 2.44 s that the interjection scenario needs.
        speech_wav(dir / "excerpt.wav", "yes I agree with that completely", 1.3, 1.3);
        generated_wav(dir / "silence.wav", {"trim", "0", "5"});
        generated_wav(dir / "tone.wav", {"synth", "5", "sine", "440", "vol", "0.3"});
    }
};

// The static local is built on the first call and kept until the program ends, so the slow speech
// and model steps run once however many tests are selected. Tests share these tracks and should
// add files under new names rather than overwrite them.
Fixtures& fixtures() {
    static Fixtures made;
    return made;
}

// Runs the real executable in replay mode and returns its exit code and both output streams. The
// arguments are passed on untouched, so the error cases can leave out or garble whatever they
// like.
ProcessResult replay(const std::vector<std::string>& args) {
    std::vector<std::string> argv{app_executable(), "replay"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    // Twice the longest replay that --seconds allows (30 s), which leaves time for loading and
    // transcription.
    options.timeout = std::chrono::milliseconds(60000);
    options.env.emplace("TESSALINE_STT_THREADS", "1");
    return run_process(argv, options);
}

// Takes track names relative to the fixture directory and puts the extra options last, after a
// complete and valid command line. The language en is not in the usage line but is accepted, since
// the option takes a language tag of 1 to 35 characters.
ProcessResult whisper_replay(const std::string& user, const std::string& other,
                             std::vector<std::string> options) {
    Fixtures& f = fixtures();
    std::vector<std::string> args{f.dir / user, f.dir / other, "--candidate", "whisper",
                                  "--model",    f.model,       "--language",  "en"};
    args.insert(args.end(), options.begin(), options.end());
    return replay(args);
}

// The key=value fields of the one REPLAY_EVIDENCE line on standard output, in order.
std::vector<std::pair<std::string, std::string>> evidence_fields(const ProcessResult& result) {
    std::vector<std::pair<std::string, std::string>> fields;
    // The marker has to stand at the start of a line and the line has to end in a newline, so an
    // evidence line that was cut off does not match. Group 2 holds the fields.
    const std::regex line_pattern(R"((^|\n)REPLAY_EVIDENCE ([^\n]*)\n)");
    std::smatch line;
    const auto lines =
        std::distance(std::sregex_iterator(result.out.begin(), result.out.end(), line_pattern),
                      std::sregex_iterator());
    EXPECT_EQ(lines, 1) << result.out;
    // Without a match the list stays empty. A later at() on the map then throws, which gtest
    // reports as a failure of that test.
    if (!std::regex_search(result.out, line, line_pattern)) {
        return fields;
    }
    const std::string text = line[2];
    // A value runs to the next blank, so numbers, -1, true and scenario names are all taken as
    // plain text.
    const std::regex field(R"(([a-z_]+)=(\S+))");
    for (std::sregex_iterator it(text.begin(), text.end(), field), end; it != end; ++it) {
        fields.emplace_back((*it)[1], (*it)[2]);
    }
    return fields;
}

// Lookup by key for tests that do not care about order. The map sorts its keys and holds one value
// for each, so the order test uses evidence_fields instead.
std::map<std::string, std::string> evidence(const ProcessResult& result) {
    const auto fields = evidence_fields(result);
    return {fields.begin(), fields.end()};
}

// A missing key is recorded as a failure and read as 0, so the test can go on. stoull accepts a
// minus sign and wraps: "-1" becomes 18446744073709551615. Fields that may be negative are
// therefore checked as text.
std::uint64_t number(const std::map<std::string, std::string>& e, const std::string& key) {
    const auto found = e.find(key);
    EXPECT_NE(found, e.end()) << key;
    return found == e.end() ? 0 : std::stoull(found->second);
}

// Looks for each word on its own, in both streams, so that part of a transcript is enough to fail
// and not just the full sentence.
void expect_no_transcript_text(const ProcessResult& result) {
    for (const std::string word : {"replayed", "words"}) {
        EXPECT_EQ(result.err.find(word), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find(word), std::string::npos) << result.out;
    }
}

// Lists the counters that stay at zero in an undisturbed run. gate_drops, dropped_utterances and
// echo_drops are left out on purpose, since a pause, a stop or an echo may raise them without
// anything having failed.
void expect_clean_pipeline(const std::map<std::string, std::string>& e) {
    for (const std::string key :
         {"rejected_outputs", "timestamp_regressions", "epoch_rejections", "queue_overruns",
          "stt_errors", "invalid_batches", "worker_losses"}) {
        EXPECT_EQ(number(e, key), 0U) << key;
    }
}

// The keys are compared as an ordered list, so a field that is added, removed, renamed or moved
// fails here.
TEST(ReplayRun, EvidenceLineHasEveryFieldInOrder) {
    const auto result = whisper_replay("user.wav", "other.wav", {"--seconds", "5"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> keys;
    for (const auto& [key, value] : evidence_fields(result)) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"candidate",
                                              "scenario",
                                              "max_seconds",
                                              "source_frames",
                                              "eof_tail_frames",
                                              "cropped",
                                              "partial_tail_sides",
                                              "finals",
                                              "user_finals",
                                              "other_finals",
                                              "punctuation_finals",
                                              "post_resume_finals",
                                              "first_user_visible_ms",
                                              "first_other_visible_ms",
                                              "other_visible_delay_ms",
                                              "min_user_final_ms",
                                              "rejected_outputs",
                                              "timestamp_regressions",
                                              "pause_epochs",
                                              "epoch_rejections",
                                              "queue_overruns",
                                              "stt_errors",
                                              "invalid_batches",
                                              "worker_losses",
                                              "gate_drops",
                                              "dropped_utterances",
                                              "echo_drops",
                                              "stopped"}));
    const auto e = evidence(result);
    EXPECT_EQ(e.at("candidate"), "whisper");
    EXPECT_EQ(e.at("scenario"), "Short");
    EXPECT_EQ(e.at("max_seconds"), "5");
    // The user track holds 2.8 s (trimmed speech after 0.3 s of silence), the other 4.8 s.
    EXPECT_EQ(e.at("source_frames"), "160");
    // The tail is counted apart from the source: 4.8 s at 30 ms a frame is 4800 / 30 = 160 source
    // frames, and the 20 tail frames of a normal end come on top of them.
    EXPECT_EQ(e.at("eof_tail_frames"), "20");
    // The longer track has 4.8 s, which fits into the limit of 5 s, so nothing is cut.
    EXPECT_EQ(e.at("cropped"), "false");
    EXPECT_EQ(e.at("stopped"), "false");
    EXPECT_GE(number(e, "user_finals"), 1U);
    EXPECT_GE(number(e, "other_finals"), 1U);
    EXPECT_EQ(number(e, "finals"), number(e, "user_finals") + number(e, "other_finals"));
    // Each final carries the model's sentence, which ends in a full stop, so the two counts must
    // agree.
    EXPECT_EQ(number(e, "punctuation_finals"), number(e, "finals"));
    // The sign is checked on the text because number() would turn a negative delay into a huge
    // positive one.
    EXPECT_EQ(e.at("other_visible_delay_ms").front() == '-', false);
    EXPECT_EQ(e.at("post_resume_finals"), "0");
    EXPECT_EQ(e.at("pause_epochs"), "0");
    EXPECT_EQ(e.at("gate_drops"), "0");
    expect_clean_pipeline(e);
    expect_no_transcript_text(result);
    // Shows that finals were logged at all; without it the check for missing words would also pass
    // on a run that logged nothing.
    EXPECT_NE(result.out.find("transcript emitted (final; text redacted)"), std::string::npos);
    EXPECT_NE(result.out.find("[app] both STT workers finished — nothing can be emitted from "
                              "here on"),
              std::string::npos);
    // find returns positions, so the smaller one is the earlier line: the workers have to be
    // finished before the loop reports its exit.
    EXPECT_LT(result.out.find("[app] both STT workers finished"),
              result.out.find("[app] capture channel closed, exiting capture/STT loop"));
}

// The capitals and the trailing blank in the scenario name are deliberate: the option is trimmed
// and its case ignored, and the evidence prints the canonical name.
TEST(ReplayRun, LongScenarioPassesWithFinalsOfBothSpeakers) {
    const auto result =
        whisper_replay("user.wav", "other.wav", {"--scenario", "LONG ", "--seconds", "6"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto e = evidence(result);
    EXPECT_EQ(e.at("scenario"), "Long");
    EXPECT_EQ(e.at("max_seconds"), "6");
    EXPECT_GE(number(e, "user_finals"), 1U);
    EXPECT_GE(number(e, "other_finals"), 1U);
    expect_clean_pipeline(e);
    expect_no_transcript_text(result);
}

// "overlap" is accepted as another name for this scenario. No --seconds is passed because the
// scenario insists on exactly 6 seconds, which its default satisfies; the argument test shows 5
// being refused.
TEST(ReplayRun, InterjectionMeasuresTheOverlappingTurns) {
    const auto result = whisper_replay("turn.wav", "excerpt.wav", {"--scenario", "overlap"});
    const auto e = evidence(result);
    EXPECT_EQ(e.at("scenario"), "Interjection");
    EXPECT_EQ(e.at("cropped"), "true");
    // 6 s at 30 ms a frame is 6000 / 30 = 200 frames, although the speech of the user track ends
    // by 4.2 s.
    EXPECT_EQ(e.at("source_frames"), "200");
    // Exactly one final on each side is needed for the first-visible times below to describe these
    // two turns.
    EXPECT_EQ(number(e, "other_finals"), 1U);
    EXPECT_EQ(number(e, "user_finals"), 1U);
    // The verdict follows what the run measured, which a loaded machine stretches: how fast the
    // Other final shows (within 1.5 s, and while the User turn is still open) is the benchmarks'
    // question; that the verdict judges the measures is this one's.
    const auto delay = number(e, "other_visible_delay_ms");
    const bool other_first =
        number(e, "first_other_visible_ms") < number(e, "first_user_visible_ms");
    // The branches follow the order in which the verdict reports: a slow final is named first,
    // even if it also came after the User final. A delay of 1500 ms still passes, 1501 ms does
    // not.
    if (delay > 1500U) {
        EXPECT_NE(result.exit_code, 0) << result.out;
        EXPECT_NE(result.err.find(fmt::format("interjection Other final took {} ms", delay)),
                  std::string::npos)
            << result.err;
    } else if (!other_first) {
        EXPECT_NE(result.exit_code, 0) << result.out;
        EXPECT_NE(result.err.find("interjection Other final was not visible while the overlapping "
                                  "User turn remained active"),
                  std::string::npos)
            << result.err;
    } else {
        EXPECT_EQ(result.exit_code, 0) << result.err << result.out;
    }
    // Only lower bounds are set here, so a slow machine cannot break them.
    EXPECT_GE(number(e, "first_other_visible_ms"), 3400U);
    EXPECT_GE(number(e, "min_user_final_ms"), 1000U);
    expect_clean_pipeline(e);
}

// The late tracks are used because their speech starts at 2.1 s and 2.2 s, after the resume at
// 1.95 s. "pause" is accepted as a short name for the scenario.
TEST(ReplayRun, PauseResumeCountsTheEpochItsFlushAndADropAndAFinalAfterIt) {
    const auto result = whisper_replay("late_user.wav", "late_other.wav",
                                       {"--scenario", "pause", "--seconds", "5"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto e = evidence(result);
    EXPECT_EQ(e.at("scenario"), "PauseResume");
    EXPECT_EQ(e.at("pause_epochs"), "1");
    // Pairs 55 to 64 are sent while paused: two frames each.
    EXPECT_EQ(e.at("gate_drops"), "20");
    // There is no speech before the resume, so a final counted here was heard by a capture that
    // really started again.
    EXPECT_GE(number(e, "post_resume_finals"), 1U);
    expect_clean_pipeline(e);
    EXPECT_NE(result.out.find("[app] paused — capture stopped"), std::string::npos);
    EXPECT_NE(result.out.find("[app] resumed — same session, no new consent needed"),
              std::string::npos);
    EXPECT_NE(result.out.find("[app] pause #1: buffered audio discarded"), std::string::npos);
}

// A normal end adds 20 tail frames so that the last turn can close; a stop must add none. No
// finals are required, and the run still has to exit with 0.
TEST(ReplayRun, StopEndsAtItsEdgeWithoutATail) {
    const auto result = whisper_replay("user.wav", "other.wav", {"--scenario", "stop"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto e = evidence(result);
    EXPECT_EQ(e.at("scenario"), "Stop");
    EXPECT_EQ(e.at("stopped"), "true");
    EXPECT_EQ(e.at("eof_tail_frames"), "0");
    expect_clean_pipeline(e);
    // The number of discarded utterances depends on how far the engine has got when the stop
    // comes, so any count is accepted and only the wording is fixed.
    const std::regex discarded(
        R"(\[app\] stop requested — capture stopped, \d+ queued utterance\(s\) discarded unheard)");
    EXPECT_TRUE(std::regex_search(result.out, discarded)) << result.out;
    EXPECT_NE(result.out.find("[app] stop complete — "), std::string::npos);
}

// With the same file on both sides the microphone hears exactly what the loopback plays. The user
// side is dropped as echo, which leaves one speaker without a final, and that makes the verdict
// fail with exit code 1.
TEST(ReplayRun, IdenticalTracksGiveEchoDropsAndNoMicrophoneFinals) {
    const auto result = whisper_replay("other.wav", "other.wav", {"--seconds", "5"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Error: replay is missing a final for one or both speakers; see "
                              "scalar evidence above"),
              std::string::npos)
        << result.err;
    // The evidence is printed before the verdict is reported, so it can be read from a failed run
    // as well.
    const auto e = evidence(result);
    EXPECT_GE(number(e, "echo_drops"), 1U);
    EXPECT_EQ(e.at("user_finals"), "0");
    EXPECT_GE(number(e, "other_finals"), 1U);
}

// Sound alone must not produce a transcript: the tone has energy but is no speech. Without finals
// the run exits with 1.
TEST(ReplayRun, SteadyToneGivesNoFinals) {
    const auto result = whisper_replay("tone.wav", "silence.wav", {});
    EXPECT_EQ(result.exit_code, 1);
    const auto e = evidence(result);
    EXPECT_EQ(e.at("finals"), "0");
    // -1 means that no final was seen, which keeps it apart from a real time of 0 ms. It is
    // compared as text because number() would wrap it.
    EXPECT_EQ(e.at("first_user_visible_ms"), "-1");
    EXPECT_EQ(e.at("min_user_final_ms"), "-1");
}

// The err text is what stands between the "Error: " prefix and the closing newline; the loop adds
// both.
struct ErrorCase {
    std::vector<std::string> args;
    std::string err;
};

TEST(ReplayArguments, EveryArgumentAndTrackErrorReachesMain) {
    Fixtures& f = fixtures();
    const std::string user = f.dir / "user.wav";
    const std::string other = f.dir / "other.wav";
    // Never created. Besides the open error it shows the order of checks: the candidates that need
    // --runtime are refused before a track is opened.
    const std::string missing = f.dir / "missing.wav";
    generated_wav(f.dir / "cd.wav", {"trim", "0", "1"}, "44100");
    generated_wav(f.dir / "stereo.wav", {"trim", "0", "1"}, "16000", "2");
    // Half a second is about 17 frames of 30 ms, below the 24 frames (720 ms) that the stop and
    // pause scenarios need.
    generated_wav(f.dir / "short.wav", {"trim", "0", "0.5"});
    generated_wav(f.dir / "empty.wav", {"trim", "0", "0"});
    // The suffix s makes sox count samples. At 16 samples per millisecond, 2440 ms needs 39040 of
    // them, so this track is exactly one sample too short.
    generated_wav(f.dir / "39039.wav", {"trim", "0", "39039s"});
    const std::vector<std::string> base{user, other, "--candidate", "whisper", "--model", f.model};
    // Appends to a command line that is valid by itself, so the added option is the only thing
    // that can be refused.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // The first check that fails decides the message. An option without a value is reported before
    // its name is looked up, hence the two different texts for --bogus. "-5" is refused as an
    // invalid digit, not as out of range, while "+1" counts as a whole number and lets the last
    // case reach the frame check.
    const std::vector<ErrorCase> cases{
        {{}, kUsage},
        {{user}, kUsage},
        {{user, other}, "replay requires --candidate"},
        {{user, other, "--candidate"}, "--candidate requires a value"},
        {{user, other, "--bogus"}, "--bogus requires a value"},
        {{user, other, "--bogus", "1"}, "unknown replay option '--bogus'\n\n" + kUsage},
        {{user, other, "--candidate", "whisper"}, "replay requires --model"},
        {{missing, missing, "--candidate", " QWEN ", "--model", "m"},
         "replay candidate 'qwen' requires --runtime; no cloud or Whisper fallback is used"},
        {{user, other, "--candidate", "nemotron-3.5", "--model", "m"},
         "replay candidate 'nemotron' requires --runtime; no cloud or Whisper fallback is used"},
        {with({"--seconds", "0"}), "--seconds must be between 1 and 30"},
        {with({"--seconds", "31"}), "--seconds must be between 1 and 30"},
        {with({"--seconds", "-5"}),
         "--seconds must be a whole number\n\nCaused by:\n    invalid digit found in string"},
        {with({"--seconds", "5s"}),
         "--seconds must be a whole number\n\nCaused by:\n    invalid digit found in string"},
        {with({"--language", "de_DE"}),
         "--language must be 'auto' or a 1-35 character language tag"},
        {with({"--language", " "}), "--language must be 'auto' or a 1-35 character language tag"},
        {with({"--scenario", " Sideways "}),
         "unknown replay scenario 'sideways'; expected short, long, interjection, pause-resume or "
         "stop"},
        {with({"--seconds", "5", "--seconds"}), "--seconds requires a value"},
        {{f.dir / "user.mp3", other, "--candidate", "whisper", "--model", f.model},
         "replay input '" + (f.dir / "user.mp3") + "' must be a WAV file"},
        {{user, f.dir / "other.wave", "--candidate", "whisper", "--model", f.model},
         "replay input '" + (f.dir / "other.wave") + "' must be a WAV file"},
        {{missing, other, "--candidate", "whisper", "--model", f.model},
         "opening replay WAV '" + missing + "': No such file or directory"},
        {{f.dir / "cd.wav", other, "--candidate", "whisper", "--model", f.model},
         "replay WAV '" + (f.dir / "cd.wav") + "' must be 16 kHz mono (got 44100 Hz, 1 channels)"},
        {{user, f.dir / "stereo.wav", "--candidate", "whisper", "--model", f.model},
         "replay WAV '" + (f.dir / "stereo.wav") +
             "' must be 16 kHz mono (got 16000 Hz, 2 channels)"},
        {{f.dir / "empty.wav", f.dir / "empty.wav", "--candidate", "whisper", "--model", f.model},
         "replay inputs contain no samples"},
        {with({"--scenario", "interjection", "--seconds", "5"}),
         "interjection replay requires exactly 6 seconds"},
        {{user, f.dir / "39039.wav", "--candidate", "whisper", "--model", f.model, "--scenario",
          "interjection"},
         "interjection source needs at least 2440 ms of audio"},
        {{f.dir / "short.wav", f.dir / "short.wav", "--candidate", "whisper", "--model", f.model,
          "--scenario", "stop"},
         "replay scenario Stop needs at least 24 source frames (720 ms) for its lifecycle edge"},
        {{f.dir / "short.wav", f.dir / "empty.wav", "--candidate", "whisper", "--model", f.model,
          "--scenario", "pause_resume", "--seconds", "+1"},
         "replay scenario PauseResume needs at least 24 source frames (720 ms) for its lifecycle "
         "edge"},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) {
            // The brackets make blanks visible, so an argument such as a single space can be
            // recognised in the failure trace.
            label += "[" + a + "]";
        }
        SCOPED_TRACE(label);
        const auto result = replay(c.args);
        EXPECT_EQ(result.exit_code, 1);
        // The whole stream is compared, so an extra log line on standard error fails the case too.
        // Standard output must be empty, which means that no evidence line was written for a
        // refused run.
        EXPECT_EQ(result.err, "Error: " + c.err + "\n");
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace tsl::test
