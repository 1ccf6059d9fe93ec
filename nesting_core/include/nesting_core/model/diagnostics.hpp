// File: nesting_core/model/diagnostics.hpp
//
// How the refined rectangle solver composes its `AdapterDiagnostics` once the search has ended:
// on the layout-search path the layout problem's snapshot is the record; on the sheet-search
// path the sheet search's own figures are merged into that snapshot.
#pragma once

#include <cstdint>

#include "nesting_core/model/job_result.hpp"

namespace nesting_core {

// SheetSearchDiagnostics: what the sheet search returns besides its layout.
struct SheetSearchDiagnostics {
  // The sheet search's counters under their `native_` names; its other fields are not used.
  AdapterDiagnostics counters;
  std::uint64_t preserved_sheets = 0;        // sheets preserved in recombination
  std::uint64_t native_work_allowance = 0;   // total native work allowance at the end
  std::uint64_t native_work_granted = 0;
  std::uint64_t engine_guided_batches = 0;   // statistics of the sheet search's engine run
  std::uint64_t engine_repair_candidates = 0;
  std::uint64_t engine_recombination_candidates = 0;
};

// The record of a sheet-search calculation: the layout problem's snapshot with the flag set, the
// work limit and use, the engine statistics, the preserved sheets added (saturating), the two
// frontier counters 0, and every other `native_` counter taken from the sheet search.
[[nodiscard]] AdapterDiagnostics sheet_search_adapter_diagnostics(const AdapterDiagnostics& layout_snapshot,
                                                                  const SheetSearchDiagnostics& sheet);

}  // namespace nesting_core
