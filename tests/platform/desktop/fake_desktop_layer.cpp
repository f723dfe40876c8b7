// A shared object that looks like the desktop layer but is not the one the program was built
// with: it names another interface (or exports nothing at all).
#include "platform/desktop/desktop_layer.h"

#ifdef TSL_FAKE_ENTRY_POINTS
extern "C" __attribute__((visibility("default"))) tsl::platform::desktop::DesktopLayer*
tsl_desktop_layer_create() {
    return nullptr;
}

extern "C" __attribute__((visibility("default"))) const char* tsl_desktop_layer_interface() {
    return "an older interface";
}
#endif
