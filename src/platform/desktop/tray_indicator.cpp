/*
 * Shows a tray icon with a menu through the AppIndicator library, which loads pictures by name
 * from a folder, so pixels are first written there as PNG files. build_menu() comes first and
 * makes the object, create() then adds the indicator, and set_icon() and set_title() fail until it
 * has. GTK and the indicator call back with raw pointers into the shared State, so the destructor
 * detaches them before State is freed.
 */
#include "platform/desktop/tray_indicator.h"

// The library's header declares a few deprecated GTK types; they are not ours to fix.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop

#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <set>

// Xlib defines Status as a macro; below, Status is ours again.
#undef Status

namespace tsl::platform::desktop {

// items and ids run in parallel, one entry per choice, and separators have none. written lists the
// picture names already on disk; its transparent comparison allows lookup by string_view.
struct TrayIndicator::State {
    GtkWidget* menu = nullptr;
    std::vector<GtkWidget*> items;
    std::vector<std::string> ids;
    std::function<void(std::string_view)> on_choice;
    AppIndicator* indicator = nullptr;
    std::string icon_folder;
    std::set<std::string, std::less<>> written;
    bool connected = false;
};

namespace {

// Carries what one menu item needs when chosen. Its signal closure owns it, and free_activation
// deletes it when the closure goes.
struct Activation {
    TrayIndicator::State* state;
    std::size_t index;
};

void on_activate(GtkMenuItem* /*item*/, gpointer data) {
    const auto* activation = static_cast<const Activation*>(data);
    // Calling a copy means the running function does not depend on State staying alive. The id
    // passed is a view into ids, so a callback that wants to keep it must copy the text.
    const std::function<void(std::string_view)> choice = activation->state->on_choice;
    if (choice) {
        choice(activation->state->ids[activation->index]);
    }
}

void free_activation(gpointer data, GClosure* /*closure*/) {
    delete static_cast<Activation*>(data);
}

// Only records the state for shown_by_host(); until the first signal the indicator counts as not
// connected.
void on_connection_changed(AppIndicator* /*indicator*/, gboolean connected, gpointer data) {
    static_cast<TrayIndicator::State*>(data)->connected = connected != FALSE;
}

// A folder only this user can enter: the runtime folder's own, else a fresh temporary one.
Result<std::string> make_icon_folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        const std::filesystem::path folder =
            std::filesystem::path(runtime) / "app.tessaline.desktop" / "tray";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // A failure here is not reported; the temporary folder below is tried instead.
        if (!ec) {
            // The mode is set on the parent of "tray", as closing the outer folder to others also
            // bars the way to what is inside.
            std::filesystem::permissions(folder.parent_path(), std::filesystem::perms::owner_all,
                                         ec);
            return folder.string();
        }
    }
    GError* error = nullptr;
    gchar* made = g_dir_make_tmp("tessaline-tray-XXXXXX", &error);
    if (made == nullptr) {
        const std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        return fail(fmt::format("no folder for the tray pictures: {}", text));
    }
    std::string folder(made);
    g_free(made);
    return folder;
}

// Writes the picture as "{folder}/{name}.png" through a temporary file moved over it.
Status write_png(const std::string& folder, std::string_view name,
                 std::span<const std::uint8_t> rgba) {
    // 32 * 32 pixels of 4 bytes make 4096 bytes. The pixbuf is told these dimensions and not the
    // span's length, so a shorter span would be read past its end.
    if (rgba.size() != 32 * 32 * 4) {
        return fail("a tray picture must be 32 x 32 RGBA");
    }
    // The pixbuf borrows the pixels without copying them, with 32 * 4 = 128 bytes per row and no
    // padding. It is released before this function returns, so the caller's span need not live
    // longer.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                                 32 * 4, nullptr, nullptr);
    const std::string target = fmt::format("{}/{}.png", folder, name);
    const std::string temporary = target + ".tmp";
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(pixbuf, temporary.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        const std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        return fail(fmt::format("could not write {}: {}", target, text));
    }
    // Both names are in one folder, so the rename replaces the target in a single step and a
    // reader does not find a half-written picture.
    if (g_rename(temporary.c_str(), target.c_str()) != 0) {
        return fail(fmt::format("could not replace {}", target));
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<TrayIndicator>> TrayIndicator::build_menu(
    const std::vector<TrayMenuItem>& items, std::function<void(std::string_view)> on_choice) {
    auto state = std::make_unique<State>();
    state->on_choice = std::move(on_choice);
    state->menu = gtk_menu_new();
    if (state->menu == nullptr) {
        return fail("the menu could not be created");
    }
    // A new widget has a floating reference; sinking it makes this object an owner of the menu,
    // whether or not an indicator is ever attached.
    g_object_ref_sink(state->menu);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].separator_before) {
            gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), gtk_separator_menu_item_new());
        }
        GtkWidget* item = gtk_menu_item_new_with_label(items[i].text.c_str());
        gtk_widget_set_sensitive(item, items[i].enabled);
        // The index is the position in the items argument, not in the menu. With a separator
        // before the second of two items the menu has three children, yet the second item keeps
        // index 1, as set_item() expects.
        g_signal_connect_data(item, "activate", G_CALLBACK(on_activate),
                              new Activation{state.get(), i}, free_activation, GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), item);
        state->items.push_back(item);
        state->ids.push_back(items[i].id);
    }
    gtk_widget_show_all(state->menu);
    return std::unique_ptr<TrayIndicator>(new TrayIndicator(std::move(state)));
}

