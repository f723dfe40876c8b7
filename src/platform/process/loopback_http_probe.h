#pragma once
// Asking a child that serves a port on 127.0.0.1 whether it still answers: one HTTP request on a
// fresh connection and the status code of its answer, all within a deadline, so that a process
// that is alive but stuck (stopped, deadlocked) is told from one that answers. Thread-safe; each
// call has its own connection.
#include "common/error.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tsl::platform::process {

/// Sends `request` (a whole HTTP/1.1 request) to 127.0.0.1:`port` and answers the status code of
/// the answer's status line. Fails with "nothing listens on 127.0.0.1:{port}", "no answer within
/// {ms} ms", "the connection closed before an answer", "the answer is not HTTP" or the system's
/// reason.
Result<int> loopback_http_status(std::uint16_t port, std::string_view request,
                                 std::chrono::milliseconds within);

}  // namespace tsl::platform::process
