/*
 * Reads and changes the desktop's active window over GTK's own X11 connection. Both calls first
 * fetch the Xlib display, which is null without a default display or off X11, and then answer none
 * or false. Reading takes a property from the root window; activating sends a message to the root
 * window, so a true result means only that the request was sent.
 */
#include "platform/desktop/gtk/desktop_focus.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>

namespace tsl::platform::desktop::gtk {
namespace {

Display* x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return nullptr;
    }
    return GDK_DISPLAY_XDISPLAY(display);
}

}  // namespace

std::optional<std::uint64_t> active_desktop_window() {
    Display* display = x11_display();
    if (display == nullptr) {
        return std::nullopt;
    }
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int read = XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False,
                                        XA_WINDOW, &type, &format, &count, &after, &data);
    std::optional<std::uint64_t> window;
    if (read == Success && data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
        // Xlib hands back format-32 items as C longs, eight bytes each on 64-bit Linux, so the
        // copy goes through an unsigned long and not a 32-bit integer.
        unsigned long id = 0;
        std::memcpy(&id, data, sizeof id);
        // Zero is no window's id, so it becomes none.
        if (id != 0) {
            window = id;
        }
    }
    if (data != nullptr) {
        XFree(data);
    }
    return window;
}

bool activate_desktop_window(std::uint64_t window) {
    Display* display = x11_display();
    if (display == nullptr) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the window manager does not second-guess it
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, DefaultRootWindow(display), False,
                                 SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
    // Without the flush the message could wait in Xlib's output buffer until some later request.
    XFlush(display);
    return sent;
}

}  // namespace tsl::platform::desktop::gtk
