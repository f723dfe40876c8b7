#include "app/desktop/desktop_host.h"

#include "common/log.h"
#include "app/desktop/bridge_message.h"
#include "platform/desktop/display_capabilities.h"
#include "app/desktop/desktop_host_impl.h"
#include "platform/desktop/page_request.h"

#include <fmt/format.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>

namespace tsl::app::desktop {

using platform::desktop::display_shares_gpu_buffers;
using platform::desktop::kPageHost;
using platform::desktop::kPageScheme;
namespace {

struct GObjectUnref {
    void operator()(void* object) const noexcept { g_object_unref(object); }
};

std::string webview_folder(const char* base) {
    return fmt::format("{}/{}/webview", base, app::web::kAppIdentifier);
}

const app::web::WindowConfig* find_window(const app::web::AppConfig& config,
                                          std::string_view label) {
    for (const auto& window : config.windows) {
        if (window.label == label) {
            return &window;
        }
    }
    return nullptr;
}

void set_window_icon(GtkWindow* window, const app::web::WindowIcon& icon) {
    GBytes* bytes = g_bytes_new(icon.data(), icon.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, app::web::kWindowIconSize,
                                  app::web::kWindowIconSize, app::web::kWindowIconSize * 4);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
}

void apply_window_config(GtkWindow* window, const app::web::WindowConfig& config) {
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<gint>(config.size.width),
                                static_cast<gint>(config.size.height));
    GdkGeometry hints{};
    int mask = 0;
    if (config.min_size) {
        hints.min_width = static_cast<gint>(config.min_size->width);
        hints.min_height = static_cast<gint>(config.min_size->height);
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_size) {
        hints.max_width = static_cast<gint>(config.max_size->width);
        hints.max_height = static_cast<gint>(config.max_size->height);
        mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask != 0) {
        gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    }
    if (config.x && config.y) {
        gtk_window_move(window, *config.x, *config.y);
    } else if (config.centered) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_accept_focus(window, config.focusable);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.visible_on_all_workspaces) {
        gtk_window_stick(window);
    }
    if (config.maximized) {
        gtk_window_maximize(window);
    }
    if (config.fullscreen) {
        gtk_window_fullscreen(window);
    }
}

