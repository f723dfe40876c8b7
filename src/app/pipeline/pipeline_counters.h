#pragma once
// The five counters of one pipeline run, shared by the capture loop and both workers. Thread-safe:
// each counter is its own atomic cell, changed one at a time; no rule ties two of them together.
#include <atomic>
#include <cstdint>
#include <memory>

namespace tsl::pipeline {

struct PipelineCounters {
    /// Work discarded because capture was paused or it belongs to an older pause epoch.
    std::atomic<std::uint64_t> epoch_rejections{0};
    /// Queue overruns seen by the capture loop.
    std::atomic<std::uint64_t> queue_overruns{0};
    /// Failed engine calls.
    std::atomic<std::uint64_t> stt_errors{0};
    /// Engine answers that break the engine rules.
    std::atomic<std::uint64_t> invalid_batches{0};
    /// Lost workers: a live worker that failed closed counts itself, and the capture loop counts
    /// each announcement of a changed worker state on top. A worker whose thread ended abnormally
    /// counts once more at the join.
    std::atomic<std::uint64_t> worker_losses{0};
};

// Shared by design: the loop and both worker threads count into the same cells.
using PipelineCountersPtr = std::shared_ptr<PipelineCounters>;

inline PipelineCountersPtr new_pipeline_counters() {
    return std::make_shared<PipelineCounters>();
}

inline void count(std::atomic<std::uint64_t>& counter) {
    counter.fetch_add(1);
}

}  // namespace tsl::pipeline
