/*
 * Adapts the realtime exchange to the speech engine interface. Each transcribe call blocks its
 * thread until the exchange has ended, reusing the engine's runtime but no connection.
 */
#include "stt_cloud/openai_realtime_stt.h"

#include "stt/transcript_text.h"

namespace tsl::stt_cloud {

OpenAiRealtimeStt::OpenAiRealtimeStt(CloudRuntime runtime, CloudSttConfig config)
    : runtime_(std::move(runtime)), config_(std::move(config)) {}

Result<stt::Segment> OpenAiRealtimeStt::transcribe(const stt::Utterance& utterance) {
    // Checked before any work, because the wait below would block the loop that is running the
    // caller.
    if (inside_async_runtime()) {
        return fail(
            "OpenAiRealtimeStt::transcribe was called from inside an asynchronous runtime; the "
            "engine owns its own runtime and must be driven from a blocking thread");
    }
    auto transcript = transcribe_with_deadline(runtime_, config_, utterance.samples);
    if (!transcript) {
        return fail(std::move(transcript).error());
    }
    return stt::Segment{true, std::string(stt::trim_unicode_space(*transcript)), utterance.start_ms,
                        utterance.end_ms, utterance.source};
}

// Has no streaming of its own and leaves the work to the shared batch helper.
Result<std::vector<stt::Segment>> OpenAiRealtimeStt::push(const stt::Utterance& utterance) {
    return stt::batch_push(*this, utterance);
}

}  // namespace tsl::stt_cloud
