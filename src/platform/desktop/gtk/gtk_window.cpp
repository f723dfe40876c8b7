#include "platform/desktop/gtk/gtk_window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <utility>

namespace tsl::platform::desktop::gtk {
namespace {

// How long a maximise waits for the window manager to report a size asked for just before; a
// window manager that gives the window another size (its constraints, a smaller screen) never
// reports the asked one.
constexpr guint kMaximiseWaitMs = 1000;

// How long the window's place and size must stay as they are before a move or resize is
// reported. A window manager may report a maximise's size before its state (xfwm4 does, some
// 40 ms apart), and a size reported at once would be taken for the window's own size.
constexpr guint kConfigureSettleMs = 300;

// How long after a place and size were asked they are followed: a configure event later
// than this is taken for the window manager's or the user's own change.
constexpr std::int64_t kFollowGeometryUs = 3'000'000;

// GTK 3 places and sizes windows in logical pixels; a whole scale factor turns them into the
// physical pixels of the interface.
std::int32_t to_physical(gint logical, gint scale) {
    return static_cast<std::int32_t>(logical) * scale;
}

gint to_logical(std::int64_t physical, gint scale) {
    return static_cast<gint>(physical / std::max(scale, 1));
}

std::uint32_t physical_extent(gint logical, gint scale) {
    return static_cast<std::uint32_t>(std::max(logical, 0)) * static_cast<std::uint32_t>(scale);
}

MonitorInfo monitor_info(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const gint scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
    return MonitorInfo{static_cast<double>(scale), to_physical(area.x, scale),
                       to_physical(area.y, scale), physical_extent(area.width, scale),
                       physical_extent(area.height, scale)};
}

// Where the window's frame is, in logical pixels, and whether the window manager has given it a
// frame it draws. GTK reckons the place from the window's origin less the frame's extents the
// window manager names (_NET_FRAME_EXTENTS); metacity and mutter take an undecorated window out
// of its frame yet leave a title bar's extents there, and the place read back would be that much
// above and left of where the window is, the next move asked for it moving the window there. A
// shown window whose X parent is the root has no frame: its own origin is the frame's place.
struct FrameReading {
    GdkPoint place{0, 0};
    bool drawn = false;
};

FrameReading read_frame(GtkWindow* window) {
    FrameReading frame;
    gtk_window_get_position(window, &frame.place.x, &frame.place.y);
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface == nullptr || !GDK_IS_X11_WINDOW(surface) ||
        gtk_widget_get_mapped(GTK_WIDGET(window)) == FALSE) {
        return frame;
    }
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(GDK_WINDOW_XDISPLAY(surface), GDK_WINDOW_XID(surface), &root, &parent, &children,
                   &count) == 0) {
        return frame;
    }
    if (children != nullptr) {
        XFree(children);
    }
    if (parent == root) {
        gdk_window_get_origin(surface, &frame.place.x, &frame.place.y);
        return frame;
    }
    GdkRectangle extents{};
    gdk_window_get_frame_extents(surface, &extents);
    frame.drawn = extents.width != gdk_window_get_width(surface) ||
                  extents.height != gdk_window_get_height(surface);
    return frame;
}

void set_window_icon(GtkWindow* window, const std::vector<std::uint8_t>& rgba, int size) {
    const std::size_t expected =
        static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4;
    if (size <= 0 || rgba.size() != expected) {
        return;
    }
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
}

void apply_window_spec(GtkWindow* window, const WindowSpec& spec) {
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.size.width, spec.size.height);
    GdkGeometry hints{};
    int mask = 0;
    if (spec.min_size) {
        hints.min_width = spec.min_size->width;
        hints.min_height = spec.min_size->height;
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (spec.max_size) {
        hints.max_width = spec.max_size->width;
        hints.max_height = spec.max_size->height;
        mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask != 0) {
        gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    }
    if (spec.x && spec.y) {
        gtk_window_move(window, *spec.x, *spec.y);
    } else if (spec.centered) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_deletable(window, spec.closable);
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_keep_below(window, spec.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_accept_focus(window, spec.focusable);
    gtk_window_set_focus_on_map(window, spec.focus);
    if (spec.visible_on_all_workspaces) {
        gtk_window_stick(window);
    }
    if (spec.maximized) {
        gtk_window_maximize(window);
    }
    if (spec.fullscreen) {
        gtk_window_fullscreen(window);
    }
}

}  // namespace

