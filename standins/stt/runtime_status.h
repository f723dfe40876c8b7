#pragma once
// The status codes of our stand-in runtimes and the calling thread's last failure, which their
// last-error export returns: each thread sees the text of its own latest failure. Their C
// functions run their bodies through `guarded`, so that no exception crosses them.
#include <cstdint>
#include <exception>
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

/// The body's status; an exception it throws becomes kFailed with its text as the thread's
/// failure.
template <class Body>
std::int32_t guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        try {
            return failed(kFailed, error.what());
        } catch (...) {
            return kFailed;
        }
    } catch (...) {
        return kFailed;
    }
}

/// The body of a C function without a status (freeing, answering a value): an exception ends it
/// with `otherwise`.
template <class T, class Body>
T guarded_or(T otherwise, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return otherwise;
    }
}

}  // namespace tsl::standins
