// File: nesting_irregular/model/job_result.hpp
//
// The stored result of one refined polygon job and the records only it carries: the decoder's
// counters and timings, the refined search's diagnostics, the record of an external TreePacker
// run, and the search status. The stored row and the reply to the page are the same JSON text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "nesting_core/model/enums.hpp"
#include "nesting_irregular/model/result.hpp"
#include "platform/json_enum.hpp"
#include "platform/json_record.hpp"

namespace nesting_irregular {

using nesting_core::SolveProfile;

// IrregularDecodeDiagnostics: counters and timings (nanoseconds) of one polygon decode.
struct IrregularDecodeDiagnostics {
  // The zero initialisers give a fresh record that can be counted up without setup, and they also
  // supply the value that an optional member takes when a stored text lacks it.
  std::uint64_t parts_placed = 0;
  std::uint64_t sheets_opened = 0;
  std::uint64_t raw_candidate_poses = 0;
  std::uint64_t deduplicated_candidate_poses = 0;
  std::uint64_t bounds_rejects = 0;
  std::uint64_t broad_phase_pairs = 0;
  std::uint64_t exact_collision_queries = 0;
  std::uint64_t exact_collision_pairs = 0;
  std::uint64_t feasible_candidate_poses = 0;
  // These four depend on how much geometry the cache still holds as well as on the order. A cache
  // with a smaller byte limit lets entries go and builds them again, so two decodes that give the
  // same layout can differ here.
  std::uint64_t nfp_cache_hits = 0;
  std::uint64_t nfp_cache_misses = 0;
  std::uint64_t contact_cache_hits = 0;
  std::uint64_t contact_cache_misses = 0;
  // Unsigned 64 bits of nanoseconds cover more than 580 years, so a real duration does not come
  // near the range. The four timings are optional in the text, where 0 can therefore mean that the
  // text had no such member.
  std::uint64_t candidate_generation_ns = 0;
  std::uint64_t containment_ns = 0;
  std::uint64_t collision_ns = 0;
  std::uint64_t scoring_ns = 0;
  // Equality takes in the timings and cache counters, so two runs of the same decode usually
  // compare unequal. It suits checking that a record survives writing and reading; to ask whether
  // two decodes agree, compare their layouts.
  bool operator==(const IrregularDecodeDiagnostics&) const = default;
};
// The type_identity argument carries only the type, so no record has to exist to ask for its
// table. Argument-dependent lookup finds this overload through the tag's template argument, which
// is why it stays in the namespace of the struct.
constexpr auto json_record(std::type_identity<IrregularDecodeDiagnostics>) {
  using platform::field;
  using platform::kDefault;
  using D = IrregularDecodeDiagnostics;
  // Each entry ties a text name to a member pointer, so a member can be renamed in C++ while its
  // quoted name, which stored rows hold, stays the same. Entries with kDefault may be missing: a
  // text without "collision_ns" reads as 0, while one without "parts_placed" is an error. A new
  // counter needs kDefault if rows stored before it are to stay readable.
  return platform::record<D>("IrregularDecodeDiagnostics",
      field<UsizeCodec>("parts_placed", &D::parts_placed),
      field<UsizeCodec>("sheets_opened", &D::sheets_opened),
      field<UsizeCodec>("raw_candidate_poses", &D::raw_candidate_poses),
      field<UsizeCodec>("deduplicated_candidate_poses", &D::deduplicated_candidate_poses),
      field<UsizeCodec>("bounds_rejects", &D::bounds_rejects),
      field<UsizeCodec>("broad_phase_pairs", &D::broad_phase_pairs),
      field<UsizeCodec>("exact_collision_queries", &D::exact_collision_queries),
      field<UsizeCodec>("exact_collision_pairs", &D::exact_collision_pairs, kDefault),
      field<UsizeCodec>("feasible_candidate_poses", &D::feasible_candidate_poses),
      field<UsizeCodec>("nfp_cache_hits", &D::nfp_cache_hits),
      field<UsizeCodec>("nfp_cache_misses", &D::nfp_cache_misses),
      field<UsizeCodec>("contact_cache_hits", &D::contact_cache_hits, kDefault),
      field<UsizeCodec>("contact_cache_misses", &D::contact_cache_misses, kDefault),
      field("candidate_generation_ns", &D::candidate_generation_ns, kDefault),
      field("containment_ns", &D::containment_ns, kDefault),
      field("collision_ns", &D::collision_ns, kDefault),
      field("scoring_ns", &D::scoring_ns, kDefault));
}

// IrregularSearchDiagnostics: counters, timings and flags of one refined polygon search; the
// value-initialised record is the one a job result without them reads as.
struct IrregularSearchDiagnostics {
  // This flag and the candidate count after it are required whenever the record is present; the
  // other members with the native prefix are optional.
  bool native_geometry_enabled = false;
  std::uint64_t native_geometry_candidates = 0;
  std::uint64_t native_guided_batches = 0;
  std::uint64_t native_frontier_layers = 0;
  std::uint64_t native_frontier_peak = 0;
  std::uint64_t native_work_used = 0;
  std::uint64_t native_work_limit = 0;
  std::uint64_t native_tree_calls = 0;
  std::uint64_t native_sequential_calls = 0;
  std::uint64_t native_search_nodes = 0;
  std::uint64_t native_search_errors = 0;
  std::uint64_t native_residual_cache_hits = 0;
  std::uint64_t native_width_started = 0;
  std::uint64_t native_width_completed = 0;
  // The two masks are 32 bits wide, and their table entries leave the codec to the member type,
  // where the native counters around them name UsizeCodec.
  std::uint32_t native_direction_mask = 0;
  std::uint32_t native_guide_mask = 0;
  std::uint64_t decode_requests = 0;
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  std::uint64_t state_cache_entries = 0;
  std::uint64_t state_cache_hits = 0;
  std::uint64_t equivalent_state_collapses = 0;
  std::uint64_t inner_fit_cache_entries = 0;
  std::uint64_t nfp_cache_entries = 0;
  std::uint64_t nfp_cache_hits = 0;
  std::uint64_t nfp_cache_misses = 0;
  std::uint64_t contact_cache_entries = 0;
  std::uint64_t contact_cache_hits = 0;
  std::uint64_t contact_cache_misses = 0;
  std::uint64_t geometry_cache_shards = 0;
  // Optional in the text, so after reading, a written 0 and an absent member look the same. The
  // flag primary_objective_certified has the same property: false can also come from a text that
  // does not mention it.
  std::uint64_t primary_certified_at_evaluation = 0;
  std::uint64_t waste_polish_evaluation_budget = 0;
  std::uint64_t exact_collision_queries = 0;
  std::uint64_t exact_collision_pairs = 0;
  std::uint64_t candidate_generation_ns = 0;
  std::uint64_t containment_ns = 0;
  std::uint64_t collision_ns = 0;
  std::uint64_t scoring_ns = 0;
  // Milliseconds, unlike the nanosecond timings just above: a budget of 1500 here corresponds to
  // 1,500,000,000 there, so convert before comparing them. The member is required in the text,
  // although the four timings are not.
  std::uint64_t wall_time_budget_ms = 0;
  bool search_budget_exhausted = false;
  bool waste_polish_budget_exhausted = false;
  bool primary_objective_certified = false;
  bool external_seed_used = false;
  // Native searches that ended at the byte budget of the solve's searches, and that budget in
  // bytes (both 0 while none reached it, and then left out of the record's text).
  std::uint64_t native_search_memory_stops = 0;
  // A member of this struct that is left out of the table below would be dropped on writing yet
  // still compared by the equality operator, so a record with a nonzero value there would not read
  // back equal.
  std::uint64_t native_search_memory_budget = 0;
  bool operator==(const IrregularSearchDiagnostics&) const = default;
};
constexpr auto json_record(std::type_identity<IrregularSearchDiagnostics>) {
  using platform::field;
  using platform::kDefault;
  using platform::kOmitIfDefault;
  using D = IrregularSearchDiagnostics;
  // The last two entries need both marks together. kOmitIfDefault leaves a 0 out of the text, and
  // kDefault turns the absence back into 0 on reading; with the first mark alone, a record written
  // with a budget of 0 could not be read again.
  return platform::record<D>("IrregularSearchDiagnostics",
      field("native_geometry_enabled", &D::native_geometry_enabled),
      field<UsizeCodec>("native_geometry_candidates", &D::native_geometry_candidates),
      field<UsizeCodec>("native_guided_batches", &D::native_guided_batches, kDefault),
      field<UsizeCodec>("native_frontier_layers", &D::native_frontier_layers, kDefault),
      field<UsizeCodec>("native_frontier_peak", &D::native_frontier_peak, kDefault),
      field<UsizeCodec>("native_work_used", &D::native_work_used, kDefault),
      field<UsizeCodec>("native_work_limit", &D::native_work_limit, kDefault),
      field<UsizeCodec>("native_tree_calls", &D::native_tree_calls, kDefault),
      field<UsizeCodec>("native_sequential_calls", &D::native_sequential_calls, kDefault),
      field<UsizeCodec>("native_search_nodes", &D::native_search_nodes, kDefault),
      field<UsizeCodec>("native_search_errors", &D::native_search_errors, kDefault),
      field<UsizeCodec>("native_residual_cache_hits", &D::native_residual_cache_hits, kDefault),
      field<UsizeCodec>("native_width_started", &D::native_width_started, kDefault),
      field<UsizeCodec>("native_width_completed", &D::native_width_completed, kDefault),
      field("native_direction_mask", &D::native_direction_mask, kDefault),
      field("native_guide_mask", &D::native_guide_mask, kDefault),
      field<UsizeCodec>("decode_requests", &D::decode_requests),
      field<UsizeCodec>("decoder_evaluations", &D::decoder_evaluations),
      field<UsizeCodec>("feasible_evaluations", &D::feasible_evaluations),
      field<UsizeCodec>("state_cache_entries", &D::state_cache_entries),
      field<UsizeCodec>("state_cache_hits", &D::state_cache_hits),
      field<UsizeCodec>("equivalent_state_collapses", &D::equivalent_state_collapses, kDefault),
      field<UsizeCodec>("inner_fit_cache_entries", &D::inner_fit_cache_entries),
      field<UsizeCodec>("nfp_cache_entries", &D::nfp_cache_entries),
      field<UsizeCodec>("nfp_cache_hits", &D::nfp_cache_hits),
      field<UsizeCodec>("nfp_cache_misses", &D::nfp_cache_misses),
      field<UsizeCodec>("contact_cache_entries", &D::contact_cache_entries, kDefault),
      field<UsizeCodec>("contact_cache_hits", &D::contact_cache_hits, kDefault),
      field<UsizeCodec>("contact_cache_misses", &D::contact_cache_misses, kDefault),
      field<UsizeCodec>("geometry_cache_shards", &D::geometry_cache_shards, kDefault),
      field<UsizeCodec>("primary_certified_at_evaluation", &D::primary_certified_at_evaluation, kDefault),
      field<UsizeCodec>("waste_polish_evaluation_budget", &D::waste_polish_evaluation_budget, kDefault),
      field<UsizeCodec>("exact_collision_queries", &D::exact_collision_queries),
      field<UsizeCodec>("exact_collision_pairs", &D::exact_collision_pairs, kDefault),
      field("candidate_generation_ns", &D::candidate_generation_ns, kDefault),
      field("containment_ns", &D::containment_ns, kDefault),
      field("collision_ns", &D::collision_ns, kDefault),
      field("scoring_ns", &D::scoring_ns, kDefault),
      field("wall_time_budget_ms", &D::wall_time_budget_ms),
      field("search_budget_exhausted", &D::search_budget_exhausted),
      field("waste_polish_budget_exhausted", &D::waste_polish_budget_exhausted, kDefault),
      field("primary_objective_certified", &D::primary_objective_certified, kDefault),
      field("external_seed_used", &D::external_seed_used, kDefault),
      field<UsizeCodec>("native_search_memory_stops", &D::native_search_memory_stops, kDefault, kOmitIfDefault),
      field<UsizeCodec>("native_search_memory_budget", &D::native_search_memory_budget, kDefault, kOmitIfDefault));
}

// IrregularTreePackerRun: one run of the external TreePacker executable on a polygon order, with
// the layout read back from its certificate on whole order units.
struct IrregularTreePackerRun {
  bool time_limit_reached = false;
  std::string objective;                         // empty: the instance named none as text
  std::uint64_t integer_grid_guard_units = 0;    // 2 when the spacings were widened, else 0
  // Kept in milliseconds beside a separate limit in seconds further down. A request of 2500 ms has
  // no equal in whole seconds, so neither member can be worked out from the other with certainty.
  std::uint64_t requested_time_limit_ms = 0;     // 0: no deadline, or it had passed
  // The layout and its analysis are held by value, so copying a run copies both in full.
  IrregularSolveResult result;
  IrregularPackingAnalysis analysis;
  std::uint64_t runtime_ms = 0;
  std::uint64_t time_limit_seconds = 0;
  std::uint64_t snapped_coordinate_count = 0;
  // Expressed in millionths of a unit: 250000 stands for a quarter of a unit.
  std::uint64_t maximum_snap_delta_microunits = 0;
  bool operator==(const IrregularTreePackerRun&) const = default;
};
constexpr auto json_record(std::type_identity<IrregularTreePackerRun>) {
  using platform::field;
  using platform::kDefault;
  using T = IrregularTreePackerRun;
  // The four leading entries may be missing from a text, but the layout, its analysis and the
  // remaining figures may not, so a run without a layout is a reading error and not an empty run.
  return platform::record<T>("IrregularTreePackerRun",
      field("time_limit_reached", &T::time_limit_reached, kDefault),
      field("objective", &T::objective, kDefault),
      field("integer_grid_guard_units", &T::integer_grid_guard_units, kDefault),
      field("requested_time_limit_ms", &T::requested_time_limit_ms, kDefault),
      field("result", &T::result),
      field("analysis", &T::analysis),
      field("runtime_ms", &T::runtime_ms),
      field("time_limit_seconds", &T::time_limit_seconds),
      field<UsizeCodec>("snapped_coordinate_count", &T::snapped_coordinate_count),
      field("maximum_snap_delta_microunits", &T::maximum_snap_delta_microunits));
}

// IrregularSearchStatus: how far the refined search proved its result.
enum class IrregularSearchStatus { best_known, certified_primary_and_waste };
// Stored rows hold these texts, so an enumerator can be renamed or moved freely while its string
// stays unchanged. A new status needs its own entry here.
constexpr auto json_enum_texts(std::type_identity<IrregularSearchStatus>) {
  // The array takes its length from the entries listed, so there is no count to keep in step.
  return std::array{
      platform::EnumText{IrregularSearchStatus::best_known, "best_known"},
      platform::EnumText{IrregularSearchStatus::certified_primary_and_waste, "certified_primary_and_waste"}};
}

// IrregularSolveJobResult: the result of one refined polygon job.
struct IrregularSolveJobResult {
  std::string project_id;
  // The initial value serves only records built in memory. The table marks the profile as
  // required, so a text without one fails to read and does not pass for a quick job.
  SolveProfile profile = SolveProfile::quick;
  std::uint64_t seed = 0;
  IrregularSolveResult baseline;
  IrregularSolveResult refined;
  IrregularPackingAnalysis baseline_analysis;
  IrregularPackingAnalysis refined_analysis;
  IrregularDecodeDiagnostics baseline_diagnostics;
  IrregularDecodeDiagnostics refined_diagnostics;
  std::uint64_t candidate_states = 0;
  std::uint64_t local_search_evaluations = 0;
  std::uint64_t refined_runtime_ms = 0;
  // The run and the error are independent optionals, and the type allows both, either or neither
  // to be set. Code that reads a job result has to test each one before using it.
  std::optional<IrregularTreePackerRun> tree_packer;  // none: the job made no run
  std::optional<std::string> tree_packer_error;
  // best_known is the status that claims no proof, so a text without a status is never taken for a
  // certified result.
  IrregularSearchStatus search_status = IrregularSearchStatus::best_known;
  IrregularSearchDiagnostics search_diagnostics;
  // Required in the text, as are both layouts, so a cancelled job is still stored with a baseline
  // and a refined layout.
  bool cancelled = false;
  // The comparison goes through every nested record, so each member type needs its own equality;
  // without it this defaulted operator would be deleted and comparisons would stop compiling.
  bool operator==(const IrregularSolveJobResult&) const = default;
};
constexpr auto json_record(std::type_identity<IrregularSolveJobResult>) {
  using platform::field;
  using platform::kDefault;
  using J = IrregularSolveJobResult;
  // Optional members work on two levels. A text may lack search_diagnostics altogether and then
  // reads as the all-zero record, but once that object is present its own required members, such
  // as "decode_requests", must be there too. Only the job's two analyses name RepeatedTextCodec;
  // the analysis inside a TreePacker run uses its type's own codec.
  return platform::record<J>("IrregularSolveJobResult",
      field("project_id", &J::project_id),
      field("profile", &J::profile),
      field("seed", &J::seed),
      field("baseline", &J::baseline),
      field("refined", &J::refined),
      field<platform::RepeatedTextCodec<IrregularPackingAnalysis>>("baseline_analysis", &J::baseline_analysis),
      field<platform::RepeatedTextCodec<IrregularPackingAnalysis>>("refined_analysis", &J::refined_analysis),
      field("baseline_diagnostics", &J::baseline_diagnostics),
      field("refined_diagnostics", &J::refined_diagnostics),
      field<UsizeCodec>("candidate_states", &J::candidate_states),
      field<UsizeCodec>("local_search_evaluations", &J::local_search_evaluations),
      field("refined_runtime_ms", &J::refined_runtime_ms, kDefault),
      field("tree_packer", &J::tree_packer, kDefault),
      field("tree_packer_error", &J::tree_packer_error, kDefault),
      field("search_status", &J::search_status, kDefault),
      field("search_diagnostics", &J::search_diagnostics, kDefault),
      field("cancelled", &J::cancelled));
}

}  // namespace nesting_irregular
