/*
 * Records emitted events and title changes, and queues posted closures for either the caller or
 * the host's own thread to run. mutex_ guards the records, the queue and the flags, while windows_
 * and post_mode_ are fixed at construction and read without it. post() signals changed_ to wake
 * run_loop(), and run_loop() signals it after each closure so that drain() checks again.
 * close_loop() only refuses new closures; those already queued can still run.
 */
#include "app/headless/headless_host.h"

#include "common/log.h"

#include <fmt/format.h>

namespace tsl::app {

HeadlessHost::HeadlessHost() : HeadlessHost(Options{}) {}

HeadlessHost::HeadlessHost(Options options)
    : windows_(std::move(options.windows)), post_mode_(options.post_mode) {
    if (post_mode_ == PostMode::LoopThread) {
        loop_ = std::jthread([this](std::stop_token stop) { run_loop(stop); });
    }
}

HeadlessHost::~HeadlessHost() {
    // Without a loop thread nothing is drained, and closures still queued are destroyed without
    // running.
    if (loop_.joinable()) {
        // Must come before the stop request: run_loop() tests for a stop before it looks at the
        // queue, so closures still waiting could otherwise be left unrun.
        drain();
        loop_.request_stop();
        changed_.notify_all();
        loop_.join();
    }
}

// The name is checked first, so a bad name is reported even while fail_emits() is in force. A
// failed emission leaves no record in events_.
Status HeadlessHost::emit(std::string_view name, std::string payload_json) {
    if (!is_valid_event_name(name)) {
        return fail(invalid_event_name(name));
    }
    std::lock_guard lock(mutex_);
    if (emit_failure_) {
        return fail(*emit_failure_);
    }
    events_.push_back({std::string(name), std::move(payload_json)});
    return {};
}

bool HeadlessHost::has_window(std::string_view label) const {
    return windows_.contains(label);
}

Status HeadlessHost::set_window_title(std::string_view label, std::string_view title) {
    if (!has_window(label)) {
        return fail(fmt::format("no window labelled {}", label));
    }
    std::lock_guard lock(mutex_);
    if (title_failure_) {
        return fail(*title_failure_);
    }
    titles_.push_back({std::string(label), std::string(title)});
    return {};
}

Status HeadlessHost::post(std::function<void()> closure) {
    {
        std::lock_guard lock(mutex_);
        // Tested under the same lock as the push, so once close_loop() has returned no further
        // closure gets into the queue.
        if (closed_) {
            return fail("the event loop is not running");
        }
        queue_.push_back(std::move(closure));
        ++posted_;
    }
    changed_.notify_all();
    return {};
}

// The queue is looked at afresh after each closure, so if one queued closure posts another, both
// run and the result is 2.
std::size_t HeadlessHost::run_posted() {
    if (post_mode_ == PostMode::LoopThread) {
        drain();
        return 0;
    }
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> closure;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                return ran;
            }
            closure = std::move(queue_.front());
            queue_.pop_front();
        }
        // Called without the mutex, which is not recursive: a closure may itself call post() or
        // emit(), and both lock it.
        closure();
        ++ran;
    }
}

void HeadlessHost::drain() {
    if (post_mode_ == PostMode::OnDemand) {
        run_posted();
        return;
    }
    std::unique_lock lock(mutex_);
    // An empty queue is not enough, because run_loop() removes a closure before calling it;
    // running_closure_ covers the time until it has returned.
    changed_.wait(lock, [&] { return queue_.empty() && !running_closure_; });
}

void HeadlessHost::close_loop() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void HeadlessHost::run_loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        // Gives false only when a stop was requested and the queue is empty; a plain wake-up with
        // nothing queued goes back to waiting.
        if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); })) {
            return;
        }
        auto closure = std::move(queue_.front());
        queue_.pop_front();
        // Set in the same locked section as the pop, so drain() never sees an empty queue with the
        // flag still false while a closure is about to run.
        running_closure_ = true;
        lock.unlock();
        try {
            closure();
        } catch (const std::exception& e) {
            // A closure that throws must not end the loop for every later closure.
            log::error("[app] posted closure failed: {}", e.what());
        } catch (...) {
            log::error("[app] posted closure failed");
        }
        lock.lock();
        running_closure_ = false;
        changed_.notify_all();
    }
}

void HeadlessHost::fail_emits(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    emit_failure_ = std::move(error);
}

void HeadlessHost::fail_titles(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    title_failure_ = std::move(error);
}

std::vector<EmittedEvent> HeadlessHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> HeadlessHost::payloads_of(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> payloads;
    for (const auto& event : events_) {
        if (event.name == name) {
            payloads.push_back(event.payload);
        }
    }
    return payloads;
}

std::vector<TitleChange> HeadlessHost::titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
}

std::size_t HeadlessHost::posted_count() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

}  // namespace tsl::app
