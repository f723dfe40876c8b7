/*
 * Subclasses the indicator so that its two fallback hooks create and remove a GTK status icon.
 * While that icon exists, the indicator's signals repaint it from the indicator's current state,
 * and the icon's own signals open the indicator's menu. Each side's handlers carry the other
 * object as their data, which is also how they are found again on removal.
 */
#include "platform/desktop/gtk/tray_fallback_icon.h"

#include <gtk/gtk.h>

// The X11 tray's status icon is deprecated in GTK 3, and it is what the fallback is.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tsl::platform::desktop::gtk {
namespace {

/// Shows the indicator's current picture, or hides the icon while the indicator is passive.
void paint_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
    const AppIndicatorStatus status = app_indicator_get_status(indicator);
    // The attention picture needs both the attention status and an icon set for it; otherwise the
    // ordinary icon is used.
    const gchar* name = status == APP_INDICATOR_STATUS_ATTENTION &&
                                app_indicator_get_attention_icon(indicator) != nullptr
                            ? app_indicator_get_attention_icon(indicator)
                            : app_indicator_get_icon(indicator);
    const gchar* folder = app_indicator_get_icon_theme_path(indicator);
    if (name != nullptr && folder != nullptr) {
        // The name "tray" in folder "/tmp/icons" gives "/tmp/icons/tray.png". If either part is
        // null, the previous picture stays and only the visibility is updated.
        gchar* file = g_strdup_printf("%s/%s.png", folder, name);
        gtk_status_icon_set_from_file(icon, file);
        g_free(file);
    }
    gtk_status_icon_set_visible(icon, status != APP_INDICATOR_STATUS_PASSIVE);
}

void on_icon_changed(AppIndicator* indicator, gpointer icon) noexcept {
    paint_icon(indicator, GTK_STATUS_ICON(icon));
}

void on_status_changed(AppIndicator* indicator, const gchar* /*status*/, gpointer icon) noexcept {
    paint_icon(indicator, GTK_STATUS_ICON(icon));
}

void pop_up_menu(AppIndicator* indicator) {
    if (GtkMenu* menu = app_indicator_get_menu(indicator)) {
        // With no trigger event passed, GTK places the menu by the event it is currently handling,
        // so this belongs inside the icon's signal handlers.
        gtk_menu_popup_at_pointer(menu, nullptr);
    }
}

void on_icon_activated(GtkStatusIcon* /*icon*/, gpointer indicator) noexcept {
    pop_up_menu(APP_INDICATOR(indicator));
}

void on_icon_menu(GtkStatusIcon* /*icon*/, guint /*button*/, guint /*time*/,
                  gpointer indicator) noexcept {
    pop_up_menu(APP_INDICATOR(indicator));
}

GtkStatusIcon* make_fallback(AppIndicator* indicator) {
    GtkStatusIcon* icon = gtk_status_icon_new();
    if (const gchar* title = app_indicator_get_title(indicator)) {
        gtk_status_icon_set_title(icon, title);
    }
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(on_icon_changed), icon);
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ATTENTION_ICON,
                     G_CALLBACK(on_icon_changed), icon);
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(on_status_changed),
                     icon);
    g_signal_connect(icon, "activate", G_CALLBACK(on_icon_activated), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_icon_menu), indicator);
    // The signals tell only of later changes, so the present picture and status are painted once
    // here.
    paint_icon(indicator, icon);
    return icon;
}

void drop_fallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    // Both directions are disconnected before the icon is released; otherwise a later indicator
    // signal would reach a freed icon.
    g_signal_handlers_disconnect_by_data(indicator, icon);
    g_signal_handlers_disconnect_by_data(icon, indicator);
    gtk_status_icon_set_visible(icon, FALSE);
    // Gives back the reference that gtk_status_icon_new returned in make_fallback.
    g_object_unref(icon);
}

void init_class(gpointer klass, gpointer /*data*/) noexcept {
    auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
    // Set on the subclass's own class structure, so plain indicators keep the library's fallback.
    indicator_class->fallback = make_fallback;
    indicator_class->unfallback = drop_fallback;
}

/// The indicator class with this fallback, registered with GObject on first use.
GType tray_indicator_type() {
    // GObject type names must be unique within the process, and the static local makes
    // registration happen once. The parent's sizes are reused because the subclass adds no fields.
    static const GType type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "TslTrayIndicator", sizeof(AppIndicatorClass), init_class,
        sizeof(AppIndicator), nullptr, GTypeFlags{});
    return type;
}

}  // namespace

AppIndicator* new_tray_indicator(const char* id, const char* icon_name, const char* icon_folder) {
    // The properties are given at construction as name and value pairs, and the final null ends
    // the list.
    return APP_INDICATOR(g_object_new(tray_indicator_type(), "id", id, "category",
                                      "ApplicationStatus", "icon-name", icon_name,
                                      "icon-theme-path", icon_folder, nullptr));
}

}  // namespace tsl::platform::desktop::gtk
