/*
 * Asks the X server whether it has the DRI3 extension; without a default display, or on one that
 * is not X11, the answer is true with no query.
 */
#include "platform/desktop/gtk/display_capabilities.h"

#include <gdk/gdkx.h>

namespace tsl::platform::desktop::gtk {

bool display_shares_gpu_buffers() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return true;
    }
    int opcode = 0;
    int event = 0;
    int error = 0;
    return XQueryExtension(gdk_x11_display_get_xdisplay(display), "DRI3", &opcode, &event,
                           &error) != 0;
}

}  // namespace tsl::platform::desktop::gtk
