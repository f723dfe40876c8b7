// The product's pilot installation: the "stt" folder beside the running executable, then the
// checkout's "stt" folder fixed at build time; the pins compiled in after the runtimes were
// linked.
#include "platform/paths/app_directories.h"
#include "stt/selection/pilot_installation.h"

namespace tsl::stt {

const PilotPins& product_pilot_pins();

PilotInstallation installed_pilot() {
    std::optional<std::filesystem::path> resource_dir;
    if (auto found = platform::paths::app_resource_directory()) {
        resource_dir = std::move(*found);
    }
    return PilotInstallation{stt_resource_roots(resource_dir, TSL_CHECKOUT_STT_DIR),
                             product_pilot_pins()};
}

}  // namespace tsl::stt
