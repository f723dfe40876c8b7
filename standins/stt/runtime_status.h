#pragma once
// The status codes of our stand-in runtimes and the calling thread's last failure, which their
// last-error export returns: each thread sees the text of its own latest failure.
#include <cstdint>
#include <string>

namespace tsl::standins {

inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kInvalidArgument = 1;
inline constexpr std::int32_t kFailed = 2;
inline constexpr std::int32_t kSampleRate = 16000;

/// The text of this thread's latest failure.
inline std::string& last_error_text() {
    thread_local std::string text;
    return text;
}

/// Records the text for this thread and answers the status.
inline std::int32_t failed(std::int32_t status, std::string text) {
    last_error_text() = std::move(text);
    return status;
}

}  // namespace tsl::standins