GtkAppWindow::GtkAppWindow(const WindowSpec& spec, GtkWebView& content, WindowEvents events)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      content_(content),
      events_(std::move(events)),
      spec_icon_(spec.icon_rgba),
      spec_icon_size_(spec.icon_size),
      focus_on_map_(spec.focus) {
    GtkWindow* window = GTK_WINDOW(window_);
    apply_window_spec(window, spec);
    set_window_icon(window, spec_icon_, spec_icon_size_);
    if (GtkWidget* view = content_.widget()) {
        gtk_container_add(GTK_CONTAINER(window), view);
        tab_wrap_.emplace(window_, view);
    }
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
}

GtkAppWindow::~GtkAppWindow() {
    drop_waiting_maximise();
    if (report_wait_ != 0) {
        g_source_remove(std::exchange(report_wait_, 0));
    }
    if (tab_wrap_) {
        tab_wrap_->detach();
    }
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
}

void GtkAppWindow::show() {
    if (window_ != nullptr) {
        gtk_widget_show_all(window_);
    }
}

void GtkAppWindow::set_title(const std::string& title) {
    if (window_ != nullptr) {
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    }
}

void GtkAppWindow::destroy() {
    if (window_ != nullptr) {
        gtk_widget_destroy(window_);
    }
}

bool GtkAppWindow::begin_move_drag() {
    const PointerPress& press = content_.last_press();
    if (window_ == nullptr || !press.valid) {
        return false;
    }
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                               press.time);
    return true;
}

bool GtkAppWindow::is_visible() {
    return window_ != nullptr && gtk_widget_get_visible(window_) != FALSE;
}

