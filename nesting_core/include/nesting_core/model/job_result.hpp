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
#include "nesting_core/model/result.hpp"

namespace nesting_core {

// AdapterDiagnostics: the 85 counters of one refined rectangle calculation; the `native_` ones
// belong to the sheet search, the rest to the layout problem.
struct AdapterDiagnostics {
  std::uint64_t native_source_constructions = 0;
  std::uint64_t native_source_ssk_calls = 0;
  std::uint64_t native_source_ssk_requested_width = 0;
  std::uint64_t native_source_ssk_completed_width = 0;
  std::uint64_t native_duplicate_subproblems_skipped = 0;
  bool native_geometry_enabled = false;
  std::uint64_t native_geometry_candidates = 0;
  std::uint64_t native_guided_batches = 0;
  std::uint64_t native_frontier_layers = 0;
  std::uint64_t native_frontier_peak = 0;
  std::uint64_t native_knapsack_calls = 0;
  std::uint64_t native_knapsack_nodes = 0;
  std::uint64_t native_pattern_cache_hits = 0;
  std::uint64_t native_sheet_exchanges = 0;
  std::uint64_t native_subproblem_errors = 0;
  std::uint64_t native_knapsack_call_limit = 0;
  std::uint64_t native_block_library_builds = 0;
  std::uint64_t native_learning_edge_order_changes = 0;
  std::uint64_t native_learning_move_order_changes = 0;
  std::uint64_t native_svc_steps = 0;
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
  std::uint64_t native_work_used = 0;
  std::uint64_t native_work_limit = 0;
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
  std::uint64_t recombination_preserved_sheets = 0;
  std::uint64_t recombination_preserved_contacts = 0;
  std::uint64_t external_oracle_requests = 0;
  std::uint64_t external_oracle_candidates = 0;
  std::uint64_t external_oracle_rejections = 0;
  std::uint64_t packing_analysis_builds = 0;
  std::uint64_t search_target_checks = 0;
  std::uint64_t primary_objective_certificates = 0;

  bool operator==(const AdapterDiagnostics&) const = default;
};

// ExternalProof: the proof statement of a residual oracle's answer.
struct ExternalProof {
  std::string status;  // the oracle's own text
  std::optional<std::uint64_t> lower_bound_sheets;
  std::optional<std::uint64_t> best_bound_cost_micros;

  bool operator==(const ExternalProof&) const = default;
};

// ExternalOracleEvidence: one call of an external residual oracle.
struct ExternalOracleEvidence {
  std::string oracle;  // "treepacker" or "cp_sat_no_overlap_2d"
  ResidualOracleKind kind = ResidualOracleKind::tree_packer;
  std::uint64_t imported_candidates = 0;
  std::uint64_t rejected_candidates = 0;
  std::optional<ExternalProof> proof;
  std::optional<std::string> error;  // none when the call succeeded

  bool operator==(const ExternalOracleEvidence&) const = default;
};

// PrimaryObjectiveLowerBound: the lower bound behind an optimality claim.
struct PrimaryObjectiveLowerBound {
  bool certifiable = false;
  std::uint64_t required_part_area = 0;
  std::uint64_t material_cost_micros = 0;
  std::uint64_t used_sheet_count = 0;
  std::uint64_t cost_granularity_micros = 0;

  bool operator==(const PrimaryObjectiveLowerBound&) const = default;
};

// NestingOptimalityCertificate: what a calculation proved about the optimality of its result;
// default-constructed, it is the default certificate of a job result without `optimality`.
struct NestingOptimalityCertificate {
  bool full_objective_certified = false;
  OptimalityPolicy policy = OptimalityPolicy::certified_primary_objective;
  PrimaryObjectiveLowerBound primary_lower_bound;
  bool primary_objective_certified = false;
  bool search_terminated_early = false;
  std::optional<std::uint64_t> first_certified_adapter_evaluation;

  bool operator==(const NestingOptimalityCertificate&) const = default;
};

// WasteOptimization: the waste goal of a calculation; default-constructed, the default goal.
struct WasteOptimization {
  WasteObjective objective = WasteObjective::minimum_material;
  std::uint64_t minimum_reusable_width = 200;
  std::uint64_t minimum_reusable_height = 200;

  bool operator==(const WasteOptimization&) const = default;
};

// ReusableWasteMetrics: reusable-offcut figures of a layout for a minimum offcut size.
struct ReusableWasteMetrics {
  std::uint64_t reusable_area_score = 0;
  std::uint64_t largest_reusable_rect_area = 0;
  std::uint64_t largest_reusable_rect_width = 0;
  std::uint64_t largest_reusable_rect_height = 0;
  std::optional<std::uint64_t> largest_reusable_rect_sheet_index;
  std::uint64_t largest_reusable_rect_x = 0;
  std::uint64_t largest_reusable_rect_y = 0;
  std::uint64_t sheets_with_reusable_area = 0;
  std::uint64_t fragmented_waste_area = 0;
  std::uint64_t minimum_reusable_width = 0;
  std::uint64_t minimum_reusable_height = 0;

  bool operator==(const ReusableWasteMetrics&) const = default;
};

// ConsumedRemnant: an inventory remnant the refined layout uses, with its sheet count.
struct ConsumedRemnant {
  std::string remnant_id;
  std::uint32_t quantity = 0;

  bool operator==(const ConsumedRemnant&) const = default;
};

// SolveJobResult: the stored outcome of one refined rectangle calculation.
struct SolveJobResult {
  std::string project_id;
  SolveProfile profile = SolveProfile::quick;
  std::uint64_t seed = 0;
  std::vector<SolveResultWire> baselines;
  SolveResultWire baseline;
  SolveResultWire refined;
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  AdapterDiagnostics adapter_diagnostics;
  std::vector<ExternalOracleEvidence> external_oracle_evidence;
  NestingOptimalityCertificate optimality;
  WasteOptimization waste_optimization;
  ReusableWasteMetrics baseline_reusable_waste;
  ReusableWasteMetrics refined_reusable_waste;
  bool cancelled = false;
  std::vector<ConsumedRemnant> consumed_remnants;
  bool inventory_reserved = false;

  bool operator==(const SolveJobResult&) const = default;
};

}  // namespace nesting_core
