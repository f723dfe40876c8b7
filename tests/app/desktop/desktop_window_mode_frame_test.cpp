// The switch from the HUD back to the full window made while GTK holds back its event handling
// for a frame: from the frame's start (its "flush-events", where GTK pauses the handling) until
// its end ("resume-events"), which comes after the paint. A page call that arrives in that gap
// runs there; so does the switch here, from an idle callback queued at the frame's start. The
// switch's requests must still reach the X server (the frame comes back in _MOTIF_WM_HINTS), the
// window manager must maximise the window and the frame must end; un-maximised, the window has
// its own size again. The real desktop layer and host under the test display, with a page that
// calls nothing, observed from outside the program with xprop and xwininfo.
#include "app/desktop/desktop_host.h"
#include "app/desktop/desktop_layer_ports.h"
#include "app/desktop_integration/window_mode_switch.h"
#include "app/desktop_integration/window_system_ports.h"
#include "app/startup/startup_states.h"
#include "app/web/generated_context.h"
#include "app/window_mode_state.h"
#include "platform/desktop/desktop_layer_loader.h"
#include "support/eventually.h"
#include "support/process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace tsl::test::still {
app::web::EmbeddedPage compiled_embedded_page();
}

namespace tsl::app::desktop {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// A step that works shows within a second; only a loaded machine makes it slow. A switch whose
// requests sit unsent never shows.
constexpr auto kStepLimit = 20s;

/// What the X server holds of the window, as an outside client reads it.
struct ServerView {
    std::string xid;

    std::string properties() const {
        return test::run_process({"xprop", "-id", xid, "_NET_WM_STATE", "_MOTIF_WM_HINTS",
                                  "_NET_FRAME_EXTENTS", "WM_NORMAL_HINTS"})
            .out;
    }
    bool maximised() const {
        const std::string state = test::run_process({"xprop", "-id", xid, "_NET_WM_STATE"}).out;
        return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
               state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
    }
    /// The frame GTK asks for: "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = flags, functions,
    /// decorations, ...", no decorations for the HUD.
    std::optional<bool> framed() const {
        const std::string hints = test::run_process({"xprop", "-id", xid, "_MOTIF_WM_HINTS"}).out;
        const auto equals = hints.find(" = ");
        unsigned flags = 0;
        unsigned functions = 0;
        unsigned decorations = 0;
        if (equals == std::string::npos || std::sscanf(hints.c_str() + equals + 3, "%x, %x, %x",
                                                       &flags, &functions, &decorations) != 3) {
            return std::nullopt;
        }
        return decorations != 0;
    }
    /// The inner window's size ("WIDTHxHEIGHT").
    std::string size() const {
        const std::string info = test::run_process({"xwininfo", "-id", xid}).out;
        int width = -1;
        int height = -1;
        std::istringstream lines(info);
        for (std::string line; std::getline(lines, line);) {
            std::sscanf(line.c_str(), "  Width: %d", &width);
            std::sscanf(line.c_str(), "  Height: %d", &height);
        }
        return fmt::format("{}x{}", width, height);
    }
};

/// What the frame and the switch made inside it did, in the order they came (event-loop thread).
struct FrameRecord {
    DesktopHost* host = nullptr;
    gulong flush_handler = 0;
    gulong resume_handler = 0;
    bool frame_started = false;
    bool frame_ended = false;
    bool switched = false;
    bool switched_inside_frame = false;
    std::string switch_error;
};

gboolean switch_to_full(void* data) {
    auto& record = *static_cast<FrameRecord*>(data);
    record.switched = true;
    record.switched_inside_frame = record.frame_started && !record.frame_ended;
    const auto modes = record.host->state<WindowModeState>();
    const auto switched = switch_window_mode(*record.host, *modes, WindowMode::Full);
    if (!switched) {
        record.switch_error = switched.error();
    }
    return G_SOURCE_REMOVE;
}

// Connected after GDK's own handler, which pauses the event handling: the idle callback runs
// before the frame's paint, which has a lower priority, as a page call that arrives then does.
void on_flush_events(GdkFrameClock* clock, void* data) {
    auto& record = *static_cast<FrameRecord*>(data);
    g_signal_handler_disconnect(clock, std::exchange(record.flush_handler, 0));
    record.frame_started = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, switch_to_full, &record, nullptr);
}

void on_resume_events(GdkFrameClock*, void* data) {
    auto& record = *static_cast<FrameRecord*>(data);
    if (record.frame_started) {
        record.frame_ended = true;
    }
}

/// The shown window titled `title`; null when there is none.
GtkWidget* shown_toplevel(const char* title) {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* it = toplevels; it != nullptr; it = it->next) {
        GtkWindow* window = GTK_WINDOW(it->data);
        const char* named = gtk_window_get_title(window);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) && named != nullptr &&
            std::string(named) == title) {
            found = GTK_WIDGET(window);
        }
    }
    g_list_free(toplevels);
    return found;
}

/// Runs `step` on the event loop and waits for its answer; none when the loop did not run it.
template <class Step>
auto on_loop(DesktopHost& host, Step step) -> std::optional<decltype(step())> {
    using Answer = decltype(step());
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    if (!host.post([answer, step = std::move(step)]() mutable { answer->set_value(step()); })) {
        return std::nullopt;
    }
    if (future.wait_for(kStepLimit) != std::future_status::ready) {
        return std::nullopt;
    }
    return future.get();
}

