// The whole-program build: engines from the speech-to-text engine construction.
#include "app/session/session_engines.h"

#include "common/log.h"
#include "platform/paths/app_directories.h"
#include "stt/selection/engine_construction.h"

namespace tsl::app {

Result<PreparedEngines> prepare_session_engines(const EngineRequest& request) {
    stt::SttRoute route;
    if (const auto* candidate = std::get_if<stt::ExplicitCandidate>(&request.selection)) {
        route = stt::ExplicitRoute{*candidate};
    } else if (const auto* cloud = std::get_if<stt_cloud::CloudSttConfig>(&request.selection)) {
        route = stt::WhisperCloudRoute{*cloud};
    } else {
        auto activated = stt::activate_stt_preference(std::get<SttPreference>(request.selection),
                                                      request.language);
        if (!activated) {
            return fail(std::move(activated).error());
        }
        const auto& notice = activated->selection.fallback_notice;
        if (notice) {
            log::info("[stt] {}", *notice);
        }
        return PreparedEngines{std::move(activated->label), std::move(activated->engines.user),
                               std::move(activated->engines.other), activated->selection.effective,
                               notice};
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
