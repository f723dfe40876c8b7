/*
 * Maps the kind of a pilot failure to a fixed sentence; the texts are string literals, so the
 * returned view never dangles.
 */
#include "stt/candidate/pilot_failure.h"

namespace tsl::stt {

std::string_view availability_reason_text(UnavailableBecause kind) {
    switch (kind) {
        case UnavailableBecause::Processor:
            return "This CPU does not provide Tessaline's required AVX2/FMA/F16C/BMI2 instruction "
                   "set.";
        case UnavailableBecause::IncompatibleRuntime:
            return "The installed local runtime is incompatible with this Tessaline build.";
        case UnavailableBecause::NotInstalled:
            return "The installed model or runtime is missing, incomplete, or failed its "
                   "integrity check. In a source checkout, scripts/fetch-model installs the model "
                   "files.";
        // Leaves the switch for the return below, which also serves a value outside the enum, so
        // no input goes without a text.
        case UnavailableBecause::Integrity:
            break;
    }
    return "The installed model or runtime is missing, incomplete, or failed its integrity check.";
}

}  // namespace tsl::stt
