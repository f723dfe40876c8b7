/*
 * Wraps a speech-to-text engine so that failed transcription calls also reach a reporter callback.
 * Results and errors pass through unchanged, so the caller handles a failure as it would without
 * the wrapper. The wrapper owns the inner engine.
 */
#include "app/session/cloud_failure_reporting.h"

#include <fmt/format.h>

#include <utility>

namespace tsl::app {
namespace {

class ReportingEngine final : public stt::SttEngine {
public:
    ReportingEngine(stt::SttEnginePtr engine, CloudFailureReporter report)
        : engine_(std::move(engine)), report_(std::move(report)) {}

    stt::EngineCapabilities capabilities() const override { return engine_->capabilities(); }
    bool streams_live() const override { return engine_->streams_live(); }
    // A preload failure, like one from reset, goes back to the caller without a report.
    Status preload() override { return engine_->preload(); }
    Result<stt::Segment> transcribe(const stt::Utterance& utterance) override {
        return reported(engine_->transcribe(utterance));
    }
    Result<std::vector<stt::Segment>> push(const stt::Utterance& utterance) override {
        return reported(engine_->push(utterance));
    }
    Result<std::vector<stt::Segment>> finish() override { return reported(engine_->finish()); }
    Status reset() override { return engine_->reset(); }

private:
    // A template because transcribe yields one segment while push and finish yield a vector. The
    // reporter runs on the calling thread, before the caller sees the error.
    template <class Outcome>
    Outcome reported(Outcome outcome) {
        if (!outcome) {
            report_(first_failure_line(outcome.error()));
        }
        return outcome;
    }

    stt::SttEnginePtr engine_;
    CloudFailureReporter report_;
};

}  // namespace

std::string first_failure_line(const Error& error) {
    std::string text = fmt::format("{:#}", error);
    // Cuts at the first line break: "timeout\nretry later" becomes "timeout", and text without a
    // break stays whole.
    if (const auto end = text.find('\n'); end != std::string::npos) {
        text.resize(end);
    }
    return text;
}

stt::SttEnginePtr report_cloud_failures(stt::SttEnginePtr engine, CloudFailureReporter report) {
    return std::make_unique<ReportingEngine>(std::move(engine), std::move(report));
}

}  // namespace tsl::app
