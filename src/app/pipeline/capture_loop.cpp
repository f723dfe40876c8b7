/*
 * Runs one session on the calling thread: workers start first, then the capture, then passes that
 * turn frames into utterances until a stop or until the channel disconnects. A pass looks at the
 * gate, the workers and the streams before it takes a frame, so a pause or a loss is handled
 * before more audio reaches the detectors. The gate is the state shared with other threads; frames
 * arrive through the channel and carry the pause epoch that separates audio from before a pause
 * from audio after it. Both exits, by return and by exception, close and join the workers before
 * the capture is released.
 */
#include "app/pipeline/capture_loop.h"

#include "app/pipeline/live_routing.h"
#include "app/pipeline/loop_state.h"
#include "app/pipeline/segment_token.h"
#include "app/pipeline/stt_worker.h"
#include "app/pipeline/transcript_emission.h"
#include "audio/echo_correlation.h"
#include "common/log.h"
#include "vad/vad_config.h"

#include <array>
#include <chrono>
#include <deque>

namespace tsl::pipeline {
namespace {

using app::CaptureFailure;
using app::CaptureState;

// Frames of both sides count together: with 30 ms frames and both sides delivering, 100 frames are
// about 1.5 s.
constexpr std::uint64_t kProgressEvery = 100;

std::string_view alive_word(bool alive) {
    return alive ? "alive" : "gone";
}

// Single use: run() moves the engines out of the arguments and releases the capture. It keeps a
// reference to the arguments, so they must outlive it.
class CaptureLoop {
public:
    explicit CaptureLoop(CaptureLoopArgs& args) : args_(args) {
        state_.gate = args.gate;
        state_.counters = args.counters;
    }

    // The channel is declared outside the try block so that it still exists while abandon() stops
    // the capture, whose sink sends into it. channel_ is valid only during this call.
    Status run() {
        FrameChannel channel;
        channel_ = &channel;
        try {
            return run_with(channel);
        } catch (...) {
            // A worker thread still joinable here would end the process: whatever left the loop
            // (a failed allocation while buffers grow, a worker that cannot be created), the
            // capture stops and the workers are closed and joined before it goes on.
            abandon();
            throw;
        }
    }

private:
    // Set-up and start, the passes over the frames, and the end.
    Status run_with(FrameChannel& channel) {
        // The workers exist before the capture opens, so the first frame already finds a worker
        // and a detector for its side.
        state_.workers[slot(stt::Speaker::User)] =
            spawn(stt::Speaker::User, std::move(args_.user_engine));
        state_.workers[slot(stt::Speaker::Other)] =
            spawn(stt::Speaker::Other, std::move(args_.other_engine));
        const vad::VadConfig config{args_.hangover_ms, args_.max_utterance_ms};
        state_.detectors[slot(stt::Speaker::User)] =
            vad::new_vad_state(audio::kMicrophoneSource, config);
        state_.detectors[slot(stt::Speaker::Other)] =
            vad::new_vad_state(audio::kLoopbackSource, config);
        // The presence of the history is the switch for the echo guard: later steps test it
        // instead of the headset setting.
        if (!args_.headset_mode) {
            state_.history.emplace();
        }
        // Pause flag and epoch are read before the streams open, and all three members start from
        // that reading. An epoch that moves while the devices open then differs from it and is
        // caught in the first pass.
        const audio::PauseReading start = audio::read_pause(gate());
        paused_seen_ = start.paused;
        followed_epoch_ = start.epoch;
        state_.applied_epoch = start.epoch;

        // The channel's one sending end moves into the sink, so the channel disconnects when the
        // capture lets go of the last copy of that sink.
        if (auto opened = args_.streams->open(gated_frame_sink(gate(), channel.sender()));
            !opened) {
            // Without a capture the workers would wait for work that never comes; they are joined
            // here, and the error goes back to the caller with no state published.
            close_and_join_workers();
            args_.streams.reset();
            return opened;
        }
        log::info("[app] capture started — waiting for frames");
        // With paused_seen_ already true, the first pass that finds the gate resumed goes straight
        // to the rebuild.
        if (paused_seen_) {
            args_.streams->pause();
            log::info("[app] capture opened paused for a transcription-model hand-off");
            publish(CaptureState::Paused, CaptureFailure::AudioDevice);
        } else {
            publish(CaptureState::Running, CaptureFailure::AudioDevice);
        }

        run_passes();
        finish();
        return {};
    }

