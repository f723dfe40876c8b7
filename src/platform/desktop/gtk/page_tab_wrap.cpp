/*
 * Turns a Tab that is about to leave the web view into a second Tab for the page. The key-press
 * handler records the user's latest press, and the window's focus handler refuses the move and
 * queues an idle callback, which sends a made-up press and release through GTK's own dispatch. The
 * two recorded presses link these steps, so that one press leads to at most one repeat.
 */
#include "platform/desktop/gtk/page_tab_wrap.h"

#include <gdk/gdkkeysyms.h>

#include <initializer_list>

namespace tsl::platform::desktop::gtk {
namespace {

/// A key press and its release, as the keyboard would send them, to the web view's window.
void send_tab(GtkWidget* web_view, bool backward) {
    GdkWindow* target = gtk_widget_get_window(web_view);
    // A widget that is not realized has no GDK window, so there is nowhere to send the key.
    if (target == nullptr) {
        return;
    }
    GdkDisplay* display = gtk_widget_get_display(web_view);
    const guint keyval = backward ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
    guint16 keycode = 0;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Looked up for plain Tab in both directions, since Shift+Tab is the same physical key; the
    // code stays 0 if the keymap has no entry.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys,
                                          &count) &&
        count > 0) {
        keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free releases the event's window, so the event needs a reference of its own.
        event->key.window = GDK_WINDOW(g_object_ref(target));
        // Makes on_key_press skip this event. Recorded as a new press, it would let a page without
        // controls ask for another repeat endlessly.
        event->key.send_event = TRUE;
        event->key.time = gtk_get_current_event_time();
        event->key.state = backward ? GDK_SHIFT_MASK : 0;
        event->key.keyval = keyval;
        event->key.hardware_keycode = keycode;
        if (keyboard != nullptr) {
            gdk_event_set_device(event, keyboard);
        }
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

}  // namespace

PageTabWrap::PageTabWrap(GtkWidget* window, GtkWidget* web_view)
    : window_(window), web_view_(web_view) {
    g_signal_connect(window_, "focus", G_CALLBACK(on_window_focus), this);
    g_signal_connect(web_view_, "key-press-event", G_CALLBACK(on_key_press), this);
}

PageTabWrap::~PageTabWrap() {
    detach();
}

void PageTabWrap::detach() {
    // The idle source holds a bare pointer to this object and must not outlive it.
    if (resend_source_ != 0) {
        g_source_remove(resend_source_);
        resend_source_ = 0;
    }
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(web_view_, this);
        window_ = nullptr;
        web_view_ = nullptr;
    }
}

gboolean PageTabWrap::on_window_focus(GtkWidget* window, GtkDirectionType direction,
                                      void* self) noexcept {
    auto& wrap = *static_cast<PageTabWrap*>(self);
    const bool tab = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD;
    if (!tab || gtk_window_get_focus(GTK_WINDOW(window)) != wrap.web_view_) {
        return FALSE;  // the window's own focus moves (at the first show, say) go on as usual
    }
    // The web view keeps the focus. The key goes to the page again once WebKit is done with the
    // hand-over that is running now.
    if (wrap.wrapped_press_ != wrap.last_press_ && wrap.resend_source_ == 0) {
        wrap.wrapped_press_ = wrap.last_press_;
        wrap.resend_backward_ = direction == GTK_DIR_TAB_BACKWARD;
        wrap.resend_source_ = g_idle_add(give_key_again, self);
    }
    return TRUE;
}

gboolean PageTabWrap::on_key_press(GtkWidget*, GdkEventKey* event, void* self) noexcept {
    if (event->send_event == FALSE) {
        static_cast<PageTabWrap*>(self)->last_press_ =
            KeyPress{event->time, event->hardware_keycode};
    }
    return FALSE;  // the page sees the key as usual
}

gboolean PageTabWrap::give_key_again(void* self) noexcept {
    auto& wrap = *static_cast<PageTabWrap*>(self);
    // Cleared before the key is sent, because sending runs handlers at once and detach must not
    // remove a source that is already ending.
    wrap.resend_source_ = 0;
    if (wrap.web_view_ != nullptr && gtk_widget_has_focus(wrap.web_view_)) {
        send_tab(wrap.web_view_, wrap.resend_backward_);
    }
    return G_SOURCE_REMOVE;
}

}  // namespace tsl::platform::desktop::gtk