WebKitSettings* make_view_settings(const app::web::WindowConfig& config) {
    WebKitSettings* settings = webkit_settings_new();
    if (!display_shares_gpu_buffers()) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    webkit_settings_set_enable_javascript(settings, config.scripts_enabled);
    webkit_settings_set_enable_developer_extras(settings, config.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    return settings;
}

gboolean on_delete(GtkWidget*, GdkEvent*, void* data) noexcept {
    auto& impl = *static_cast<DesktopHost::Impl*>(data);
    if (!impl.options.on_window_event) {
        return FALSE;
    }
    WindowEvent event{impl.window_label, WindowEventKind::CloseRequested, false};
    try {
        impl.options.on_window_event(event);
    } catch (...) {
        log::error("[app] the window-close handler failed");
    }
    return event.keep_open ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, void* data) noexcept {
    auto& impl = *static_cast<DesktopHost::Impl*>(data);
    impl.window_alive.store(false);
    impl.window = nullptr;
    impl.view = nullptr;
    if (impl.options.on_window_event) {
        WindowEvent event{impl.window_label, WindowEventKind::Destroyed, false};
        try {
            impl.options.on_window_event(event);
        } catch (...) {
            log::error("[app] the window-destroyed handler failed");
        }
    }
    if (impl.loop_running) {
        gtk_main_quit();
    }
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, void* data) noexcept {
    auto& impl = *static_cast<DesktopHost::Impl*>(data);
    impl.last_press = {event->button, event->x_root, event->y_root, event->time, true};
    return FALSE;  // the page sees the press as usual
}

gboolean on_quit_signal(void*) noexcept {
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

gboolean quit_soon(void*) noexcept {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

void DesktopHost::Impl::deliver_event(const std::string& name, const std::string& payload_json) {
    if (view == nullptr || !subscriptions.has_listeners(name)) {
        return;  // nobody listens: native events are neither queued nor replayed
    }
    const std::string script = event_delivery_script(name, payload_json);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

DesktopHost::DesktopHost() : impl_(std::make_unique<Impl>()) {}

DesktopHost::~DesktopHost() {
    impl_->queue.close();
    if (impl_->window != nullptr) {
        g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
        gtk_widget_destroy(impl_->window);
    }
    if (impl_->content != nullptr) {
        g_signal_handlers_disconnect_by_data(impl_->content, impl_.get());
        g_object_unref(impl_->content);
    }
    if (impl_->web_context != nullptr) {
        g_object_unref(impl_->web_context);
    }
}

std::shared_ptr<DesktopHost> DesktopHost::make() {
    std::shared_ptr<DesktopHost> host(new DesktopHost());
    host->impl_->self = host;
    host->impl_->loop_thread = std::this_thread::get_id();
    host->impl_->states = std::make_shared<app::ManagedStates>();
    return host;
}

Status DesktopHost::start_view(const app::web::EmbeddedPage& page,
                               const app::web::WindowConfig& window, const std::string& policy) {
    Impl& impl = *impl_;
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail(
            "the desktop window cannot open: no display (DISPLAY is not set or cannot be "
            "reached)");
    }
    // Lines that tests and tools wait on must not sit in a buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // A normal persistent profile under the per-user data and cache folders.
    const std::string data_dir = webview_folder(g_get_user_data_dir());
    const std::string cache_dir = webview_folder(g_get_user_cache_dir());
    std::unique_ptr<WebKitWebsiteDataManager, GObjectUnref> data_manager(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    impl.web_context = webkit_web_context_new_with_website_data_manager(data_manager.get());
    impl.server = std::make_unique<PageServer>(page, policy);
    impl.server->register_on(impl.web_context);

    impl.content = webkit_user_content_manager_new();
    install_bridge(impl, page);

    std::unique_ptr<WebKitSettings, GObjectUnref> settings(make_view_settings(window));
    impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context,
                                             "user-content-manager", impl.content, "settings",
                                             settings.get(), nullptr));
    install_load_tracking(impl);
    install_navigation_guard(impl, window);
    g_signal_connect(impl.view, "button-press-event", G_CALLBACK(on_button_press), &impl);

    const std::string start =
        fmt::format("{}://{}/{}", kPageScheme, kPageHost, window.content_path);
    webkit_web_view_load_uri(impl.view, start.c_str());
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
    window_config = find_window(impl.context.config, app::kMainWindowLabel);
    impl.window_label = window_config->label;

    impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(impl.window);
    apply_window_config(window, *window_config);
    set_window_icon(window, impl.context.default_window_icon);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl.view));
    g_signal_connect(impl.window, "delete-event", G_CALLBACK(on_delete), &impl);
    g_signal_connect(impl.window, "destroy", G_CALLBACK(on_destroy), &impl);
    impl.window_alive.store(true);
    impl.opened = true;
    if (window_config->visible) {
        gtk_widget_show_all(impl.window);
    }
    return {};
}

Status DesktopHost::emit(std::string_view name, std::string payload_json) {
    if (!app::is_valid_event_name(name)) {
        return fail(app::invalid_event_name(name));
    }
    return impl_->queue.post(
        [impl = impl_.get(), name = std::string(name), payload = std::move(payload_json)] {
            impl->deliver_event(name, payload);
        });
}

bool DesktopHost::has_window(std::string_view label) const {
    return label == impl_->window_label && impl_->window_alive.load();
}

Status DesktopHost::set_window_title(std::string_view label, std::string_view title) {
    if (!has_window(label)) {
        return fail(fmt::format("there is no window \"{}\"", label));
    }
    auto apply = [impl = impl_.get(), title = std::string(title)] {
        if (impl->window != nullptr) {
            gtk_window_set_title(GTK_WINDOW(impl->window), title.c_str());
        }
    };
    if (impl_->on_loop_thread()) {
        apply();
        return {};
    }
    return impl_->queue.post(std::move(apply));
}

Status DesktopHost::post(std::function<void()> closure) {
    return impl_->queue.post(std::move(closure));
}

app::ManagedStates& DesktopHost::states() {
    return *impl_->states;
}

const app::web::AppContext& DesktopHost::context() const {
    return impl_->context;
}

int DesktopHost::run() {
    const guint term = g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
    const guint interrupt = g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
    impl_->loop_running = true;
    if (impl_->window_alive.load()) {
        gtk_main();
    }
    impl_->loop_running = false;
    g_source_remove(term);
    g_source_remove(interrupt);
    // Nothing runs on the loop any more; later posts fail instead of waiting forever.
    impl_->queue.close();
    return 0;
}

void DesktopHost::quit() {
    g_idle_add(quit_soon, nullptr);
}

Status DesktopHost::destroy_window(std::string_view label) {
    if (!has_window(label) || impl_->window == nullptr) {
        return fail(fmt::format("there is no window \"{}\"", label));
    }
    gtk_widget_destroy(impl_->window);
    return {};
}

}  // namespace tsl::app::desktop
