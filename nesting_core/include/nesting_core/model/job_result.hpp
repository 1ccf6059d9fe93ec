// File: nesting_core/model/job_result.hpp
//
// The stored outcome of one refined rectangle calculation and the records it carries: search
// diagnostics, external oracle evidence, the optimality certificate, the waste goal and the
// reusable-offcut figures, and the consumed inventory remnants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_core/model/enums.hpp"
#include "platform/json_record.hpp"
#include "nesting_core/model/result.hpp"

namespace nesting_core {

// AdapterDiagnostics: the 85 counters of one refined rectangle calculation; the `native_` ones
// belong to the sheet search, the rest to the layout problem.
struct AdapterDiagnostics {
  // Counters start at zero, and zero is also what a document without the key reads as, so a stored
  // 0 cannot tell "did not happen" from "was not recorded". When a calculation ran on the
  // sheet-search path, the `native_` values come from SheetSearchDiagnostics through
  // sheet_search_adapter_diagnostics; a new `native_` member has to be carried over there too.
  std::uint64_t native_source_constructions = 0;
  std::uint64_t native_source_ssk_calls = 0;
  // Width asked for and width completed are stored as two plain numbers. The record does not check
  // one against the other, so a reader that subtracts them must guard against unsigned
  // wrap-around.
  std::uint64_t native_source_ssk_requested_width = 0;
  std::uint64_t native_source_ssk_completed_width = 0;
  std::uint64_t native_duplicate_subproblems_skipped = 0;
  // The one bool among the 64-bit counters. Code that sums or merges the record member by member
  // needs a separate case for it; sheet_search_adapter_diagnostics sets the flag rather than
  // adding to it.
  bool native_geometry_enabled = false;
  std::uint64_t native_geometry_candidates = 0;
  std::uint64_t native_guided_batches = 0;
  // This value and the peak below are written as 0 on the sheet-search path, whatever the sheet
  // search reports in its own counters. A zero here is therefore no sign that the search did
  // nothing.
  std::uint64_t native_frontier_layers = 0;
  std::uint64_t native_frontier_peak = 0;
  std::uint64_t native_knapsack_calls = 0;
  std::uint64_t native_knapsack_nodes = 0;
  std::uint64_t native_pattern_cache_hits = 0;
  std::uint64_t native_sheet_exchanges = 0;
  std::uint64_t native_subproblem_errors = 0;
  // A limit and not a tally, unlike the call and node counts above, so adding two records together
  // would give it a meaningless value.
  std::uint64_t native_knapsack_call_limit = 0;
  std::uint64_t native_block_library_builds = 0;
  std::uint64_t native_learning_edge_order_changes = 0;
  std::uint64_t native_learning_move_order_changes = 0;
  std::uint64_t native_svc_steps = 0;
  // The calls, complete and improved counters in this group and the ones below are independent
  // members. Nothing in the record enforces improved <= complete <= calls; whoever fills them has
  // to keep that relation if a report relies on it.
  std::uint64_t native_obstacle_multi_calls = 0;
  std::uint64_t native_obstacle_multi_complete = 0;
  std::uint64_t native_obstacle_multi_improved = 0;
  std::uint64_t native_obstacle_calls = 0;
  std::uint64_t native_obstacle_complete = 0;
  std::uint64_t native_obstacle_improved = 0;
  std::uint64_t native_prefix_calls = 0;
  std::uint64_t native_prefix_complete = 0;
  std::uint64_t native_prefix_improved = 0;
  std::uint64_t native_global_tree_calls = 0;
  std::uint64_t native_callback_candidates = 0;
  std::uint64_t native_callback_forwarded = 0;
  std::uint64_t native_callback_product_wins = 0;
  std::uint64_t native_svc_incomplete = 0;
  std::uint64_t native_pricing_transitions = 0;
  std::uint64_t native_escape_candidates = 0;
  std::uint64_t native_repair_attempts = 0;
  std::uint64_t native_repair_complete = 0;
  std::uint64_t native_repair_improved = 0;
  std::uint64_t native_recombination_improved = 0;
  std::uint64_t native_relink_steps = 0;
  std::uint64_t native_relink_improved = 0;
  std::uint64_t native_budget_rejections = 0;
  // On the sheet-search path this is taken from the work granted and the limit below from the
  // total allowance at the end of the search, not from the `counters` member of
  // SheetSearchDiagnostics. Both have the same type and stand side by side, so a swap would
  // compile without complaint.
  std::uint64_t native_work_used = 0;
  std::uint64_t native_work_limit = 0;
  // From here on the counters belong to the layout problem. On the sheet-search path they keep the
  // values of its snapshot, apart from the engine statistics and the preserved sheets that are
  // merged in.
  std::uint64_t construction_candidates = 0;
  std::uint64_t suffix_construction_candidates = 0;
  std::uint64_t physical_moves_attempted = 0;
  std::uint64_t physical_moves_validated = 0;
  std::uint64_t weak_sheet_edges = 0;
  std::uint64_t sheet_opening_edges = 0;
  std::uint64_t gap_pressure_edges = 0;
  std::uint64_t contact_pair_edges = 0;
  std::uint64_t gap_fit_edges = 0;
  std::uint64_t sheet_ejection_edges = 0;
  std::uint64_t cut_alignment_edges = 0;
  std::uint64_t stock_choice_edges = 0;
  std::uint64_t fallback_edges = 0;
  std::uint64_t guided_move_batches = 0;
  std::uint64_t guided_moves_generated = 0;
  std::uint64_t fallback_moves_generated = 0;
  std::uint64_t targeted_moves_generated = 0;
  std::uint64_t screened_moves_rejected = 0;
  std::uint64_t shortlisted_moves = 0;
  std::uint64_t local_search_rounds = 0;
  std::uint64_t local_search_moves_considered = 0;
  std::uint64_t local_search_full_decodes = 0;
  std::uint64_t local_search_cache_reuses = 0;
  std::uint64_t local_search_improving_moves = 0;
  std::uint64_t local_search_accepted_improvements = 0;
  std::uint64_t perturb_moves_applied = 0;
  std::uint64_t perturb_moves_rejected = 0;
  std::uint64_t repair_candidates_generated = 0;
  std::uint64_t repair_beam_states = 0;
  std::uint64_t exact_residual_candidates = 0;
  std::uint64_t sheet_elimination_improvements = 0;
  std::uint64_t recombination_candidates_generated = 0;
  // The sheet search adds its own preserved sheets to the snapshot's value instead of replacing
  // it. The addition saturates: a snapshot of 3 and 4 more give 7, while a sum beyond the 64-bit
  // range stays at the maximum instead of wrapping to a small number.
  std::uint64_t recombination_preserved_sheets = 0;
  std::uint64_t recombination_preserved_contacts = 0;
  // These totals are kept apart from the ExternalOracleEvidence list of the job result. Neither is
  // derived from the other in this record, so code that adds an oracle call must update both.
  std::uint64_t external_oracle_requests = 0;
  std::uint64_t external_oracle_candidates = 0;
  std::uint64_t external_oracle_rejections = 0;
  std::uint64_t packing_analysis_builds = 0;
  std::uint64_t search_target_checks = 0;
  // A count, not a claim: whether the result is proved optimal is stated by
  // NestingOptimalityCertificate.
  std::uint64_t primary_objective_certificates = 0;

