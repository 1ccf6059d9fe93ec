// File: platform/heap.hpp
//
// What the allocator keeps of the memory the program has freed. glibc's allocator keeps freed
// blocks in its arenas (one for each thread that allocated, up to eight per core) and gives back
// on its own only the free top of each; a job that built gigabytes of small blocks on a worker
// thread left them resident after its end, and the next job, run on another worker, took fresh
// ones. `return_freed_memory` gives the free pages of every arena back to the system.
//
//   platform::return_freed_memory();   // after a job's memory is freed
#pragma once

namespace platform {

// Hands the whole free pages of every arena of the allocator back to the system (glibc's
// malloc_trim); true when any memory went back. It walks every arena's free blocks (a few
// milliseconds after a large job, longer when gigabytes went back), so it is called between
// pieces of work, never inside one. Elsewhere than on glibc it does nothing and gives false.
bool return_freed_memory() noexcept;

}  // namespace platform
