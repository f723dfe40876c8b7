#pragma once
// The two engines on the NeMo-Speech runtime: Parakeet, a batch engine with one recognition call
// per utterance, and Nemotron, the live streaming engine with one runtime stream per utterance,
// fed frame by frame and closed by a forced endpoint. Each engine is used by one thread at a
// time; the two engines of a pair share one recognizer and run at the same time.
#include "stt/candidate/pilot_failure.h"
#include "stt/candidate/pilot_pins.h"
#include "stt/engine.h"
#include "stt/incremental_utterance.h"
#include "stt/nemo/nemo_runtime.h"

#include <optional>
#include <string>
#include <vector>

namespace tsl::stt {

class ParakeetStt final : public SttEngine {
public:
    ParakeetStt(std::optional<std::string> language, NemoRecognizerPtr recognizer, Speaker source)
        : language_(std::move(language)), recognizer_(std::move(recognizer)), source_(source) {}

    Result<Segment> transcribe(const Utterance& utterance) override;
    Result<std::vector<Segment>> push(const Utterance& utterance) override;

private:
    std::optional<std::string> language_;
    NemoRecognizerPtr recognizer_;
    Speaker source_;
};

struct NemotronResult {
    std::string text;  // empty when the result has no alternative
    bool final = false;
};

/// Every result waiting on the stream, in order.
Result<std::vector<NemotronResult>> drain_nemotron_results(const NemoRecognizer& recognizer,
                                                           void* stream);

/// One runtime stream at a time on the shared recognizer; dropping it closes an open stream.
class NemotronStream {
public:
    explicit NemotronStream(NemoRecognizerPtr recognizer) : recognizer_(std::move(recognizer)) {}
    ~NemotronStream() { reset(); }
    NemotronStream(const NemotronStream&) = delete;
    NemotronStream& operator=(const NemotronStream&) = delete;

    Status start(const std::string& language);
    Result<std::vector<NemotronResult>> push(const std::vector<float>& samples);
    /// Forced endpoint, drain, end of input, drain; the stream is closed in every case.
    Result<std::vector<NemotronResult>> finish();
    void reset();

private:
    struct Open {
        NemoRecognizerPtr recognizer;
        void* stream = nullptr;
        std::string language;  // kept alive as long as the stream
    };
    NemoRecognizerPtr recognizer_;
    std::optional<Open> open_;
};

class NemotronStt final : public SttEngine {
public:
    NemotronStt(std::string language, NemoRecognizerPtr recognizer, Speaker source)
        : language_(std::move(language)), stream_(std::move(recognizer)), source_(source) {}

    EngineCapabilities capabilities() const override { return {true, true}; }
    bool streams_live() const override { return true; }
    Result<Segment> transcribe(const Utterance& utterance) override;
    Result<std::vector<Segment>> push(const Utterance& utterance) override;
    Result<std::vector<Segment>> finish() override;
    Status reset() override;

private:
    std::string language_;
    std::string held_text_;
    NemotronStream stream_;
    IncrementalUtterance utterance_;
    Speaker source_;
};

/// Loads the runtime with the Parakeet descriptor; the language as configured.
PilotResult<SpeakerEngines> build_parakeet_engines(const PilotPins& pins,
                                                   const std::filesystem::path& runtime_path,
                                                   const std::filesystem::path& model_path,
                                                   const std::optional<std::string>& language);

/// Loads the runtime with the Nemotron descriptor; the language absent or "de" becomes "de-DE",
/// "en" becomes "en-US", any other code is passed on.
PilotResult<SpeakerEngines> build_nemotron_engines(const PilotPins& pins,
                                                   const std::filesystem::path& runtime_path,
                                                   const std::filesystem::path& model_path,
                                                   const std::optional<std::string>& language);

/// The Nemotron language mapping above.
std::string nemotron_language(const std::optional<std::string>& language);

}  // namespace tsl::stt
