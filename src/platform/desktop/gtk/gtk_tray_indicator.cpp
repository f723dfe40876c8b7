/*
 * Builds a tray menu and, in a second step, the AppIndicator that shows it. build_menu makes the
 * GTK menu and a State that the signal handlers point to; create then writes the first picture as
 * a PNG, makes the indicator and attaches the menu. set_icon and set_title fail until create has
 * made the indicator, while set_item works on the menu alone. The indicator finds pictures by name
 * in the icon folder, so each new name is written there before it is used.
 */
#include "platform/desktop/gtk/gtk_tray_indicator.h"

#include "platform/desktop/gtk/tray_fallback_icon.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace tsl::platform::desktop::gtk {

// Lives on the heap because the signal handlers keep its raw address, which must stay the same
// when the owning pointer moves. `items` and `ids` run in parallel, one entry for each
// TrayMenuItem, and `written` holds the icon names whose files are already in icon_folder.
struct GtkTrayIndicator::State {
    GtkWidget* menu = nullptr;
    std::vector<GtkWidget*> items;
    std::vector<std::string> ids;
    std::function<void(const std::string&)> on_choice;
    AppIndicator* indicator = nullptr;
    std::string icon_folder;
    std::set<std::string, std::less<>> written;
    bool connected = false;
};

namespace {

// Tells on_activate which entry was chosen. The signal connection owns it, and free_activation
// deletes it when the connection goes away.
struct Activation {
    GtkTrayIndicator::State* state;
    std::size_t index;
};

void on_activate(GtkMenuItem* /*item*/, gpointer data) {
    const auto* activation = static_cast<const Activation*>(data);
    const std::function<void(const std::string&)> choice = activation->state->on_choice;
    if (choice) {
        choice(activation->state->ids[activation->index]);
    }
}

void free_activation(gpointer data, GClosure* /*closure*/) {
    delete static_cast<Activation*>(data);
}

// Keeps the latest connection state for shown_by_host, which can then answer without asking the
// session bus.
void on_connection_changed(AppIndicator* /*indicator*/, gboolean connected, gpointer data) {
    static_cast<GtkTrayIndicator::State*>(data)->connected = connected != FALSE;
}

// A folder only this user can enter: the runtime folder's own, else a fresh temporary one.
// The folder, or none with the reason in `error`.
std::optional<std::string> make_icon_folder(std::string& error_text) {
    // An unset, empty or relative value is passed over, and a folder that cannot be created also
    // leads on to the temporary one.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        const std::filesystem::path folder =
            std::filesystem::path(runtime) / "app.tessaline.desktop" / "tray";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (!ec) {
            // The mode goes on the application folder, the parent of "tray", since other users
            // must pass through it to reach the pictures.
            std::filesystem::permissions(folder.parent_path(), std::filesystem::perms::owner_all,
                                         ec);
            return folder.string();
        }
    }
    GError* error = nullptr;
    gchar* made = g_dir_make_tmp("tessaline-tray-XXXXXX", &error);
    if (made == nullptr) {
        error_text = std::string("no folder for the tray pictures: ") +
                     (error ? error->message : "unknown error");
        g_clear_error(&error);
        return std::nullopt;
    }
    std::string folder(made);
    g_free(made);
    return folder;
}

// Writes the picture as "{folder}/{name}.png" through a fresh temporary file moved over it.
std::optional<std::string> write_png(const std::string& folder, const std::string& name,
                                     const std::vector<std::uint8_t>& rgba) {
    // 32 x 32 pixels of 4 bytes make 4096 bytes, in rows of 128. The pixbuf takes these sizes on
    // trust and would read past the end of a shorter vector.
    if (rgba.size() != 32 * 32 * 4) {
        return std::string("a tray picture must be 32 x 32 RGBA");
    }
    // The pixbuf borrows the vector's memory without copying it, hence no destroy function, and it
    // is released before this function returns.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                                 32 * 4, nullptr, nullptr);
    const std::string target = folder + "/" + name + ".png";
    GError* error = nullptr;
    gchar* png = nullptr;
    gsize png_size = 0;
    const gboolean encoded =
        gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!encoded) {
        const std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        return "could not write " + target + ": " + text;
    }
    // GLib writes a fresh, uniquely named file beside the target (created exclusively, never
    // through a link) and renames it over the target.
    const gboolean written =
        g_file_set_contents_full(target.c_str(), png, static_cast<gssize>(png_size),
                                 G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
    // The encoded buffer is freed before the result is checked, so both outcomes release it.
    g_free(png);
    if (!written) {
        const std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        return "could not write " + target + ": " + text;
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<GtkTrayIndicator> GtkTrayIndicator::build_menu(
    const std::vector<TrayMenuItem>& items, std::function<void(const std::string&)> on_choice,
    std::string& error) {
    auto state = std::make_unique<State>();
    state->on_choice = std::move(on_choice);
    state->menu = gtk_menu_new();
    if (state->menu == nullptr) {
        error = "the menu could not be created";
        return nullptr;
    }
    // A new widget carries a floating reference; sinking it makes this State an owner, until the
    // destructor's unref.
    g_object_ref_sink(state->menu);
    // Separators take a place in the menu but not in `items` or `ids`. With two entries, the
    // second having separator_before, the menu holds three widgets, yet the second entry keeps
    // index 1 for both on_activate and set_item.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].separator_before) {
            gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), gtk_separator_menu_item_new());
        }
        GtkWidget* item = gtk_menu_item_new_with_label(items[i].text.c_str());
        gtk_widget_set_sensitive(item, items[i].enabled);
        // The State pointer handed over here stays valid after the return, because only the
        // unique_ptr moves and not the State.
        g_signal_connect_data(item, "activate", G_CALLBACK(on_activate),
                              new Activation{state.get(), i}, free_activation, GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), item);
        state->items.push_back(item);
        state->ids.push_back(items[i].id);
    }
    // GTK 3 widgets start hidden, so without this the menu would open without its entries.
    gtk_widget_show_all(state->menu);
    return std::unique_ptr<GtkTrayIndicator>(new GtkTrayIndicator(std::move(state)));
}

