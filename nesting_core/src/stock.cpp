// Stock type lookup and usable regions.
#include "nesting_core/stock.hpp"

namespace nesting_core {

// Stock ids are resolved by a linear scan in which the first match wins, and margins are
// subtracted from a sheet's size; an unknown id or margins that do not fit come back as an empty
// value or null pointer.
std::optional<std::size_t> find_stock_index(const NestingProjectWire& project,
                                            std::string_view id) {
  for (std::size_t i = 0; i < project.stock.size(); ++i) {
    if (project.stock[i].id == id) return i;
  }
  return std::nullopt;
}

// The pointer refers into project.stock, so it is valid only as long as that vector's elements
// stay in place.
const StockSheetType* find_stock_type(const NestingProjectWire& project, std::string_view id) {
  const auto index = find_stock_index(project, id);
  return index ? &project.stock[*index] : nullptr;
}

std::optional<UsableSize> usable_size(std::uint64_t width, std::uint64_t height,
                                      const Margins& margins) {
  std::uint64_t horizontal = 0;
  std::uint64_t vertical = 0;
  // The builtin reports a wrapped sum, so huge margins cannot pass as small ones. Equality is
  // accepted: margins 5 and 5 on width 10 give a usable width of 0, not nullopt.
  if (__builtin_add_overflow(margins.left, margins.right, &horizontal) || horizontal > width) {
    return std::nullopt;
  }
  if (__builtin_add_overflow(margins.top, margins.bottom, &vertical) || vertical > height) {
    return std::nullopt;
  }
  return UsableSize{width - horizontal, height - vertical};
}

}  // namespace nesting_core
