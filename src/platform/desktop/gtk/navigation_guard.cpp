// Keeps the view on its page beyond the navigation policy: new windows are never opened, and
// files dropped on the view are taken by it (the page defines no drop target), so a drop never
// replaces the page.
#include "platform/desktop/gtk/gtk_web_view.h"

namespace tsl::platform::desktop::gtk {
namespace {

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, void*) noexcept {
    return nullptr;  // no second window
}

bool carries_uris(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target != nullptr;
         target = target->next) {
        gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(target->data));
        const bool uri_list = g_strcmp0(name, "text/uri-list") == 0;
        g_free(name);
        if (uri_list) {
            return true;
        }
    }
    return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                        void*) noexcept {
    if (!carries_uris(context)) {
        return FALSE;  // drags inside the page keep working
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, void*) noexcept {
    if (!carries_uris(context)) {
        return FALSE;
    }
    // Taken by the view: nothing in this program opens dropped files, and the page is kept.
    gtk_drag_finish(context, TRUE, FALSE, time);
    return TRUE;
}

}  // namespace

void install_drop_and_window_guard(WebKitWebView* view, bool takes_dropped_files) {
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    if (takes_dropped_files) {
        g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    }
}

}  // namespace tsl::platform::desktop::gtk
