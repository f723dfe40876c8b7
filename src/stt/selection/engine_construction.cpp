/*
 * Turns a route or a stored preference into ready engines, one for each speaker. prepare_local_stt
 * sends a stored preference to activate_stt_preference, which can fall back to Nemotron, and other
 * routes to build_speaker_engines. An explicit candidate is built as asked or fails, while the
 * automatic route tries cloud first and Whisper second. On these paths both engines are preloaded
 * before they are returned, so a model that cannot load shows up here and not at the first
 * utterance.
 */
#include "stt/selection/engine_construction.h"

#include "common/log.h"
#include "stt/candidate/host_profile.h"
#include "stt/nemo/nemo_engines.h"
#include "stt/qwen/qwen_engine.h"
#include "stt/selection/pilot_installation.h"
#include "stt/selection/whisper_model_search.h"
#include "stt/transcript_text.h"
#include "stt_cloud/cloud_session.h"

#include <fmt/format.h>

namespace tsl::stt {
namespace {

// The return after the switch serves only a value outside the four enumerators.
std::string_view capitalised_name(LocalCandidate kind) {
    switch (kind) {
        case LocalCandidate::Whisper:
            return "Whisper";
        case LocalCandidate::Qwen:
            return "Qwen";
        case LocalCandidate::Parakeet:
            return "Parakeet";
        case LocalCandidate::Nemotron:
            return "Nemotron";
    }
    return "Whisper";
}

// cloud_given means that a cloud configuration was present but gave no usable engines, so the
// message names that as well as the absent model.
Error no_model_error(bool cloud_given) {
    return Error(cloud_given ? "cloud STT was selected but could not be initialised, and no "
                               "on-device model was resolved for this session — restart without "
                               "the cloud consent to use whisper.cpp"
                             : "no on-device model was resolved for this session");
}

// Runs the operation on the user's engine first and stops at the first failure, so the second
// engine may be left untouched. Both pointers must be set. Speakers are numbered from 1 in the
// error: a failed preload of engines.other reads "preloading 2 STT speaker session".
template <class Operation>
Status for_each_engine(SpeakerEngines& engines, const char* verb, Operation operation) {
    SttEngine* both[] = {engines.user.get(), engines.other.get()};
    for (int i = 0; i < 2; ++i) {
        if (auto done = operation(*both[i]); !done) {
            return fail(std::move(done).error().context(
                fmt::format("{} {} STT speaker session", verb, i + 1)));
        }
    }
    return {};
}

// Cloud engines for both speakers or for neither, else Whisper engines, with which of the two.
Result<LabelledEngines> cloud_or_whisper_engines(
    const std::optional<stt_cloud::CloudSttConfig>& cloud,
    const std::optional<std::string>& whisper_model_path,
    const std::optional<std::string>& language) {
    // The first session is dropped when the second cannot be opened, so a pair never mixes cloud
    // and Whisper. A first session that does not open leads on to Whisper without a log line here.
    if (cloud) {
        if (auto first = stt_cloud::open_cloud_session(cloud, language)) {
            if (auto second = stt_cloud::open_cloud_session(cloud, language)) {
                // The label stays unset in both results: build_speaker_engines fills it in, and
                // build_session_engines discards it.
                return LabelledEngines{
                    {}, SpeakerEngines{std::move(first), std::move(second)}, RunningEngine::Cloud};
            }
            log::error(
                "[stt] cloud STT was available for the first speaker but not the second — both "
                "speakers stay on-device for this session");
        }
    }
    if (whisper_model_path) {
        return LabelledEngines{
            {}, build_whisper_engines(*whisper_model_path, language), RunningEngine::Whisper};
    }
    return fail(no_model_error(cloud.has_value()));
}

}  // namespace

// The failure keeps its kind here; build_explicit_engines passes on only the error inside it.
PilotResult<SpeakerEngines> build_pilot_engines(const PilotPins& pins,
                                                const ExplicitCandidate& candidate,
                                                const std::optional<std::string>& language) {
    const std::filesystem::path runtime = candidate.runtime_path.value_or("");
    const std::filesystem::path model = candidate.model_path;
    switch (candidate.kind) {
        case LocalCandidate::Qwen:
            return build_qwen_engines(pins, runtime, model, language);
        case LocalCandidate::Parakeet:
            return build_parakeet_engines(pins, runtime, model, language);
        // A Whisper candidate would be built as Nemotron here, so callers must handle Whisper
        // before, as build_explicit_engines does.
        case LocalCandidate::Nemotron:
        case LocalCandidate::Whisper:
            break;
    }
    return build_nemotron_engines(pins, runtime, model, language);
}

SpeakerEngines build_whisper_engines(const std::string& model_path,
                                     const std::optional<std::string>& language,
                                     WhisperOptions options) {
    // Both engines hold the same slot, so what is kept in it is shared by the pair; each call
    // makes a new one.
    auto slot = std::make_shared<WhisperModelSlot>();
    return SpeakerEngines{std::make_unique<WhisperStt>(model_path, language, slot, options),
                          std::make_unique<WhisperStt>(model_path, language, slot, options)};
}

// Returns the engines without preloading them, unlike build_speaker_engines; a caller that wants
// load errors early calls preload_speaker_engines itself.
Result<SpeakerEngines> build_session_engines(const std::optional<stt_cloud::CloudSttConfig>& cloud,
                                             const std::optional<std::string>& whisper_model_path,
                                             const std::optional<std::string>& language) {
    auto built = cloud_or_whisper_engines(cloud, whisper_model_path, language);
    if (!built) {
        return fail(std::move(built).error());
    }
    return std::move(built->engines);
}

// Makes an engine for one speaker, so there is no pair to keep alike: cloud if it opens, else
// Whisper with no shared slot. It is not preloaded.
Result<SttEnginePtr> build_speaker_engine(const std::optional<stt_cloud::CloudSttConfig>& cloud,
                                          const std::optional<std::string>& whisper_model_path,
                                          const std::optional<std::string>& language) {
    if (cloud) {
        if (auto engine = stt_cloud::open_cloud_session(cloud, language)) {
            return engine;
        }
    }
    if (whisper_model_path) {
        return SttEnginePtr(std::make_unique<WhisperStt>(*whisper_model_path, language, nullptr));
    }
    return fail(no_model_error(cloud.has_value()));
}

Result<SpeakerEngines> build_explicit_engines(const ExplicitCandidate& candidate,
                                              const std::optional<std::string>& language,
                                              WhisperOptions options) {
    // Whisper needs no pins, so the installed pilot is not looked up for it and default ones are
    // passed.
    if (candidate.kind == LocalCandidate::Whisper) {
        return build_explicit_engines(PilotPins{}, candidate, language, options);
    }
    return build_explicit_engines(installed_pilot().pins, candidate, language, options);
}

// Has no fallback of its own: a missing runtime path, a failed build and a failed preload all end
// in an error. activate_stt_preference relies on this to decide about Nemotron itself.
Result<SpeakerEngines> build_explicit_engines(const PilotPins& pins,
                                              const ExplicitCandidate& candidate,
                                              const std::optional<std::string>& language,
                                              WhisperOptions options) {
    SpeakerEngines engines;
    if (candidate.kind == LocalCandidate::Whisper) {
        engines = build_whisper_engines(utf8_lossy(candidate.model_path), language, options);
    } else if (!candidate.runtime_path) {
        return fail(fmt::format(
            "explicit {} candidate has no runtime path; no cloud or Whisper fallback will be used",
            capitalised_name(candidate.kind)));
    } else {
        auto built = build_pilot_engines(pins, candidate, language);
        if (!built) {
            return fail(std::move(built).error().error);
        }
        engines = std::move(*built);
    }
    // Preloading is part of the build, so a model that is found but cannot be loaded counts as a
    // failed candidate too.
    if (auto preloaded = preload_speaker_engines(engines); !preloaded) {
        return fail(std::move(preloaded).error().context(fmt::format(
            "preloading explicit local '{}' candidate; {}", to_string(candidate.kind),
            candidate.kind == LocalCandidate::Whisper ? "no cloud fallback was attempted"
                                                      : "no cloud or Whisper fallback was "
                                                        "attempted")));
    }
    return engines;
}

Status preload_speaker_engines(SpeakerEngines& engines) {
    return for_each_engine(engines, "preloading",
                           [](SttEngine& engine) { return engine.preload(); });
}

Status reset_speaker_engines(SpeakerEngines& engines) {
    return for_each_engine(engines, "resetting", [](SttEngine& engine) { return engine.reset(); });
}

Result<LabelledEngines> build_speaker_engines(const SttRoute& route,
                                              const std::optional<std::string>& whisper_model_path,
                                              const std::optional<std::string>& language) {
    if (const auto* explicit_route = std::get_if<ExplicitRoute>(&route)) {
        auto engines = build_explicit_engines(explicit_route->candidate, language);
        if (!engines) {
            return fail(std::move(engines).error());
        }
        // Stays unset for Qwen, Parakeet and Nemotron; the label alone names those.
        std::optional<RunningEngine> running;
        if (explicit_route->candidate.kind == LocalCandidate::Whisper) {
            running = RunningEngine::Whisper;
        }
        return LabelledEngines{
            fmt::format("explicit local {}", to_string(explicit_route->candidate.kind)),
            std::move(*engines), running};
    }
    const auto& cloud = std::get<WhisperCloudRoute>(route).cloud;
    std::optional<std::string> model;
    if (whisper_model_path) {
        model = utf8_lossy(*whisper_model_path);
    }
    auto built = cloud_or_whisper_engines(cloud, model, language);
    if (!built) {
        return fail(std::move(built).error());
    }
    if (auto preloaded = preload_speaker_engines(built->engines); !preloaded) {
        return fail(std::move(preloaded).error());
    }
    // The label depends on whether a model was found, not on which engine runs: with a model and
    // working cloud sessions it still reads "automatic Whisper/cloud", and running_engine tells
    // them apart. Without a model, only cloud can have got this far.
    built->label = model ? fmt::format("automatic Whisper/cloud (model {})", *model)
                         : std::string("consented cloud STT (no local model)");
    return built;
}

// Tries the candidate resolved for the preference and, if a Qwen or Parakeet build fails, one more
// candidate. A failure to resolve, or to reset the finished engines, is returned without a second
// try.
Result<ActivatedPreference> activate_stt_preference(const PilotInstallation& installation,
                                                    SttPreference preference,
                                                    const std::optional<std::string>& language) {
    const auto profile = host_profile();
    const auto resolve = [&](SttPreference wanted) {
        return resolve_stt_preference(installation.roots, profile, installation.pins, wanted);
    };
    // The engines of the resolved candidate, labelled as an explicit candidate of its kind.
    const auto build = [&](const SttSelection& selection) {
        // Dereferences the candidate, so a selection passed in must hold one.
        return build_explicit_engines(installation.pins, *selection.candidate, language);
    };
    // Resets both engines before handing them out. The label is made before the selection is
    // moved, since it reads the candidate's kind.
    const auto finish = [](SttSelection selection,
                           SpeakerEngines engines) -> Result<ActivatedPreference> {
        if (auto reset = reset_speaker_engines(engines); !reset) {
            return fail(std::move(reset).error());
        }
        std::string label = fmt::format("explicit local {}", to_string(selection.candidate->kind));
        return ActivatedPreference{std::move(selection), std::move(label), std::move(engines)};
    };

    auto selection = resolve(preference);
    if (!selection) {
        return fail(std::move(selection).error());
    }
    auto engines = build(*selection);
    if (engines) {
        return finish(std::move(*selection), std::move(*engines));
    }
    // Decided by the effective preference, not the requested one: if resolving already led to
    // something other than Qwen or Parakeet, the build error is final.
    if (selection->effective != SttPreference::Qwen &&
        selection->effective != SttPreference::Parakeet) {
        return fail(std::move(engines).error());
    }
    // The first error is only logged. If the second try fails as well, the caller gets that later
    // error.
    log::error(
        "[stt] requested Pilot runtime failed identity/model activation; trying Nemotron: {:#}",
        engines.error());
    auto nemotron = resolve(SttPreference::Automatic);
    if (!nemotron) {
        return fail(std::move(nemotron).error());
    }
    auto fallback_engines = build(*nemotron);
    if (!fallback_engines) {
        return fail(std::move(fallback_engines).error());
    }
    // Keeps the first selection, with what the user requested, and replaces the candidate, the
    // effective preference and the notice. A failed Qwen request thus stays requested as Qwen with
    // Nemotron effective. The candidate is moved out only after build(*nemotron) has used it.
    SttSelection fallback = std::move(*selection);
    fallback.candidate = std::move(nemotron->candidate);
    fallback.effective = SttPreference::Nemotron;
    fallback.fallback_notice = fmt::format(
        "{} could not initialize its installed runtime. Nemotron is selected as the "
        "fallback.",
        to_string(fallback.requested));
    return finish(std::move(fallback), std::move(*fallback_engines));
}

Result<ActivatedPreference> activate_stt_preference(SttPreference preference,
                                                    const std::optional<std::string>& language) {
    return activate_stt_preference(installed_pilot(), preference, language);
}

Result<PreparedStt> prepare_local_stt(const SessionRoute& route,
                                      const std::optional<std::string>& language,
                                      const std::optional<std::filesystem::path>& resource_dir) {
    if (const auto* stored = std::get_if<PreferenceRoute>(&route)) {
        auto activated = activate_stt_preference(stored->preference, language);
        if (!activated) {
            return fail(std::move(activated).error());
        }
        auto& selection = activated->selection;
        // Logged before the return below moves the notice out of the selection.
        if (selection.fallback_notice) {
            log::info("[stt] {}", *selection.fallback_notice);
        }
        return PreparedStt{std::move(activated->label), std::move(activated->engines),
                           selection.effective, std::move(selection.fallback_notice), std::nullopt};
    }
    std::optional<std::string> model;
    SttRoute local_route;
    if (const auto* whisper_cloud = std::get_if<WhisperCloudRoute>(&route)) {
        auto found = find_whisper_model(resource_dir);
        if (found) {
            // A failed model search is fatal only without a cloud configuration. With one, the
            // model stays unset and cloud must open for both speakers; if it does not, the caller
            // gets no_model_error and not the search's own error.
            model = std::move(*found);
        } else if (!whisper_cloud->cloud) {
            return fail(std::move(found).error());
        }
        // The preference route was handled above, so the two remaining kinds are copied into the
        // narrower SttRoute. For an explicit route the model stays unset, because the candidate
        // carries its own path.
        local_route = *whisper_cloud;
    } else {
        local_route = std::get<ExplicitRoute>(route);
    }
    auto built = build_speaker_engines(local_route, model, language);
    if (!built) {
        return fail(std::move(built).error());
    }
    // No stored preference was involved, so the effective preference and the notice stay unset;
    // running_engine is reported instead, which the preference branch leaves unset.
    return PreparedStt{std::move(built->label), std::move(built->engines), std::nullopt,
                       std::nullopt, built->running_engine};
}

}  // namespace tsl::stt
