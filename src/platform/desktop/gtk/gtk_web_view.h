#pragma once
// The WebKitGTK view behind WebView: its own web context with a persistent profile, the page's
// scheme, the injected scripts, the script-message channel with replies, the navigation guard
// and the last pointer press (for window moves). Event-loop thread only.
#include "platform/desktop/desktop_layer.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tsl::platform::desktop::gtk {

struct PointerPress {
    guint button = 0;
    gdouble x_root = 0;
    gdouble y_root = 0;
    guint32 time = 0;
    bool valid = false;
};

class GtkWebView final : public WebView {
public:
    explicit GtkWebView(WebViewSpec spec);
    ~GtkWebView() override;
    GtkWebView(const GtkWebView&) = delete;
    GtkWebView& operator=(const GtkWebView&) = delete;

    void load(const std::string& uri) override;
    void evaluate_script(const std::string& script) override;
    std::string uri() const override;

    /// The view's widget while it exists.
    GtkWidget* widget() const { return gone_ ? nullptr : GTK_WIDGET(view_); }
    const PointerPress& last_press() const { return last_press_; }

private:
    static void on_scheme_request(WebKitURISchemeRequest* request, void* self) noexcept;
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, void* self) noexcept;
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, void* self) noexcept;
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, void* self) noexcept;
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, void* self) noexcept;
    static void on_destroy(GtkWidget*, void* self) noexcept;

    WebViewSpec spec_;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    PointerPress last_press_;
    bool gone_ = false;
};

/// Refuses new windows and takes dropped files, so the view keeps its page (navigation_guard.cpp).
void install_drop_and_window_guard(WebKitWebView* view, bool takes_dropped_files);

}  // namespace tsl::platform::desktop::gtk
