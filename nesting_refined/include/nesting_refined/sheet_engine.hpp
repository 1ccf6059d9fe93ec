// File: nesting_refined/sheet_engine.hpp
//
// The search engine over the sheet search: `SheetEngineProblem` binds the generic engine to a
// `RefinedSheetSearchProblem` (states are whole layouts rebuilt from native patterns), and
// `sheet_engine_config` gives the engine settings of each profile.
//
//   nesting_refined::SheetEngineProblem bound(*prepared.problem, geometry_detail);
//   auto outcome = refined_engine::engine_run_seeds(bound, prepared.seeds,
//                                                   nesting_refined::sheet_engine_config(...));
//
// Where the sheet search steps differently from the layout problem it does so through the
// engine's optional hooks and policies: guided candidates are made per entry in one call
// (`guided_operators`), kicks and restarts expand a state (`kick`), Local and Exact re-solve
// sheets (`repair`), Random and Kick recombine with and relink to an elite partner
// (`geometry_step`, `geometry_repack`), and the guided operators take the whole guided budget.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "nesting_refined/sheet_search.hpp"
#include "refined_engine/engine.hpp"

namespace nesting_refined {

// The remaining time until `deadline` (zero once it has passed); none without a deadline.
std::optional<refined_engine::EngineDuration> engine_time_left(std::optional<Instant> deadline);

// The engine settings of the sheet search for a profile (0 quick, 1 standard, 2 strong), stopped
// by `stop`: its cancel flag, and the time left until its deadline on the steady clock.
refined_engine::EngineConfig sheet_engine_config(std::uint8_t profile, std::uint64_t part_instances,
                                                 std::uint64_t processors, std::uint64_t seed,
                                                 const platform::Stop& stop);

// The engine run over a prepared search, its threads bounded by `processors`, then the finish.
SheetSearchReport run_prepared_sheet_search(PreparedSheetSearch& prepared, std::uint64_t processors);

// The element keys of a state: the composition key of every sheet, then its pattern key.
void sheet_search_element_keys(const RefinedSheetSearchState& s, std::vector<std::uint64_t>& out);
// The placements of a's sheets whose pattern b does not keep (a multiset match of patterns).
std::uint64_t sheet_search_state_distance(const RefinedSheetSearchState& a, const RefinedSheetSearchState& b);
// Utilisation in parts per thousand and used sheets, from an objective's words.
std::pair<std::int64_t, std::uint64_t> sheet_selection_measures(const LayoutObjective& e);

// nesting_refined::SheetEngineProblem: the sheet search as the engine sees it. The engine
// passes the problem shared; the sheet search guards its own memories, so the hooks may write.
class SheetEngineProblem {
 public:
  using State = RefinedSheetSearchState;
  using Evaluation = LayoutObjective;
  struct Move {};  // no move lists: every step is made by a hook
  using Candidate = refined_engine::EngineCandidate<SheetEngineProblem>;
  using Entry = refined_engine::EngineEntry<SheetEngineProblem>;

  static constexpr refined_engine::EnginePolicies policies{
      // The runs share the search's work budget, counted limits and memories, which go to
      // whoever asks first: they run one after another so that a seed gives one result at any
      // worker count.
      .sequential_runs = true,
      // The guided operators get the whole guided budget, not what the guided step left.
      .guided_operators_whole_budget = true,
  };

  explicit SheetEngineProblem(RefinedSheetSearchProblem& p) : p_(&p) {}

  RefinedSheetSearchProblem& sheets() const { return *p_; }
  const RefinedLayoutProblem& layout() const { return p_->layout_problem; }

  // ---- required hooks ----
  // Offers the state's layout to the layout problem (cache, incumbent); the state's own
  // evaluation is its engine evaluation.
  Evaluation evaluate(const State& s) const;
  bool evaluation_order(const Evaluation& a, const Evaluation& b) const { return rect_evaluation_is_better(a, b); }
  std::uint64_t state_fingerprint(const State& s) const { return fingerprint_sheet_search_state(s); }
  std::uint64_t geometry_fingerprint(const State& s, std::uint64_t detail) const {
    return layout().geometry_fingerprint(s.layout, detail);
  }
  bool target_reached() const { return layout().target_reached(); }
  refined_engine::ImproveOutcome<State> improve_state(const State& s, const refined_engine::ImproveLimits& lim,
                                                      const refined_engine::ImproveContext& ctx) const;
  void neighbourhood_step(const State&, refined_engine::OperatorKey, const refined_engine::NoEdgeMove*,
                          std::vector<refined_engine::ScoredMove<Move>>&, const refined_engine::StepRecord&) const {}
  bool apply_move(State&, const Move&) const { return false; }
  // Both the perturbation and the kick expand the state over `strength` more sheets.
  refined_engine::PerturbOutcome perturb(State& s, std::uint64_t strength, refined_engine::Xorshift64Star& rng) const {
    return kick(s, strength, rng);
  }

  // ---- optional hooks and policies ----
  std::optional<std::int64_t> band_delta(const Evaluation& a, const Evaluation& b) const {
    return rect_evaluation_band_delta(a, b);
  }
  std::uint64_t instance_fingerprint() const { return layout().instance_fingerprint(); }
  bool stop_at_target() const { return layout().stop_at_target(); }
  void count_target_check() const { layout().count_target_check(); }
  void element_keys(const State& s, std::vector<std::uint64_t>& out) const { sheet_search_element_keys(s, out); }
  void elite_descriptor(const State& s, std::vector<std::int64_t>& out) const {
    layout().elite_descriptor(s.layout, out);
  }
  std::pair<std::int64_t, std::uint64_t> selection_measures(const Evaluation& e) const {
    return sheet_selection_measures(e);
  }
  std::optional<std::uint64_t> learning_distance(const State& a, const State& b) const {
    return sheet_search_state_distance(a, b);
  }
  void local_family_keys(const State& s, std::vector<refined_engine::OperatorKey>& out) const;
  void guided_operators(const State& s, const refined_engine::GuidedRequest<Evaluation>& rq,
                        std::vector<Candidate>& out) const;
  refined_engine::PerturbOutcome kick(State& s, std::uint64_t strength, refined_engine::Xorshift64Star& rng) const;
  bool repair(const State& s, const refined_engine::RepairRequest<Evaluation>& rq, std::vector<Candidate>& out) const;
  bool geometry_step(const State& s, const Entry& partner, const refined_engine::OperatorRequest<Evaluation>& rq,
                     std::vector<Candidate>& out) const;
  bool geometry_repack(const State& s, const Entry& partner, const refined_engine::OperatorRequest<Evaluation>& rq,
                       std::vector<Candidate>& out) const;

 private:
  RefinedSheetSearchProblem* p_;
};

static_assert(refined_engine::RefinedProblem<SheetEngineProblem>);
static_assert(refined_engine::HasGuidedOperators<SheetEngineProblem>);

}  // namespace nesting_refined
