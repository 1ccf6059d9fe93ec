// The working-set estimate of a polygon order and its refusal texts.
#include "nesting_irregular/working_set.hpp"

#include "platform/saturating.hpp"

namespace nesting_irregular {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::string needs(std::uint64_t estimate, std::uint64_t allowance) {
  const std::uint64_t n = estimate / kMiB + (estimate % kMiB != 0 ? 1 : 0);
  return " needs an estimated " + std::to_string(n) + " MiB working set; the polygon solvers allow " +
         std::to_string(allowance / kMiB) + " MiB";
}

}  // namespace

std::uint64_t irregular_part_copy_count(const IrregularNestingProject& project) {
  std::uint64_t copies = 0;
  for (const auto& part : project.parts) copies = platform::sat_add<std::uint64_t>(copies, part.quantity);
  return copies;
}

std::uint64_t irregular_part_working_set(const IrregularPartType& part) {
  const std::uint64_t per_copy =
      platform::sat_add<std::uint64_t>(2048, platform::sat_mul<std::uint64_t>(8, part.id.size()));
  return platform::sat_mul<std::uint64_t>(part.quantity, per_copy);
}

std::vector<std::string> irregular_working_set_refusals(const IrregularNestingProject& project,
                                                        std::uint64_t allowance) {
  std::vector<std::string> out;
  std::uint64_t total = 0, copies = 0;
  for (const auto& part : project.parts) {
    const std::uint64_t e = irregular_part_working_set(part);
    if (e > allowance) out.push_back("part " + part.id + " quantity " + std::to_string(part.quantity) + needs(e, allowance));
    total = platform::sat_add(total, e);
    copies += part.quantity;
  }
  if (out.empty() && total > allowance) out.push_back("total part quantity " + std::to_string(copies) + needs(total, allowance));
  return out;
}

std::string irregular_working_set_refusal(const IrregularNestingProject& project) {
  std::string text;
  for (const auto& r : irregular_working_set_refusals(project)) {
    if (!text.empty()) text += "; ";
    text += r;
  }
  return text;
}

}  // namespace nesting_irregular
