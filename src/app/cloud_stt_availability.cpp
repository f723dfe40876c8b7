/*
 * Answers false on every call, so the cloud route is never offered.
 */
#include "app/cloud_stt_availability.h"

namespace tsl::app {

bool cloud_stt_configured() {
    return false;
}

}  // namespace tsl::app
