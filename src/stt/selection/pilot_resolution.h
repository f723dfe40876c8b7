#pragma once
// Turns a stored transcription preference into a concrete, verified pilot model, with the
// fall-backs to Nemotron; and tells, without reading whole files, which pilot models are
// installed. Nothing is cached: roots, profile and files are examined anew at every call.
// Thread-safe (reads files and the machine only); runs on the blocking-task pool.
#include "common/text_result.h"
#include "stt/candidate/pilot_failure.h"
#include "stt/hardware_profile.h"
#include "stt/selection/pilot_installation.h"
#include "stt/selection/stt_environment.h"
#include "stt/stt_preference.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace tsl::stt {

struct SttSelection {
    /// Present in the result of resolve_stt_preference only.
    std::optional<ExplicitCandidate> candidate;
    std::optional<std::string> fallback_notice;
    SttPreference requested = SttPreference::Automatic;
    SttPreference recommended = SttPreference::Nemotron;
    SttPreference effective = SttPreference::Nemotron;
};

/// The candidate below `root` with every pinned file verified (activation).
PilotResult<ExplicitCandidate> resolve_candidate(const PilotPins& pins,
                                                 const std::filesystem::path& root,
                                                 SttPreference kind);

/// The candidate below `root` with every pinned file present and openable (availability).
PilotResult<ExplicitCandidate> resolve_candidate_resources(const PilotPins& pins,
                                                           const std::filesystem::path& root,
                                                           SttPreference kind);

/// The first root whose candidate verifies; each failing root prints "[stt] {kind} resources at
/// '{root}' are unavailable: {:#}" to standard error. The failure is a reason text for the user.
TextResult<ExplicitCandidate> resolve_candidate_in_roots(
    const std::vector<std::filesystem::path>& roots, const HardwareProfile& profile,
    const PilotPins& pins, SttPreference kind);

/// The same with inspection only and without the log line.
TextResult<void> candidate_availability(const std::vector<std::filesystem::path>& roots,
                                        const HardwareProfile& profile, const PilotPins& pins,
                                        SttPreference kind);

/// The preference (automatic meaning nemotron) resolved with its fall-back to Nemotron; the
/// failure is the error text of the selection.
TextResult<SttSelection> resolve_stt_preference(const std::vector<std::filesystem::path>& roots,
                                                const HardwareProfile& profile,
                                                const PilotPins& pins, SttPreference preference);

/// One availability per kind, in the given order.
std::vector<ModelAvailability> collect_stt_candidates(
    const std::vector<std::filesystem::path>& roots, const HardwareProfile& profile,
    const PilotPins& pins, const std::vector<SttPreference>& kinds);

/// The selection the settings view shows for `requested`, from availabilities only (no file is
/// read); the failure is the issue text.
TextResult<SttSelection> selection_from_availability(
    SttPreference requested, const std::vector<ModelAvailability>& availability);

}  // namespace tsl::stt
