// The speaker queues: overflow, flush and close rules of both kinds.
#include "app/pipeline/speaker_queue.h"
#include "app/pipeline/stt_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tsl::pipeline {
namespace {

// The end is 30 ms after the start whatever the sample count: frame_at(330, 100) still ends at
// 360.
audio::AudioFrame frame_at(std::uint64_t start_ms, std::size_t samples = 480,
                           std::uint8_t source = 0) {
    return audio::AudioFrame{std::vector<float>(samples, 0.1f), start_ms, start_ms + 30, source};
}

// The token identifies the item in the assertions, so a test can tell which entries were kept and
// in which order.
app::SegmentTiming timing(std::uint64_t token) {
    return app::SegmentTiming{token, token * 10, 0, 0};
}

TEST(UtteranceQueue, AFifthUtteranceDropsTheOldest) {
    auto queue = new_utterance_queue();
    for (std::uint64_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(push_utterance(*queue, 0, frame_at(i * 100), timing(i)), PushResult::Queued);
    }
    // Four entries fit. The fifth is still accepted and pushes out token 1, leaving 2 to 5;
    // Overrun reports that loss, not a refusal of the new utterance.
    EXPECT_EQ(push_utterance(*queue, 0, frame_at(500), timing(5)), PushResult::Overrun);
    const auto items = queue->snapshot();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items.front().timing.segment_token, 2u);
    EXPECT_EQ(items.back().timing.segment_token, 5u);
    EXPECT_EQ(items.back().audio.start_ms, 500u);
}

TEST(UtteranceQueue, FlushCountsWhatItDiscardsAlsoAfterClose) {
    auto queue = new_utterance_queue();
    push_utterance(*queue, 0, frame_at(0), timing(1));
    push_utterance(*queue, 0, frame_at(30), timing(2));
    // The result is the number of utterances thrown away. The flush names epoch 1, yet the next
    // push with epoch 0 is still queued, as the second flush shows by counting it: the push does
    // not compare epochs.
    EXPECT_EQ(queue_flush_with(*queue, 1), 2u);
    EXPECT_EQ(queue->size(), 0u);
    push_utterance(*queue, 0, frame_at(60), timing(3));
    close_queue(*queue);
    EXPECT_EQ(push_utterance(*queue, 0, frame_at(90), timing(4)), PushResult::Closed);
    EXPECT_EQ(queue_flush_with(*queue, 1), 1u);
    // Closed and emptied, the queue answers with no value instead of blocking for more.
    EXPECT_FALSE(utterance_queue_pop(*queue).has_value());
}

TEST(LiveQueue, ABoundaryOnAFullQueueArrivesAloneMarkedAsOverrun) {
    auto queue = new_live_queue();
    SttWorkers workers;
    workers[0].kind = WorkerKind::Live;
    workers[0].live_queue = queue;
    std::array<bool, 2> streaming{};
    std::vector<audio::AudioFrame> frames;
    for (std::uint64_t i = 0; i < kLiveQueueCapacity; ++i) {
        frames.push_back(frame_at(i * 30));
    }
    // Exactly as many frames as the queue holds: the last one still fits, so the result is false,
    // meaning no overflow, and the speaker's streaming flag is set.
    EXPECT_FALSE(
        stream_frames_to_live_worker(workers, stt::Speaker::User, 0, std::move(frames), streaming));
    EXPECT_TRUE(streaming[0]);
    EXPECT_EQ(queue->size(), kLiveQueueCapacity);

    // The boundary does not push out just one frame. The whole audio backlog gives way to it,
    // because an utterance with a hole in it is of no use, and the overrun mark tells the worker
    // so. Its end time and timing still arrive unchanged.
    EXPECT_EQ(push_live_boundary(*queue, 0, BoundaryReason::SpeechEnd, 0, 1920, timing(7)),
              PushResult::Overrun);
    const auto items = queue->snapshot();
    ASSERT_EQ(items.size(), 1u);
    const auto& boundary = std::get<LiveBoundary>(items[0]);
    EXPECT_TRUE(boundary.overrun);
    EXPECT_EQ(boundary.end_ms, 1920u);
    ASSERT_TRUE(boundary.timing.has_value());
    EXPECT_EQ(boundary.timing->segment_token, 7u);
}

TEST(LiveQueue, AudioOnAFullQueueLeavesExactlyOneReset) {
    auto queue = new_live_queue();
    SttWorkers workers;
    workers[1].kind = WorkerKind::Live;
    workers[1].live_queue = queue;
    std::array<bool, 2> streaming{};
    std::vector<audio::AudioFrame> frames;
    for (std::uint64_t i = 0; i < kLiveQueueCapacity + 5; ++i) {
        frames.push_back(frame_at(i * 30, 480, 1));
    }
    // Five frames more than fit. The overflow replaces the backlog with one Reset carrying the
    // caller's epoch, 3, and the frames left in the same batch are not queued behind it. The flag
    // goes back to false, so the speaker no longer counts as streaming.
    EXPECT_TRUE(stream_frames_to_live_worker(workers, stt::Speaker::Other, 3, std::move(frames),
                                             streaming));
    EXPECT_FALSE(streaming[1]);
    const auto items = queue->snapshot();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::get<LiveReset>(items[0]).epoch, 3u);
}

