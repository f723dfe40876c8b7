// The capture loop over a scripted capture and fake engines: releases, the echo guard, pause
// epochs, full queues, worker loss, failed opens and resumes, live routing, and the end lines.
#include "app/pipeline/capture_loop.h"
#include "common/log.h"
#include "app/pipeline/loop_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <regex>
#include <sstream>

namespace tsl::pipeline::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Warm-up silence, a second of speech and the hang-over silence that releases it.
std::string utterance_script() {
    return silence(20) + speech(30) + silence(25);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The lines that start with one of the prefixes, in order.
std::vector<std::string> lines_starting(const std::string& text,
                                        const std::vector<std::string>& prefixes) {
    std::vector<std::string> picked;
    for (const auto& line : lines_of(text)) {
        for (const auto& prefix : prefixes) {
            if (line.starts_with(prefix)) {
                picked.push_back(line);
                break;
            }
        }
    }
    return picked;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// An engine hook that blocks its first transcribe until the test opens the latch.
struct Latch {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
};

TEST(CaptureLoop, AnUtteranceBecomesAFinalSegmentAndTheUnrequestedEndIsOrderly) {
    log::Capture logs;
    LoopHarness loop({});
    loop.deliver(utterance_script(), silence(75));
    ASSERT_TRUE(loop.end_by_disconnect());

    const auto segments = loop.segments();
    ASSERT_EQ(segments.size(), 1u);
    const auto segment = nlohmann::json::parse(segments[0]);
    EXPECT_EQ(segment["speaker"], "user");
    EXPECT_EQ(segment["text"], "words 1");
    EXPECT_EQ(segment["isFinal"], true);
    const auto& timing = segment["timing"];
    EXPECT_GT(timing["segmentToken"].get<std::uint64_t>(), 0u);
    EXPECT_GT(timing["vadFlushMonotonicNs"].get<std::uint64_t>(), 0u);
    EXPECT_LE(timing["vadFlushMonotonicNs"].get<std::uint64_t>(),
              timing["sttStartedMonotonicNs"].get<std::uint64_t>());
    EXPECT_LE(timing["sttStartedMonotonicNs"].get<std::uint64_t>(),
              timing["sttFinalMonotonicNs"].get<std::uint64_t>());
    // The pre-roll before the onset opens the utterance; 600 ms of hang-over close it.
    EXPECT_EQ(segment["tStartMs"], 300);
    EXPECT_EQ(segment["tEndMs"], 2100);

    EXPECT_EQ(lines_starting(logs.out(), {"[app] capture started", "[app] 100 frames",
                                          "[app] User utterance ready", "[app] both STT",
                                          "[app] capture channel closed"}),
              (std::vector<std::string>{
                  "[app] capture started — waiting for frames",
                  "[app] 100 frames received so far (last: User)",
                  "[app] User utterance ready: 28800 samples (~1800ms) — queued for its worker",
                  "[app] both STT workers finished — nothing can be emitted from here on",
                  "[app] capture channel closed, exiting capture/STT loop"}));
    EXPECT_THAT(loop.capture_states(), ElementsAre(R"({"state":"running","failure":null})",
                                                   R"({"state":"stopped","failure":null})"));
    // Nobody asked for the end: the session stays, marked lost.
    EXPECT_TRUE(loop.app_state->session_active->load());
    EXPECT_TRUE(loop.app_state->device_lost->load());
    // The only line with transcript text is the one the worker prints for it.
    EXPECT_EQ(occurrences(logs.out() + logs.err(), "words 1"), 1u);
    EXPECT_THAT(logs.out(), HasSubstr("[app] User transcript: words 1\n"));
}

TEST(CaptureLoop, AStopDiscardsQueuedWorkAndEndsWithItsLinesInOrder) {
    log::Capture logs;
    Latch latch;
    LoopHarness::Options options;
    options.user.transcribe = [&](const stt::Utterance& u, int) -> Result<stt::Segment> {
        latch.opened.wait();
        return stt::Segment{true, "held back", u.start_ms, u.end_ms, u.source};
    };
    LoopHarness loop(std::move(options));
    // Three utterances, padded with silence to 500 frames so that the progress line of the last
    // one says when the loop has taken every frame delivered.
    std::string three;
    for (int i = 0; i < 3; ++i) {
        three += utterance_script();
    }
    three += silence(250 - three.size());
    loop.deliver(three, silence(three.size()));
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "utterance ready") == 3; }));
    // The worker holds the first; the other two wait in its queue.
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "transcribing") == 1; }));
    // The loop has taken every frame before the stop, however loaded the machine: the stop then
    // finds the channel empty and nothing is left to discard but the queued utterances.
    ASSERT_TRUE(loop.eventually(
        [&] { return occurrences(logs.out(), "[app] 500 frames received so far") == 1; }));
    loop.gate->stopped.store(true);
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "stop requested") == 1; }));
    latch.open.set_value();
    ASSERT_TRUE(loop.wait());

    EXPECT_TRUE(loop.segments().empty());
    EXPECT_EQ(lines_starting(logs.out(), {"[app] stop requested", "[app] User transcript dropped",
                                          "[app] User STT worker finished", "[app] both STT",
                                          "[app] stop complete", "[app] session ended"}),
              (std::vector<std::string>{
                  "[app] stop requested — capture stopped, 2 queued utterance(s) discarded unheard",
                  "[app] User transcript dropped — session stopped during transcription",
                  "[app] User STT worker finished",
                  "[app] both STT workers finished — nothing can be emitted from here on",
                  "[app] stop complete — 0 buffered frame(s) discarded, VADs reset",
                  "[app] session ended — a new session needs consent again"}));
    EXPECT_THAT(loop.control_->call_list(), ElementsAre("open", "stop"));
    EXPECT_FALSE(loop.app_state->session_active->load());
    EXPECT_EQ(loop.capture_states().back(), R"({"state":"stopped","failure":null})");
}

