// The consumed remnants of a refined layout.
#include "nesting_core/model/job_contents.hpp"

#include <map>
#include <string>

#include "platform/saturating.hpp"

namespace nesting_core {

std::vector<ConsumedRemnant> consumed_remnants_of(const SolveResultWire& layout) {
  std::map<std::string, std::uint32_t> counts;  // ordered: the list is in byte order of the ids
  for (const auto& sheet : layout.sheets) {
    if (sheet.source_remnant_id) platform::sat_add_to(counts[*sheet.source_remnant_id], std::uint32_t{1});
  }
  std::vector<ConsumedRemnant> out;
  out.reserve(counts.size());
  for (auto& [id, n] : counts) out.push_back(ConsumedRemnant{id, n});
  return out;
}

}  // namespace nesting_core
