// The whole-program build: engines from the speech-to-text engine construction.
#include "app/session/session_engines.h"

#include "platform/paths/app_directories.h"
#include "stt/selection/engine_construction.h"

#include <fmt/format.h>

namespace tsl::app {

Result<PreparedEngines> prepare_session_engines(const EngineRequest& request) {
    stt::SttRoute route;
    if (const auto* candidate = std::get_if<stt::ExplicitCandidate>(&request.selection)) {
        route = stt::ExplicitRoute{*candidate};
    } else if (const auto* cloud = std::get_if<stt_cloud::CloudSttConfig>(&request.selection)) {
        route = stt::WhisperCloudRoute{*cloud};
    } else {
        // TODO(stt-runtimes): the pilot models (Nemotron, Qwen, Parakeet) over their runtimes.
        return fail(
            fmt::format("the stored transcription preference '{}' needs a pilot model "
                        "runtime, which is not part of this build; set "
                        "TESSALINE_STT_CANDIDATE=whisper and TESSALINE_STT_MODEL_PATH to "
                        "listen with a whisper model",
                        to_string(std::get<SttPreference>(request.selection))));
    }
    std::optional<std::filesystem::path> resource_dir;
    if (auto found = platform::paths::app_resource_directory()) {
        resource_dir = std::move(*found);
    }
    auto prepared = stt::prepare_local_stt(route, request.language, resource_dir);
    if (!prepared) {
        return fail(std::move(prepared).error());
    }
    return PreparedEngines{std::move(prepared->label), std::move(prepared->engines.user),
                           std::move(prepared->engines.other), std::nullopt,
                           std::move(prepared->fallback_notice)};
}

}  // namespace tsl::app
