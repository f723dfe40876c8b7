#pragma once
// The GTK top-level window behind Window, holding one web view. Event-loop thread only.
#include "platform/desktop/desktop_layer.h"
#include "platform/desktop/gtk/gtk_web_view.h"
#include "platform/desktop/gtk/page_tab_wrap.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

namespace tsl::platform::desktop::gtk {

class GtkAppWindow final : public Window {
public:
    GtkAppWindow(const WindowSpec& spec, GtkWebView& content, WindowEvents events);
    ~GtkAppWindow() override;
    GtkAppWindow(const GtkAppWindow&) = delete;
    GtkAppWindow& operator=(const GtkAppWindow&) = delete;

    void show() override;
    void set_title(const std::string& title) override;
    void destroy() override;
    bool begin_move_drag() override;
    bool is_visible() override;
    std::optional<bool> is_minimised() override;
    void present() override;
    void show_without_focus() override;
    void hide() override;
    void minimise() override;
    void unminimise() override;
    std::optional<std::uint64_t> native_id() override;
    void set_icon(const std::vector<std::uint8_t>& rgba, int size) override;

    void set_skip_taskbar(bool skip) override;
    bool is_maximised() const override;
    bool is_decorated() const override;
    void maximise() override;
    void unmaximise() override;
    void set_decorations(bool decorated) override;
    void set_always_on_top(bool on_top) override;
    void set_outer_position(ScreenPoint position) override;
    void set_inner_size(ScreenSize size) override;
    ScreenPoint outer_position() const override;
    ScreenSize inner_size() const override;
    double scale_factor() const override;
    std::optional<MonitorInfo> primary_monitor() const override;
    std::optional<MonitorInfo> current_monitor() const override;
    std::vector<MonitorInfo> monitors() const override;
    void focus() override;

    /// The GTK window, for dialogs that open over it; null once it is gone.
    GtkWindow* gtk_window() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, void* self) noexcept;
    static void on_destroy(GtkWidget*, void* self) noexcept;
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, void* self) noexcept;
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, void* self) noexcept;
    static gboolean on_map(GtkWidget*, GdkEvent*, void* self) noexcept;
    static gboolean on_maximise_wait_over(void* self) noexcept;
    static gboolean on_report_wait_over(void* self) noexcept;
    int scale() const;
    void maximise_now();
    void drop_waiting_maximise();
    void take_awaited_geometry();
    void follow_geometry(GdkPoint size);
    void report_geometry_change();

    GtkWidget* window_ = nullptr;
    GtkWebView& content_;
    /// Keeps Tab inside the page; none when the view has no widget.
    std::optional<PageTabWrap> tab_wrap_;
    WindowEvents events_;
    /// The icon of the window's spec, shown again when a state icon is cleared.
    std::vector<std::uint8_t> spec_icon_;
    int spec_icon_size_ = 0;
    // The frame's place and the inner size at the last configure event, and whether the window
    // was minimised at the last state change: what tells a move from a resize.
    GdkRectangle last_configure_{0, 0, 0, 0};
    bool minimised_ = false;
    // A move or resize not reported yet: reported once the configure events have paused
    // (report_wait_), or before a close request.
    bool move_unreported_ = false;
    bool resize_unreported_ = false;
    guint report_wait_ = 0;
    // The spec's "focus when mapped" hint, and whether one show turned it off.
    bool focus_on_map_ = true;
    bool focus_on_map_suspended_ = false;
    // A place asked for while the window was hidden (in logical pixels): applied again once the
    // window is mapped, for window managers that place a mapped window on their own.
    std::optional<GdkPoint> place_after_map_;
    // A size asked for while the window is shown (logical pixels) and when it was asked (GLib's
    // monotonic microseconds), until a configure event reports it. GTK sends the size at its
    // next layout, and a maximise asked before then would reach the window manager first, which
    // would then keep the old size as the one to restore: the maximise waits for that configure
    // event, or for a short while (maximise_wait_), never for GTK's layout itself.
    std::optional<GdkRectangle> awaited_size_;
    std::int64_t awaited_since_us_ = 0;
    guint maximise_wait_ = 0;
    // A place asked for while shown, until a size asked with it (awaited_size_'s x and y when
    // awaited_place_), then followed with that size (followed_geometry_). GTK sends a place at
    // once but a size only at its next layout, so the window manager places the window while it
    // still has its old size and frame, and may put it elsewhere (metacity and mutter keep the
    // old size on the screen, metacity places the old frame there and takes it away later);
    // once the size and the frame have come, both are asked for once more if the window is not
    // so (mutter keeps the old frame's outer size for the window it takes out of that frame).
    std::optional<GdkPoint> asked_place_;
    bool awaited_place_ = false;
    std::optional<GdkRectangle> followed_geometry_;
    bool geometry_corrected_ = false;
};

}  // namespace tsl::platform::desktop::gtk
