/*
 * Decides whether a speaker gets a cloud engine; a null result means that none is used. The
 * runtime is made only once a configuration is present, and the active notice is logged only after
 * that has succeeded.
 */
#include "stt_cloud/cloud_session.h"

#include "common/log.h"
#include "stt_cloud/openai_realtime_stt.h"

namespace tsl::stt_cloud {

stt::SttEnginePtr open_cloud_session(const std::optional<CloudSttConfig>& config,
                                     const std::optional<std::string>& language,
                                     const CloudRuntimeMaker& make_runtime) {
    if (!config) {
        return nullptr;
    }
    auto runtime = make_runtime();
    if (!runtime) {
        log::error(
            "[stt] cloud STT requested but could not be initialised ({:#}) — staying on-device",
            runtime.error());
        return nullptr;
    }
    log::info(
        "[stt] CLOUD STT ACTIVE — audio for this session is sent to {} (model '{}'). This is the "
        "opt-in, consented path; on-device whisper.cpp is the default.",
        config->url, config->model);
    // The language argument replaces the one in the configuration, which is not used here.
    return std::make_unique<OpenAiRealtimeStt>(
        std::move(*runtime), CloudSttConfig{config->url, config->model, config->api_key, language});
}

}  // namespace tsl::stt_cloud
