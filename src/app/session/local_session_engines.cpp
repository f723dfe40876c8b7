// The whole-program build: engines from the speech-to-text engine construction, over the
// program's own pilot installation.
#include "app/session/session_engines.h"

#include "platform/paths/app_directories.h"
#include "stt/selection/engine_construction.h"

namespace tsl::app {

// Maps the request's selection to a route, trying the explicit candidate first, then the cloud
// configuration. Whatever is left must be a stored preference, since std::get throws on another
// alternative; a new kind of selection needs its own branch above.
Result<PreparedEngines> prepare_session_engines(const EngineRequest& request) {
    stt::SessionRoute route;
    if (const auto* candidate = std::get_if<stt::ExplicitCandidate>(&request.selection)) {
        route = stt::ExplicitRoute{*candidate};
    } else if (const auto* cloud = std::get_if<stt_cloud::CloudSttConfig>(&request.selection)) {
        route = stt::WhisperCloudRoute{*cloud};
    } else {
        route = stt::PreferenceRoute{std::get<SttPreference>(request.selection)};
    }
    std::optional<std::filesystem::path> resource_dir;
    // A failed lookup is not an error here: the directory stays empty and the preparation runs
    // without it.
    if (auto found = platform::paths::app_resource_directory()) {
        resource_dir = std::move(*found);
    }
    auto prepared = stt::prepare_local_stt(route, request.language, resource_dir);
    if (!prepared) {
        return fail(std::move(prepared).error());
    }
    // Positional, matching the field order of PreparedEngines; the label, engines and notice are
    // moved out of `prepared`.
    return PreparedEngines{std::move(prepared->label),           std::move(prepared->engines.user),
                           std::move(prepared->engines.other),   prepared->activated_preference,
                           std::move(prepared->fallback_notice), prepared->running_engine};
}

// Activates a given preference directly, without a route or resource directory. The result carries
// the effective preference from the selection, which need not equal the one asked for, and leaves
// the running engine empty.
Result<PreparedEngines> activate_session_preference(SttPreference preference,
                                                    const std::optional<std::string>& language) {
    auto activated = stt::activate_stt_preference(preference, language);
    if (!activated) {
        return fail(std::move(activated).error());
    }
    return PreparedEngines{std::move(activated->label),
                           std::move(activated->engines.user),
                           std::move(activated->engines.other),
                           activated->selection.effective,
                           std::move(activated->selection.fallback_notice),
                           std::nullopt};
}

stt::PilotInstallation session_pilot_installation() {
    return stt::installed_pilot();
}

}  // namespace tsl::app
