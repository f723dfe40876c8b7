#pragma once
// Waiting for a state a test cannot be told of: asking for it again and again until a limit.
#include <chrono>
#include <functional>

namespace tsl::test {

/// True once `done` answers true, asked every 100 ms for up to `limit`.
bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& done);

}  // namespace tsl::test
