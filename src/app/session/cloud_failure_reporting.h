#pragma once
// A cloud engine that tells the page when one of its exchanges fails: it passes every call on to
// the engine it wraps and hands the first line of each failure to a reporter, while the session
// goes on with the next utterance. Used like the engine it wraps: by one thread at a time.
#include "stt/engine.h"

#include <functional>
#include <string_view>

namespace tsl::app {

using CloudFailureReporter = std::function<void(std::string_view first_line)>;

/// `engine`, whose failed transcriptions (transcribe, push, finish) are also reported.
stt::SttEnginePtr report_cloud_failures(stt::SttEnginePtr engine, CloudFailureReporter report);

/// The first line of an error rendered with its causes ("{:#}").
std::string first_failure_line(const Error& error);

}  // namespace tsl::app