TrayIndicator::TrayIndicator(std::unique_ptr<State> state) : state_(std::move(state)) {}

TrayIndicator::~TrayIndicator() {
    if (state_->indicator != nullptr) {
        // Another holder may keep the indicator alive after the unref, so the handler that writes
        // into State has to go first.
        g_signal_handlers_disconnect_by_data(state_->indicator, state_.get());
        g_object_unref(state_->indicator);
    }
    // Destroying takes the menu and its items apart; the unref then returns the reference sunk in
    // build_menu().
    gtk_widget_destroy(state_->menu);
    g_object_unref(state_->menu);
}

Status TrayIndicator::create(std::string_view id, std::string_view icon_name,
                             std::span<const std::uint8_t> rgba, std::string_view title) {
    State& s = *state_;
    if (s.indicator != nullptr) {
        return fail("the tray icon exists already");
    }
    auto folder = make_icon_folder();
    if (!folder) {
        return tl::unexpected(std::move(folder).error());
    }
    s.icon_folder = std::move(*folder);
    // The picture must be on disk before the indicator is made, since the indicator gets only its
    // name and folder. On failure the indicator is still null, so create() can be called again.
    if (Status written = write_png(s.icon_folder, icon_name, rgba); !written) {
        return written;
    }
    s.written.emplace(icon_name);
    // A string_view need not end in a zero byte, which the C functions rely on, hence the copies.
    const std::string id_text(id);
    const std::string name(icon_name);
    s.indicator = app_indicator_new_with_path(id_text.c_str(), name.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                              s.icon_folder.c_str());
    if (s.indicator == nullptr) {
        return fail("the indicator could not be created");
    }
    g_signal_connect(s.indicator, "connection-changed", G_CALLBACK(on_connection_changed), &s);
    app_indicator_set_menu(s.indicator, GTK_MENU(s.menu));
    app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return set_title(title);
}

bool TrayIndicator::created() const {
    return state_->indicator != nullptr;
}

Status TrayIndicator::set_icon(std::string_view icon_name, std::span<const std::uint8_t> rgba) {
    State& s = *state_;
    if (s.indicator == nullptr) {
        return fail("there is no tray icon");
    }
    // A name stands for one picture: pixels passed with a name already written are ignored, so
    // changed pixels need a new name. Switching back to an earlier picture writes no file.
    if (!s.written.contains(icon_name)) {
        if (Status written = write_png(s.icon_folder, icon_name, rgba); !written) {
            return written;
        }
        s.written.emplace(icon_name);
    }
    const std::string name(icon_name);
    const char* description = app_indicator_get_title(s.indicator);
    // The title doubles as the icon's description; the library may have none, and an empty text
    // then takes its place.
    app_indicator_set_icon_full(s.indicator, name.c_str(), description ? description : "");
    return {};
}

Status TrayIndicator::set_title(std::string_view title) {
    if (state_->indicator == nullptr) {
        return fail("there is no tray icon");
    }
    const std::string text(title);
    app_indicator_set_title(state_->indicator, text.c_str());
    return {};
}

// Works from build_menu() on, with or without an indicator. Without a text the label stays as it
// is, while enabled is applied on each call.
Status TrayIndicator::set_item(std::size_t index, std::optional<std::string_view> text,
                               bool enabled) {
    if (index >= state_->items.size()) {
        return fail("there is no such menu item");
    }
    GtkWidget* item = state_->items[index];
    if (text) {
        const std::string label(*text);
        gtk_menu_item_set_label(GTK_MENU_ITEM(item), label.c_str());
    }
    gtk_widget_set_sensitive(item, enabled);
    return {};
}

bool TrayIndicator::shown_by_host() const {
    if (state_->indicator == nullptr) {
        return false;
    }
    if (state_->connected) {
        return true;
    }
    // Without a tray service on the session bus the library falls back to an icon that an X11
    // tray manager embeds; the manager owns the screen's system-tray selection.
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return false;
    }
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    // The tray selection is named per screen, so screen 0 gives "_NET_SYSTEM_TRAY_S0".
    const std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(xdisplay));
    const Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
    // Asks the server each time, so the answer follows a tray manager that starts or ends later.
    // None means that no client owns the selection.
    return XGetSelectionOwner(xdisplay, atom) != None;
}

}  // namespace tsl::platform::desktop
