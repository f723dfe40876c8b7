#pragma once
// The recognition inside our stand-in speech runtimes: one whisper.cpp model shared by every
// session made from it, with a pool of decoding states so that two threads can recognise at once.
// Thread-safe.
#include "common/error.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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
    /// Checks the model file's header, then loads it (CPU only).
    static Result<std::shared_ptr<WhisperRecogniser>> load(const std::string& path);

    ~WhisperRecogniser();
    WhisperRecogniser(const WhisperRecogniser&) = delete;
    WhisperRecogniser& operator=(const WhisperRecogniser&) = delete;

    /// Decodes 16 kHz mono samples; `language` is a whisper.cpp language code or "auto".
    Result<Recognition> recognise(const float* samples, std::size_t count,
                                  const std::string& language, DecodeShape shape);

private:
    explicit WhisperRecogniser(whisper_context* context) : context_(context) {}
    whisper_context* context_;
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