TEST(CaptureLoop, TheSameSignalOnBothSourcesDropsTheMicrophoneUtteranceAsEcho) {
    log::Capture logs;
    LoopHarness::Options options;
    options.headset_mode = false;
    LoopHarness loop(std::move(options));
    loop.deliver(utterance_script(), utterance_script());
    ASSERT_TRUE(loop.end_by_disconnect());

    const auto segments = loop.segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(segments[0])["speaker"], "other");
    EXPECT_EQ(loop.gate->echo_drops.load(), 1u);
    EXPECT_THAT(logs.out(), HasSubstr("[app] User utterance dropped as echo (echo_dropped=1, "
                                      "correlation=1.000, residual=0.000, lag=0ms)\n"));
    // The ready line is still printed for the dropped release.
    EXPECT_THAT(logs.out(), HasSubstr("[app] User utterance ready: 28800 samples"));
    EXPECT_EQ(loop.user_record->count("transcribe"), 0u);
}

TEST(CaptureLoop, HeadsetModeJudgesNothingAsEcho) {
    LoopHarness loop({});
    loop.deliver(utterance_script(), utterance_script());
    ASSERT_TRUE(loop.end_by_disconnect());
    EXPECT_EQ(loop.segments().size(), 2u);
    EXPECT_EQ(loop.gate->echo_drops.load(), 0u);
}

TEST(CaptureLoop, APauseDropsEverythingHeardBeforeItAndTheSessionGoesOnAfterTheResume) {
    log::Capture logs;
    Latch latch;
    LoopHarness::Options options;
    options.user.transcribe = [&](const stt::Utterance& u, int call) -> Result<stt::Segment> {
        if (call == 1) {
            latch.opened.wait();
        }
        return stt::Segment{true, fmt::format("heard {}", call), u.start_ms, u.end_ms, u.source};
    };
    LoopHarness loop(std::move(options));
    std::string three;
    for (int i = 0; i < 3; ++i) {
        three += utterance_script();
    }
    loop.deliver(three, silence(three.size()));
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "utterance ready") == 3; }));
    // The worker holds the first; the other two wait in its queue.
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "transcribing") == 1; }));

    audio::set_capture_paused(loop.gate, true);
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "[app] pause #1") == 1; }));
    loop.deliver(speech(10), speech(10), 1000);  // dropped at the sink
    latch.open.set_value();
    audio::set_capture_paused(loop.gate, false);
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "[app] resumed") == 1; }));
    loop.deliver(utterance_script(), silence(75), 2000);
    ASSERT_TRUE(loop.end_by_disconnect());

    EXPECT_THAT(logs.out(),
                HasSubstr("[app] paused — capture stopped\n"
                          "[app] pause #1: buffered audio discarded, VADs reset, 2 "
                          "queued utterance(s) dropped (0 post-resume frame(s) kept)\n"));
    EXPECT_THAT(logs.out(),
                HasSubstr("[app] User transcript dropped — paused during transcription\n"));
    EXPECT_THAT(logs.out(), HasSubstr("[app] resumed — same session, no new consent needed\n"));
    const auto segments = loop.segments();
    ASSERT_EQ(segments.size(), 1u);
    const auto segment = nlohmann::json::parse(segments[0]);
    EXPECT_EQ(segment["text"], "heard 2");
    EXPECT_GE(segment["tStartMs"].get<std::uint64_t>(), 60000u);
    EXPECT_EQ(loop.gate->frames_dropped.load(), 20u);
    EXPECT_EQ(loop.gate->pauses_handled.load(), 1u);
    EXPECT_EQ(loop.counters->epoch_rejections.load(), 1u);
    EXPECT_THAT(loop.control_->call_list(), ElementsAre("open", "pause", "rebuild"));
    // The commands publish pause and resume; the loop does not.
    EXPECT_EQ(loop.capture_states().size(), 2u);
}

