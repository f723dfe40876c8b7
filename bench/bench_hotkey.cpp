// From a press of the push-to-suggest shortcut to the page's push line, in the real desktop
// window: the key event sent to the X server (XTest), the session's X11 grab, the native
// handler and its "hotkey" event, the page's push requester and its log line coming back through
// log_from_webview to standard output. One application runs a live session; each iteration
// presses and releases Ctrl+Alt+G once, 400 ms apart (above the page's 250 ms de-duplication).
// Runs inside scripts/test-env (the name ends in "_wrapped").
#include "e2e/session_road.h"
#include "smoke.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kPushLine = "push ignored: nothing heard yet (global)";

void send_combination(Display* display, bool pressed) {
    const unsigned int keys[] = {XKeysymToKeycode(display, XK_Control_L),
                                 XKeysymToKeycode(display, XK_Alt_L),
                                 XKeysymToKeycode(display, XK_g)};
    if (pressed) {
        for (const unsigned int key : keys) {
            XTestFakeKeyEvent(display, key, True, CurrentTime);
        }
    } else {
        for (int i = 2; i >= 0; --i) {
            XTestFakeKeyEvent(display, keys[i], False, CurrentTime);
        }
    }
    XFlush(display);
}

// Waits until standard output holds `count` push lines, reading as soon as the child writes.
bool wait_for_push_lines(tsl::test::RunningProcess& app, std::size_t count,
                         std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (tsl::test::count_occurrences(app.out(), kPushLine) < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // A text no line holds: one read of what the child wrote, waiting at most 20 ms for it.
        app.wait_for_out("\x01\x02", 1ms);
    }
    return true;
}

void BM_ShortcutPressToPagePushLine(benchmark::State& state) {
    tsl::test::TempDir dir;
    std::string why;
    if (!tsl::test::prepare_road(dir, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    tsl::test::RunningProcess app({tsl::test::app_executable()}, tsl::test::road_options(dir));
    const auto window = tsl::test::wait_for_app_window(app, why, 40s);
    if (!window || !tsl::test::press_start_listening(app, *window) ||
        !app.wait_for_out("[hotkey] push-to-suggest is on CmdOrCtrl+Alt+G for this session", 30s) ||
        !app.wait_for_out("[webview] status: live", 10s)) {
        XCloseDisplay(display);
        state.SkipWithError("no live session");
        return;
    }
    std::size_t seen = 0;
    std::vector<double> figures;
    for (auto _ : state) {
        const auto pressed = std::chrono::steady_clock::now();
        send_combination(display, true);
        const bool answered = wait_for_push_lines(app, seen + 1, 5s);
        const auto elapsed = std::chrono::steady_clock::now() - pressed;
        send_combination(display, false);
        if (!answered) {
            state.SkipWithError("the page wrote no push line within 5 s");
            break;
        }
        ++seen;
        const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
        figures.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        std::this_thread::sleep_for(400ms);
    }
    app.stop();
    XCloseDisplay(display);
    if (figures.empty()) {
        return;
    }
    std::sort(figures.begin(), figures.end());
    state.counters["median_ms"] = figures[figures.size() / 2];
    state.counters["min_ms"] = figures.front();
    state.counters["max_ms"] = figures.back();
    state.counters["presses"] = static_cast<double>(figures.size());
}

BENCHMARK(BM_ShortcutPressToPagePushLine)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(30));

}  // namespace
