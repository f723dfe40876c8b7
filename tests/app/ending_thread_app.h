#pragma once
// An application that notes the thread it ends on, for tests of threads that must never hold the
// last reference to it: the desktop host (window, web view, desktop layer) may only end on its
// owner's thread. No window, no event loop; emitting succeeds and does nothing.
#include "app/app_handle.h"

#include <atomic>
#include <memory>
#include <thread>

namespace tsl::test {

class EndingThreadApp final : public app::AppHandle {
public:
    /// The thread the application ended on; the default id while it lives.
    using EndedOn = std::shared_ptr<std::atomic<std::thread::id>>;

    explicit EndingThreadApp(EndedOn ended_on) : ended_on_(std::move(ended_on)) {}
    ~EndingThreadApp() override { ended_on_->store(std::this_thread::get_id()); }

    Status emit(std::string_view /*name*/, std::string /*payload_json*/) override { return {}; }
    bool has_window(std::string_view /*label*/) const override { return false; }
    Status set_window_title(std::string_view /*label*/, std::string_view /*title*/) override {
        return fail("no window");
    }
    Status post(std::function<void()> /*closure*/) override { return fail("no event loop"); }
    app::ManagedStates& states() override { return states_; }

private:
    EndedOn ended_on_;
    app::ManagedStates states_;
};

}  // namespace tsl::test