// A resume that comes before the loop applies the pause's epoch: what the sink sent after the
// resume carries the new epoch, is kept while the epoch is applied and heard. The frames are sent
// from inside the streams' pause, so they all wait in the channel when the epoch is applied.
TEST(CaptureLoop, FramesSentAfterAQuickResumeAreKeptAndHeard) {
    log::Capture logs;
    LoopHarness loop({});
    {
        std::lock_guard lock(loop.control_->mutex);
        loop.control_->on_pause = [&] {
            audio::set_capture_paused(loop.gate, false);
            loop.deliver(utterance_script(), silence(75), 1000);
        };
    }
    audio::set_capture_paused(loop.gate, true);
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "[app] resumed") == 1; }));
    ASSERT_TRUE(loop.end_by_disconnect());

    EXPECT_THAT(logs.out(), HasSubstr("[app] pause #1: buffered audio discarded, VADs reset, 0 "
                                      "queued utterance(s) dropped (150 post-resume frame(s) "
                                      "kept)\n"));
    const auto segments = loop.segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(segments[0])["speaker"], "user");
    EXPECT_GE(nlohmann::json::parse(segments[0])["tStartMs"].get<std::uint64_t>(), 30000u);
}

// A pause and its resume that both come while the loop is inside one pass (here while it counts
// the ended streams, after it has looked at the pause flag) are still followed: the streams are
// paused and rebuilt, as a resume that brings a lost device back needs.
TEST(CaptureLoop, APauseAndItsResumeWithinOnePassStillRebuildTheStreams) {
    log::Capture logs;
    LoopHarness loop({});
    ASSERT_TRUE(loop.eventually([&] { return loop.capture_states().size() == 1; }));
    auto toggled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(loop.control_->mutex);
        loop.control_->on_ended_count = [gate = loop.gate, toggled] {
            if (!toggled->exchange(true)) {
                audio::set_capture_paused(gate, true);
                audio::set_capture_paused(gate, false);
            }
        };
    }
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "[app] resumed") == 1; }));
    ASSERT_TRUE(loop.end_by_disconnect());
    EXPECT_THAT(loop.control_->call_list(), ElementsAre("open", "pause", "rebuild"));
    EXPECT_EQ(loop.gate->pauses_handled.load(), 1u);
}

// A pause epoch starts both detectors and the echo history afresh: speech cut off by the pause
// is never released after it, and a microphone utterance after the resume is judged only
// against the call audio heard since (here the same timeline again, as a rebuilt stream may
// give).
TEST(CaptureLoop, APauseEpochResetsTheDetectorsAndTheEchoHistory) {
    const auto pause_and_resume = [](LoopHarness& loop, log::Capture& logs) {
        audio::set_capture_paused(loop.gate, true);
        ASSERT_TRUE(
            loop.eventually([&] { return occurrences(logs.out(), "[app] pause #1") == 1; }));
        audio::set_capture_paused(loop.gate, false);
        ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "[app] resumed") == 1; }));
    };
    {
        SCOPED_TRACE("speech cut off by the pause");
        log::Capture logs;
        LoopHarness loop({});
        loop.deliver(silence(20) + speech(30), silence(50));
        ASSERT_TRUE(loop.eventually(
            [&] { return occurrences(logs.out(), "[app] 100 frames received") == 1; }));
        ASSERT_NO_FATAL_FAILURE(pause_and_resume(loop, logs));
        loop.deliver(silence(75), silence(75), 1000);
        ASSERT_TRUE(loop.end_by_disconnect());
        EXPECT_TRUE(loop.segments().empty());
        EXPECT_EQ(loop.user_record->count("transcribe"), 0u);
    }
    {
        SCOPED_TRACE("echo history");
        log::Capture logs;
        LoopHarness::Options options;
        options.headset_mode = false;
        LoopHarness loop(std::move(options));
        loop.deliver(silence(75), utterance_script());
        ASSERT_TRUE(loop.eventually([&] { return loop.segments().size() == 1; }));
        ASSERT_NO_FATAL_FAILURE(pause_and_resume(loop, logs));
        loop.deliver(utterance_script(), "");
        ASSERT_TRUE(loop.end_by_disconnect());
        EXPECT_EQ(loop.gate->echo_drops.load(), 0u);
        ASSERT_EQ(loop.segments().size(), 2u);
        EXPECT_EQ(nlohmann::json::parse(loop.segments()[1])["speaker"], "user");
    }
}