  // Compares all the members, search effort included, so two runs that reach the same layout with
  // different counts are unequal. SolveJobResult's comparison inherits this through its
  // `adapter_diagnostics` member.
  bool operator==(const AdapterDiagnostics&) const = default;
};
// The parameter is an empty tag that selects the overload by type, so no AdapterDiagnostics has to
// be built to get its table. Argument-dependent lookup also searches the namespace of the tag's
// template argument, which is why the function must stay in the same namespace as the record.
constexpr auto json_record(std::type_identity<AdapterDiagnostics>) {
  using platform::field;
  using platform::kDefault;
  // Nearly all rows have the same member type, so a key paired with the wrong member compiles and
  // silently exchanges two counters. A member without a row is still compared by operator== but is
  // lost in JSON, so a result read back could differ from the one written. Treat the row order as
  // part of the format as well: the stored job result writes records as arrays, where a value has
  // no key beside it.
  return platform::record<AdapterDiagnostics>("AdapterDiagnostics",
      field("native_source_constructions", &AdapterDiagnostics::native_source_constructions, kDefault),
      field("native_source_ssk_calls", &AdapterDiagnostics::native_source_ssk_calls, kDefault),
      field("native_source_ssk_requested_width", &AdapterDiagnostics::native_source_ssk_requested_width, kDefault),
      field("native_source_ssk_completed_width", &AdapterDiagnostics::native_source_ssk_completed_width, kDefault),
      field("native_duplicate_subproblems_skipped", &AdapterDiagnostics::native_duplicate_subproblems_skipped, kDefault),
      field("native_geometry_enabled", &AdapterDiagnostics::native_geometry_enabled, kDefault),
      field("native_geometry_candidates", &AdapterDiagnostics::native_geometry_candidates, kDefault),
      field("native_guided_batches", &AdapterDiagnostics::native_guided_batches, kDefault),
      field("native_frontier_layers", &AdapterDiagnostics::native_frontier_layers, kDefault),
      field("native_frontier_peak", &AdapterDiagnostics::native_frontier_peak, kDefault),
      field("native_knapsack_calls", &AdapterDiagnostics::native_knapsack_calls, kDefault),
      field("native_knapsack_nodes", &AdapterDiagnostics::native_knapsack_nodes, kDefault),
      field("native_pattern_cache_hits", &AdapterDiagnostics::native_pattern_cache_hits, kDefault),
      field("native_sheet_exchanges", &AdapterDiagnostics::native_sheet_exchanges, kDefault),
      field("native_subproblem_errors", &AdapterDiagnostics::native_subproblem_errors, kDefault),
      field("native_knapsack_call_limit", &AdapterDiagnostics::native_knapsack_call_limit, kDefault),
      field("native_block_library_builds", &AdapterDiagnostics::native_block_library_builds, kDefault),
      field("native_learning_edge_order_changes", &AdapterDiagnostics::native_learning_edge_order_changes, kDefault),
      field("native_learning_move_order_changes", &AdapterDiagnostics::native_learning_move_order_changes, kDefault),
      field("native_svc_steps", &AdapterDiagnostics::native_svc_steps, kDefault),
      field("native_obstacle_multi_calls", &AdapterDiagnostics::native_obstacle_multi_calls, kDefault),
      field("native_obstacle_multi_complete", &AdapterDiagnostics::native_obstacle_multi_complete, kDefault),
      field("native_obstacle_multi_improved", &AdapterDiagnostics::native_obstacle_multi_improved, kDefault),
      field("native_obstacle_calls", &AdapterDiagnostics::native_obstacle_calls, kDefault),
      field("native_obstacle_complete", &AdapterDiagnostics::native_obstacle_complete, kDefault),
      field("native_obstacle_improved", &AdapterDiagnostics::native_obstacle_improved, kDefault),
      field("native_prefix_calls", &AdapterDiagnostics::native_prefix_calls, kDefault),
      field("native_prefix_complete", &AdapterDiagnostics::native_prefix_complete, kDefault),
      field("native_prefix_improved", &AdapterDiagnostics::native_prefix_improved, kDefault),
      field("native_global_tree_calls", &AdapterDiagnostics::native_global_tree_calls, kDefault),
      field("native_callback_candidates", &AdapterDiagnostics::native_callback_candidates, kDefault),
      field("native_callback_forwarded", &AdapterDiagnostics::native_callback_forwarded, kDefault),
      field("native_callback_product_wins", &AdapterDiagnostics::native_callback_product_wins, kDefault),
      field("native_svc_incomplete", &AdapterDiagnostics::native_svc_incomplete, kDefault),
      field("native_pricing_transitions", &AdapterDiagnostics::native_pricing_transitions, kDefault),
      field("native_escape_candidates", &AdapterDiagnostics::native_escape_candidates, kDefault),
      field("native_repair_attempts", &AdapterDiagnostics::native_repair_attempts, kDefault),
      field("native_repair_complete", &AdapterDiagnostics::native_repair_complete, kDefault),
      field("native_repair_improved", &AdapterDiagnostics::native_repair_improved, kDefault),
      field("native_recombination_improved", &AdapterDiagnostics::native_recombination_improved, kDefault),
      field("native_relink_steps", &AdapterDiagnostics::native_relink_steps, kDefault),
      field("native_relink_improved", &AdapterDiagnostics::native_relink_improved, kDefault),
      field("native_budget_rejections", &AdapterDiagnostics::native_budget_rejections, kDefault),
      field("native_work_used", &AdapterDiagnostics::native_work_used, kDefault),
      field("native_work_limit", &AdapterDiagnostics::native_work_limit, kDefault),
      field("construction_candidates", &AdapterDiagnostics::construction_candidates, kDefault),
      field("suffix_construction_candidates", &AdapterDiagnostics::suffix_construction_candidates, kDefault),
      field("physical_moves_attempted", &AdapterDiagnostics::physical_moves_attempted, kDefault),
      field("physical_moves_validated", &AdapterDiagnostics::physical_moves_validated, kDefault),
      field("weak_sheet_edges", &AdapterDiagnostics::weak_sheet_edges, kDefault),
      field("sheet_opening_edges", &AdapterDiagnostics::sheet_opening_edges, kDefault),
      field("gap_pressure_edges", &AdapterDiagnostics::gap_pressure_edges, kDefault),
      field("contact_pair_edges", &AdapterDiagnostics::contact_pair_edges, kDefault),
      field("gap_fit_edges", &AdapterDiagnostics::gap_fit_edges, kDefault),
      field("sheet_ejection_edges", &AdapterDiagnostics::sheet_ejection_edges, kDefault),
      field("cut_alignment_edges", &AdapterDiagnostics::cut_alignment_edges, kDefault),
      field("stock_choice_edges", &AdapterDiagnostics::stock_choice_edges, kDefault),
      field("fallback_edges", &AdapterDiagnostics::fallback_edges, kDefault),
      field("guided_move_batches", &AdapterDiagnostics::guided_move_batches, kDefault),
      field("guided_moves_generated", &AdapterDiagnostics::guided_moves_generated, kDefault),
      field("fallback_moves_generated", &AdapterDiagnostics::fallback_moves_generated, kDefault),
      field("targeted_moves_generated", &AdapterDiagnostics::targeted_moves_generated, kDefault),
      field("screened_moves_rejected", &AdapterDiagnostics::screened_moves_rejected, kDefault),
      field("shortlisted_moves", &AdapterDiagnostics::shortlisted_moves, kDefault),
      field("local_search_rounds", &AdapterDiagnostics::local_search_rounds, kDefault),
      field("local_search_moves_considered", &AdapterDiagnostics::local_search_moves_considered, kDefault),
      field("local_search_full_decodes", &AdapterDiagnostics::local_search_full_decodes, kDefault),
      field("local_search_cache_reuses", &AdapterDiagnostics::local_search_cache_reuses, kDefault),
      field("local_search_improving_moves", &AdapterDiagnostics::local_search_improving_moves, kDefault),
      field("local_search_accepted_improvements", &AdapterDiagnostics::local_search_accepted_improvements, kDefault),
      field("perturb_moves_applied", &AdapterDiagnostics::perturb_moves_applied, kDefault),
      field("perturb_moves_rejected", &AdapterDiagnostics::perturb_moves_rejected, kDefault),
      field("repair_candidates_generated", &AdapterDiagnostics::repair_candidates_generated, kDefault),
      field("repair_beam_states", &AdapterDiagnostics::repair_beam_states, kDefault),
      field("exact_residual_candidates", &AdapterDiagnostics::exact_residual_candidates, kDefault),
      field("sheet_elimination_improvements", &AdapterDiagnostics::sheet_elimination_improvements, kDefault),
      field("recombination_candidates_generated", &AdapterDiagnostics::recombination_candidates_generated, kDefault),
      field("recombination_preserved_sheets", &AdapterDiagnostics::recombination_preserved_sheets, kDefault),
      field("recombination_preserved_contacts", &AdapterDiagnostics::recombination_preserved_contacts, kDefault),
      field("external_oracle_requests", &AdapterDiagnostics::external_oracle_requests, kDefault),
      field("external_oracle_candidates", &AdapterDiagnostics::external_oracle_candidates, kDefault),
      field("external_oracle_rejections", &AdapterDiagnostics::external_oracle_rejections, kDefault),
      field("packing_analysis_builds", &AdapterDiagnostics::packing_analysis_builds, kDefault),
      field("search_target_checks", &AdapterDiagnostics::search_target_checks, kDefault),
      field("primary_objective_certificates", &AdapterDiagnostics::primary_objective_certificates, kDefault));
}


// ExternalProof: the proof statement of a residual oracle's answer.
struct ExternalProof {
  // Free text rather than an enumeration, so an unknown status is not refused on reading, and code
  // that compares it must expect values it does not know.
  std::string status;  // the oracle's own text
  // Both bounds are optional so that "no bound given" stays distinct from a bound of 0; an empty
  // optional does not compare equal to one that holds 0.
  std::optional<std::uint64_t> lower_bound_sheets;
  std::optional<std::uint64_t> best_bound_cost_micros;

