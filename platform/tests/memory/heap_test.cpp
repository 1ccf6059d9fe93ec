// Memory freed on a worker thread, which the allocator keeps in that thread's arena, goes back to
// the system when the program asks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/heap.hpp"
#include "platform/testing/sanitizer.hpp"

namespace {

// This process's resident bytes, from /proc/self/statm.
long long resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long long size = 0, resident = 0;
  const int got = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  return got == 2 ? resident * ::sysconf(_SC_PAGESIZE) : -1;
}

TEST(ReturnFreedMemory, BlocksFreedOnAnotherThreadLeaveTheProcess) {
  if (platform::testing::kUnderAddressSanitizer || platform::testing::kUnderThreadSanitizer)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed memory its own way";
  // 128 MB of small blocks, written to, on a thread of its own (so in an arena of its own); all
  // but the last are freed, which keeps the arena's top in use, so none of it goes back unasked.
  constexpr std::size_t kBlocks = 32 * 1024, kBlockBytes = 4000;
  std::vector<char*> blocks(kBlocks);
  std::thread([&] {
    for (char*& b : blocks) {
      b = new char[kBlockBytes];
      std::memset(b, 1, kBlockBytes);
    }
    for (std::size_t i = 0; i + 1 < kBlocks; ++i) delete[] blocks[i];
  }).join();
  const long long held = resident_bytes();
  ASSERT_GT(held, 0);
  EXPECT_TRUE(platform::return_freed_memory());
  const long long after = resident_bytes();
  EXPECT_GT(held - after, 64ll << 20) << "held " << held << " bytes, then " << after;
  delete[] blocks.back();
}

}  // namespace