TEST(CaptureLoop, AFullUtteranceQueueLosesItsOldestUtterance) {
    log::Capture logs;
    Latch latch;
    LoopHarness::Options options;
    options.user.transcribe = [&](const stt::Utterance& u, int call) -> Result<stt::Segment> {
        latch.opened.wait();
        return stt::Segment{true, fmt::format("heard {}", call), u.start_ms, u.end_ms, u.source};
    };
    LoopHarness loop(std::move(options));
    loop.deliver(utterance_script(), silence(75));
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "transcribing") == 1; }));
    std::string five;
    for (int i = 0; i < 5; ++i) {
        five += utterance_script();
    }
    loop.deliver(five, silence(five.size()), 75);
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "utterance ready") == 6; }));
    latch.open.set_value();
    ASSERT_TRUE(loop.end_by_disconnect());

    EXPECT_THAT(logs.out(), HasSubstr("[app] User queue full — oldest utterance dropped unheard (1 "
                                      "in this session); STT cannot keep up\n"));
    EXPECT_EQ(loop.segments().size(), 5u);
    EXPECT_EQ(loop.gate->live_overruns.load(), 1u);
    EXPECT_EQ(loop.counters->queue_overruns.load(), 1u);
}

TEST(CaptureLoop, LostWorkersAreAnnouncedDegradedThenLostAndCountedAgainAtTheJoin) {
    log::Capture logs;
    LoopHarness::Options options;
    auto crash = [](const stt::Utterance&, int) -> Result<stt::Segment> {
        throw std::runtime_error("engine crashed");
    };
    options.user.transcribe = crash;
    options.other.transcribe = crash;
    LoopHarness loop(std::move(options));
    loop.deliver(utterance_script(), silence(75));
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.err(), "announcing") == 1; }));
    loop.deliver(silence(75), utterance_script(), 75);
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.err(), "announcing") == 2; }));
    ASSERT_TRUE(loop.end_by_disconnect());

    EXPECT_EQ(
        lines_starting(logs.err(), {"[app] STT worker gone", "[app] an STT worker"}),
        (std::vector<std::string>{"[app] STT worker gone (user: gone, other: alive) — announcing "
                                  "DeviceDegraded(Transcription)",
                                  "[app] STT worker gone (user: gone, other: gone) — announcing "
                                  "DeviceLost(Transcription)",
                                  "[app] an STT worker panicked", "[app] an STT worker panicked"}));
    EXPECT_THAT(loop.capture_states(),
                ElementsAre(R"({"state":"running","failure":null})",
                            R"({"state":"device-degraded","failure":"transcription"})",
                            R"({"state":"device-lost","failure":"transcription"})",
                            R"({"state":"stopped","failure":null})"));
    EXPECT_EQ(loop.counters->worker_losses.load(), 4u);
}

TEST(CaptureLoop, ALiveWorkerThatFailsClosedCountsItsOwnLossAndItsAnnouncement) {
    log::Capture logs;
    LoopHarness::Options options;
    const auto wedged = [](int) -> Status { return fail("engine wedged"); };
    options.user.kind = FakeKind::Live;
    options.user.reset = wedged;
    options.other.kind = FakeKind::Live;
    options.other.reset = wedged;
    LoopHarness loop(std::move(options));
    // The reset after the first finished stream fails: the worker fails closed.
    loop.deliver(utterance_script(), silence(75));
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.err(), "announcing") == 1; }));
    EXPECT_EQ(loop.counters->worker_losses.load(), 2u);
    loop.deliver(silence(75), utterance_script(), 75);
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.err(), "announcing") == 2; }));
    ASSERT_TRUE(loop.end_by_disconnect());

    EXPECT_EQ(
        lines_starting(logs.err(), {"[app] STT worker gone", "[app] an STT worker",
                                    "[app] User live STT worker", "[app] Other live STT worker"}),
        (std::vector<std::string>{"[app] User live STT worker failed closed: engine wedged",
                                  "[app] STT worker gone (user: gone, other: alive) — announcing "
                                  "DeviceDegraded(Transcription)",
                                  "[app] Other live STT worker failed closed: engine wedged",
                                  "[app] STT worker gone (user: gone, other: gone) — announcing "
                                  "DeviceLost(Transcription)"}));
    EXPECT_EQ(loop.counters->worker_losses.load(), 4u);
}

