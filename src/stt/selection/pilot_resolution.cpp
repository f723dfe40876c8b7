/*
 * Turns a preference into a pilot model by walking the roots in order and, in each, deriving the
 * candidate's paths, building its manifest from the pins and checking the artifacts. Activation
 * and availability share that walk and differ in the check passed in: a checksum or a lighter
 * inspection. Within a root a failure is a PilotFailure; once the roots are used up it becomes a
 * reason text, and a second attempt with Nemotron may follow. selection_from_availability takes
 * the same fall-back decisions over ready-made availabilities, so its branches must stay in step
 * with resolve_stt_preference.
 */
#include "stt/selection/pilot_resolution.h"

#include "common/log.h"
#include "common/text_result.h"
#include "stt/candidate/artifact_checks.h"
#include "stt/candidate/candidate_manifests.h"
#include "stt/candidate/host_profile.h"

#include <fmt/format.h>

#include <algorithm>

namespace tsl::stt {
namespace {

constexpr std::string_view kNemotronUnavailable =
    "the recommended Nemotron model is unavailable: {}";

// Both selection functions call this before any lookup, so Automatic is looked up as Nemotron
// while the selection still records Automatic as requested.
SttPreference concrete(SttPreference preference) {
    return preference == SttPreference::Automatic ? SttPreference::Nemotron : preference;
}

// Precondition: runtime_path holds a value, because it is dereferenced unchecked; resolve_with
// tests it first.
PilotResult<CandidateManifest> manifest_of(const PilotPins& pins, const ExplicitCandidate& paths) {
    const std::filesystem::path runtime = *paths.runtime_path;
    const std::filesystem::path model = paths.model_path;
    switch (paths.kind) {
        case LocalCandidate::Qwen:
            return qwen_candidate_manifest(pins, runtime, model);
        case LocalCandidate::Parakeet:
            return nemo_candidate_manifest(pins, parakeet_descriptor(pins), runtime, model);
        // These cases leave the switch for the shared return below, which also covers a value
        // outside the enumerators; a Whisper kind would therefore get the Nemotron manifest.
        case LocalCandidate::Nemotron:
        case LocalCandidate::Whisper:
            break;
    }
    return nemo_candidate_manifest(pins, nemotron_descriptor(pins), runtime, model);
}

// Steps shared by activation and availability; `check` is run on every artifact in order.
template <class Check>
PilotResult<ExplicitCandidate> resolve_with(const PilotPins& pins,
                                            const std::filesystem::path& root, SttPreference kind,
                                            Check check) {
    auto paths = candidate_resource_paths(root, kind);
    if (!paths) {
        // Filed as an integrity failure because first_root later picks the user's reason text by
        // the failure's kind.
        return integrity_failure(std::move(paths).error());
    }
    if (!paths->runtime_path) {
        return integrity_failure(Error("pilot runtime path is missing"));
    }
    auto manifest = manifest_of(pins, *paths);
    if (!manifest) {
        return tl::unexpected(std::move(manifest).error());
    }
    // The manifest has to pass before its artifact list is used, so no artifact check runs on
    // behalf of a rejected one.
    if (auto checked = check_candidate_manifest(*manifest); !checked) {
        return tl::unexpected(std::move(checked).error());
    }
    // The first failing artifact ends the loop, and its failure becomes the result for this root.
    for (const auto& artifact : manifest->artifacts) {
        if (auto one = check(artifact, manifest->kind); !one) {
            return tl::unexpected(std::move(one).error());
        }
    }
    return std::move(*paths);
}

// Every reason text ends with a full stop; the notice puts its own after the reason.
std::string_view without_final_stop(std::string_view reason) {
    // Only one stop goes: "Not installed." becomes "Not installed", while a text ending in three
    // stops keeps two.
    if (!reason.empty() && reason.back() == '.') {
        reason.remove_suffix(1);
    }
    return reason;
}

// With the reason "Availability has not been checked." the text reads "... is unavailable:
// Availability has not been checked. Nemotron is selected as the fallback.", without a doubled
// stop.
std::string fallback_notice(SttPreference kind, std::string_view reason) {
    return fmt::format("{} is unavailable: {}. Nemotron is selected as the fallback.",
                       to_string(kind), without_final_stop(reason));
}

// The reasons stand in parentheses here, so they keep their own full stops.
std::string both_unavailable(SttPreference kind, std::string_view first, std::string_view second) {
    return fmt::format(
        "{} is unavailable ({}); the recommended Nemotron installation is also unavailable ({})",
        to_string(kind), first, second);
}

// Leaves candidate and fallback_notice empty for the caller to fill. A requested value that
// differs from the effective one does not prove a fall-back, since Automatic resolves to Nemotron
// normally; the notice is what marks one.
SttSelection selection(SttPreference requested, SttPreference effective) {
    SttSelection result;
    result.requested = requested;
    result.recommended = SttPreference::Nemotron;
    result.effective = effective;
    return result;
}

}  // namespace

PilotResult<ExplicitCandidate> resolve_candidate(const PilotPins& pins,
                                                 const std::filesystem::path& root,
                                                 SttPreference kind) {
    return resolve_with(
        pins, root, kind,
        [](const PinnedArtifact& artifact, LocalCandidate candidate) -> PilotStatus {
            // Only the outcome is passed on, because resolve_with expects a PilotStatus and has no
            // use for a checksum result.
            auto verified = verify_artifact_checksum(artifact, candidate);
            if (!verified) {
                return tl::unexpected(std::move(verified).error());
            }
            return {};
        });
}

PilotResult<ExplicitCandidate> resolve_candidate_resources(const PilotPins& pins,
                                                           const std::filesystem::path& root,
                                                           SttPreference kind) {
    // Success here does not vouch for file contents, so the returned paths serve
    // candidate_availability and not activation.
    return resolve_with(pins, root, kind, inspect_artifact);
}

// The roots in order; the first that resolves is the result. `on_failure` sees each failing root.
template <class Resolve, class OnFailure>
TextResult<ExplicitCandidate> first_root(const std::vector<std::filesystem::path>& roots,
                                         const HardwareProfile& profile, Resolve resolve,
                                         OnFailure on_failure) {
    // Tested before any file is touched, since no root can make up for a missing instruction set.
    // The Nemotron attempt meets the same test, so on such a machine a Qwen request ends in the
    // both-unavailable text with the processor reason given twice.
    if (!has_pilot_instruction_sets(profile)) {
        return tl::unexpected(std::string(availability_reason_text(UnavailableBecause::Processor)));
    }
    std::optional<PilotFailure> last;
    for (const auto& root : roots) {
        auto resolved = resolve(root);
        if (resolved) {
            return std::move(*resolved);
        }
        // The callback must see the error before the next line moves it away.
        on_failure(root, resolved.error());
        // A later failure replaces an earlier one: when two roots fail, the user's reason comes
        // from the second, and the first is known only to the callback.
        last = std::move(resolved).error();
    }
    // Reached without a failure only when the list of roots is empty.
    if (!last) {
        return tl::unexpected(std::string(kNoPilotRootReason));
    }
    return tl::unexpected(std::string(availability_reason_text(last->kind)));
}

TextResult<ExplicitCandidate> resolve_candidate_in_roots(
    const std::vector<std::filesystem::path>& roots, const HardwareProfile& profile,
    const PilotPins& pins, SttPreference kind) {
    return first_root(
        roots, profile, [&](const auto& root) { return resolve_candidate(pins, root, kind); },
        [&](const std::filesystem::path& root, const PilotFailure& failure) {
            // The full error of each root goes to the log here, because the caller receives no
            // more than the reason text of the last one.
            log::error("[stt] {} resources at '{}' are unavailable: {:#}", to_string(kind),
                       root.string(), failure.error);
        });
}

TextResult<void> candidate_availability(const std::vector<std::filesystem::path>& roots,
                                        const HardwareProfile& profile, const PilotPins& pins,
                                        SttPreference kind) {
    auto found = first_root(
        roots, profile,
        [&](const auto& root) { return resolve_candidate_resources(pins, root, kind); },
        [](const std::filesystem::path&, const PilotFailure&) {});
    if (!found) {
        return tl::unexpected(std::move(found).error());
    }
    return {};
}

TextResult<SttSelection> resolve_stt_preference(const std::vector<std::filesystem::path>& roots,
                                                const HardwareProfile& profile,
                                                const PilotPins& pins, SttPreference preference) {
    const auto kind = concrete(preference);
    auto resolved = resolve_candidate_in_roots(roots, profile, pins, kind);
    if (resolved) {
        auto result = selection(preference, kind);
        result.candidate = std::move(*resolved);
        return result;
    }
    // Nemotron is itself the fall-back, so a second attempt would repeat the one that just failed;
    // this covers Automatic as well.
    if (kind == SttPreference::Nemotron) {
        return tl::unexpected(fmt::format(kNemotronUnavailable, resolved.error()));
    }
    // Searches the roots from the first again, so Nemotron may come from any of them, wherever the
    // requested kind failed.
    auto nemotron = resolve_candidate_in_roots(roots, profile, pins, SttPreference::Nemotron);
    if (!nemotron) {
        return tl::unexpected(both_unavailable(kind, resolved.error(), nemotron.error()));
    }
    auto result = selection(preference, SttPreference::Nemotron);
    result.candidate = std::move(*nemotron);
    // The first error is still intact here, because resolved is moved from only in the success
    // branch above.
    result.fallback_notice = fallback_notice(kind, resolved.error());
    return result;
}

std::vector<ModelAvailability> collect_stt_candidates(
    const std::vector<std::filesystem::path>& roots, const HardwareProfile& profile,
    const PilotPins& pins, const std::vector<SttPreference>& kinds) {
    std::vector<ModelAvailability> result;
    // A kind that fails still gets its entry and does not stop the loop, so result[i] always
    // describes kinds[i].
    for (const auto kind : kinds) {
        auto available = candidate_availability(roots, profile, pins, kind);
        ModelAvailability entry;
        entry.model = kind;
        entry.available = available.has_value();
        if (!available) {
            entry.reason = std::move(available).error();
        }
        result.push_back(std::move(entry));
    }
    return result;
}

TextResult<SttSelection> selection_from_availability(
    SttPreference requested, const std::vector<ModelAvailability>& availability) {
    // Available, or the reason the entry of that kind gives.
    const auto reason_of = [&](SttPreference kind) -> std::optional<std::string> {
        // With duplicate entries for a kind the first one decides.
        const auto entry = std::find_if(availability.begin(), availability.end(),
                                        [kind](const auto& e) { return e.model == kind; });
        // A missing entry counts as unavailable: if the list holds only an available Nemotron, a
        // request for Qwen yields Nemotron with a notice.
        if (entry == availability.end()) {
            return std::string("Availability has not been checked.");
        }
        if (entry->available) {
            return std::nullopt;
        }
        return entry->reason.value_or("The installed model is unavailable.");
    };
    const auto kind = concrete(requested);
    const auto reason = reason_of(kind);
    // An empty reason means available, so this is the success branch.
    if (!reason) {
        return selection(requested, kind);
    }
    if (kind == SttPreference::Nemotron) {
        return tl::unexpected(fmt::format(kNemotronUnavailable, *reason));
    }
    const auto nemotron = reason_of(SttPreference::Nemotron);
    if (nemotron) {
        return tl::unexpected(both_unavailable(kind, *reason, *nemotron));
    }
    auto result = selection(requested, SttPreference::Nemotron);
    result.fallback_notice = fallback_notice(kind, *reason);
    return result;
}

}  // namespace tsl::stt