std::optional<bool> GtkAppWindow::is_minimised() {
    GdkWindow* native = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
    if (native == nullptr) {
        return std::nullopt;
    }
    return (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void GtkAppWindow::present() {
    if (window_ != nullptr) {
        gtk_window_present(GTK_WINDOW(window_));
    }
}

void GtkAppWindow::show_without_focus() {
    if (window_ == nullptr) {
        return;
    }
    if (gtk_widget_get_visible(window_) == FALSE) {
        // Back on at the map: later shows focus the window as its WindowSpec asks.
        gtk_window_set_focus_on_map(gtk_window(), FALSE);
        focus_on_map_suspended_ = true;
    }
    gtk_widget_show(window_);
}

int GtkAppWindow::scale() const {
    return std::max(gtk_widget_get_scale_factor(window_), 1);
}

void GtkAppWindow::set_skip_taskbar(bool skip) {
    if (window_ != nullptr) {
        gtk_window_set_skip_taskbar_hint(gtk_window(), skip ? TRUE : FALSE);
    }
}

bool GtkAppWindow::is_maximised() const {
    return window_ != nullptr && gtk_window_is_maximized(gtk_window()) == TRUE;
}

bool GtkAppWindow::is_decorated() const {
    return window_ != nullptr && gtk_window_get_decorated(gtk_window()) == TRUE;
}

void GtkAppWindow::maximise() {
    if (window_ == nullptr) {
        return;
    }
    drop_waiting_maximise();
    // GTK's layout is never forced from here: a call that runs while GTK holds back its events
    // for a frame would freeze the frame clock until the window manager answers a resize that
    // GTK never sends, and the window would stop answering altogether.
    const bool size_on_its_way =
        awaited_size_ && gtk_widget_get_visible(window_) != FALSE &&
        g_get_monotonic_time() - awaited_since_us_ < std::int64_t{kMaximiseWaitMs} * 1000;
    if (!size_on_its_way) {
        maximise_now();
        return;
    }
    maximise_wait_ = g_timeout_add(kMaximiseWaitMs, on_maximise_wait_over, this);
}

void GtkAppWindow::maximise_now() {
    drop_waiting_maximise();
    awaited_size_.reset();
    awaited_place_ = false;
    followed_geometry_.reset();
    gtk_window_maximize(gtk_window());
}

void GtkAppWindow::drop_waiting_maximise() {
    if (maximise_wait_ != 0) {
        g_source_remove(std::exchange(maximise_wait_, 0));
    }
}

gboolean GtkAppWindow::on_maximise_wait_over(void* self) noexcept {
    auto& window = *static_cast<GtkAppWindow*>(self);
    window.maximise_wait_ = 0;
    if (window.window_ != nullptr) {
        window.maximise_now();
    }
    return G_SOURCE_REMOVE;
}

void GtkAppWindow::unmaximise() {
    if (window_ != nullptr) {
        drop_waiting_maximise();
        followed_geometry_.reset();
        gtk_window_unmaximize(gtk_window());
    }
}

void GtkAppWindow::set_decorations(bool decorated) {
    if (window_ != nullptr) {
        gtk_window_set_decorated(gtk_window(), decorated ? TRUE : FALSE);
    }
}

void GtkAppWindow::set_always_on_top(bool on_top) {
    if (window_ != nullptr) {
        gtk_window_set_keep_above(gtk_window(), on_top ? TRUE : FALSE);
    }
}

void GtkAppWindow::set_outer_position(ScreenPoint position) {
    if (window_ == nullptr) {
        return;
    }
    const GdkPoint place{to_logical(position.x, scale()), to_logical(position.y, scale())};
    gtk_window_move(gtk_window(), place.x, place.y);
    awaited_place_ = false;
    followed_geometry_.reset();
    if (gtk_widget_get_visible(window_) == FALSE) {
        place_after_map_ = place;
        asked_place_.reset();
    } else {
        place_after_map_.reset();
        asked_place_ = place;
    }
}

void GtkAppWindow::set_inner_size(ScreenSize size) {
    if (window_ == nullptr) {
        return;
    }
    const gint width = std::max(to_logical(size.width, scale()), 1);
    const gint height = std::max(to_logical(size.height, scale()), 1);
    // A new size overrides a maximise still waiting for the last one.
    drop_waiting_maximise();
    followed_geometry_.reset();
    gtk_window_resize(gtk_window(), width, height);
    if (gtk_widget_get_visible(window_) == FALSE ||
        (width == last_configure_.width && height == last_configure_.height && !is_maximised())) {
        awaited_size_.reset();
        return;
    }
    const std::optional<GdkPoint> place = std::exchange(asked_place_, std::nullopt);
    awaited_place_ = place.has_value();
    awaited_size_ = GdkRectangle{place ? place->x : 0, place ? place->y : 0, width, height};
    awaited_since_us_ = g_get_monotonic_time();
}

ScreenPoint GtkAppWindow::outer_position() const {
    if (window_ == nullptr) {
        return {};
    }
    const GdkPoint place = read_frame(gtk_window()).place;
    return ScreenPoint{to_physical(place.x, scale()), to_physical(place.y, scale())};
}

ScreenSize GtkAppWindow::inner_size() const {
    if (window_ == nullptr) {
        return {};
    }
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(gtk_window(), &width, &height);
    return ScreenSize{physical_extent(width, scale()), physical_extent(height, scale())};
}

double GtkAppWindow::scale_factor() const {
    return window_ == nullptr ? 1.0 : static_cast<double>(scale());
}

std::optional<MonitorInfo> GtkAppWindow::primary_monitor() const {
    if (window_ == nullptr) {
        return std::nullopt;
    }
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(window_));
    if (monitor == nullptr) {
        return std::nullopt;
    }
    return monitor_info(monitor);
}

std::optional<MonitorInfo> GtkAppWindow::current_monitor() const {
    GdkWindow* surface = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
    if (surface == nullptr) {
        return std::nullopt;
    }
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), surface);
    if (monitor == nullptr) {
        return std::nullopt;
    }
    return monitor_info(monitor);
}

