/*
 * Builds the page's view and the main window on the platform layer, runs their event loop and
 * carries native events into the page. A host is made first, then opened, then run; opening
 * creates the view before the window, because the window is built around it. Work from other
 * threads reaches the page through the layer's queue, whose closures hold a plain pointer to the
 * shared Impl. That queue is therefore closed before the window and view are torn down. The
 * window_alive flag, cleared when the window reports its destruction, decides whether the window
 * may still be used.
 */
#include "app/desktop/desktop_host.h"

#include "app/folder_chooser.h"
#include "app/desktop/bridge_message.h"
#include "app/desktop/desktop_host_impl.h"
#include "common/log.h"
#include "platform/desktop/page_request.h"
#include "common/text_prefix.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>

namespace tsl::app::desktop {

using platform::desktop::kPageHost;
using platform::desktop::kPageScheme;
using platform::desktop::served_path_for;
namespace {

// The result points into `config.windows`, so it is good only while that configuration stays in
// place; null means no window has the label.
const app::web::WindowConfig* find_window(const app::web::AppConfig& config,
                                          std::string_view label) {
    for (const auto& window : config.windows) {
        if (window.label == label) {
            return &window;
        }
    }
    return nullptr;
}

platform::desktop::WindowSpec window_spec(const app::web::WindowConfig& config,
                                          const app::web::WindowIcon& icon) {
    // The casts cut off a fraction instead of rounding, so a width of 800.9 would become 800.
    const auto pixels = [](const app::web::LogicalSize& size) {
        return platform::desktop::PixelSize{static_cast<int>(size.width),
                                            static_cast<int>(size.height)};
    };
    platform::desktop::WindowSpec spec;
    spec.title = config.title;
    spec.size = pixels(config.size);
    // The limits are copied only when configured; otherwise the spec keeps its own defaults.
    if (config.min_size) {
        spec.min_size = pixels(*config.min_size);
    }
    if (config.max_size) {
        spec.max_size = pixels(*config.max_size);
    }
    spec.x = config.x;
    spec.y = config.y;
    spec.centered = config.centered;
    spec.resizable = config.resizable;
    spec.closable = config.closable;
    spec.decorations = config.decorations;
    spec.always_on_top = config.always_on_top;
    spec.always_on_bottom = config.always_on_bottom;
    spec.skip_taskbar = config.skip_taskbar;
    spec.focusable = config.focusable;
    spec.focus = config.focus;
    spec.visible_on_all_workspaces = config.visible_on_all_workspaces;
    spec.maximized = config.maximized;
    spec.fullscreen = config.fullscreen;
    spec.icon_rgba.assign(icon.begin(), icon.end());
    spec.icon_size = app::web::kWindowIconSize;
    return spec;
}

// Returns the handler's keep_open answer, which only the close request uses. Without a handler the
// answer is false. An exception is logged and stops here, so it cannot travel into the window
// layer that made the callback.
bool notify_window_event(DesktopHost::Impl& impl, WindowEventKind kind, const char* failure) {
    if (!impl.options.on_window_event) {
        return false;
    }
    WindowEvent event{impl.window_label, kind, false};
    try {
        impl.options.on_window_event(event);
    } catch (...) {
        log::error("[app] {}", failure);
    }
    return event.keep_open;
}

}  // namespace

// Success means only that the closure was queued. It runs later on the loop, so its own failure is
// logged there and never reaches the caller.
Status DesktopHost::Impl::post(std::function<void()> closure) {
    const bool posted = layer->post([closure = std::move(closure)] {
        try {
            closure();
        } catch (const std::exception& e) {
            log::error("[app] a closure on the event loop failed: {}", e.what());
        } catch (...) {
            log::error("[app] a closure on the event loop failed");
        }
    });
    if (!posted) {
        return fail("the event loop has ended");
    }
    return {};
}

// The checks are made when the closure runs on the loop, not when the event was emitted: a
// listener added in between still hears it, and a window destroyed in between drops it.
void DesktopHost::Impl::deliver_event(const std::string& name, const std::string& payload_json) {
    if (view == nullptr || !window_alive.load() || !subscriptions.has_listeners(name)) {
        return;  // nobody listens: native events are neither queued nor replayed
    }
    view->evaluate_script(event_delivery_script(name, payload_json));
}

DesktopHost::DesktopHost(platform::desktop::DesktopLayerPtr layer)
    : impl_(std::make_unique<Impl>()) {
    impl_->layer = std::move(layer);
}

DesktopHost::~DesktopHost() {
    // Closing comes first so that no new closure with a plain pointer to Impl can be queued during
    // the teardown. The window then goes before the view it was created with.
    impl_->layer->close_posts();
    impl_->window.reset();
    impl_->view.reset();
}

std::shared_ptr<DesktopHost> DesktopHost::make(platform::desktop::DesktopLayerPtr layer) {
    std::shared_ptr<DesktopHost> host(new DesktopHost(std::move(layer)));
    // The bridge locks `self` for each dispatched command; were it left unset, every such call
    // would be answered as if the application were shutting down.
    host->impl_->self = host;
    // The thread that makes the host is taken for the loop's thread, so run() belongs on the same
    // one.
    host->impl_->loop_thread = std::this_thread::get_id();
    host->impl_->states = std::make_shared<app::ManagedStates>();
    return host;
}

Status DesktopHost::start_view(const app::web::EmbeddedPage& page,
                               const app::web::WindowConfig& window, const std::string& policy) {
    Impl& impl = *impl_;
    if (!impl.layer->open_display()) {
        return fail(
            "the desktop window cannot open: no display (DISPLAY is not set or cannot be "
            "reached)");
    }
    // Lines that tests and tools wait on must not sit in a buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    impl.server = std::make_unique<PageServer>(page, policy);
    platform::desktop::WebViewSpec spec;
    spec.profile = std::string(app::web::kAppIdentifier);
    spec.scheme = std::string(kPageScheme);
    // The callback holds a plain pointer, so the server must stay in place for as long as the view
    // can ask for pages.
    spec.serve = [server = impl.server.get()](std::string_view uri) { return server->serve(uri); };
    // The bridge has to be added before the spec is moved into create_web_view. Its callbacks read
    // the context and options, which open() stores only after this function has returned.
    add_bridge_to(spec, impl, page);
    // The view stays on the embedded page: navigation outside the page table's scheme and host
    // is refused.
    spec.allows_navigation = [](std::string_view uri) { return served_path_for(uri).has_value(); };
    spec.scripts_enabled = window.scripts_enabled;
    spec.developer_tools = window.developer_tools;
    spec.takes_dropped_files = window.native_drop_handling;
    impl.view = impl.layer->create_web_view(std::move(spec));
    impl.view->load(fmt::format("{}://{}/{}", kPageScheme, kPageHost, window.content_path));
    return {};
}

Status DesktopHost::open(app::web::AppContext context, DesktopHostOptions options) {
    Impl& impl = *impl_;
    if (impl.opened) {
        return fail("the desktop host is already open");
    }
    if (!options.commands) {
        return fail("the desktop host needs a command dispatcher");
    }
    // Both the window entry and the page are checked before anything is created.
    const app::web::WindowConfig* window_config =
        find_window(context.config, app::kMainWindowLabel);
    if (window_config == nullptr || context.page == nullptr) {
        return fail("the application context has no window \"main\" with a page");
    }
    if (Status started =
            start_view(*context.page, *window_config, context.config.content_security_policy);
        !started) {
        return started;
    }
    impl.options = std::move(options);
    impl.context = std::move(context);
    // Looked up again because the first pointer led into the context that has just been moved
    // from.
    window_config = find_window(impl.context.config, app::kMainWindowLabel);
    impl.window_label = window_config->label;

    platform::desktop::WindowEvents events;
    // A true result reports that the handler asked to keep the window open.
    events.close_requested = [&impl] {
        return notify_window_event(impl, WindowEventKind::CloseRequested,
                                   "the window-close handler failed");
    };
    events.moved = [&impl] {
        notify_window_event(impl, WindowEventKind::Moved, "the window-event handler failed");
    };
    events.resized = [&impl] {
        notify_window_event(impl, WindowEventKind::Resized, "the window-event handler failed");
    };
    events.destroyed = [&impl] {
        // Cleared before the handler is told, so main_window() already gives null inside it. The
        // loop is asked to quit only if it is running; for a window destroyed earlier, run() sees
        // the flag and never enters the loop.
        impl.window_alive.store(false);
        notify_window_event(impl, WindowEventKind::Destroyed,
                            "the window-destroyed handler failed");
        if (impl.loop_running) {
            impl.layer->quit_loop();
        }
    };
    impl.window =
        impl.layer->create_window(window_spec(*window_config, impl.context.default_window_icon),
                                  *impl.view, std::move(events));
    impl.window_alive.store(true);
    // Set only once the window exists, so an open that failed earlier does not count as open.
    impl.opened = true;
    // The folder dialog opens over the window while it exists.
    impl.states->manage(std::make_shared<app::FolderChooser>(
        app::FolderChooser{[&impl](const std::string& title, app::FolderChoice done) {
            // Read at each request, so a dialog asked for after the window is gone gets no parent
            // instead of a stale one.
            platform::desktop::Window* parent =
                impl.window_alive.load() ? impl.window.get() : nullptr;
            impl.layer->choose_folder(
                title, parent, [done = std::move(done)](std::optional<std::string> path) {
                    // No chosen path is passed on as an empty optional, so `done` is called in
                    // that case too.
                    done(path ? std::optional<std::filesystem::path>(*path) : std::nullopt);
                });
        }}));
    if (window_config->visible) {
        impl.window->show();
    }
    return {};
}

platform::desktop::DesktopLayer& DesktopHost::layer() const {
    return *impl_->layer;
}

platform::desktop::Window* DesktopHost::main_window() const {
    // The Window object outlives its destruction on screen, so the flag and not the pointer tells
    // whether it is usable. The caller does not own the result.
    return impl_->window_alive.load() ? impl_->window.get() : nullptr;
}

bool DesktopHost::on_event_loop_thread() const {
    return impl_->on_loop_thread();
}

// A bad name fails at once on the calling thread. The name is copied because the closure runs
// after the caller's view of it may have ended.
Status DesktopHost::emit(std::string_view name, std::string payload_json) {
    if (!app::is_valid_event_name(name)) {
        return fail(app::invalid_event_name(name));
    }
    return impl_->post([impl = impl_.get(), name = std::string(name),
                        payload = std::move(payload_json)] { impl->deliver_event(name, payload); });
}

bool DesktopHost::has_window(std::string_view label) const {
    return label == impl_->window_label && impl_->window_alive.load();
}

Status DesktopHost::set_window_title(std::string_view label, std::string_view title) {
    if (!has_window(label)) {
        return fail(fmt::format("there is no window \"{}\"", short_prefix(label)));
    }
    // The window is checked again inside the closure, since it can be destroyed between the check
    // above and the closure's turn on the loop. On the loop's own thread the title is set at once;
    // from another thread success means only that the change is queued.
    auto apply = [impl = impl_.get(), title = std::string(title)] {
        if (impl->window != nullptr && impl->window_alive.load()) {
            impl->window->set_title(title);
        }
    };
    if (impl_->on_loop_thread()) {
        apply();
        return {};
    }
    return impl_->post(std::move(apply));
}

Status DesktopHost::post(std::function<void()> closure) {
    return impl_->post(std::move(closure));
}

app::ManagedStates& DesktopHost::states() {
    return *impl_->states;
}

const app::web::AppContext& DesktopHost::context() const {
    return impl_->context;
}

int DesktopHost::run() {
    impl_->loop_running = true;
    if (impl_->window_alive.load()) {
        impl_->layer->run_loop(impl_->options.on_quit_signal);
    }
    impl_->loop_running = false;
    // Nothing runs on the loop any more; later posts fail instead of waiting forever.
    impl_->layer->close_posts();
    return 0;
}

void DesktopHost::quit() {
    impl_->layer->quit_loop();
}

Status DesktopHost::destroy_window(std::string_view label) {
    if (!has_window(label) || impl_->window == nullptr) {
        return fail(fmt::format("there is no window \"{}\"", short_prefix(label)));
    }
    // This acts on the window directly, without the queue, so it is a call for the loop's thread.
    // The object itself is kept until the host is destroyed.
    impl_->window->destroy();
    return {};
}

}  // namespace tsl::app::desktop
