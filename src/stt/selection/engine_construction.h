#pragma once
// Builds the engines of a session (one per speaker), of the command-line transcription test (a
// single engine) and of the explicit environment override, with their labels and error texts.
// Called on one thread; the engines it returns are not yet shared with any other thread.
#include "common/error.h"
#include "stt/candidate/pilot_failure.h"
#include "stt/candidate/pilot_pins.h"
#include "stt/engine.h"
#include "stt/selection/pilot_resolution.h"
#include "stt/selection/stt_environment.h"
#include "stt/whisper_engine.h"
#include "stt_cloud/cloud_config.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace tsl::stt {

/// Route 1: an explicit local candidate; nothing else is ever tried in its place.
struct ExplicitRoute {
    ExplicitCandidate candidate;
};
/// Route 2: consented cloud transcription with the Whisper engine as its fall-back; without a
/// configuration the route is Whisper alone.
struct WhisperCloudRoute {
    std::optional<stt_cloud::CloudSttConfig> cloud;
};
using SttRoute = std::variant<ExplicitRoute, WhisperCloudRoute>;
/// Route 3: the stored transcription preference, run by one of the pilot models.
struct PreferenceRoute {
    SttPreference preference = SttPreference::Automatic;
};
/// What a session start hands to prepare_local_stt.
using SessionRoute = std::variant<ExplicitRoute, WhisperCloudRoute, PreferenceRoute>;

struct PreparedStt {
    std::string label;
    SpeakerEngines engines;
    /// On the preference route the effective preference that was activated; none otherwise.
    std::optional<SttPreference> activated_preference;
    /// On the preference route the notice of a fall-back to Nemotron; none otherwise.
    std::optional<std::string> fallback_notice;
    /// The whisper engine or the cloud when one of them transcribes; none for a pilot model.
    std::optional<RunningEngine> running_engine;
};

/// The pair of a Qwen, Parakeet or Nemotron candidate, its files checked against `pins`; not
/// preloaded (these engines load everything when they are built).
PilotResult<SpeakerEngines> build_pilot_engines(const PilotPins& pins,
                                                const ExplicitCandidate& candidate,
                                                const std::optional<std::string>& language);

/// Two Whisper engines sharing one model slot, with the same model path and language.
SpeakerEngines build_whisper_engines(const std::string& model_path,
                                     const std::optional<std::string>& language,
                                     WhisperOptions options = {});

/// Cloud engines for both speakers or for neither; else Whisper engines with the model path;
/// else "no on-device model was resolved for this session" (no cloud configuration) or the
/// cloud text.
Result<SpeakerEngines> build_session_engines(const std::optional<stt_cloud::CloudSttConfig>& cloud,
                                             const std::optional<std::string>& whisper_model_path,
                                             const std::optional<std::string>& language);

/// One engine for the command-line transcription test: a cloud engine when it initialises, else
/// a Whisper engine with the default settings and its own model slot, else the errors of
/// build_session_engines. Not preloaded.
Result<SttEnginePtr> build_speaker_engine(const std::optional<stt_cloud::CloudSttConfig>& cloud,
                                          const std::optional<std::string>& whisper_model_path,
                                          const std::optional<std::string>& language);

/// The engines of an explicit candidate, both preloaded; a pilot kind's files are checked
/// against `pins` (the overload without them uses this program's own).
Result<SpeakerEngines> build_explicit_engines(const PilotPins& pins,
                                              const ExplicitCandidate& candidate,
                                              const std::optional<std::string>& language,
                                              WhisperOptions options = {});
Result<SpeakerEngines> build_explicit_engines(const ExplicitCandidate& candidate,
                                              const std::optional<std::string>& language,
                                              WhisperOptions options = {});

/// preload (or reset) on the first engine, then the second; the first error stops, with the
/// context "preloading {} STT speaker session" (or "resetting ...") naming 1 or 2.
Status preload_speaker_engines(SpeakerEngines& engines);
Status reset_speaker_engines(SpeakerEngines& engines);

struct LabelledEngines {
    std::string label;
    SpeakerEngines engines;
    /// The whisper engine or the cloud when one of them transcribes; none for a pilot model.
    std::optional<RunningEngine> running_engine;
};

/// Explicit: label "explicit local {kind}". Whisper/cloud: label "automatic Whisper/cloud (model
/// {})" or "consented cloud STT (no local model)", engines preloaded.
Result<LabelledEngines> build_speaker_engines(const SttRoute& route,
                                              const std::optional<std::string>& whisper_model_path,
                                              const std::optional<std::string>& language);

struct ActivatedPreference {
    SttSelection selection;
    std::string label;
    SpeakerEngines engines;
};

/// A stored preference resolved over `installation` and this machine (with the fall-back to
/// Nemotron when its files are unavailable), its engines built as an explicit candidate of the
/// effective kind ("explicit local {kind}"), then reset. When a Qwen or Parakeet build fails,
/// prints "[stt] requested Pilot runtime failed identity/model activation; trying Nemotron: {:#}"
/// to standard error and activates Nemotron instead, with the notice "{requested} could not
/// initialize its installed runtime. Nemotron is selected as the fallback."; there is no further
/// fall-back. The resolution's error text, or the build's or reset's error, is the failure.
Result<ActivatedPreference> activate_stt_preference(const PilotInstallation& installation,
                                                    SttPreference preference,
                                                    const std::optional<std::string>& language);
/// The same over this program's own pilot installation.
Result<ActivatedPreference> activate_stt_preference(SttPreference preference,
                                                    const std::optional<std::string>& language);

/// The engines of a session on any route: the Whisper/cloud route searches the whisper model
/// (find_whisper_model) under `resource_dir`; the preference route activates the preference over
/// this program's pilot installation and prints its fall-back notice as "[stt] {}".
Result<PreparedStt> prepare_local_stt(const SessionRoute& route,
                                      const std::optional<std::string>& language,
                                      const std::optional<std::filesystem::path>& resource_dir);

}  // namespace tsl::stt
