// The packing memory allowance and the working-set estimate of an order.
#include "packing_box/memory.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/memory_setting.hpp"
#include "platform/saturating.hpp"

namespace packing_box {

// Takes the text as a parameter instead of reading the environment, so the parsing can be
// exercised with any input.
PackingResult<std::uint64_t> parse_packing_memory_allowance(const char* text) {
  auto bytes = platform::parse_mib_setting("BRIVANE_PACKING_MEMORY_MIB", text, std::uint64_t{256} * kMebibyte);
  if (!bytes) return packing_error(std::move(bytes.error()));
  return *bytes;
}

// Reads the environment on every call, so nothing is cached. An unset variable arrives at the
// parser as a null pointer.
PackingResult<std::uint64_t> packing_memory_allowance() {
  return parse_packing_memory_allowance(std::getenv("BRIVANE_PACKING_MEMORY_MIB"));
}

// Charges each copy 2048 bytes plus 8 per id character: 100 copies with a 10-character id cost 100
// * 2128 = 212800. Saturation makes an enormous order compare as too large instead of wrapping to
// a small number.
std::uint64_t packing_memory_estimate(const BoxProject& project) {
  std::uint64_t total = 0;
  for (const auto& item : project.items) {
    const std::uint64_t per = platform::sat_add<std::uint64_t>(
        2048, platform::sat_mul<std::uint64_t>(8, static_cast<std::uint64_t>(item.id.size())));
    total = platform::sat_add(total, platform::sat_mul(item.quantity, per));
  }
  return total;
}

std::uint64_t total_box_copies(const BoxProject& project) {
  std::uint64_t total = 0;
  for (const auto& item : project.items) total = platform::sat_add(total, item.quantity);
  return total;
}

PackingResult<void> check_estimate_against(const BoxProject& project, std::uint64_t allowance) {
  const std::uint64_t estimate = packing_memory_estimate(project);
  if (estimate <= allowance) return {};
  // Rounds up, so an estimate of one and a half MiB is reported as 2 and a refused order never
  // shows a need of 0.
  const std::uint64_t needed = estimate / kMebibyte + (estimate % kMebibyte != 0 ? 1 : 0);
  return packing_error("Packing needs an estimated " + std::to_string(needed) +
                       " MiB working set; configured allowance is " + std::to_string(allowance / kMebibyte) +
                       " MiB. Increase BRIVANE_PACKING_MEMORY_MIB on a suitably sized machine. The order itself has "
                       "no fixed box-count cap.");
}

// Returns a byte limit for input text, not the estimate: 512 per copy plus 1024, capped by the
// allowance. For 100 copies that is 52224.
PackingResult<std::uint64_t> check_packing_memory_estimate(const BoxProject& project) {
  auto allowance = packing_memory_allowance();
  if (!allowance) return std::unexpected(allowance.error());
  if (auto s = check_estimate_against(project, *allowance); !s) return std::unexpected(s.error());
  const std::uint64_t bytes =
      platform::sat_add<std::uint64_t>(platform::sat_mul<std::uint64_t>(512, total_box_copies(project)), 1024);
  return std::min(*allowance, bytes);
}

}  // namespace packing_box
