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

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, void* self) noexcept;
    static void on_destroy(GtkWidget*, void* self) noexcept;

    GtkWidget* window_ = nullptr;
    GtkWebView& content_;
    WindowEvents events_;
};

}  // namespace tsl::platform::desktop::gtk
