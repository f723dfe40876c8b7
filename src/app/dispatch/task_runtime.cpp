/*
 * Runs tasks and their steps on two thread pools and counts both, so that wait_idle() can tell
 * when nothing is left. spawn() counts a task and queues it on tasks_; run_step() counts a step
 * and wraps it in a PendingStep, whose destructor lowers the count again. A task that calls
 * run_step() still holds its own count at that moment, so the total cannot touch zero between the
 * task and its step.
 */
#include "app/dispatch/blocking_step.h"

#include <fmt/format.h>

#include <exception>
#include <memory>

namespace tsl::app {
namespace {

/// Answers the call once: with the body's result, or as not finished when it threw or was
/// dropped without running.
class PendingStep {
public:
    PendingStep(BlockingStep step, Responder respond, std::function<void()> on_end)
        : step_(std::move(step)), respond_(std::move(respond)), on_end_(std::move(on_end)) {}
    PendingStep(const PendingStep&) = delete;
    PendingStep& operator=(const PendingStep&) = delete;

    // If run() never happened, answered_ is still false and the call is answered here. on_end_
    // comes last, so the step stays counted until its responder has returned.
    ~PendingStep() {
        if (!answered_) {
            answer(command_error(
                step_did_not_finish(step_.step, "the worker was cancelled before it finished")));
        }
        on_end_();
    }

    void run() {
        CommandResult result = run_body();
        answer(std::move(result));
    }

private:
    // Turns whatever the body throws into an error result; WorkerPool::run() catches nothing, so
    // an exception escaping a pool thread would end the process.
    CommandResult run_body() {
        try {
            return step_.body();
        } catch (const std::exception& e) {
            return command_error(step_did_not_finish(
                step_.step, fmt::format("the worker stopped with an exception: {}", e.what())));
        } catch (...) {
            return command_error(
                step_did_not_finish(step_.step, "the worker stopped with an unknown exception"));
        }
    }

    void answer(CommandResult result) {
        // Set before the responder is called, so that one that throws does not get a second answer
        // from the destructor.
        answered_ = true;
        respond_(std::move(result));
    }

    BlockingStep step_;
    Responder respond_;
    std::function<void()> on_end_;
    bool answered_ = false;
};

}  // namespace

std::string step_did_not_finish(std::string_view step, std::string_view cause) {
    return fmt::format("{} did not finish: {}", step, cause);
}

WorkerPool::WorkerPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { run(); });
    }
}

WorkerPool::~WorkerPool() {
    join();
}

void WorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

// May be called again: ~TaskRuntime() joins both pools and their destructors then repeat it,
// finding no joinable thread.
void WorkerPool::join() {
    {
        std::lock_guard lock(mutex_);
        // Changed under the mutex so that a worker about to sleep in run() cannot miss it.
        closing_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
            // Closing alone does not end a worker: with three jobs queued when closing_ is set,
            // all three are still taken before the threads return.
            if (jobs_.empty()) {
                return;  // closing, and nothing is left to run
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Called without the mutex, so other workers can take jobs meanwhile and the job itself
        // can post.
        job();
    }
}

TaskRuntime::TaskRuntime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_(task_threads), blocking_(blocking_threads) {}

TaskRuntime::~TaskRuntime() {
    // Tasks may still hand steps to the blocking pool, so they end first.
    tasks_.join();
    blocking_.join();
}

void TaskRuntime::begin() {
    std::lock_guard lock(mutex_);
    ++outstanding_;
}

void TaskRuntime::end() {
    std::lock_guard lock(mutex_);
    if (--outstanding_ == 0) {
        idle_.notify_all();
    }
}

void TaskRuntime::spawn(std::function<void()> task) {
    // Counted before queueing; otherwise a quick task could reach end() first and wrap the
    // unsigned count below zero.
    begin();
    tasks_.post([this, task = std::move(task)] {
        try {
            task();
        } catch (...) {
            // A task answers its call itself; one that throws has nothing left to answer with.
        }
        end();
    });
}

void TaskRuntime::run_step(BlockingStep step, Responder respond) {
    begin();
    // Read now, because `step` is moved from in the next statement.
    const bool on_pool = step.on_blocking_pool;
    // Held by shared_ptr because std::function needs a copyable callable and PendingStep cannot be
    // copied. Releasing the last owner is what calls end().
    auto pending =
        std::make_shared<PendingStep>(std::move(step), std::move(respond), [this] { end(); });
    // Here the body and the responder run on the caller's thread, and `pending` is destroyed on
    // return, which ends the step's count.
    if (!on_pool) {
        pending->run();
        return;
    }
    blocking_.post([pending = std::move(pending)] { pending->run(); });
}

void TaskRuntime::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return outstanding_ == 0; });
}

}  // namespace tsl::app