TEST(CaptureLoop, AFailedOpenEndsTheWorkersAndPublishesNothing) {
    log::Capture logs;
    LoopHarness::Options options;
    options.open_error = "no capture devices available (neither mic nor loopback)";
    LoopHarness loop(std::move(options));
    const auto result = loop.wait();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "no capture devices available (neither mic nor loopback)");
    EXPECT_TRUE(loop.capture_states().empty());
    EXPECT_THAT(lines_of(logs.out()),
                testing::UnorderedElementsAre("[app] User STT worker finished",
                                              "[app] Other STT worker finished"));
}

// The exception leaves the loop only after the capture is stopped and both workers are joined;
// a joinable worker thread would end the whole process instead.
TEST(CaptureLoop, AnExceptionOutOfTheLoopJoinsTheWorkersFirst) {
    log::Capture logs;
    LoopHarness loop({});
    {
        std::lock_guard lock(loop.control_->mutex);
        loop.control_->rebuild_throws = true;
    }
    audio::set_capture_paused(loop.gate, true);
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "[app] pause #1") == 1; }));
    audio::set_capture_paused(loop.gate, false);
    EXPECT_FALSE(loop.wait());
    EXPECT_EQ(loop.exception(), std::bad_alloc().what());
    EXPECT_THAT(loop.control_->call_list(), ElementsAre("open", "pause", "rebuild", "stop"));
    EXPECT_EQ(occurrences(logs.out(), "STT worker finished"), 2u);
    // Nothing is published on this way out: the capture thread reports the failure.
    EXPECT_THAT(loop.capture_states(), ElementsAre(R"({"state":"running","failure":null})"));
}

TEST(CaptureLoop, ASessionStartedPausedOpensPausedAndItsResumePublishesNothing) {
    log::Capture logs;
    LoopHarness::Options options;
    options.start_paused = true;
    LoopHarness loop(std::move(options));
    ASSERT_TRUE(loop.eventually([&] { return loop.capture_states().size() == 1; }));
    audio::set_capture_paused(loop.gate, false);
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "[app] resumed") == 1; }));
    ASSERT_TRUE(loop.end_by_disconnect());

    EXPECT_THAT(logs.out(), HasSubstr("[app] capture started — waiting for frames\n"
                                      "[app] capture opened paused for a transcription-model "
                                      "hand-off\n"));
    EXPECT_THAT(logs.out(), Not(HasSubstr("[app] paused — capture stopped")));
    EXPECT_THAT(loop.capture_states(), ElementsAre(R"({"state":"paused","failure":null})",
                                                   R"({"state":"stopped","failure":null})"));
    EXPECT_THAT(loop.control_->call_list(), ElementsAre("open", "pause", "rebuild"));
}

TEST(CaptureLoop, AFailedResumeIsDegradedOrLostByTheStreamsLeft) {
    const std::pair<std::size_t, const char*> kCases[] = {
        {1, R"({"state":"device-degraded","failure":"audio-device"})"},
        {0, R"({"state":"device-lost","failure":"audio-device"})"},
    };
    for (const auto& [left, published] : kCases) {
        SCOPED_TRACE(left);
        log::Capture logs;
        LoopHarness loop({});
        {
            std::lock_guard lock(loop.control_->mutex);
            loop.control_->rebuild_error = "capture could not be restarted for: loopback";
            loop.control_->open_streams = left;
        }
        audio::set_capture_paused(loop.gate, true);
        ASSERT_TRUE(
            loop.eventually([&] { return occurrences(logs.out(), "[app] pause #1") == 1; }));
        audio::set_capture_paused(loop.gate, false);
        ASSERT_TRUE(loop.eventually([&] { return loop.capture_states().size() == 2; }));
        ASSERT_TRUE(loop.end_by_disconnect());
        EXPECT_THAT(logs.err(),
                    HasSubstr("[app] resume failed: capture could not be restarted for: loopback — "
                              "that capture side is not delivering audio any more\n"));
        EXPECT_EQ(loop.capture_states()[1], published);
    }
}

