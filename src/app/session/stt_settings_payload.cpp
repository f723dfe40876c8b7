/*
 * Gathers the reply in stages: the stored settings are copied under their mutex, the lock is
 * dropped, and only then are the host and the model files inspected, so slow file work never holds
 * up a settings user. The capture state is read afterwards under its own lock, so the parts can
 * come from slightly different moments.
 */
#include "app/session/stt_settings_payload.h"

#include "stt/candidate/host_profile.h"
#include "stt/selection/pilot_resolution.h"

#include <optional>
#include <string>
#include <utility>

namespace tsl::app {

std::vector<ModelCatalogEntry> model_catalog() {
    return {
        {SttPreference::Nemotron, "Nemotron Speech ASR Nano 0.6B", ModelTier::Recommended,
         "Recommended pilot default; passed the retained-context live latency path"},
        {SttPreference::Qwen, "Qwen3-ASR 0.6B", ModelTier::Pilot,
         "Pilot option; passed the revised German accuracy gate with buffered final results"},
        {SttPreference::Parakeet, "Parakeet TDT 0.6B v3", ModelTier::Pilot,
         "Pilot option; known silence and interjection limitations"},
    };
}

SttSettingsPayload stt_settings_payload(AppState& state, AudioSettingsState& settings,
                                        const stt::PilotInstallation& installation) {
    SttSettingsPayload payload;
    std::optional<std::string> settings_issue;
    std::optional<std::string> stored_fallback;
    {
        auto locked = settings.settings.lock();
        payload.requested = locked->requested_model;
        settings_issue = locked->settings_issue;
        payload.active = locked->active_model;
        stored_fallback = locked->transcription_fallback_reason;
        // Copied only while a session is active; otherwise the payload's field keeps its default
        // value.
        if (state.session_active->load()) {
            payload.running_engine = locked->running_engine;
        }
    }

    payload.hardware = stt::host_profile();
    payload.availability = stt::collect_stt_candidates(
        installation.roots, payload.hardware, installation.pins,
        {SttPreference::Nemotron, SttPreference::Qwen, SttPreference::Parakeet});

    const CaptureState capture = capture_state_snapshot(state).state;
    payload.can_change = capture == CaptureState::Idle || capture == CaptureState::Paused ||
                         capture == CaptureState::Stopped;

    payload.recommended = SttPreference::Nemotron;
    // Chooses from the availability already gathered above, so the effective model and the
    // availability list in one reply rest on the same inspection.
    auto selection = stt::selection_from_availability(payload.requested, payload.availability);
    if (selection) {
        payload.effective = selection->effective;
        // A fallback reason stored in the settings wins over the notice from this fresh selection.
        payload.fallback_reason =
            stored_fallback ? std::move(stored_fallback) : std::move(selection->fallback_notice);
        payload.issue = std::move(settings_issue);
    } else {
        // With no usable model both texts are reported: a settings issue "A" and a selection error
        // "B" give "A; B". The effective model is left unset here.
        payload.issue = settings_issue ? *settings_issue + "; " + selection.error()
                                       : std::move(selection).error();
    }
    payload.catalog = model_catalog();
    return payload;
}

}  // namespace tsl::app