  bool operator==(const ExternalProof&) const = default;
};
// The status has to be present in a proof, while either bound may be left out and then reads as
// none.
constexpr auto json_record(std::type_identity<ExternalProof>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<ExternalProof>("ExternalProof",
      field("status", &ExternalProof::status),
      field("lower_bound_sheets", &ExternalProof::lower_bound_sheets, kDefault),
      field("best_bound_cost_micros", &ExternalProof::best_bound_cost_micros, kDefault));
}


// ExternalOracleEvidence: one call of an external residual oracle.
struct ExternalOracleEvidence {
  // These texts are not those of `kind`: the enumeration writes "tree_packer" and
  // "cp_sat_no_overlap2d", with the underscores placed differently. Comparing one member's text
  // with the other's fails for both oracles.
  std::string oracle;  // "treepacker" or "cp_sat_no_overlap_2d"
  // The initial value is just the first enumerator. The field table gives this key no default, so
  // a document must name the kind.
  ResidualOracleKind kind = ResidualOracleKind::tree_packer;
  std::uint64_t imported_candidates = 0;
  std::uint64_t rejected_candidates = 0;
  // Separate from `error`: the type allows both, either or neither to be set, so test `error` to
  // learn whether the call succeeded and do not infer failure from a missing proof.
  std::optional<ExternalProof> proof;
  std::optional<std::string> error;  // none when the call succeeded

