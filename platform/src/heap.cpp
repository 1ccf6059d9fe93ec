// The allocator's freed memory, given back to the system.
#include "platform/heap.hpp"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

bool return_freed_memory() noexcept {
#if defined(__GLIBC__)
  // 0: keep no padding at the top of the main arena; every arena's whole free pages go back.
  return ::malloc_trim(0) != 0;
#else
  return false;
#endif
}

}  // namespace platform