std::vector<MonitorInfo> GtkAppWindow::monitors() const {
    std::vector<MonitorInfo> found;
    if (window_ == nullptr) {
        return found;
    }
    GdkDisplay* display = gtk_widget_get_display(window_);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
            found.push_back(monitor_info(monitor));
        }
    }
    return found;
}

void GtkAppWindow::hide() {
    if (window_ != nullptr) {
        gtk_widget_hide(window_);
    }
}

void GtkAppWindow::minimise() {
    if (window_ != nullptr) {
        gtk_window_iconify(GTK_WINDOW(window_));
    }
}

void GtkAppWindow::unminimise() {
    if (window_ != nullptr) {
        gtk_window_deiconify(GTK_WINDOW(window_));
    }
}

std::optional<std::uint64_t> GtkAppWindow::native_id() {
    GdkWindow* native = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(GDK_WINDOW_XID(native));
}

void GtkAppWindow::set_icon(const std::vector<std::uint8_t>& rgba, int size) {
    if (window_ == nullptr) {
        return;
    }
    if (rgba.empty()) {
        gtk_window_set_icon(GTK_WINDOW(window_), nullptr);
        set_window_icon(GTK_WINDOW(window_), spec_icon_, spec_icon_size_);
        return;
    }
    set_window_icon(GTK_WINDOW(window_), rgba, size);
}

void GtkAppWindow::focus() {
    if (window_ == nullptr) {
        return;
    }
    // A timestamp from the server: window managers refuse a focus request without one when
    // another application holds the focus.
    GdkWindow* surface = gtk_widget_get_window(window_);
    const guint32 now = surface != nullptr && GDK_IS_X11_WINDOW(surface)
                            ? gdk_x11_get_server_time(surface)
                            : GDK_CURRENT_TIME;
    gtk_window_present_with_time(gtk_window(), now);
}

gboolean GtkAppWindow::on_configure(GtkWidget*, GdkEventConfigure* event, void* self) noexcept {
    auto& window = *static_cast<GtkAppWindow*>(self);
    if (window.window_ == nullptr) {
        return FALSE;
    }
    if (window.awaited_size_ && event->width == window.awaited_size_->width &&
        event->height == window.awaited_size_->height) {
        window.take_awaited_geometry();
    } else if (window.followed_geometry_) {
        window.follow_geometry(GdkPoint{event->width, event->height});
    }
    // The frame's place (the event gives the inner window's) and the inner size.
    const GdkPoint place = read_frame(window.gtk_window()).place;
    GdkRectangle now{place.x, place.y, 0, 0};
    gtk_window_get_size(window.gtk_window(), &now.width, &now.height);
    const GdkRectangle before = std::exchange(window.last_configure_, now);
    window.resize_unreported_ |= now.width != before.width || now.height != before.height;
    window.move_unreported_ |= now.x != before.x || now.y != before.y;
    if (window.resize_unreported_ || window.move_unreported_) {
        if (window.report_wait_ != 0) {
            g_source_remove(window.report_wait_);
        }
        window.report_wait_ = g_timeout_add(kConfigureSettleMs, on_report_wait_over, &window);
    }
    return FALSE;
}

gboolean GtkAppWindow::on_report_wait_over(void* self) noexcept {
    auto& window = *static_cast<GtkAppWindow*>(self);
    window.report_wait_ = 0;
    window.report_geometry_change();
    return G_SOURCE_REMOVE;
}

void GtkAppWindow::report_geometry_change() {
    if (report_wait_ != 0) {
        g_source_remove(std::exchange(report_wait_, 0));
    }
    const bool resized = std::exchange(resize_unreported_, false);
    const bool moved = std::exchange(move_unreported_, false);
    try {
        if (resized && events_.resized) {
            events_.resized();
        }
        if (moved && events_.moved) {
            events_.moved();
        }
    } catch (...) {
        // The handlers report their own failures.
    }
}

