#pragma once
// The cloud speech-to-text engine: a batch engine that transcribes each utterance in one
// independent realtime exchange on a new connection, driven on its own single-threaded runtime
// while the calling thread waits. Used by one thread at a time; movable between threads.
#include "stt/engine.h"
#include "stt_cloud/cloud_config.h"
#include "stt_cloud/realtime_exchange.h"

namespace tsl::stt_cloud {

class OpenAiRealtimeStt final : public stt::SttEngine {
public:
    OpenAiRealtimeStt(CloudRuntime runtime, CloudSttConfig config);

    /// One final segment: the transcript trimmed of white space, with the utterance's times and
    /// source. Fails at once when called from inside an asynchronous runtime.
    Result<stt::Segment> transcribe(const stt::Utterance& utterance) override;
    Result<std::vector<stt::Segment>> push(const stt::Utterance& utterance) override;

    const CloudSttConfig& config() const { return config_; }

private:
    CloudRuntime runtime_;
    CloudSttConfig config_;
};

}  // namespace tsl::stt_cloud