TEST(LiveQueue, ClosedQueueRefusesAudioAndBoundariesAndFlushQueuesNothing) {
    auto queue = new_live_queue();
    SttWorkers workers;
    workers[0].kind = WorkerKind::Live;
    workers[0].live_queue = queue;
    std::array<bool, 2> streaming{};
    std::vector<audio::AudioFrame> one;
    one.push_back(frame_at(0));
    EXPECT_FALSE(
        stream_frames_to_live_worker(workers, stt::Speaker::User, 0, std::move(one), streaming));
    // Unlike the utterance queue, which returned 2 for two entries, a live queue returns 0 here
    // although a frame was discarded. It leaves a Reset with the new epoch in the frame's place.
    EXPECT_EQ(queue_flush_with(*queue, 1), 0u);
    const auto flushed = queue->snapshot();
    ASSERT_EQ(flushed.size(), 1u);  // the frame gave way to one Reset
    EXPECT_EQ(std::get<LiveReset>(flushed[0]).epoch, 1u);

    close_queue(*queue);
    std::vector<audio::AudioFrame> more;
    more.push_back(frame_at(30));
    more.push_back(frame_at(60));
    // Set by hand so that the check below proves the refused push clears the flag, rather than
    // finding it false from the start.
    streaming[0] = true;
    EXPECT_FALSE(
        stream_frames_to_live_worker(workers, stt::Speaker::User, 1, std::move(more), streaming));
    EXPECT_FALSE(streaming[0]);
    EXPECT_EQ(push_live_boundary(*queue, 1, BoundaryReason::SpeechEnd, 0, 90, timing(1)),
              PushResult::Closed);
    EXPECT_EQ(queue_flush_with(*queue, 2), 0u);
    // Two frames, a boundary and a flush after closing have added nothing: the count is still the
    // one it had before the close.
    EXPECT_EQ(queue->size(), 1u);
}

TEST(LiveQueue, UtteranceWorkersGetNoStreamedAudio) {
    SttWorkers workers;
    workers[0].kind = WorkerKind::Utterance;
    workers[0].utterance_queue = new_utterance_queue();
    std::array<bool, 2> streaming{};
    std::vector<audio::AudioFrame> one;
    one.push_back(frame_at(0));
    // False again means only that nothing overflowed, not that the audio was queued. An utterance
    // worker gets its audio whole through its own queue, which stays empty here.
    EXPECT_FALSE(
        stream_frames_to_live_worker(workers, stt::Speaker::User, 0, std::move(one), streaming));
    EXPECT_FALSE(streaming[0]);
    EXPECT_EQ(workers[0].utterance_queue->size(), 0u);
}

TEST(LiveQueue, OnlyStreamEndingBoundariesCarryTiming) {
    constexpr std::pair<BoundaryReason, bool> kCases[] = {{BoundaryReason::VadCut, false},
                                                          {BoundaryReason::SpeechEnd, true},
                                                          {BoundaryReason::StreamLimit, true},
                                                          {BoundaryReason::Echo, false}};
    // Each case passes the same timing in, and the push keeps it only for SpeechEnd and
    // StreamLimit. A new queue for each case makes entry 0 that case's boundary.
    for (const auto& [reason, timed] : kCases) {
        SCOPED_TRACE(to_string(reason));
        auto queue = new_live_queue();
        push_live_boundary(*queue, 0, reason, 0, 30, timing(1));
        EXPECT_EQ(std::get<LiveBoundary>(queue->snapshot()[0]).timing.has_value(), timed);
    }
}

TEST(SpeakerQueue, CloseWakesABlockedConsumerWhichDrainsFirst) {
    auto queue = new_utterance_queue();
    std::promise<void> waiting;
    auto popped = std::async(std::launch::async, [&] {
        std::vector<std::uint64_t> tokens;
        // Set just before the first pop, so the pushes start once the consumer's thread is
        // running. Whether it already blocks in the pop is left open; the result must be the same
        // either way.
        waiting.set_value();
        // The loop ends on an empty result, which comes only once the queue is both closed and
        // drained; that is why both tokens arrive although the close may come before they are
        // popped.
        while (auto item = utterance_queue_pop(*queue)) {
            tokens.push_back(item->timing.segment_token);
        }
        return tokens;
    });
    waiting.get_future().wait();
    push_utterance(*queue, 0, frame_at(0), timing(1));
    push_utterance(*queue, 0, frame_at(30), timing(2));
    close_queue(*queue);
    ASSERT_EQ(popped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(popped.get(), (std::vector<std::uint64_t>{1, 2}));
}

TEST(AppendPendingAudio, KeepsTheFirstStartAndSpeakerAndTakesTheLastEnd) {
    std::optional<audio::AudioFrame> pending;
    append_pending_audio(pending, frame_at(300, 480, 1));
    auto later = frame_at(330, 100, 0);
    // Joins 300-330 with 330-360 into 300-360. The samples add up to 480 + 100 = 580, and the
    // source stays 1 although the later frame says 0.
    append_pending_audio(pending, later);
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->start_ms, 300u);
    EXPECT_EQ(pending->end_ms, 360u);
    EXPECT_EQ(pending->source, 1);
    EXPECT_EQ(pending->samples.size(), 580u);
}

}  // namespace
}  // namespace tsl::pipeline