// Streams ended by the sound server while the capture runs are announced like a failed resume;
// one that ends while paused is left to the resume, which rebuilds it (the devices are back); after
// the resume the ended streams are counted afresh.
TEST(CaptureLoop, StreamsTheSoundServerEndsAreAnnouncedByTheStreamsStillDelivering) {
    log::Capture logs;
    LoopHarness loop({});
    auto end_streams = [&](std::size_t ended) {
        std::lock_guard lock(loop.control_->mutex);
        loop.control_->ended_streams = ended;
    };
    auto states_reach = [&](std::size_t n) {
        return loop.eventually([&] { return loop.capture_states().size() == n; });
    };
    ASSERT_TRUE(states_reach(1));
    end_streams(1);
    ASSERT_TRUE(states_reach(2));

    {
        std::lock_guard lock(loop.control_->mutex);
        loop.control_->on_pause = [&] { end_streams(2); };
    }
    audio::set_capture_paused(loop.gate, true);
    ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "[app] pause #1") == 1; }));
    audio::set_capture_paused(loop.gate, false);
    // The resume rebuilt both: the devices are back.
    ASSERT_TRUE(states_reach(3));
    end_streams(1);
    ASSERT_TRUE(states_reach(4));
    end_streams(2);
    ASSERT_TRUE(states_reach(5));
    ASSERT_TRUE(loop.end_by_disconnect());

    EXPECT_THAT(loop.capture_states(),
                ElementsAre(R"({"state":"running","failure":null})",
                            R"({"state":"device-degraded","failure":"audio-device"})",
                            R"({"state":"running","failure":null})",
                            R"({"state":"device-degraded","failure":"audio-device"})",
                            R"({"state":"device-lost","failure":"audio-device"})",
                            R"({"state":"stopped","failure":null})"));
    EXPECT_EQ(lines_starting(logs.err(), {"[app] the sound server ended"}),
              (std::vector<std::string>{
                  "[app] the sound server ended 1 of 2 capture stream(s) — announcing "
                  "DeviceDegraded(AudioDevice)",
                  "[app] the sound server ended 1 of 2 capture stream(s) — announcing "
                  "DeviceDegraded(AudioDevice)",
                  "[app] the sound server ended 2 of 2 capture stream(s) — announcing "
                  "DeviceLost(AudioDevice)"}));
}

