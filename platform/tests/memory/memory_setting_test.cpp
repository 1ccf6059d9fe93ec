// A container's memory limit, read from its cgroup's memory.max, caps the machine's memory.
#include <gtest/gtest.h>

#include "platform/memory_setting.hpp"

namespace {

TEST(CgroupMemoryMax, ReadsTheLimitAndNoneForMaxOrANonNumber) {
  struct Case {
    const char* content;
    std::optional<std::uint64_t> limit;
  };
  const Case cases[] = {
      {"8589934592\n", std::uint64_t{8} << 30},
      {"4096", 4096},
      {"18446744073709551615\n", UINT64_MAX},
      {"max\n", std::nullopt},
      {"max", std::nullopt},
      {"0\n", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"18446744073709551616\n", std::nullopt},  // past 64 bits: no limit this process could meet
      {"12G\n", std::nullopt},
      {"-1\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(platform::parse_cgroup_memory_max(c.content), c.limit);
  }
}

}  // namespace