// The window manager took the asked size: a maximise waiting for it goes now; else the place
// and size asked together are followed.
void GtkAppWindow::take_awaited_geometry() {
    const GdkRectangle awaited = *std::exchange(awaited_size_, std::nullopt);
    const bool place_asked = std::exchange(awaited_place_, false);
    if (maximise_wait_ != 0) {
        maximise_now();
        return;
    }
    if (place_asked && g_get_monotonic_time() - awaited_since_us_ < kFollowGeometryUs) {
        followed_geometry_ = awaited;
        geometry_corrected_ = false;
        follow_geometry(GdkPoint{awaited.width, awaited.height});
    }
}

// Once the frame agrees with the decorations asked (the window manager may change it after it
// placed and sized the window, and keep the frame's outer size), the window is where and as large
// as it was asked to be, or both are asked for once more, straight to the window system: GTK
// sends nothing for a size it already asked for. Following ends there, after that one request,
// or after a while. `size` is the inner size the configure event reports.
void GtkAppWindow::follow_geometry(GdkPoint size) {
    if (g_get_monotonic_time() - awaited_since_us_ > kFollowGeometryUs || is_maximised()) {
        followed_geometry_.reset();
        return;
    }
    const FrameReading frame = read_frame(gtk_window());
    if (frame.drawn != is_decorated()) {
        return;
    }
    const GdkRectangle asked = *followed_geometry_;
    const bool as_asked = frame.place.x == asked.x && frame.place.y == asked.y &&
                          size.x == asked.width && size.y == asked.height;
    GdkWindow* surface = gtk_widget_get_window(window_);
    if (as_asked || geometry_corrected_ || surface == nullptr) {
        followed_geometry_.reset();
        return;
    }
    geometry_corrected_ = true;
    gdk_window_move_resize(surface, asked.x, asked.y, asked.width, asked.height);
}

gboolean GtkAppWindow::on_window_state(GtkWidget*, GdkEventWindowState* event,
                                       void* self) noexcept {
    auto& window = *static_cast<GtkAppWindow*>(self);
    const bool minimised = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (minimised != std::exchange(window.minimised_, minimised) && window.events_.resized) {
        try {
            window.events_.resized();
        } catch (...) {
            // The handler reports its own failures.
        }
    }
    return FALSE;
}

gboolean GtkAppWindow::on_map(GtkWidget*, GdkEvent*, void* self) noexcept {
    auto& window = *static_cast<GtkAppWindow*>(self);
    if (window.window_ == nullptr) {
        return FALSE;
    }
    if (std::exchange(window.focus_on_map_suspended_, false)) {
        gtk_window_set_focus_on_map(window.gtk_window(), window.focus_on_map_ ? TRUE : FALSE);
    }
    if (const auto place = std::exchange(window.place_after_map_, std::nullopt)) {
        gtk_window_move(window.gtk_window(), place->x, place->y);
    }
    return FALSE;
}

gboolean GtkAppWindow::on_delete(GtkWidget*, GdkEvent*, void* self) noexcept {
    auto& window = *static_cast<GtkAppWindow*>(self);
    // A close right after a move or resize still finds them reported.
    window.report_geometry_change();
    if (!window.events_.close_requested) {
        return FALSE;
    }
    try {
        return window.events_.close_requested() ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

void GtkAppWindow::on_destroy(GtkWidget*, void* self) noexcept {
    auto& window = *static_cast<GtkAppWindow*>(self);
    window.drop_waiting_maximise();
    if (window.report_wait_ != 0) {
        g_source_remove(std::exchange(window.report_wait_, 0));
    }
    if (window.tab_wrap_) {
        window.tab_wrap_->detach();
    }
    window.window_ = nullptr;
    if (window.events_.destroyed) {
        try {
            window.events_.destroyed();
        } catch (...) {
            // The handler reports its own failures.
        }
    }
}

}  // namespace tsl::platform::desktop::gtk
