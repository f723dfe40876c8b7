#include "stt_cloud/cloud_session.h"

#include "common/log.h"

namespace tsl::stt_cloud {

stt::SttEnginePtr open_cloud_session(const std::optional<CloudSttConfig>& config,
                                     const std::optional<std::string>& /*language*/) {
    if (!config) {
        return nullptr;
    }
    // TODO(stt-cloud): the realtime client; until it exists every activation fails here.
    const Error failure = Error("starting the cloud transcription runtime")
                              .caused_by("the cloud realtime client is not part of this build");
    log::error("[stt] cloud STT requested but could not be initialised ({:#}) — staying on-device",
               failure);
    return nullptr;
}

}  // namespace tsl::stt_cloud