// After a device problem, a resume that leaves a side out announces the problem again; the
// resume that brings every side back announces the devices back (Running, or the loss of a worker
// still gone) with the device flags cleared, once: the resumes after it announce nothing.
TEST(CaptureLoop, TheResumeThatBringsEverySideBackEndsTheDeviceProblem) {
    struct Case {
        const char* name;
        std::size_t ended;
        bool user_worker_gone;
        const char* problem;
        const char* back;
        const char* back_line;
        bool degraded_after;
    };
    const Case cases[] = {
        {"one side ended", 1, false, R"({"state":"device-degraded","failure":"audio-device"})",
         R"({"state":"running","failure":null})", "Running", false},
        {"both sides ended", 2, false, R"({"state":"device-lost","failure":"audio-device"})",
         R"({"state":"running","failure":null})", "Running", false},
        {"one side ended, the user's worker gone", 1, true,
         R"({"state":"device-degraded","failure":"audio-device"})",
         R"({"state":"device-degraded","failure":"transcription"})",
         "DeviceDegraded(Transcription)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture logs;
        LoopHarness::Options options;
        if (c.user_worker_gone) {
            options.user.transcribe = [](const stt::Utterance&, int) -> Result<stt::Segment> {
                throw std::runtime_error("engine crashed");
            };
        }
        LoopHarness loop(std::move(options));
        std::size_t published = 1;
        auto states_reach = [&](std::size_t n) {
            return loop.eventually([&] { return loop.capture_states().size() == n; });
        };
        ASSERT_TRUE(states_reach(published));
        if (c.user_worker_gone) {
            loop.deliver(utterance_script(), silence(75));
            ASSERT_TRUE(states_reach(++published));
        }
        {
            std::lock_guard lock(loop.control_->mutex);
            loop.control_->ended_streams = c.ended;
        }
        ASSERT_TRUE(states_reach(++published));
        EXPECT_EQ(loop.capture_states().back(), c.problem);

        std::uint64_t pauses = 0;
        auto pause_and_resume = [&](std::optional<std::string> rebuild_error) {
            {
                std::lock_guard lock(loop.control_->mutex);
                // A failed rebuild drops the sides it could not open; a good one has them all.
                loop.control_->rebuild_error = std::move(rebuild_error);
                loop.control_->open_streams = loop.control_->rebuild_error ? 2 - c.ended : 2;
                loop.control_->ended_streams = 0;
            }
            audio::set_capture_paused(loop.gate, true);
            ++pauses;
            ASSERT_TRUE(
                loop.eventually([&] { return loop.gate->pauses_handled.load() == pauses; }));
            audio::set_capture_paused(loop.gate, false);
            ASSERT_TRUE(loop.eventually([&] {
                return occurrences(logs.out(), "[app] resumed") +
                           occurrences(logs.err(), "[app] resume failed") ==
                       pauses;
            }));
        };
        // The side is still missing: the problem is announced again and its flag stays.
        ASSERT_NO_FATAL_FAILURE(pause_and_resume("capture could not be restarted for: mic"));
        ASSERT_TRUE(states_reach(++published));
        EXPECT_EQ(loop.capture_states().back(), c.problem);
        EXPECT_TRUE(loop.app_state->device_lost->load() || loop.app_state->device_degraded->load());

        ASSERT_NO_FATAL_FAILURE(pause_and_resume(std::nullopt));
        ASSERT_TRUE(states_reach(++published));
        EXPECT_EQ(loop.capture_states().back(), c.back);
        EXPECT_THAT(logs.out(), HasSubstr(std::string("[app] every capture side delivers again "
                                                      "— announcing ") +
                                          c.back_line + "\n"));
        EXPECT_FALSE(loop.app_state->device_lost->load());
        EXPECT_EQ(loop.app_state->device_degraded->load(), c.degraded_after);

        ASSERT_NO_FATAL_FAILURE(pause_and_resume(std::nullopt));
        ASSERT_TRUE(loop.end_by_disconnect());
        // Only the unrequested end follows.
        EXPECT_EQ(loop.capture_states().size(), published + 1);
    }
}

TEST(CaptureLoop, ALiveSpeakerIsStreamedAndFinishedAtTheEndOfSpeech) {
    log::Capture logs;
    LoopHarness::Options options;
    options.user.kind = FakeKind::Live;
    LoopHarness loop(std::move(options));
    loop.deliver(utterance_script(), silence(75));
    ASSERT_TRUE(loop.end_by_disconnect());

    const auto segments = loop.segments();
    ASSERT_EQ(segments.size(), 1u);
    const auto segment = nlohmann::json::parse(segments[0]);
    EXPECT_EQ(segment["text"], "words 1");
    EXPECT_EQ(segment["tStartMs"], 300);
    EXPECT_EQ(segment["tEndMs"], 2100);
    EXPECT_GT(segment["timing"]["segmentToken"].get<std::uint64_t>(), 0u);
    // The first push carries the detector's buffer (pre-roll and onset), then frame by frame.
    const auto calls = loop.user_record->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "push 300-690 6240");
    EXPECT_EQ(loop.user_record->count("finish"), 1u);
    // The live worker prints no transcript text.
    EXPECT_THAT(logs.out() + logs.err(), Not(HasSubstr("words 1")));
}

TEST(CaptureLoop, ALiveEchoIsDiscardedWithAnEchoBoundary) {
    log::Capture logs;
    LoopHarness::Options options;
    options.headset_mode = false;
    options.user.kind = FakeKind::Live;
    LoopHarness loop(std::move(options));
    loop.deliver(utterance_script(), utterance_script());
    ASSERT_TRUE(loop.end_by_disconnect());
    const auto segments = loop.segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(segments[0])["speaker"], "other");
    EXPECT_EQ(loop.gate->echo_drops.load(), 1u);
    EXPECT_EQ(loop.user_record->count("finish"), 0u);
    // The pending stream audio was judged first, so the line for the release itself is absent.
    EXPECT_THAT(logs.out(), Not(HasSubstr("dropped as echo")));
}