    // Workers that never started have no queue and no thread: nothing to close or join.
    void close_and_join_workers() {
        // Both queues are closed before the first join, so the workers can wind down side by side.
        for (auto& worker : state_.workers) {
            close_worker_queue(worker);
        }
        for (auto& worker : state_.workers) {
            join_worker(worker);
        }
    }

    // The way out by exception: nothing is published (the capture thread reports the failure).
    void abandon() noexcept {
        if (args_.streams) {
            // This function is noexcept: an exception leaving it would end the process before the
            // workers are joined, so a failing stop is swallowed.
            try {
                args_.streams->stop();
            } catch (...) {
                // The capture's own failure to stop changes nothing here: it is released below.
            }
        }
        close_and_join_workers();
        args_.streams.reset();
    }

    // Both workers share the gate, the segment sink and the counters, but each gets its own alive
    // flag, so the loss of one side does not mark the other.
    SttWorkerHandle spawn(stt::Speaker speaker, stt::SttEnginePtr engine) {
        return spawn_stt_worker(speaker, std::move(engine), gate(), args_.segments,
                                std::make_shared<std::atomic<bool>>(true), state_.counters,
                                args_.redact_transcripts);
    }

    const audio::CaptureGate& gate() const { return state_.gate; }

    // Sends with devices_back false; announce_devices_back is the one place that sets it.
    void publish(CaptureState state, CaptureFailure failure) {
        args_.states(LoopAnnouncement{state, failure, false});
    }

    // A device problem was announced and every capture side delivers again: the state the
    // workers leave (Running while both live), with the device flags cleared.
    void announce_devices_back() {
        // Worker losses outlast a device problem. With the user's worker gone the state is
        // DeviceDegraded, with both gone DeviceLost, each with the Transcription failure; with
        // none gone it stays Running.
        device_problem_announced_ = false;
        const bool user_gone = announced_gone_[slot(stt::Speaker::User)];
        const bool other_gone = announced_gone_[slot(stt::Speaker::Other)];
        LoopAnnouncement back{CaptureState::Running, CaptureFailure::AudioDevice, true};
        if (user_gone || other_gone) {
            back.state =
                user_gone && other_gone ? CaptureState::DeviceLost : CaptureState::DeviceDegraded;
            back.failure = CaptureFailure::Transcription;
        }
        log::info("[app] every capture side delivers again — announcing {}",
                  app::debug_form(back.state, back.failure));
        args_.states(back);
    }

    // The passes, until the gate is stopped or every sender is gone.
    void run_passes() {
        // The order within a pass matters: the pause edge comes before the ended streams, because
        // a rebuild resets their count, and the epoch is applied last, so that no detector sees a
        // frame while old audio is still buffered.
        for (;;) {
            if (gate()->stopped.load()) {
                return;
            }
            check_worker_loss();
            follow_pause_edge();
            check_ended_streams();
            if (gate()->pause_epoch.load() != state_.applied_epoch) {
                apply_epoch(gate()->pause_epoch.load());
            }
            audio::AudioFrame frame;
            // Kept frames were taken out of the channel by apply_epoch and are older than what it
            // holds now, so they go first to keep the audio in order.
            if (!kept_frames_.empty()) {
                frame = std::move(kept_frames_.front());
                kept_frames_.pop_front();
            } else {
                ChannelItem item;
                const auto status =
                    channel_->receive_for(item, std::chrono::milliseconds(kChannelWaitMs));
                // The channel reports this only when it is empty as well, so no frame is lost by
                // leaving here.
                if (status == ReceiveStatus::Disconnected) {
                    return;
                }
                // A silent capture still brings the loop back to the checks above after each wait
                // of at most kChannelWaitMs.
                if (status == ReceiveStatus::Timeout) {
                    continue;
                }
                frame = std::move(item.frame);
            }
            if (!handle_frame(frame)) {
                return;
            }
        }
    }

