#pragma once
// A scriptable speech-to-text engine for the pipeline tests: batch, incremental or live, with
// every operation answered by an optional hook (default answers below) and every call recorded.
// Thread-safe: the record is locked, so a test may read it while the worker uses the engine.
#include "stt/engine.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tsl::pipeline::test {

enum class FakeKind { Batch, Incremental, Live };

/// What the engine was asked, one line per call: "reset", "transcribe 1000-2000 16000",
/// "push 1000-1200 3200", "finish".
class FakeRecord {
public:
    void add(std::string line);
    /// A push line, remembered with the end of the audio pushed.
    void add_push(std::string line, std::uint64_t end_ms);
    std::vector<std::string> calls() const;
    /// Waits until a push has reached `end_ms`, or until `quiet` passes without any new call.
    void await_push_through(std::uint64_t end_ms, std::chrono::milliseconds quiet) const;
    /// Calls that start with `prefix`.
    std::size_t count(std::string_view prefix) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::uint64_t pushed_until_ms_ = 0;
};

struct FakeScript {
    FakeKind kind = FakeKind::Batch;
    /// Batch default: final "<text> <n>" over the utterance's span (n counts from 1).
    std::string text = "words";
    std::function<Result<stt::Segment>(const stt::Utterance&, int call)> transcribe;
    /// Default: batch engines transcribe the piece; incremental and live ones answer nothing.
    std::function<Result<std::vector<stt::Segment>>(const stt::Utterance&, int call)> push;
    /// Default: incremental and live engines answer one final "<text> <n>" over the pushed span
    /// (nothing when nothing was pushed since the last reset for the live kind).
    std::function<Result<std::vector<stt::Segment>>(int call)> finish;
    std::function<Status(int call)> reset;
};

/// `speaker` is the engine's own speaker (stamped on default answers).
stt::SttEnginePtr make_fake_engine(FakeScript script, stt::Speaker speaker,
                                   std::shared_ptr<FakeRecord> record);

}  // namespace tsl::pipeline::test
