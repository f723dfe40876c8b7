// The floor of the desktop start-up: a bare page in a window of our desktop layer, served on the
// same scheme, whose one inline script sends one message. The window is the application's own
// (its configured size, minimum size and maximized start), so both starts paint the same area.
// Prints "[bare] answered" when that message arrives and answers it, then runs until it is
// stopped (SIGTERM).
#include "app/web/app_config.h"
#include "platform/desktop/desktop_layer_loader.h"

#include <cstdio>
#include <string>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head><body>"
    "<p>bare</p><script>window.webkit.messageHandlers.bare.postMessage(\"first\")</script>"
    "</body></html>";

}  // namespace

int main() {
    namespace desktop = tsl::platform::desktop;
    auto layer = desktop::load_desktop_layer(TSL_BUILD_DIR "/libtessaline-desktop.so");
    if (!layer) {
        std::fprintf(stderr, "%s\n", tsl::render_report(layer.error()).c_str());
        return 1;
    }
    if (!(*layer)->open_display()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    desktop::WebViewSpec spec;
    spec.profile = "tessaline-bare-page";
    spec.scheme = "tessaline";
    spec.serve = [](std::string_view) {
        desktop::SchemeAnswer answer;
        answer.response = desktop::SchemeResponse{kPage, "text/html; charset=utf-8", {}};
        return answer;
    };
    spec.inject_on = "tessaline://app/*";
    spec.message_channel = "bare";
    spec.on_message = [](std::optional<std::string>, desktop::ScriptReplyPtr reply) {
        std::puts("[bare] answered");
        std::fflush(stdout);
        reply->answer("ok");
    };
    spec.unanswered_reply = "dropped";
    spec.allows_navigation = [](std::string_view uri) { return uri.starts_with("tessaline://"); };
    auto view = (*layer)->create_web_view(std::move(spec));
    const tsl::app::web::AppConfig config = tsl::app::web::make_app_config();
    const tsl::app::web::WindowConfig& window_config = config.windows.front();
    const auto pixels = [](const tsl::app::web::LogicalSize& size) {
        return desktop::PixelSize{static_cast<int>(size.width), static_cast<int>(size.height)};
    };
    desktop::WindowSpec window_spec;
    window_spec.title = "bare";
    window_spec.size = pixels(window_config.size);
    if (window_config.min_size) {
        window_spec.min_size = pixels(*window_config.min_size);
    }
    window_spec.maximized = window_config.maximized;
    auto window = (*layer)->create_window(window_spec, *view, {});
    window->show();
    view->load("tessaline://app/index.html");
    (*layer)->run_loop({});
    return 0;
}
