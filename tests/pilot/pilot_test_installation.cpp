// The test-only build of the executable: its only pilot resource root is the test folder of the
// build tree, with the pins of the files generated there.
#include "stt/selection/pilot_installation.h"

namespace tsl::stt {

const PilotPins& test_pilot_pins();

PilotInstallation installed_pilot() {
    return PilotInstallation{{std::filesystem::path(TSL_PILOT_TEST_ROOT)}, test_pilot_pins()};
}

}  // namespace tsl::stt