  bool operator==(const ExternalOracleEvidence&) const = default;
};
constexpr auto json_record(std::type_identity<ExternalOracleEvidence>) {
  using platform::field;
  using platform::kDefault;
  using platform::kElementRequired;
  // `proof` and `error` are optional members but carry a different flag from the kDefault used for
  // the optional bounds of ExternalProof. Keep that distinction when editing the rows.
  return platform::record<ExternalOracleEvidence>("ExternalOracleEvidence",
      field("oracle", &ExternalOracleEvidence::oracle),
      field("kind", &ExternalOracleEvidence::kind),
      field("imported_candidates", &ExternalOracleEvidence::imported_candidates),
      field("rejected_candidates", &ExternalOracleEvidence::rejected_candidates),
      field("proof", &ExternalOracleEvidence::proof, kElementRequired),
      field("error", &ExternalOracleEvidence::error, kElementRequired));
}


// PrimaryObjectiveLowerBound: the lower bound behind an optimality claim.
struct PrimaryObjectiveLowerBound {
  // False until a computation sets it, so a default bound, whose figures are all 0, cannot pass
  // for a proved one. compute_primary_lower_bound also leaves it false when a figure had to be
  // capped; check it before comparing a layout with the figures below.
  bool certifiable = false;
  // This and the next two members are the parts of the primary objective: part area, material cost
  // and number of sheets.
  std::uint64_t required_part_area = 0;
  std::uint64_t material_cost_micros = 0;
  std::uint64_t used_sheet_count = 0;
  std::uint64_t cost_granularity_micros = 0;