    // A pause and its resume that both came between two passes leave only a moved epoch: they are
    // followed as a pause and then a resume, so the resume's rebuild still runs.
    void follow_pause_edge() {
        // Example: epoch 3 was followed and the gate now reads epoch 4, not paused. The first
        // block pauses the streams and sets paused_seen_, and the second rebuilds them in the same
        // call.
        const auto [paused, epoch] = audio::read_pause(gate());
        const bool pause_missed = epoch != followed_epoch_;
        followed_epoch_ = epoch;
        if ((paused || pause_missed) && !paused_seen_) {
            args_.streams->pause();
            paused_seen_ = true;
            log::info("[app] paused — capture stopped");
        }
        if (!paused && paused_seen_) {
            if (auto resumed = args_.streams->rebuild(); resumed) {
                log::info("[app] resumed — same session, no new consent needed");
                // An ordinary resume announces nothing from here; only one that ends an announced
                // device problem does.
                if (device_problem_announced_) {
                    announce_devices_back();
                }
            } else {
                log::error(
                    "[app] resume failed: {:#} — that capture side is not delivering audio any "
                    "more",
                    resumed.error());
                // A failed rebuild may still leave one side working: with no stream left the state
                // is DeviceLost, otherwise DeviceDegraded.
                publish(args_.streams->open_stream_count() == 0 ? CaptureState::DeviceLost
                                                                : CaptureState::DeviceDegraded,
                        CaptureFailure::AudioDevice);
                device_problem_announced_ = true;
            }
            // The rebuild replaced or dropped every stream that had ended.
            announced_ended_ = 0;
            // Cleared after a failed rebuild too, so the loop does not try again on each pass; the
            // next attempt comes with the next pause and resume.
            paused_seen_ = false;
        }
    }

    // Streams the sound server ended while the capture runs are announced as a failed resume is:
    // degraded while another stream still delivers, lost when none does. While paused nothing is
    // announced: the resume rebuilds them.
    void check_ended_streams() {
        // The gate is asked as well because a pause can arrive after follow_pause_edge has run in
        // this pass.
        if (paused_seen_ || gate()->paused.load()) {
            return;
        }
        const std::size_t ended = args_.streams->ended_stream_count();
        // Only a rise is announced, so a stream that stays ended is reported once until a resume
        // sets the count back to 0.
        if (ended <= announced_ended_) {
            return;
        }
        announced_ended_ = ended;
        const std::size_t open = args_.streams->open_stream_count();
        // With two streams, one ended gives DeviceDegraded (1 < 2), both ended give DeviceLost (2
        // >= 2).
        const CaptureState loss =
            ended >= open ? CaptureState::DeviceLost : CaptureState::DeviceDegraded;
        log::error("[app] the sound server ended {} of {} capture stream(s) — announcing {}", ended,
                   open, app::debug_form(loss, CaptureFailure::AudioDevice));
        publish(loss, CaptureFailure::AudioDevice);
        device_problem_announced_ = true;
    }

