#pragma once
// The desktop host's parts, shared by its source files (window and loop, bridge). Internal to the
// host. Everything here except `layer`'s posting, `window_alive` and `states` is touched on the
// event-loop thread only.
#include "app/desktop/desktop_host.h"
#include "app/desktop/event_subscriptions.h"
#include "app/desktop/page_server.h"
#include "platform/desktop/desktop_layer.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace tsl::app::desktop {

struct DesktopHost::Impl {
    platform::desktop::DesktopLayerPtr layer;
    app::web::AppContext context;
    DesktopHostOptions options;
    std::shared_ptr<app::ManagedStates> states;
    std::weak_ptr<DesktopHost> self;
    std::thread::id loop_thread;

    std::unique_ptr<PageServer> server;
    EventSubscriptions subscriptions;

    std::string window_label;
    std::atomic<bool> window_alive{false};
    // The view goes with the window; the window is destroyed first.
    std::unique_ptr<platform::desktop::WebView> view;
    std::unique_ptr<platform::desktop::Window> window;
    bool loop_running = false;
    /// open() has run: the context and the dispatcher are in place.
    bool opened = false;

    bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread; }
    /// Queues `closure` for the event loop; a closure that throws is logged. Fails once the loop
    /// has ended.
    Status post(std::function<void()> closure);
    /// Hands one event to the page's listeners (event-loop thread).
    void deliver_event(const std::string& name, const std::string& payload_json);
};

/// The bridge's side of the view: the injected scripts, the script-message channel and the
/// listener reset on every new document (bridge_channel.cpp).
void add_bridge_to(platform::desktop::WebViewSpec& spec, DesktopHost::Impl& impl,
                   const app::web::EmbeddedPage& page);

}  // namespace tsl::app::desktop