GtkTrayIndicator::GtkTrayIndicator(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The indicator goes first, and its handler is disconnected by the State pointer in case something
// else still holds a reference to it. Destroying the menu destroys its items and frees their
// Activation records while State still exists; the final unref pairs with the g_object_ref_sink in
// build_menu.
GtkTrayIndicator::~GtkTrayIndicator() {
    if (state_->indicator != nullptr) {
        g_signal_handlers_disconnect_by_data(state_->indicator, state_.get());
        g_object_unref(state_->indicator);
    }
    gtk_widget_destroy(state_->menu);
    g_object_unref(state_->menu);
}

// The picture is written before the indicator is made, because the indicator receives only its
// name and folder. Each failure up to that point leaves `indicator` null, so create can be called
// again.
std::optional<std::string> GtkTrayIndicator::create(const std::string& id,
                                                    const std::string& icon_name,
                                                    const std::vector<std::uint8_t>& rgba,
                                                    const std::string& title) {
    State& s = *state_;
    if (s.indicator != nullptr) {
        return std::string("the tray icon exists already");
    }
    std::string why;
    auto folder = make_icon_folder(why);
    if (!folder) {
        return why;
    }
    s.icon_folder = std::move(*folder);
    if (auto failed = write_png(s.icon_folder, icon_name, rgba)) {
        return failed;
    }
    s.written.emplace(icon_name);
    s.indicator = new_tray_indicator(id.c_str(), icon_name.c_str(), s.icon_folder.c_str());
    if (s.indicator == nullptr) {
        return std::string("the indicator could not be created");
    }
    // Connected before the status turns active, so that the flag follows connection changes from
    // the start.
    g_signal_connect(s.indicator, "connection-changed", G_CALLBACK(on_connection_changed), &s);
    app_indicator_set_menu(s.indicator, GTK_MENU(s.menu));
    app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return set_title(title);
}

bool GtkTrayIndicator::created() const {
    return state_->indicator != nullptr;
}

std::optional<std::string> GtkTrayIndicator::set_icon(const std::string& icon_name,
                                                      const std::vector<std::uint8_t>& rgba) {
    State& s = *state_;
    if (s.indicator == nullptr) {
        return std::string("there is no tray icon");
    }
    // A name stands for one picture: `rgba` is written the first time a name is used and ignored
    // afterwards. A changed picture therefore needs a new name, while switching back to an earlier
    // one costs no file write.
    if (!s.written.contains(icon_name)) {
        if (auto failed = write_png(s.icon_folder, icon_name, rgba)) {
            return failed;
        }
        s.written.emplace(icon_name);
    }
    // The title doubles as the icon's description; a null title becomes an empty text.
    const char* description = app_indicator_get_title(s.indicator);
    app_indicator_set_icon_full(s.indicator, icon_name.c_str(), description ? description : "");
    return std::nullopt;
}

std::optional<std::string> GtkTrayIndicator::set_title(const std::string& title) {
    if (state_->indicator == nullptr) {
        return std::string("there is no tray icon");
    }
    app_indicator_set_title(state_->indicator, title.c_str());
    return std::nullopt;
}

// `index` counts the entries given to build_menu: with three of them, 0 to 2 are valid and 3 is
// refused. Without `text` the label stays as it is, but `enabled` is applied on every successful
// call.
std::optional<std::string> GtkTrayIndicator::set_item(std::size_t index,
                                                      const std::optional<std::string>& text,
                                                      bool enabled) {
    if (index >= state_->items.size()) {
        return std::string("there is no such menu item");
    }
    GtkWidget* item = state_->items[index];
    if (text) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(item), text->c_str());
    }
    gtk_widget_set_sensitive(item, enabled);
    return std::nullopt;
}

bool GtkTrayIndicator::shown_by_host() const {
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
    // The selection is named per screen, so screen 0 gives _NET_SYSTEM_TRAY_S0. An owner shows
    // that a tray manager is running, not that it has embedded this particular icon.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
    const Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
    return XGetSelectionOwner(xdisplay, atom) != None;
}

}  // namespace tsl::platform::desktop::gtk
