#pragma once
// The blocking step of a task command and the pools that run tasks and steps. Thread-safe.
//
// A task command's adapter reads its inputs on a task thread and hands back a BlockingStep; the
// runtime runs the step's body on the blocking-task pool and answers the call with its result. A
// body that throws, or that the runtime drops before running it (shut-down), answers
// "{step} did not finish: {cause}".
#include "app/dispatch/command_call.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsl::app {

struct BlockingStep {
    /// The step's name in the "did not finish" error.
    std::string step;
    std::function<CommandResult()> body;
    /// False for a task without a blocking step: the body then runs on the task thread itself.
    bool on_blocking_pool = true;
};

/// "{step} did not finish: {cause}".
std::string step_did_not_finish(std::string_view step, std::string_view cause);

/// Fixed threads running queued jobs in order of arrival. Destruction runs what was queued, then
/// joins.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> job);
    /// Runs the queued jobs, then stops and joins every thread.
    void join();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<std::function<void()>> jobs_;
    bool closing_ = false;
    std::vector<std::jthread> threads_;
};

class TaskRuntime {
public:
    /// `task_threads` run the tasks (input reading); `blocking_threads` run the blocking steps.
    explicit TaskRuntime(std::size_t task_threads = 2, std::size_t blocking_threads = 16);
    /// Waits for the running steps; steps not started yet are dropped and answer as cancelled.
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    /// Runs `task` on a task thread; keeps no handle to it.
    void spawn(std::function<void()> task);

    /// Runs the step's body on the blocking-task pool and answers `respond` with its result (or
    /// the "did not finish" text). Called from a task.
    void run_step(BlockingStep step, Responder respond);

    /// Waits until every spawned task and step has ended (tests).
    void wait_idle();

private:
    void begin();
    void end();

    WorkerPool tasks_;
    WorkerPool blocking_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t outstanding_ = 0;
};

}  // namespace tsl::app