    // One frame; false when the loop must end.
    bool handle_frame(const audio::AudioFrame& frame) {
        // Asked again because the wait for this frame may have lasted up to 100 ms since the check
        // at the top of the pass.
        if (gate()->stopped.load()) {
            return false;
        }
        // The frame is dropped but the loop goes on; a moved epoch is applied in the next pass.
        if (paused_or_stale(gate(), state_.applied_epoch)) {
            return true;
        }
        // Any source other than the loopback counts as the user's side.
        const stt::Speaker speaker =
            frame.source == audio::kLoopbackSource ? stt::Speaker::Other : stt::Speaker::User;
        SttWorkerHandle& worker = state_.workers[slot(speaker)];
        if (++frames_received_ % kProgressEvery == 0) {
            log::info("[app] {} frames received so far (last: {})", frames_received_,
                      stt::speaker_name(speaker));
        }
        // Frames of both sides are recorded, and before the worker check: call audio whose own
        // worker is gone is still needed to recognise its echo in the microphone.
        if (state_.history) {
            audio::push_level_history(*state_.history, frame);
        }
        // This branch runs again for each later frame of that side, so the resets and the queue
        // closing must bear repetition.
        if (!worker.alive->load()) {
            vad::reset_vad(state_.detectors[slot(speaker)]);
            clear_live_state(state_, speaker);
            close_worker_queue(worker);
            return true;
        }
        vad::VadState& detector = state_.detectors[slot(speaker)];
        // Read before the routing, which can change the flag; route_live_frame must tell a stream
        // that was already open from one that this frame starts.
        const bool was_streaming = state_.streaming[slot(speaker)];
        std::optional<Release> release;
        if (auto utterance = vad::vad_process_chunk(detector, frame)) {
            release.emplace();
            release->timing = release_timing();
            release->audio = std::move(*utterance);
            // The reason moves from the detector to the release and is cleared there, so it cannot
            // be taken for the reason of a later release.
            release->flush_reason = detector.last_flush_reason;
            detector.last_flush_reason = vad::VadFlushReason::None;
            detector.release_delay_ms = 0;
        }
        // For a live worker the detector's result is only a proposal: routing streams the frame
        // itself and may pass the release on, replace it, create one or drop it.
        if (worker.kind == WorkerKind::Live) {
            release = route_live_frame(state_, speaker, frame, was_streaming, std::move(release));
        }
        if (release) {
            release_utterance(speaker, *release);
        }
        return true;
    }

    // Releasing an utterance.
    void release_utterance(stt::Speaker speaker, Release& release) {
        SttWorkerHandle& worker = state_.workers[slot(speaker)];
        const std::string_view name = stt::speaker_name(speaker);
        // A pause can arrive after the frame was accepted. Nothing else is cleared here, since
        // apply_epoch empties the detectors and the live state.
        if (gate()->paused.load()) {
            log::info("[app] {} utterance dropped — paused before transcription started", name);
            return;
        }
        bool echo = false;
        // Only the microphone side can carry an echo of the call, and without a history there is
        // nothing to compare it with.
        if (speaker == stt::Speaker::User && state_.history) {
            if (worker.kind == WorkerKind::Live) {
                echo = live_echo_checks(state_, speaker, release);
            }
            const audio::EchoVerdict verdict =
                audio::echo_correlation(*state_.history, release.audio);
            // live_echo_checks has already counted its own finding, so the counter and the log
            // line are skipped when echo is set; one utterance counts as one drop.
            if (verdict.is_echo && !echo) {
                echo = true;
                const std::uint64_t drops = gate()->echo_drops.fetch_add(1) + 1;
                log::info(
                    "[app] User utterance dropped as echo (echo_dropped={}, correlation={:.3f}, "
                    "residual={:.3f}, lag={}ms)",
                    drops, verdict.correlation, verdict.residual, verdict.lag_ms);
            }
        }
        log::info("[app] {} utterance ready: {} samples (~{}ms) — queued for its worker", name,
                  release.audio.samples.size(), vad::vad_frame_duration_ms(release.audio));
        // The worker may have ended since handle_frame looked at its flag.
        if (!worker.alive->load()) {
            log::info("[app] {} utterance dropped — that side's STT worker is gone", name);
            return;
        }
        // A live worker has already been sent this audio, so an echo cannot just be left out: the
        // boundary has to go out and carry the verdict.
        if (worker.kind == WorkerKind::Live) {
            send_live_boundary(state_, speaker, release, echo);
            return;
        }
        // An utterance worker has received nothing yet, so not queueing the audio is enough.
        if (echo) {
            return;
        }
        // The utterance is tagged with the applied epoch, which lets a later flush tell it from
        // utterances of a newer epoch.
        const PushResult result = push_utterance(*worker.utterance_queue, state_.applied_epoch,
                                                 std::move(release.audio), release.timing);
        if (result == PushResult::Closed) {
            log::info("[app] {} utterance dropped — the queue is closing", name);
        } else if (result == PushResult::Overrun) {
            const std::uint64_t dropped = count_queue_overrun(state_);
            log::info(
                "[app] {} queue full — oldest utterance dropped unheard ({} in this session); STT "
                "cannot keep up",
                name, dropped);
        }
    }

