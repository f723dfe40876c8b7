/*
 * Runs window operations through GTK and deals with the X11 window manager for the desktop's
 * active window. The functions that take a widget turn a null one into an error or an empty result
 * before GTK sees it. The two desktop-wide functions work on the root window instead: one reads
 * its _NET_ACTIVE_WINDOW property, the other sends it a message of the same name, so an id read
 * earlier can be passed back to return the focus. No state is kept between calls.
 */
#include "platform/desktop/window_presence_ops.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>

// Xlib defines Status as a macro; below, Status is ours again.
#undef Status

namespace tsl::platform::desktop {
namespace {

// Null when GDK has no display or runs on another backend such as Wayland. The type check comes
// first because the Xlib display can be taken only from an X11 GdkDisplay.
Display* x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return nullptr;
    }
    return GDK_DISPLAY_XDISPLAY(display);
}

}  // namespace

Result<bool> window_is_visible(GtkWidget* window) {
    if (window == nullptr) {
        return fail("there is no window");
    }
    return gtk_widget_get_visible(window) != FALSE;
}

Result<bool> window_is_minimised(GtkWidget* window) {
    GdkWindow* native = window ? gtk_widget_get_window(window) : nullptr;
    if (native == nullptr) {
        return fail("the window is not realised");
    }
    // The state is a set of flags, and a window can be both maximised and iconified, so one bit is
    // tested rather than the whole value.
    return (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Status show_window(GtkWidget* window) {
    if (window == nullptr) {
        return fail("there is no window");
    }
    gtk_window_present(GTK_WINDOW(window));
    return {};
}

Status hide_window(GtkWidget* window) {
    if (window == nullptr) {
        return fail("there is no window");
    }
    gtk_widget_hide(window);
    return {};
}

Status minimise_window(GtkWidget* window) {
    if (window == nullptr) {
        return fail("there is no window");
    }
    gtk_window_iconify(GTK_WINDOW(window));
    return {};
}

Status unminimise_window(GtkWidget* window) {
    if (window == nullptr) {
        return fail("there is no window");
    }
    gtk_window_deiconify(GTK_WINDOW(window));
    return {};
}

std::optional<std::uint64_t> window_native_id(GtkWidget* window) {
    GdkWindow* native = window ? gtk_widget_get_window(window) : nullptr;
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(GDK_WINDOW_XID(native));
}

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
    // Offset 0 and length 1 count 32-bit units, so at most one window id is read; False leaves the
    // property in place.
    const int read = XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False,
                                        XA_WINDOW, &type, &format, &count, &after, &data);
    std::optional<std::uint64_t> window;
    // A missing property also returns Success, but with type None and no items, so type, format
    // and count must match too.
    if (read == Success && data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
        // Xlib hands over format 32 items as longs, 8 bytes each on 64-bit Linux, hence the copy
        // of a whole unsigned long. An id of 0 means that no window is active.
        unsigned long id = 0;
        std::memcpy(&id, data, sizeof id);
        if (id != 0) {
            window = id;
        }
    }
    if (data != nullptr) {
        XFree(data);
    }
    return window;
}

Status activate_desktop_window(std::uint64_t window) {
    Display* display = x11_display();
    if (display == nullptr) {
        return fail("the desktop is not an X11 display");
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the window manager does not second-guess it
    event.xclient.data.l[1] = CurrentTime;
    // Success here means that the message was sent, not that the window manager acted on it.
    const Status sent = XSendEvent(display, DefaultRootWindow(display), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0
                            ? Status{}
                            : fail("the window manager could not be asked");
    // Xlib buffers requests, and nothing here waits for a reply, so without the flush the message
    // could sit unsent.
    XFlush(display);
    return sent;
}

Status set_window_icon(GtkWidget* window, std::optional<std::span<const std::uint8_t>> rgba) {
    if (window == nullptr) {
        return fail("there is no window");
    }
    if (!rgba) {
        gtk_window_set_icon(GTK_WINDOW(window), nullptr);
        return {};
    }
    // 32 * 32 * 4 is 4096 bytes. The pixbuf below takes the bare pointer with rows of 128 bytes
    // and cannot check the length itself.
    if (rgba->size() != 32 * 32 * 4) {
        return fail("a window icon must be 32 x 32 RGBA");
    }
    GdkPixbuf* shared = gdk_pixbuf_new_from_data(rgba->data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                                 32 * 4, nullptr, nullptr);
    // The window keeps its own copy; the caller's buffer may go.
    GdkPixbuf* copy = gdk_pixbuf_copy(shared);
    g_object_unref(shared);
    if (copy == nullptr) {
        return fail("the icon picture could not be made");
    }
    gtk_window_set_icon(GTK_WINDOW(window), copy);
    // The window holds its own reference to the icon, so ours is dropped.
    g_object_unref(copy);
    return {};
}

}  // namespace tsl::platform::desktop
