#pragma once
// Why a pilot model cannot be used, told by the kind of failure rather than by its wording: the
// kind picks one of three texts for the user, the error keeps the detail for the log. Pure.
#include "common/error.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace tsl::stt {

enum class UnavailableBecause : std::uint8_t {
    /// The processor lacks an instruction set the runtimes need.
    Processor,
    /// A runtime reports another name, version or ABI than the one this build pins.
    IncompatibleRuntime,
    /// A file is unreadable, not a regular file, or differs from its pin; or the manifest itself
    /// is unusable.
    Integrity,
    /// Nothing is installed at a pinned file's path.
    NotInstalled,
};

struct PilotFailure {
    UnavailableBecause kind = UnavailableBecause::Integrity;
    Error error;
};

template <class T>
using PilotResult = tl::expected<T, PilotFailure>;
using PilotStatus = tl::expected<void, PilotFailure>;

inline tl::unexpected<PilotFailure> fail_as(UnavailableBecause kind, Error error) {
    return tl::unexpected<PilotFailure>(PilotFailure{kind, std::move(error)});
}
inline tl::unexpected<PilotFailure> integrity_failure(Error error) {
    return fail_as(UnavailableBecause::Integrity, std::move(error));
}

/// "This CPU does not provide Tessaline's required AVX2/FMA/F16C/BMI2 instruction set.", "The
/// installed local runtime is incompatible with this Tessaline build." or "The installed model or
/// runtime is missing, incomplete, or failed its integrity check."; for a file that is not
/// installed the last one goes on with where a source checkout gets the model files.
std::string_view availability_reason_text(UnavailableBecause kind);

/// The reason "No local pilot resource directory was found.".
inline constexpr std::string_view kNoPilotRootReason =
    "No local pilot resource directory was found.";

}  // namespace tsl::stt
