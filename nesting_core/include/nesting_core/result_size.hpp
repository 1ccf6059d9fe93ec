// File: nesting_core/result_size.hpp
//
// The most bytes a rectangle job's stored result can take, counted from the order before anything
// is expanded: the job services refuse an order whose result could not be stored.
//
//   if (nesting_core::stored_job_result_bound(order) > db.text_limit()) refuse(...);
//   std::uint64_t one = nesting_core::layout_text_bound(order, platform::RecordForm::objects);
#pragma once

#include <cstdint>
#include <vector>

#include "nesting_core/model/project.hpp"
#include "platform/json_writer.hpp"

namespace nesting_core {

// The layouts a refined job's stored result writes whole at most: three decoder baselines and
// the refined layout. The chosen baseline is one of the baselines (every solve picks it from
// them) and is stored as its index among them, as is a refined layout equal to one.
inline constexpr std::uint64_t kJobResultLayouts = 4;

// nesting_core::StockSheetCounts: what the sheets of a layout on `stock` can take, for a layout of
// `pieces` placed parts (rectangles or polygon copies): each sheet holds one, and the stock has
// no more than its quantities (saturating).
struct StockSheetCounts {
  std::uint64_t sheets = 0;  // sheets a layout uses at most
  std::uint64_t copies = 0;  // the largest instance count of one stock type
  std::uint64_t side = 0;    // the longest side of a sheet
  std::uint64_t texts = 0;   // the most a sheet's stock id, material and remnant take as written
  std::uint64_t errors = 0;  // the stock's own checking errors ("stock {id} uses {n} sheets ...")
};
[[nodiscard]] StockSheetCounts count_stock_sheets(const std::vector<StockSheetType>& stock, std::uint64_t pieces);

// An upper bound (saturating) of one layout of `project` written with its records in `form`:
// every part instance placed or listed once, placed on a sheet with fewer cuts than parts, left
// out with its two checking errors, its numbers no wider than the order's widest dimension. A
// layout's value tree writes as the object form.
[[nodiscard]] std::uint64_t layout_text_bound(const NestingProjectWire& project, platform::RecordForm form);

// An upper bound (saturating) of the stored form of the result of a refined job on `project`
// (write_solve_job_result_stored_json): its layouts in the array form.
[[nodiscard]] std::uint64_t stored_job_result_bound(const NestingProjectWire& project);

}  // namespace nesting_core