  bool operator==(const PrimaryObjectiveLowerBound&) const = default;
};
// No row has a default, so a bound that is present must give all five values. A job result may
// still omit the whole `optimality` member, and then the default bound is used.
constexpr auto json_record(std::type_identity<PrimaryObjectiveLowerBound>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<PrimaryObjectiveLowerBound>("PrimaryObjectiveLowerBound",
      field("certifiable", &PrimaryObjectiveLowerBound::certifiable),
      field("required_part_area", &PrimaryObjectiveLowerBound::required_part_area),
      field("material_cost_micros", &PrimaryObjectiveLowerBound::material_cost_micros),
      field("used_sheet_count", &PrimaryObjectiveLowerBound::used_sheet_count),
      field("cost_granularity_micros", &PrimaryObjectiveLowerBound::cost_granularity_micros));
}


// NestingOptimalityCertificate: what a calculation proved about the optimality of its result;
// default-constructed, it is the default certificate of a job result without `optimality`.
struct NestingOptimalityCertificate {
  // Separate from `primary_objective_certified` below: a proof of the primary objective alone does
  // not set this flag. A document without the key reads as false, the weaker claim.
  bool full_objective_certified = false;
  // States what may be claimed, not what was proved. The default certificate carries the
  // certifying policy and still claims nothing, because both certified flags are false.
  OptimalityPolicy policy = OptimalityPolicy::certified_primary_objective;
  // Held by value, so it has no empty state, whereas compute_primary_lower_bound may return none.
  // In that case the default bound with `certifiable` false is what the member can hold.
  PrimaryObjectiveLowerBound primary_lower_bound;
  bool primary_objective_certified = false;
  bool search_terminated_early = false;
  // None when there is no such evaluation. Test for presence and not for zero, since 0 is a value
  // the optional can hold.
  std::optional<std::uint64_t> first_certified_adapter_evaluation;

