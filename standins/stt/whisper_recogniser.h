#pragma once
// The recognition inside our stand-in speech runtimes: one whisper.cpp model shared by every
// session made from it, with a pool of decoding states so that two threads can recognise at once,
// and the processor budget that their decodes share (from the processors other programs leave
// free). Thread-safe.
#include "common/error.h"
#include "final_window.h"
#include "free_processors.h"
#include "processor_budget.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct whisper_context;
struct whisper_state;

namespace tsl::standins {

/// How one decode runs: the encoder window (whisper.cpp's audio_ctx; 0 or more than the model has:
/// the model's whole window, which a final keeps only where it fits its processors,
/// final_window.h) and the most threads it may use (the budget decides how many).
struct DecodeShape {
    int audio_ctx = 0;
    int threads = 1;
};

struct Recognition {
    std::string text;      // segment texts trimmed and joined with one space
    int language_id = -1;  // whisper.cpp's language of the decoded audio; -1 when nothing ran
    int audio_ctx = 0;     // the encoder window it was decoded over; 0: the model's whole one
};

/// Benchmarks only: the milliseconds by which the first whole-window final of a loaded model is
/// made slower (it waits that long on its processors before it decodes), as a cold first decode or
/// a busy moment would make it; read when the model loads.
inline constexpr const char* kSlowFirstWholeFinalVariable = "TSL_BENCH_SLOW_FIRST_WHOLE_FINAL_MS";

class WhisperRecogniser {
public:
    /// Checks the model file's header, then loads it (CPU only); its decodes share the processors
    /// of this process's mask that other programs leave free (as readings from `read` show), and
    /// run on them.
    static Result<std::shared_ptr<WhisperRecogniser>> load(
        const std::string& path, ProcessorUseSource read = platform::read_processor_use);

    ~WhisperRecogniser();
    WhisperRecogniser(const WhisperRecogniser&) = delete;
    WhisperRecogniser& operator=(const WhisperRecogniser&) = delete;

    /// Decodes 16 kHz mono samples as a final (before all best-effort work); `language` is a
    /// whisper.cpp language code or "auto". A final asked for the whole window decodes over one
    /// sized to its audio where the processors it gets would not finish the whole one in time (as
    /// far as the whole windows so far show; now and then one with a free processor of its own
    /// tries the whole window again: WholeWindowCost).
    Result<Recognition> recognise(const float* samples, std::size_t count,
                                  const std::string& language, DecodeShape shape);

    /// The same decode, best effort: nothing when no threads are left for it, or when it is asked
    /// to stop before it ends (by a final that waits, or by `stop` when given).
    Result<std::optional<Recognition>> recognise_if_free(const float* samples, std::size_t count,
                                                         const std::string& language,
                                                         DecodeShape shape,
                                                         const std::atomic<bool>* stop = nullptr);

    /// A stream that may soon need a final: finals leave it a share of the processors.
    void stream_opened() { budget_.stream_opened(); }
    void stream_closed() { budget_.stream_closed(); }

private:
    // What asks a decode to stop at its next graph step.
    struct StopWhen {
        bool final_waits = false;  // best-effort work
        const std::atomic<bool>* asked = nullptr;
    };

    WhisperRecogniser(whisper_context* context, std::unique_ptr<ProcessorUseMeter> meter,
                      std::chrono::milliseconds slow_first_whole_final)
        : context_(context),
          meter_(std::move(meter)),
          budget_([raw = meter_.get()] { return raw->free_processors(); }),
          slow_first_whole_final_(slow_first_whole_final) {}
    // Makes the states that the speakers use at once and decodes a little with each.
    void warm_up();
    whisper_state* take_state();
    void give_back_state(whisper_state* state);
    // Runs on the lease's processors with its threads.
    Result<std::optional<Recognition>> decode(const float* samples, std::size_t count,
                                              const std::string& language,
                                              const ProcessorLease& lease, int audio_ctx,
                                              StopWhen stop);
    Result<std::optional<Recognition>> decode_with(whisper_state* state, const float* samples,
                                                   std::size_t count, const std::string& language,
                                                   int threads, int audio_ctx, StopWhen stop);

    whisper_context* context_;
    std::unique_ptr<ProcessorUseMeter> meter_;
    ProcessorBudget budget_;
    WholeWindowCost whole_window_cost_;
    std::atomic<bool> closing_{false};
    const std::chrono::milliseconds slow_first_whole_final_;
    std::atomic<bool> slowed_first_whole_final_{false};
    std::mutex idle_mutex_;
    std::vector<whisper_state*> idle_states_;
};

/// The whisper.cpp language code for a language given by code ("de", "de-DE") or by English name
/// ("German", "german"); "auto" for "Auto", an empty text or anything whisper.cpp does not know.
std::string whisper_language_for(std::string_view requested);

/// The English name of a whisper.cpp language id with a capital first letter ("German"); empty for
/// an unknown id.
std::string whisper_language_name(int language_id);

}  // namespace tsl::standins