    // Applying a new pause epoch.
    void apply_epoch(std::uint64_t epoch) {
        // Frames kept by an earlier call no longer carry an epoch and cannot be compared with the
        // new one, so they go first.
        kept_frames_.clear();
        ChannelItem item;
        while (channel_->try_receive(item) == ReceiveStatus::Item) {
            // Example: when epoch 4 is applied, queued items marked 3 are discarded and items
            // marked 4 are kept in their order, so speech right after a resume is not lost.
            if (item.epoch >= epoch) {
                kept_frames_.push_back(std::move(item.frame));
            }
        }
        // Detectors, level history and live state may all hold audio from before the pause; any
        // one left as it was would join that audio to speech after the resume.
        for (auto& detector : state_.detectors) {
            vad::reset_vad(detector);
        }
        if (state_.history) {
            audio::reset_level_history(*state_.history);
        }
        clear_live_state(state_, stt::Speaker::User);
        clear_live_state(state_, stt::Speaker::Other);
        const std::uint64_t dropped =
            flush_worker_queue(state_.workers[slot(stt::Speaker::User)], epoch) +
            flush_worker_queue(state_.workers[slot(stt::Speaker::Other)], epoch);
        // Raised after the buffers and queues are emptied, so whoever sees the new count can rely
        // on that having happened.
        gate()->pauses_handled.fetch_add(1);
        log::info(
            "[app] pause #{}: buffered audio discarded, VADs reset, {} queued utterance(s) dropped "
            "({} post-resume frame(s) kept)",
            epoch, dropped, kept_frames_.size());
        // Set last: from here on pushes carry the new epoch, and run_passes no longer sees a
        // difference.
        state_.applied_epoch = epoch;
    }

    // Worker loss. Each announcement of a changed worker state counts one loss, on top of the
    // one a live worker that failed closed has counted itself.
    void check_worker_loss() {
        bool newly_gone = false;
        for (const stt::Speaker speaker : {stt::Speaker::User, stt::Speaker::Other}) {
            const SttWorkerHandle& worker = state_.workers[slot(speaker)];
            // A side already announced is skipped, so each side can trigger at most one
            // announcement.
            if (announced_gone_[slot(speaker)] || worker.alive->load()) {
                continue;
            }
            announced_gone_[slot(speaker)] = true;
            newly_gone = true;
        }
        if (!newly_gone) {
            return;
        }
        // One worker gone gives DeviceDegraded and the second, later, DeviceLost. If both are
        // found in the same pass there is one announcement, DeviceLost, and one count here.
        const CaptureState loss =
            announced_gone_[slot(stt::Speaker::User)] && announced_gone_[slot(stt::Speaker::Other)]
                ? CaptureState::DeviceLost
                : CaptureState::DeviceDegraded;
        count(state_.counters->worker_losses);
        log::error("[app] STT worker gone (user: {}, other: {}) — announcing {}",
                   alive_word(!announced_gone_[slot(stt::Speaker::User)]),
                   alive_word(!announced_gone_[slot(stt::Speaker::Other)]),
                   app::debug_form(loss, CaptureFailure::Transcription));
        publish(loss, CaptureFailure::Transcription);
    }

