#pragma once
// The desktop host's parts, shared by its source files (window and loop, bridge, navigation
// guard). Internal to the host. Everything here except `queue`, `window_alive` and `states` is
// touched on the event-loop thread only.
#include "app/desktop/desktop_host.h"
#include "app/desktop/event_subscriptions.h"
#include "platform/desktop/main_loop_queue.h"
#include "app/desktop/page_server.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace tsl::app::desktop {

using platform::desktop::MainLoopQueue;

struct PointerPress {
    guint button = 0;
    gdouble x_root = 0;
    gdouble y_root = 0;
    guint32 time = 0;
    bool valid = false;
};

struct DesktopHost::Impl {
    app::web::AppContext context;
    DesktopHostOptions options;
    std::shared_ptr<app::ManagedStates> states;
    std::weak_ptr<DesktopHost> self;
    std::thread::id loop_thread;

    MainLoopQueue queue;
    std::unique_ptr<PageServer> server;
    EventSubscriptions subscriptions;

    std::string window_label;
    std::atomic<bool> window_alive{false};
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    PointerPress last_press;
    bool loop_running = false;
    /// open() has run: the context and the dispatcher are in place.
    bool opened = false;

    bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread; }
    /// Hands one event to the page's listeners (event-loop thread).
    void deliver_event(const std::string& name, const std::string& payload_json);
};

/// Injects the page's bridge scripts and answers its calls (bridge_channel.cpp).
void install_bridge(DesktopHost::Impl& impl, const app::web::EmbeddedPage& page);
/// Forgets the page's listeners whenever a new document replaces it (bridge_channel.cpp).
void install_load_tracking(DesktopHost::Impl& impl);
/// Keeps the view on the embedded page: refuses navigation elsewhere, new windows and dropped
/// files (navigation_guard.cpp).
void install_navigation_guard(DesktopHost::Impl& impl, const app::web::WindowConfig& window);

}  // namespace tsl::app::desktop