  bool operator==(const NestingOptimalityCertificate&) const = default;
};
constexpr auto json_record(std::type_identity<NestingOptimalityCertificate>) {
  using platform::field;
  using platform::kDefault;
  using platform::kElementRequired;
  // `policy`, the bound and the two flags after it have no default and must be present once a
  // certificate is written. The first row falls back to false, and the last has its own flag
  // because its member is optional.
  return platform::record<NestingOptimalityCertificate>("NestingOptimalityCertificate",
      field("full_objective_certified", &NestingOptimalityCertificate::full_objective_certified, kDefault),
      field("policy", &NestingOptimalityCertificate::policy),
      field("primary_lower_bound", &NestingOptimalityCertificate::primary_lower_bound),
      field("primary_objective_certified", &NestingOptimalityCertificate::primary_objective_certified),
      field("search_terminated_early", &NestingOptimalityCertificate::search_terminated_early),
      field("first_certified_adapter_evaluation", &NestingOptimalityCertificate::first_certified_adapter_evaluation, kElementRequired));
}


// WasteOptimization: the waste goal of a calculation; default-constructed, the default goal.
struct WasteOptimization {
  // With the minimum sizes below this forms the goal used when a job result has no
  // `waste_optimization`: minimum material, with 200 as the least reusable width and height.
  WasteObjective objective = WasteObjective::minimum_material;
  std::uint64_t minimum_reusable_width = 200;
  std::uint64_t minimum_reusable_height = 200;