    // The end.
    void finish() {
        // The loop ends by a stop or by a disconnected channel. After a stop, queued utterances
        // are discarded before the queues close; after a disconnect they are left in the queues
        // for the workers.
        const bool stopped_first = gate()->stopped.load();
        if (stopped_first) {
            args_.streams->stop();
            const std::uint64_t epoch = gate()->pause_epoch.load();
            const std::uint64_t discarded =
                flush_worker_queue(state_.workers[slot(stt::Speaker::User)], epoch) +
                flush_worker_queue(state_.workers[slot(stt::Speaker::Other)], epoch);
            log::info(
                "[app] stop requested — capture stopped, {} queued utterance(s) discarded unheard",
                discarded);
        }
        for (auto& worker : state_.workers) {
            close_worker_queue(worker);
        }
        for (auto& worker : state_.workers) {
            // A true result means the worker ended by a failure, which counts as a loss even
            // though the session is ending.
            if (join_worker(worker)) {
                count(state_.counters->worker_losses);
                log::error("[app] an STT worker panicked");
            }
        }
        log::info("[app] both STT workers finished — nothing can be emitted from here on");
        // Read again because a stop can arrive while the workers are being joined. In that case
        // the streams have not been stopped yet, which is what stopped_first tells.
        if (gate()->stopped.load()) {
            if (!stopped_first) {
                args_.streams->stop();
            }
            // The capture is stopped before this, so the channel is emptied after its source has
            // ended.
            kept_frames_.clear();
            std::uint64_t drained = 0;
            ChannelItem item;
            while (channel_->try_receive(item) == ReceiveStatus::Item) {
                ++drained;
            }
            for (auto& detector : state_.detectors) {
                vad::reset_vad(detector);
            }
            if (state_.history) {
                audio::reset_level_history(*state_.history);
            }
            log::info("[app] stop complete — {} buffered frame(s) discarded, VADs reset", drained);
        } else {
            log::info("[app] capture channel closed, exiting capture/STT loop");
        }
        // Published after the joins, so no segment from a worker can follow the Stopped state.
        publish(CaptureState::Stopped, CaptureFailure::AudioDevice);
        args_.streams.reset();
    }

    CaptureLoopArgs& args_;
    // The per-speaker arrays in it are indexed by slot(); the live routing functions work on this
    // same object.
    CaptureLoopState state_;
    FrameChannel* channel_ = nullptr;
    std::deque<audio::AudioFrame> kept_frames_;
    // What the loop has done to the streams, not what the gate says; the difference between the
    // two is the edge to follow.
    bool paused_seen_ = false;
    // The pause epoch as the last pass read it.
    std::uint64_t followed_epoch_ = 0;
    // Workers whose end has been announced; a worker never comes back.
    std::array<bool, 2> announced_gone_{};
    // Ended streams announced since the last resume.
    std::size_t announced_ended_ = 0;
    // A lost or degraded audio device announced and not yet over: the next resume that brings
    // every side back announces the devices back.
    bool device_problem_announced_ = false;
    std::uint64_t frames_received_ = 0;
};

}  // namespace

// The returned sink owns its gate handle and its sender, so it can be called from the capture's
// threads without touching the loop object.
audio::FrameSink gated_frame_sink(audio::CaptureGate gate, FrameSender sender) {
    return [gate = std::move(gate), sender = std::move(sender)](audio::AudioFrame frame) {
        if (gate->paused.load() || gate->stopped.load()) {
            gate->frames_dropped.fetch_add(1);
            return;
        }
        // The result is ignored: once the loop's channel is gone the frame is simply discarded.
        sender.send(ChannelItem{gate->pause_epoch.load(), std::move(frame)});
    };
}

// The context moves into the sink and lives as long as the sink does.
LoopStateSink session_state_sink(app::LoopPublishContext context) {
    return [context = std::move(context)](const LoopAnnouncement& announced) {
        if (announced.devices_back) {
            app::publish_loop_devices_back(context, announced.state, announced.failure);
        } else {
            app::publish_loop_capture_state(context, announced.state, announced.failure);
        }
    };
}

// An empty std::function would not do: the loop calls its sink without a test, and calling an
// empty one throws.
LoopStateSink no_session_state_sink() {
    return [](const LoopAnnouncement&) {};
}

// Taking the arguments by value keeps them alive for the whole run, which the reference inside
// CaptureLoop relies on.
Status run_capture_stt_loop(CaptureLoopArgs args) {
    return CaptureLoop(args).run();
}

}  // namespace tsl::pipeline
