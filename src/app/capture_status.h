#pragma once
// The published capture state and the failure kind stored beside it, and the shared cell that
// holds them in AppState. The cell is thread-safe; its mutex is held only to store or copy.
#include "app/wire/serialised_enums.h"
#include "common/guarded.h"

#include <memory>

namespace tsl::app {

/// The pair the capture-state publisher stores. `failure` is read only for DeviceLost and
/// DeviceDegraded.
struct CaptureStatus {
    CaptureState state = CaptureState::Idle;
    CaptureFailure failure = CaptureFailure::AudioDevice;
    bool operator==(const CaptureStatus&) const = default;
};

/// The capture-state mutex with its pair. Lock it with lock_capture_status (a poisoned lock is
/// fatal).
using CaptureStatusCell = Guarded<CaptureStatus>;

inline constexpr std::string_view kCaptureStateMutexPoisoned = "capture state mutex poisoned";

/// Locks the cell; a poisoned capture-state mutex ends the process with
/// "capture state mutex poisoned".
inline CaptureStatusCell::Locked lock_capture_status(CaptureStatusCell& cell) {
    return cell.lock_or_die(kCaptureStateMutexPoisoned);
}

/// The stored pair, copied under the capture-state mutex (fatal when poisoned).
inline CaptureStatus capture_state_snapshot_of(CaptureStatusCell& cell) {
    return *lock_capture_status(cell);
}

}  // namespace tsl::app
