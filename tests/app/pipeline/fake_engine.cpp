/*
 * Answers speech-to-text calls from a script and keeps a log of them. Recorded operations first
 * write their line, then raise their own call number, then hand over to the script's hook or give
 * a default answer. The record is held by shared pointer, so a test can read it while another
 * thread uses the engine. Its mutex guards the log; the engine's own counters and span have no
 * lock.
 */
#include "app/pipeline/fake_engine.h"

#include <fmt/format.h>

#include <algorithm>

#include <optional>

namespace tsl::pipeline::test {

void FakeRecord::add(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
    changed_.notify_all();
}

void FakeRecord::add_push(std::string line, std::uint64_t end_ms) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
    // The mark never moves back: a push ending at 60 after one ending at 90 leaves it at 90, and a
    // reset does not lower it.
    pushed_until_ms_ = std::max(pushed_until_ms_, end_ms);
    changed_.notify_all();
}

void FakeRecord::await_push_through(std::uint64_t end_ms, std::chrono::milliseconds quiet) const {
    std::unique_lock lock(mutex_);
    while (pushed_until_ms_ < end_ms) {
        // Taken under the lock, so a call cannot slip in between this count and the wait. Each new
        // call starts a fresh quiet period, so the total wait can exceed `quiet`.
        const std::size_t seen = calls_.size();
        if (!changed_.wait_for(lock, quiet, [&] { return calls_.size() != seen; })) {
            return;
        }
    }
}

std::vector<std::string> FakeRecord::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t FakeRecord::count(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& call : calls_) {
        n += call.starts_with(prefix) ? 1 : 0;
    }
    return n;
}

namespace {

class FakeEngine final : public stt::SttEngine {
public:
    FakeEngine(FakeScript script, stt::Speaker speaker, std::shared_ptr<FakeRecord> record)
        : script_(std::move(script)), speaker_(speaker), record_(std::move(record)) {}

    stt::EngineCapabilities capabilities() const override {
        return {script_.kind != FakeKind::Batch, script_.kind != FakeKind::Batch};
    }
    bool streams_live() const override { return script_.kind == FakeKind::Live; }

    Result<stt::Segment> transcribe(const stt::Utterance& utterance) override {
        record_->add(fmt::format("transcribe {}-{} {}", utterance.start_ms, utterance.end_ms,
                                 utterance.samples.size()));
        ++transcribes_;
        // The number was raised before this point, so the hook sees 1 on its first call.
        if (script_.transcribe) {
            return script_.transcribe(utterance, transcribes_);
        }
        return stt::Segment{true, fmt::format("{} {}", script_.text, transcribes_),
                            utterance.start_ms, utterance.end_ms, utterance.source};
    }

    Result<std::vector<stt::Segment>> push(const stt::Utterance& utterance) override {
        record_->add_push(fmt::format("push {}-{} {}", utterance.start_ms, utterance.end_ms,
                                      utterance.samples.size()),
                          utterance.end_ms);
        ++pushes_;
        // The start is fixed by the first push after a reset and later pushes move only the end:
        // 300-330 then 330-360 gives 300-360.
        if (!span_) {
            span_ = {utterance.start_ms, utterance.end_ms};
        }
        span_->second = utterance.end_ms;
        if (script_.push) {
            return script_.push(utterance, pushes_);
        }
        if (script_.kind == FakeKind::Batch) {
            return stt::batch_push(*this, utterance);
        }
        return std::vector<stt::Segment>{};
    }

    Result<std::vector<stt::Segment>> finish() override {
        record_->add("finish");
        ++finishes_;
        if (script_.finish) {
            return script_.finish(finishes_);
        }
        // The span is left in place, so a second finish without a reset answers the same span
        // again under the next number.
        if (script_.kind == FakeKind::Batch || !span_) {
            return std::vector<stt::Segment>{};
        }
        return std::vector<stt::Segment>{stt::Segment{true,
                                                      fmt::format("{} {}", script_.text, finishes_),
                                                      span_->first, span_->second, speaker_}};
    }

    Status reset() override {
        record_->add("reset");
        ++resets_;
        // Cleared before the hook runs, so even a reset that reports failure forgets the pushed
        // audio. The call numbers carry on across resets.
        span_.reset();
        if (script_.reset) {
            return script_.reset(resets_);
        }
        return {};
    }

private:
    FakeScript script_;
    stt::Speaker speaker_;
    std::shared_ptr<FakeRecord> record_;
    // Start and end in milliseconds of the audio pushed since the last reset; empty until the
    // first push.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> span_;
    int transcribes_ = 0;
    int pushes_ = 0;
    int finishes_ = 0;
    int resets_ = 0;
};

}  // namespace

stt::SttEnginePtr make_fake_engine(FakeScript script, stt::Speaker speaker,
                                   std::shared_ptr<FakeRecord> record) {
    return std::make_unique<FakeEngine>(std::move(script), speaker, std::move(record));
}

}  // namespace tsl::pipeline::test
