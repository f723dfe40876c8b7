/*
 * Polls a condition against the steady clock, asking before each look at the deadline, so even a
 * zero limit gets one answer.
 */
#include "support/eventually.h"

#include <thread>

namespace tsl::test {

bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace tsl::test
