#pragma once
// The on-device engine over whisper.cpp: a batch engine with one decoding state per engine, a
// model shared by the two engines of a pair through one slot, and the context carried from one
// utterance to the next. One engine is used by one thread at a time; the two engines of a pair
// may run at the same time on two threads.
#include "stt/decoder_choice.h"
#include "stt/engine.h"
#include "stt/whisper_threads.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct whisper_context;
struct whisper_state;

namespace tsl::stt {

/// A loaded model (a context without a decoding state); freed when the last reference goes.
using WhisperModel = std::shared_ptr<whisper_context>;

/// The model shared by the engines built together. Its mutex serialises loading only.
struct WhisperModelSlot {
    std::mutex mutex;
    WhisperModel model;
};

struct WhisperOptions {
    bool context = false;  // carry the transcript into the next utterance's prompt
    DecoderChoice decoder = DecoderChoice::Shipped;
};

class WhisperStt final : public SttEngine {
public:
    /// Nothing is loaded here. `language` absent: whisper.cpp detects it ("auto").
    WhisperStt(std::string model_path, std::optional<std::string> language,
               std::shared_ptr<WhisperModelSlot> slot, WhisperOptions options = {});
    ~WhisperStt() override;
    WhisperStt(WhisperStt&&) noexcept;
    WhisperStt& operator=(WhisperStt&&) noexcept;

    /// Resolves the threads and loads the model (once per slot); no decoding state yet.
    Status preload() override;
    /// One whisper.cpp run on the utterance's samples; the engine stays usable after an error.
    Result<Segment> transcribe(const Utterance& utterance) override;
    Result<std::vector<Segment>> push(const Utterance& utterance) override;

    const std::string& carried_prompt() const { return carried_prompt_; }
    /// The language whisper.cpp decoded the last utterance in ("" before the first one).
    std::string last_language() const;

private:
    struct DecodingState;

    Result<WhisperModel> load_model();
    const WhisperThreads& threads();

    std::string model_path_;
    std::string carried_prompt_;
    std::optional<std::string> language_;
    std::optional<WhisperThreads> threads_;
    std::shared_ptr<WhisperModelSlot> slot_;  // shared with the other engine of the pair
    WhisperModel model_;
    std::unique_ptr<DecodingState> state_;
    WhisperOptions options_;
    bool system_info_logged_ = false;
};

}  // namespace tsl::stt
