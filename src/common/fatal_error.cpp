/*
 * Flushes both streams by hand, because std::abort is not required to flush buffered output.
 */
#include "common/fatal_error.h"

#include <cstdio>
#include <cstdlib>

namespace tsl {

void fatal_error(std::string_view message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace tsl
