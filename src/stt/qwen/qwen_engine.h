#pragma once
// The Qwen engine on the audio.cpp runtime: an incremental engine whose every utterance is one
// runtime stream, fed in pieces with their sample offsets, with partial results, closed by the
// runtime's final result. One thread at a time per engine; the two engines of a pair run at the
// same time, each on its own session, sharing only the runtime.
#include "stt/candidate/pilot_failure.h"
#include "stt/candidate/pilot_pins.h"
#include "stt/engine.h"
#include "stt/incremental_utterance.h"
#include "stt/qwen/audiocpp_runtime.h"
#include "stt/qwen/qwen_languages.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tsl::stt {

/// The engine's own session; dropping it frees the session.
class QwenStream {
public:
    QwenStream(AudiocppRuntimePtr runtime, void* session)
        : runtime_(std::move(runtime)), session_(session) {}
    ~QwenStream();
    QwenStream(const QwenStream&) = delete;
    QwenStream& operator=(const QwenStream&) = delete;

    Status start(const std::string& language);
    Result<std::vector<QwenEvent>> push(const std::vector<float>& samples, std::int64_t offset);
    Result<QwenEvent> finish();
    Status reset();

private:
    AudiocppRuntimePtr runtime_;
    void* session_;
};

class QwenStt final : public SttEngine {
public:
    QwenStt(QwenLanguage language, std::unique_ptr<QwenStream> stream, Speaker source)
        : language_(std::move(language)), stream_(std::move(stream)), source_(source) {}

    EngineCapabilities capabilities() const override { return {true, true}; }
    Result<Segment> transcribe(const Utterance& utterance) override;
    Result<std::vector<Segment>> push(const Utterance& utterance) override;
    Result<std::vector<Segment>> finish() override;
    Status reset() override;

private:
    bool passes(const std::string& text, const std::optional<std::string>& detected) const;
    void close();

    QwenLanguage language_;
    std::string accumulated_;
    std::unique_ptr<QwenStream> stream_;
    IncrementalUtterance utterance_;
    std::int64_t samples_pushed_ = 0;
    Speaker source_;
};

/// The expected-language filter: no expected language, a blank text, or a detected language
/// equal to the expected one ignoring ASCII case.
bool language_tag_eq(const std::optional<std::string>& expected, const std::string& text,
                     const std::optional<std::string>& detected);

/// Verifies both pinned files, loads the runtime from the hashed file, checks its identity, loads
/// the model through the hashed model file and makes one session per speaker.
PilotResult<SpeakerEngines> build_qwen_engines(const PilotPins& pins,
                                               const std::filesystem::path& runtime_path,
                                               const std::filesystem::path& model_path,
                                               const std::optional<std::string>& language);

}  // namespace tsl::stt
