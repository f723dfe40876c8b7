// A window-mode switch in the real window under the test display (Xvfb with openbox): from the
// moment the set_window_mode command reaches the dispatcher on the event-loop thread until the
// "window-mode" event is emitted, through the real window operations. The two modes alternate;
// between switches the window manager is given time to settle, outside the measured time. The
// median and the slowest of the 21 switches are reported beside the mean. Runs inside
// scripts/test-env (the program's name ends in "_wrapped").
#include "app/commands/invoke_handler.h"
#include "app/desktop/desktop_host.h"
#include "app/desktop/desktop_layer_ports.h"
#include "app/startup/startup_states.h"
#include "app/web/embedded_page.h"
#include "app/web/generated_context.h"
#include "app/wire/event_payloads.h"
#include "common/error.h"
#include "platform/desktop/desktop_layer_loader.h"
#include "platform/library/plugin_library.h"
#include "smoke.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The application handle the switch sees: the host itself, with the time of each "window-mode"
// emission noted.
class StampingApp final : public tsl::app::AppHandle {
public:
    explicit StampingApp(std::shared_ptr<tsl::app::desktop::DesktopHost> host)
        : host_(std::move(host)) {}
    tsl::Status emit(std::string_view name, std::string payload) override {
        if (name == tsl::app::kWindowModeEvent) {
            emitted = Clock::now();
        }
        return host_->emit(name, std::move(payload));
    }
    bool has_window(std::string_view label) const override { return host_->has_window(label); }
    tsl::Status set_window_title(std::string_view label, std::string_view title) override {
        return host_->set_window_title(label, title);
    }
    tsl::Status post(std::function<void()> closure) override {
        return host_->post(std::move(closure));
    }
    tsl::app::ManagedStates& states() override { return host_->states(); }

    std::optional<Clock::time_point> emitted;  // event-loop thread

private:
    std::shared_ptr<tsl::app::desktop::DesktopHost> host_;
};

// How long the driver waits for the event loop to run one switch: a loaded machine of 2
// processors is slow, but a switch that never runs is a failure, not a hang.
constexpr auto kSwitchDeadline = 60s;

// The window "main" with the real page and dispatcher. It opens and runs on the thread that made
// it, the process's main thread: WebKit's run loop then belongs to a thread that ends only with
// the process. (A window thread that ended after the run left WebKit tearing its run loop down at
// thread exit, which now and then waited forever on the web process it had already stopped.)
class WindowUnderTest {
public:
    WindowUnderTest() {
        auto file = tsl::platform::plugin_file_beside_executable(
            "desktop layer", tsl::platform::desktop::kDesktopLayerFile);
        if (!file) {
            return;
        }
        auto layer = tsl::platform::desktop::load_desktop_layer(*file);
        if (!layer) {
            return;
        }
        host_ = tsl::app::desktop::DesktopHost::make(std::move(*layer));
        tsl::app::manage_startup_states(host_->states(), "support");
        app_ = std::make_shared<StampingApp>(host_);
        tsl::app::desktop::DesktopHostOptions options;
        options.commands = [this](tsl::app::CommandCall& call) {
            return tsl::app::invoke_handler(call, runtime_);
        };
        auto context = tsl::app::web::generated_context_thread_body(
            tsl::app::web::compiled_embedded_page(), std::nullopt);
        ok_ = host_->open(std::move(context), std::move(options)).has_value();
        if (ok_) {
            tsl::app::desktop::manage_desktop_ports(host_);
        }
    }
    bool ok() const { return ok_; }

    /// Runs the event loop on this thread until `quit`.
    void run() { host_->run(); }
    /// Ends `run`; from any thread.
    void quit() {
        (void)host_->post([host = host_.get()] { host->quit(); });
    }

    /// From a thread other than the loop's: the time from the command to its event, or why there
    /// is none.
    tsl::Result<Clock::duration> switch_to(const char* mode) {
        auto done = std::make_shared<std::promise<std::optional<Clock::duration>>>();
        auto measured = done->get_future();
        const auto posted = host_->post([this, mode, done] {
            app_->emitted.reset();
            bool ok = false;
            tsl::app::CommandCall call{"set_window_mode", nlohmann::json{{"mode", mode}},
                                       [&ok](tsl::app::CommandResult r) { ok = r.has_value(); },
                                       app_};
            const auto started = Clock::now();
            tsl::app::invoke_handler(call, runtime_);
            if (!ok || !app_->emitted) {
                done->set_value(std::nullopt);
                return;
            }
            done->set_value(*app_->emitted - started);
        });
        if (!posted) {
            return tsl::fail("the window's event loop has ended");
        }
        if (measured.wait_for(kSwitchDeadline) != std::future_status::ready) {
            return tsl::fail("the event loop did not run the switch within 60 s");
        }
        const auto elapsed = measured.get();
        if (!elapsed) {
            return tsl::fail("set_window_mode failed or emitted no event");
        }
        return *elapsed;
    }

private:
    std::shared_ptr<tsl::app::desktop::DesktopHost> host_;
    std::shared_ptr<StampingApp> app_;
    // Declared after the host and the handle, so it goes first: its threads are joined while this
    // thread still holds the host. A page call that ends on one of them then never releases the
    // host last, which would tear the window and its web view down on that thread.
    tsl::app::TaskRuntime runtime_;
    bool ok_ = false;
};

void BM_WindowModeSwitchCommandToEvent(benchmark::State& state) {
    WindowUnderTest window;
    if (!window.ok()) {
        state.SkipWithError("the window could not open (no display?)");
        return;
    }
    // The switches are driven from a thread of their own while this one runs the event loop;
    // `state` is only touched by the driver until it has ended.
    std::vector<double> milliseconds;
    std::thread driver([&] {
        std::this_thread::sleep_for(2s);  // the window is mapped and maximised
        bool hud = true;
        for (auto _ : state) {
            const auto elapsed = window.switch_to(hud ? "hud" : "full");
            if (!elapsed) {
                state.SkipWithError(elapsed.error().message().c_str());
                break;
            }
            state.SetIterationTime(std::chrono::duration<double>(*elapsed).count());
            milliseconds.push_back(std::chrono::duration<double, std::milli>(*elapsed).count());
            hud = !hud;
            std::this_thread::sleep_for(400ms);  // the window manager applies the switch
        }
        window.quit();
    });
    window.run();
    driver.join();
    std::sort(milliseconds.begin(), milliseconds.end());
    if (!milliseconds.empty()) {
        state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
        state.counters["max_ms"] = milliseconds.back();
    }
}

BENCHMARK(BM_WindowModeSwitchCommandToEvent)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(21));

}  // namespace