  bool operator==(const WasteOptimization&) const = default;
};
constexpr auto json_record(std::type_identity<WasteOptimization>) {
  using platform::field;
  using platform::kDefault;
  // The defaults apply to the goal as a whole and not to single keys. An object that gives just
  // the objective "reusable_remnant" is refused for its missing sizes instead of being completed
  // with 200 × 200. Job snapshots write this record too, so a renamed key changes their format as
  // well.
  return platform::record<WasteOptimization>("WasteOptimization",
      field("objective", &WasteOptimization::objective),
      field("minimum_reusable_width", &WasteOptimization::minimum_reusable_width),
      field("minimum_reusable_height", &WasteOptimization::minimum_reusable_height));
}


// ReusableWasteMetrics: reusable-offcut figures of a layout for a minimum offcut size.
struct ReusableWasteMetrics {
  std::uint64_t reusable_area_score = 0;
  std::uint64_t largest_reusable_rect_area = 0;
  std::uint64_t largest_reusable_rect_width = 0;
  std::uint64_t largest_reusable_rect_height = 0;
  // None when no offcut is named; 0 is a valid index, so it could not serve as that mark. Look
  // here before using the x and y below, whose 0 may mean either the edge of the sheet or no
  // position at all.
  std::optional<std::uint64_t> largest_reusable_rect_sheet_index;
  std::uint64_t largest_reusable_rect_x = 0;
  std::uint64_t largest_reusable_rect_y = 0;
  std::uint64_t sheets_with_reusable_area = 0;
  std::uint64_t fragmented_waste_area = 0;
  // The minimum size these figures were computed for, kept with them so that two records can be
  // checked for the same threshold before they are compared. The default is 0, unlike the 200 of
  // WasteOptimization: a job result lacking both members reads back with a 200 × 200 goal but
  // metrics that say 0 × 0.
  std::uint64_t minimum_reusable_width = 0;
  std::uint64_t minimum_reusable_height = 0;

  bool operator==(const ReusableWasteMetrics&) const = default;
};
constexpr auto json_record(std::type_identity<ReusableWasteMetrics>) {
  using platform::field;
  using platform::kDefault;
  // The sheet index, x and y may be missing and then read as none, 0 and 0; the other eight values
  // are required. A record can therefore report a largest rectangle without saying where it lies.
  return platform::record<ReusableWasteMetrics>("ReusableWasteMetrics",
      field("reusable_area_score", &ReusableWasteMetrics::reusable_area_score),
      field("largest_reusable_rect_area", &ReusableWasteMetrics::largest_reusable_rect_area),
      field("largest_reusable_rect_width", &ReusableWasteMetrics::largest_reusable_rect_width),
      field("largest_reusable_rect_height", &ReusableWasteMetrics::largest_reusable_rect_height),
      field("largest_reusable_rect_sheet_index", &ReusableWasteMetrics::largest_reusable_rect_sheet_index, kDefault),
      field("largest_reusable_rect_x", &ReusableWasteMetrics::largest_reusable_rect_x, kDefault),
      field("largest_reusable_rect_y", &ReusableWasteMetrics::largest_reusable_rect_y, kDefault),
      field("sheets_with_reusable_area", &ReusableWasteMetrics::sheets_with_reusable_area),
      field("fragmented_waste_area", &ReusableWasteMetrics::fragmented_waste_area),
      field("minimum_reusable_width", &ReusableWasteMetrics::minimum_reusable_width),
      field("minimum_reusable_height", &ReusableWasteMetrics::minimum_reusable_height));
}


// ConsumedRemnant: an inventory remnant the refined layout uses, with its sheet count.
struct ConsumedRemnant {
  // Taken from the `source_remnant_id` of the refined layout's sheets, with one entry per distinct
  // identifier.
  std::string remnant_id;
  // Counts sheets, not parts. Sheets from remnants "b", "a" and "b" give the entries ("a", 1) and
  // ("b", 2), in byte order of the identifier. An entry exists because at least one sheet uses it,
  // so consumed_remnants_of does not produce the 0 of the default. The type is 32 bits wide,
  // narrower than the 64-bit counters of this header.
  std::uint32_t quantity = 0;

