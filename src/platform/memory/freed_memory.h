#pragma once
// The C library allocator's hold on freed memory. A thread's allocations come from one of the
// allocator's arenas, and memory freed there stays with that arena for its next allocations: the
// arenas of threads that only pass through (each session's capture and decoding threads, the
// blocking-task pool) keep what each session freed. Thread-safe.

namespace tsl::platform {

/// Bounds the allocator's arenas at `arenas` (threads beyond it share them). Call before the
/// threads it is meant for start; later ones follow it too.
void bound_allocator_arenas(int arenas);

/// Hands every whole free page of every arena back to the system.
void return_freed_memory();

}  // namespace tsl::platform