/// The steps, from a thread beside the event loop; the first failure's text, or none.
std::optional<std::string> drive(DesktopHost& host, FrameRecord& record) {
    const auto window = host.state<DesktopWindow>();
    const auto modes = host.state<WindowModeState>();
    if (!window || !modes) {
        return "the window port or the window-mode state is not managed";
    }
    const auto handle = on_loop(host, [&] { return window->native_handle(); });
    if (!handle || !*handle) {
        return "the window has no X11 id";
    }
    const ServerView server{fmt::format("{}", **handle)};
    // Maximised, as the program also knows it, at the maximised size: the window manager has
    // done its part of the first map.
    const auto known_maximised = [&] {
        return on_loop(host,
                       [&] {
                           const auto size = window->inner_size();
                           return window->is_maximised().value_or(false) && size &&
                                  size->width > 1280;
                       })
            .value_or(false);
    };
    if (!eventually(kStepLimit, [&] { return server.maximised() && known_maximised(); })) {
        return "the window did not open maximised:\n" + server.properties();
    }

    const auto hud =
        on_loop(host, [&] { return switch_window_mode(host, *modes, WindowMode::Hud); });
    if (!hud || !*hud) {
        return "the switch to the HUD failed";
    }
    if (!eventually(kStepLimit, [&] {
            return server.size() == "520x160" && server.framed() == false && !server.maximised();
        })) {
        return fmt::format("the HUD did not come: {}\n{}", server.size(), server.properties());
    }

    // The next frame makes the switch back from inside its paused event handling.
    const auto armed = on_loop(host, [&] {
        GtkWidget* toplevel = shown_toplevel("Tessaline");
        GdkFrameClock* clock = toplevel != nullptr ? gtk_widget_get_frame_clock(toplevel) : nullptr;
        if (clock == nullptr) {
            return false;
        }
        record.flush_handler =
            g_signal_connect(clock, "flush-events", G_CALLBACK(on_flush_events), &record);
        record.resume_handler =
            g_signal_connect(clock, "resume-events", G_CALLBACK(on_resume_events), &record);
        gdk_frame_clock_request_phase(
            clock, static_cast<GdkFrameClockPhase>(GDK_FRAME_CLOCK_PHASE_FLUSH_EVENTS |
                                                   GDK_FRAME_CLOCK_PHASE_PAINT));
        return true;
    });
    if (!armed || !*armed) {
        return "the window's frame clock was not found";
    }
    const auto switched = [&] { return on_loop(host, [&] { return record.switched; }); };
    if (!eventually(kStepLimit, [&] { return switched().value_or(false); })) {
        return "the frame never started";
    }
    const auto inside = on_loop(
        host, [&] { return std::make_pair(record.switched_inside_frame, record.switch_error); });
    if (!inside || !inside->first || !inside->second.empty()) {
        return fmt::format("the switch did not run inside the frame, or failed: {}",
                           inside ? inside->second : "(the loop did not answer)");
    }
    // From here on nothing is posted to the event loop until the requests are seen: a post that
    // queries the X server would send them along.
    if (!eventually(kStepLimit, [&] { return server.framed() == true; })) {
        return "the switch's requests never reached the X server (no frame asked for):\n" +
               server.properties();
    }
    if (!eventually(kStepLimit, [&] { return server.maximised(); })) {
        return fmt::format("the window manager did not maximise the window: {}\n{}", server.size(),
                           server.properties());
    }
    test::run_process({"import", "-window", "root",
                       std::string(TSL_ARTIFACTS_DIR) + "/desktop_window_mode_frame_full.png"});
    const auto ended = on_loop(host, [&] { return record.frame_ended; });
    if (!ended || !*ended) {
        return "the frame that made the switch never ended";
    }

    // The size the window manager keeps to restore is the full window's own.
    if (!on_loop(host, [&] { return window->unmaximise().has_value(); }).value_or(false)) {
        return "un-maximising failed";
    }
    if (!eventually(kStepLimit,
                    [&] { return !server.maximised() && server.size() == "1280x800"; })) {
        return fmt::format("un-maximised, the window has {}, not 1280x800\n{}", server.size(),
                           server.properties());
    }
    return std::nullopt;
}

TEST(DesktopWindowModeFrame, TheWayBackFromTheHudMadeInsideAFrameStillReachesTheWindowManager) {
    auto layer = platform::desktop::load_desktop_layer(std::string(TSL_BUILD_DIR) + "/" +
                                                       platform::desktop::kDesktopLayerFile);
    ASSERT_TRUE(layer) << render_report(layer.error());
    const auto host = DesktopHost::make(std::move(*layer));
    manage_startup_states(host->states(), "support");
    DesktopHostOptions options;
    options.commands = [](CommandCall& call) {
        call.respond(null_reply());
        return true;
    };
    const Status opened = host->open(
        web::build_generated_context(test::still::compiled_embedded_page()), std::move(options));
    ASSERT_TRUE(opened) << opened.error().message();
    manage_desktop_ports(host);

    FrameRecord record;
    record.host = host.get();
    std::optional<std::string> failure;
    std::thread driver([&] {
        failure = drive(*host, record);
        (void)host->post([&] { host->quit(); });
    });
    host->run();
    driver.join();
    if (failure) {
        ADD_FAILURE() << *failure;
    }
}

}  // namespace
}  // namespace tsl::app::desktop
