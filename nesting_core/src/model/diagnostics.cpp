// Composition of the search diagnostics of a sheet-search calculation.
#include "nesting_core/model/diagnostics.hpp"

#include <string_view>
#include <tuple>

#include "platform/saturating.hpp"

namespace nesting_core {

// Starts from the layout's snapshot and overwrites the search-related fields, so a field neither
// copied by the table nor assigned below keeps the snapshot's value.
AdapterDiagnostics sheet_search_adapter_diagnostics(const AdapterDiagnostics& layout_snapshot,
                                                    const SheetSearchDiagnostics& sheet) {
  AdapterDiagnostics d = layout_snapshot;
  // Every native counter comes from the sheet search; the table names them all once.
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              // The type test is `constexpr` because the assignment must compile for the field's
              // type; the name test runs afterwards. A new 64-bit field named with the `native_`
              // prefix is thus copied without a change here.
              if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(f)>::member_type, std::uint64_t>) {
                if (f.name.starts_with("native_")) d.*(f.member) = sheet.counters.*(f.member);
              }
            }(),
            ...);
      },
      json_record(std::type_identity<AdapterDiagnostics>{}).fields);
  // These assignments must follow the table copy, since several of them replace `native_` values
  // it may just have written.
  d.native_geometry_enabled = true;
  d.native_knapsack_call_limit = sheet.native_work_allowance;
  d.native_work_limit = sheet.native_work_allowance;
  d.native_work_used = sheet.native_work_granted;
  d.native_frontier_layers = 0;
  d.native_frontier_peak = 0;
  d.native_guided_batches = sheet.engine_guided_batches;
  d.repair_candidates_generated = sheet.engine_repair_candidates;
  d.recombination_candidates_generated = sheet.engine_recombination_candidates;
  // Added to the snapshot's count, whereas the two candidate counts above replace theirs.
  d.recombination_preserved_sheets = platform::sat_add(d.recombination_preserved_sheets, sheet.preserved_sheets);
  return d;
}

}  // namespace nesting_core
