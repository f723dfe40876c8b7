#pragma once
// The check that a bundled broker still answers, not only runs: its health path, asked with the
// broker's token on a connection of its own and answered by the broker's socket thread, so that
// a suggestion that streams for long never looks like a hang. Thread-safe.
#include "common/error.h"

#include <chrono>
#include <string>
#include <string_view>

namespace tsl::broker {

/// The HTTP request of the health check for the broker at `page_url` (its page address
/// "ws://127.0.0.1:{port}/ws?token={hex}#proof={hex}"): the token only, never the proof key.
std::string health_request(std::string_view page_url);

/// Ok when the broker at `page_url` answers its health check with 200 within `within`; else why
/// not ("the broker at 127.0.0.1:{port} did not answer its health check: {reason}").
Status check_broker_answers(std::string_view page_url, std::chrono::milliseconds within);

}  // namespace tsl::broker
