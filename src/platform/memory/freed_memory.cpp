/*
 * Passes both requests straight to glibc's malloc, keeping no state itself.
 */
#include "platform/memory/freed_memory.h"

#include <malloc.h>

namespace tsl::platform {

void bound_allocator_arenas(int arenas) {
    mallopt(M_ARENA_MAX, arenas);
}

void return_freed_memory() {
    malloc_trim(0);
}

}  // namespace tsl::platform