TEST(CaptureLoop, ALongLiveStreamIsCutAtTheLimitAndItsLastSentenceHeld) {
    LoopHarness::Options options;
    options.user.kind = FakeKind::Live;
    options.user.finish = [](int call) -> Result<std::vector<stt::Segment>> {
        return std::vector<stt::Segment>{stt::Segment{
            true, call == 1 ? "Satz eins. Satz zwei. Rest" : "Ende.", 0, 0, stt::Speaker::User}};
    };
    LoopHarness loop(std::move(options));
    // 25 s of continuous speech.
    loop.deliver_paced(silence(20) + speech(834) + silence(25), silence(879));
    ASSERT_TRUE(loop.end_by_disconnect());

    const auto segments = loop.segments();
    ASSERT_EQ(segments.size(), 2u);
    const auto first = nlohmann::json::parse(segments[0]);
    const auto second = nlohmann::json::parse(segments[1]);
    EXPECT_EQ(first["text"], "Satz eins.");
    EXPECT_EQ(second["text"], "Satz zwei. Rest Ende.");
    const auto first_start = first["tStartMs"].get<std::uint64_t>();
    const auto first_end = first["tEndMs"].get<std::uint64_t>();
    EXPECT_GE(first_end - first_start, 20000u);
    EXPECT_LT(first_end - first_start, 20030u);
    EXPECT_EQ(second["tStartMs"].get<std::uint64_t>(), first_end);
    EXPECT_EQ(loop.user_record->count("finish"), 2u);
}

// Speech longer than the maximum utterance, without a pause: the detector cuts the whole buffer
// (a VadCut boundary that keeps the stream) and later leaves speech without releasing anything.
// The loop then ends the stream itself with a SpeechEnd boundary over all of its audio.
TEST(CaptureLoop, ALiveSpeakerLeavingSpeechWithoutAReleaseEndsTheStream) {
    log::Capture logs;
    LoopHarness::Options options;
    options.user.kind = FakeKind::Live;
    LoopHarness loop(std::move(options));
    loop.deliver_paced(silence(20) + speech(157) + silence(25), silence(202));
    ASSERT_TRUE(loop.end_by_disconnect());

    EXPECT_EQ(loop.user_record->count("finish"), 1u);
    const auto segments = loop.segments();
    ASSERT_EQ(segments.size(), 1u);
    const auto segment = nlohmann::json::parse(segments[0]);
    EXPECT_EQ(segment["tStartMs"], 300);
    EXPECT_EQ(segment["tEndMs"], 5910);
    EXPECT_GT(segment["timing"]["segmentToken"].get<std::uint64_t>(), 0u);
}

// A live worker held in its first push while the loop streams on. The queue holds 64 messages:
// after the onset (the worker holds that first message) each frame up to the hang-over release
// adds one, and the release adds its boundary. 47 frames of speech fill the queue exactly when
// the boundary comes (a boundary overrun); one frame more overruns with audio, and the release
// of that frame is dropped without a boundary.
TEST(CaptureLoop, AFullLiveQueueOverrunsWithAudioOrWithTheBoundary) {
    struct Case {
        std::size_t speech_frames;
        const char* line;
        const char* absent;
    };
    const Case cases[] = {
        {47, "[app] User live boundary overrun — candidate discarded before finalisation\n",
         "live STT queue overrun"},
        {48, "[app] User live STT queue overrun — native context and VAD reset\n",
         "live boundary overrun"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speech_frames);
        log::Capture logs;
        Latch entered;
        Latch latch;
        LoopHarness::Options options;
        options.user.kind = FakeKind::Live;
        options.user.push = [&](const stt::Utterance&,
                                int call) -> Result<std::vector<stt::Segment>> {
            if (call == 1) {
                entered.open.set_value();
                latch.opened.wait();
            }
            return std::vector<stt::Segment>{};
        };
        LoopHarness loop(std::move(options));
        const std::string script = silence(20) + speech(c.speech_frames) + silence(25);
        // Up to the onset, then the rest once the worker holds the first message.
        loop.deliver(script.substr(0, 23), "");
        entered.opened.wait();
        loop.deliver(script.substr(23), "", 23);
        ASSERT_TRUE(loop.eventually([&] { return occurrences(logs.out(), "overrun") == 1; }));
        latch.open.set_value();
        ASSERT_TRUE(loop.end_by_disconnect());

        EXPECT_THAT(logs.out(), HasSubstr(c.line));
        EXPECT_THAT(logs.out(), Not(HasSubstr(c.absent)));
        EXPECT_EQ(loop.gate->live_overruns.load(), 1u);
        EXPECT_EQ(loop.counters->queue_overruns.load(), 1u);
        EXPECT_TRUE(loop.segments().empty());
        EXPECT_EQ(loop.user_record->count("finish"), 0u);
    }
}

}  // namespace
}  // namespace tsl::pipeline::test
