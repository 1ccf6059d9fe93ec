// File: nesting_core/stock.hpp
//
// Stock type lookup by id and the usable region of a stock type; every operation of the core that
// finds a sheet's stock type goes through `find_stock_type`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "nesting_core/model.hpp"

namespace nesting_core {

// The stock type with this id (the first one in the list), or null. The project validator refuses
// orders that repeat a stock id, so the choice of match only matters for refused orders.
const StockSheetType* find_stock_type(const NestingProjectWire& project, std::string_view id);

// Index of `find_stock_type` in the stock list, or none.
std::optional<std::size_t> find_stock_index(const NestingProjectWire& project, std::string_view id);

// nesting_core::UsableSize: width and height of a sheet less its trims.
struct UsableSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The usable size of a `width` × `height` sheet with `margins`, or none when a trim sum overflows
// or exceeds the sheet (equality gives a zero extent).
std::optional<UsableSize> usable_size(std::uint64_t width, std::uint64_t height,
                                      const Margins& margins);

inline std::optional<UsableSize> usable_size(const StockSheetType& stock) {
  return usable_size(stock.width, stock.height, stock.margins);
}

}  // namespace nesting_core
