// Keeps the view on the embedded page. Navigation to any address outside the page table's scheme
// and host is refused, new windows are never opened, and files dropped on the window are taken by
// the host (the page defines no drop target), so a drop never replaces the page.
#include "app/desktop/desktop_host_impl.h"
#include "platform/desktop/page_request.h"

namespace tsl::app::desktop {

using platform::desktop::served_path_for;
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, void*) noexcept {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && served_path_for(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return FALSE;  // the default: show what the page table served
    }
    return FALSE;
}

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
    // Taken by the host: nothing in this program opens dropped files, and the page is kept.
    gtk_drag_finish(context, TRUE, FALSE, time);
    return TRUE;
}

}  // namespace

void install_navigation_guard(DesktopHost::Impl& impl, const app::web::WindowConfig& window) {
    g_signal_connect(impl.view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
    g_signal_connect(impl.view, "create", G_CALLBACK(on_create), &impl);
    if (window.native_drop_handling) {
        g_signal_connect(impl.view, "drag-motion", G_CALLBACK(on_drag_motion), &impl);
        g_signal_connect(impl.view, "drag-drop", G_CALLBACK(on_drag_drop), &impl);
    }
}

}  // namespace tsl::app::desktop
