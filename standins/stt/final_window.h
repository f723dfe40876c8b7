#pragma once
// The encoder window (whisper.cpp's audio_ctx, 50 positions a second of audio) a final decodes
// over. whisper's whole 30 s window is the one its models were trained on, so a final keeps it
// wherever the processors it has would finish it in time; it costs about the same whatever the
// utterance's length, though (base size on one processor: about 1.4 s of its time for 1 s of
// speech as for 8 s), so where they would not, the final decodes over a window sized to the
// utterance, as the partials do, which costs a fraction of that. In time means before the host's
// queue of the speaker's audio could fill: a host takes no audio from the speaker while it waits
// for the final, and keeps 64 frames of 30 ms meanwhile. What a whole window costs on one
// processor is learnt from the model's own whole-window finals, and tried again now and then
// once the cost learnt has sized the finals: one slow whole window (a cold first decode, a busy
// moment) does not size every final after it.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>

namespace tsl::standins {

/// The longest a whole-window final may take: the time of the host's live queue, 64 × 30 ms.
inline constexpr std::chrono::milliseconds kFinalDeadline{64 * 30};

/// The smallest sized window of a final: 128 positions, 2.56 s of audio.
inline constexpr int kFinalMinAudioCtx = 128;

/// The encoder window that covers `samples` at 16 kHz with a small margin (the encoder's
/// convolutions reach past the last sample): at least `floor` and at most `full_ctx`.
int audio_ctx_covering(std::size_t samples, int floor, int full_ctx);

/// The window of a final over `samples` that can count on `processors` processors of its own
/// (its threads, or the fraction of one it shares with other work: 0 when none is free): 0, the
/// whole window, when a whole window costing `whole_window_s` of one processor's time would end
/// there within kFinalDeadline, or, while that cost is not known, when it has a whole processor;
/// otherwise a window sized to the audio (audio_ctx_covering, from kFinalMinAudioCtx).
int final_audio_ctx(std::size_t samples, std::optional<double> whole_window_s, double processors,
                    int full_ctx);

/// After this many finals that had a free processor of their own and were sized because of what a
/// whole window cost, the next such final tries the whole window again.
inline constexpr int kWholeWindowRetryAfter = 4;
/// Each retry whose whole window still costs more than one processor finishes in time doubles
/// that count, up to this many.
inline constexpr int kWholeWindowRetryAfterMax = 64;

/// The window a final decodes over, from WholeWindowCost.
struct FinalWindow {
    int audio_ctx = 0;   // 0: the whole window
    bool retry = false;  // the whole window tried again after finals that were sized
};

/// What a whole-window final of one model costs of one processor's time, from those that ran on
/// free processors of their own (as if one processor had run all of its threads), and the window
/// of each final from it. The latest whole window's time counts half, a retry's alone: what was
/// learnt before it is older than the sized finals since. Thread-safe.
class WholeWindowCost {
public:
    /// final_audio_ctx from the cost learnt so far; but a final with a free processor of its own
    /// (`on_free_processors` and `processors` of at least 1) that it would size is counted, and
    /// after kWholeWindowRetryAfter of them (or the count that slow retries doubled) the next one
    /// retries the whole window.
    FinalWindow choose(std::size_t samples, double processors, bool on_free_processors,
                       int full_ctx);
    /// A whole-window final on free processors of its own took `took` with `threads` threads;
    /// `retry` as choose answered for it.
    void record(std::chrono::steady_clock::duration took, int threads, bool retry);

private:
    mutable std::mutex mutex_;
    std::optional<double> seconds_;  // nothing before the first whole-window final
    int sized_since_whole_ = 0;
    int retry_after_ = kWholeWindowRetryAfter;
};

}  // namespace tsl::standins
