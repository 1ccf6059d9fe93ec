// Basin memory (recent basin identities) and gain history (grading of improvement gains).
#include "refined_engine/core/basin.hpp"

#include <algorithm>
#include <array>

namespace refined_engine {

// Capacity 0 becomes 1; otherwise each insert would evict its own identity at once.
BasinMemory engine_new_identity_fifo(std::uint64_t capacity) {
  BasinMemory memory;
  memory.capacity = std::max<std::uint64_t>(capacity, 1);
  return memory;
}

// False means already known. A repeat does not move up in the queue, so eviction follows first
// insertion, and members and order hold the same identities.
bool basin_memory_insert(BasinMemory& memory, std::uint64_t identity) {
  if (!memory.members.emplace(identity, 1)) return false;
  memory.order.push_back(identity);
  while (memory.order.size() > memory.capacity) {
    memory.members.erase(memory.order.front());
    memory.order.pop_front();
  }
  return true;
}

// Grades a gain by thirds of the earlier gains, before adding it to them. Below 6 entries the
// grade is small, though the gain is still recorded. With history 1 to 6 the bounds are sorted[2]
// = 3 and sorted[4] = 5, so 5 is large, 3 medium and 2 small.
GainGrade engine_classify_gain(GainHistory& history, bool improved, std::int64_t gain) {
  if (!improved || gain <= 0) return GainGrade::small;
  GainGrade grade = GainGrade::small;
  const std::size_t n = history.gains.size();
  if (n >= 6) {
    std::array<std::int64_t, GainHistory::kCapacity> sorted{};
    const std::size_t m = std::min(n, sorted.size());
    std::copy_n(history.gains.begin(), m, sorted.begin());
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(m));
    const std::int64_t lower = sorted[m / 3];
    const std::int64_t upper = sorted[2 * m / 3];
    grade = gain >= upper ? GainGrade::large : gain >= lower ? GainGrade::medium : GainGrade::small;
  }
  while (history.gains.size() >= GainHistory::kCapacity) history.gains.pop_front();
  history.gains.push_back(gain);
  return grade;
}

}  // namespace refined_engine
