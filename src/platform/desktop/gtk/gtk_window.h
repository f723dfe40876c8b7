#pragma once
// The GTK top-level window behind Window, holding one web view. Event-loop thread only.
#include "platform/desktop/desktop_layer.h"
#include "platform/desktop/gtk/gtk_web_view.h"

#include <gtk/gtk.h>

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
    void hide() override;
    void minimise() override;
    void unminimise() override;
    std::optional<std::uint64_t> native_id() override;
    void set_icon(const std::vector<std::uint8_t>& rgba, int size) override;

    /// The GTK window, for dialogs that open over it; null once it is gone.
    GtkWindow* gtk_window() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, void* self) noexcept;
    static void on_destroy(GtkWidget*, void* self) noexcept;
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, void* self) noexcept;

    GtkWidget* window_ = nullptr;
    GtkWebView& content_;
    WindowEvents events_;
    /// The icon of the window's spec, shown again when a state icon is cleared.
    std::vector<std::uint8_t> spec_icon_;
    int spec_icon_size_ = 0;
};

}  // namespace tsl::platform::desktop::gtk