  bool operator==(const ConsumedRemnant&) const = default;
};
constexpr auto json_record(std::type_identity<ConsumedRemnant>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<ConsumedRemnant>("ConsumedRemnant",
      field("remnant_id", &ConsumedRemnant::remnant_id),
      field("quantity", &ConsumedRemnant::quantity));
}


// SolveJobResult: the stored outcome of one refined rectangle calculation.
struct SolveJobResult {
  std::string project_id;
  SolveProfile profile = SolveProfile::quick;
  std::uint64_t seed = 0;
  // The layouts that `baseline` and `refined` may refer to by index in the stored text. An index
  // of 1 means the second element, so reordering or trimming this list in stored text changes
  // which layout the reference gives.
  std::vector<SolveResultWire> baselines;
  // In memory this and `refined` are full layouts of their own, not references into `baselines`;
  // changing an element of the list leaves them as they are, and a large layout takes its memory
  // again for each copy.
  SolveResultWire baseline;
  SolveResultWire refined;
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  AdapterDiagnostics adapter_diagnostics;
  std::vector<ExternalOracleEvidence> external_oracle_evidence;
  NestingOptimalityCertificate optimality;
  WasteOptimization waste_optimization;
  // This and the next record describe `baseline` and `refined` respectively. They are stored
  // figures that do not follow a later change to either layout, so recompute them when a layout is
  // replaced.
  ReusableWasteMetrics baseline_reusable_waste;
  ReusableWasteMetrics refined_reusable_waste;
  bool cancelled = false;
  // Follows from `refined` alone through consumed_remnants_of, so it has to be rebuilt whenever
  // the refined layout changes. An empty list means that no sheet is a remnant, or that the
  // document did not have the key.
  std::vector<ConsumedRemnant> consumed_remnants;
  // A separate fact from the list above: a result can name consumed remnants while this is still
  // false, which is also how a document without the key reads.
  bool inventory_reserved = false;

  // Compares whole layouts, the search counters and the seed, so it answers whether two stored
  // results are identical, not whether they are equally good. Its cost grows with the number of
  // placements.
  bool operator==(const SolveJobResult&) const = default;
};
constexpr auto json_record(std::type_identity<SolveJobResult>) {
  using platform::field;
  using platform::kDefault;
  // Nine keys are required, among them `cancelled`; the eight with a default may be missing and
  // leave their members as default-constructed. A required row added here would make stored
  // results without that key unreadable, so give a new member a default if such documents must
  // still load.
  return platform::record<SolveJobResult>("SolveJobResult",
      field("project_id", &SolveJobResult::project_id),
      field("profile", &SolveJobResult::profile),
      field("seed", &SolveJobResult::seed),
      field("baselines", &SolveJobResult::baselines),
      // Stored as the index of their equal among the baselines, when they have one.
      field<platform::ElementReferenceCodec<SolveResultWire>>("baseline", &SolveJobResult::baseline),
      field<platform::ElementReferenceCodec<SolveResultWire>>("refined", &SolveJobResult::refined),
      field("decoder_evaluations", &SolveJobResult::decoder_evaluations),
      field("feasible_evaluations", &SolveJobResult::feasible_evaluations),
      field("adapter_diagnostics", &SolveJobResult::adapter_diagnostics, kDefault),
      field("external_oracle_evidence", &SolveJobResult::external_oracle_evidence, kDefault),
      field("optimality", &SolveJobResult::optimality, kDefault),
      field("waste_optimization", &SolveJobResult::waste_optimization, kDefault),
      field("baseline_reusable_waste", &SolveJobResult::baseline_reusable_waste, kDefault),
      field("refined_reusable_waste", &SolveJobResult::refined_reusable_waste, kDefault),
      field("cancelled", &SolveJobResult::cancelled),
      field("consumed_remnants", &SolveJobResult::consumed_remnants, kDefault),
      field("inventory_reserved", &SolveJobResult::inventory_reserved, kDefault));
}


}  // namespace nesting_core
