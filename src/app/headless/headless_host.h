#pragma once
// An application handle without a window system, for tests and the command-line modes. It keeps
// every emitted event and every title it was asked to set, in order, and runs posted closures in
// one of two ways chosen at construction:
//   - PostMode::OnDemand: closures wait in a queue until run_posted() runs them on the calling
//     thread (tests step the "event loop" by hand);
//   - PostMode::LoopThread: a thread of its own plays the event-loop thread and runs them as they
//     arrive; drain() waits until the queue is empty and the loop is idle.
// Thread-safe: every member function may be called from any thread.
#include "app/app_handle.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tsl::app {

struct EmittedEvent {
    std::string name;
    std::string payload;
    bool operator==(const EmittedEvent&) const = default;
};

struct TitleChange {
    std::string label;
    std::string title;
    bool operator==(const TitleChange&) const = default;
};

class HeadlessHost final : public AppHandle {
public:
    enum class PostMode { OnDemand, LoopThread };

    struct Options {
        /// Labels of the windows that exist; the command-line modes have none.
        std::set<std::string, std::less<>> windows;
        PostMode post_mode = PostMode::OnDemand;
    };

    HeadlessHost();
    explicit HeadlessHost(Options options);
    /// Stops the loop thread (if any) after it ran what was already posted.
    ~HeadlessHost() override;
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    Status emit(std::string_view name, std::string payload_json) override;
    bool has_window(std::string_view label) const override;
    Status set_window_title(std::string_view label, std::string_view title) override;
    Status post(std::function<void()> closure) override;
    ManagedStates& states() override { return states_; }

    /// Runs the closures posted so far (and those they post) on the calling thread; returns how
    /// many ran. With PostMode::LoopThread it only waits like drain() and returns 0.
    std::size_t run_posted();
    /// Waits until no posted closure is queued or running.
    void drain();
    /// From now on post() fails, as after the end of the event loop.
    void close_loop();

    /// Makes every later emission fail with `error` (none: emissions succeed again).
    void fail_emits(std::optional<std::string> error);
    /// Makes every later set_window_title fail with `error` (none: succeed again).
    void fail_titles(std::optional<std::string> error);

    std::vector<EmittedEvent> events() const;
    /// The payloads of the events with this name, in emission order.
    std::vector<std::string> payloads_of(std::string_view name) const;
    std::vector<TitleChange> titles() const;
    /// How many closures were accepted by post().
    std::size_t posted_count() const;

private:
    void run_loop(std::stop_token stop);

    ManagedStates states_;
    std::set<std::string, std::less<>> windows_;
    const PostMode post_mode_;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<EmittedEvent> events_;
    std::vector<TitleChange> titles_;
    std::deque<std::function<void()>> queue_;
    std::size_t posted_ = 0;
    bool running_closure_ = false;
    bool closed_ = false;
    std::optional<std::string> emit_failure_;
    std::optional<std::string> title_failure_;
    // Last member: started after everything above exists, stopped first.
    std::jthread loop_;
};

}  // namespace tsl::app
