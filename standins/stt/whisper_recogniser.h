#pragma once
// The recognition inside our stand-in speech runtimes: one whisper.cpp model shared by every
// session made from it, with a pool of decoding states so that two threads can recognise at once,
// and the processor budget that their decodes share. Thread-safe.
#include "common/error.h"
#include "processor_budget.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct whisper_context;
struct whisper_state;

namespace tsl::standins {

/// How one decode runs: the encoder window (whisper.cpp's audio_ctx; 0 or more than the model has:
/// the model's whole window) and the thread count.
struct DecodeShape {
    int audio_ctx = 0;
    int threads = 1;
};

struct Recognition {
    std::string text;      // segment texts trimmed and joined with one space
    int language_id = -1;  // whisper.cpp's language of the decoded audio; -1 when nothing ran
};

class WhisperRecogniser {
public:
    /// Checks the model file's header, then loads it (CPU only); its decodes share `processors`.
    static Result<std::shared_ptr<WhisperRecogniser>> load(const std::string& path, int processors);

    ~WhisperRecogniser();
    WhisperRecogniser(const WhisperRecogniser&) = delete;
    WhisperRecogniser& operator=(const WhisperRecogniser&) = delete;

    /// Decodes 16 kHz mono samples once its threads are free; `language` is a whisper.cpp language
    /// code or "auto".
    Result<Recognition> recognise(const float* samples, std::size_t count,
                                  const std::string& language, DecodeShape shape);

    /// The same decode, best effort: nothing when its threads are not free, or when a decode that
    /// waits for threads asks it to stop before it ends.
    Result<std::optional<Recognition>> recognise_if_free(const float* samples, std::size_t count,
                                                         const std::string& language,
                                                         DecodeShape shape);

private:
    WhisperRecogniser(whisper_context* context, int processors)
        : context_(context), budget_(processors) {}
    // Makes the states that the speakers use at once and decodes once with each (background).
    void warm_up();
    std::optional<ProcessorLease> wait_for_spare_processor();
    whisper_state* take_state();
    void give_back_state(whisper_state* state);
    Result<std::optional<Recognition>> decode(const float* samples, std::size_t count,
                                              const std::string& language, int threads,
                                              int audio_ctx, bool stops_for_finals);
    Result<std::optional<Recognition>> decode_with(whisper_state* state, const float* samples,
                                                   std::size_t count, const std::string& language,
                                                   int threads, int audio_ctx,
                                                   bool stops_for_finals);

    whisper_context* context_;
    ProcessorBudget budget_;
    std::atomic<bool> closing_{false};
    std::mutex idle_mutex_;
    std::vector<whisper_state*> idle_states_;
    std::thread warmer_;
};

/// The whisper.cpp language code for a language given by code ("de", "de-DE") or by English name
/// ("German", "german"); "auto" for "Auto", an empty text or anything whisper.cpp does not know.
std::string whisper_language_for(std::string_view requested);

/// The English name of a whisper.cpp language id with a capital first letter ("German"); empty for
/// an unknown id.
std::string whisper_language_name(int language_id);

}  // namespace tsl::standins
