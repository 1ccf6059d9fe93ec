// The one translation unit that instantiates the generic engine over the box problem.
#include "packing_refined/engine_instance.hpp"

#include "platform/saturating.hpp"
#include "refined_engine/engine.hpp"

namespace packing_refined {

// Builds the settings of one stage. Only the seed, the stop, the remaining evaluations and the
// carried priors vary; all else is fixed.
refined_engine::EngineConfig box_engine_config(std::uint64_t seed, const platform::Stop& stop,
                                               std::uint64_t remaining,
                                               std::optional<refined_engine::EnginePriors> carried) {
  refined_engine::EngineConfig c;
  c.seed = seed;
  c.stop_flag = stop.cancel;
  // Turns the deadline, a point on the stop's clock, into the time left at this moment. Time that
  // passes between building the settings and starting the run is not deducted here. Without a
  // deadline the allowance keeps its default.
  if (stop.deadline)
    c.time_allowance =
        refined_engine::engine_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(*stop.deadline - stop.clock()));
  // Both limits scale with the evaluations left: 96 remaining gives 192 candidates and an
  // evaluation budget of 384. The saturating product keeps a huge count from wrapping to a small
  // limit.
  c.candidate_limit = platform::sat_mul<std::uint64_t>(2, remaining);
  c.evaluation_budget = platform::sat_mul<std::uint64_t>(4, remaining);
  // These are the priors that run_box_engine returns in its report's carried field, so one stage
  // can start from what an earlier one learned. An empty optional passes none.
  c.priors = std::move(carried);
  // One sequential run of 64 iterations per stage, the same for every stage and profile.
  c.run_count = 1;
  c.iterations_per_run = 64;
  c.parallel_mode = 0;
  c.learning_sharing = 1;
  c.learning = true;
  c.diversify_runs = false;
  c.round_iterations = 8;
  c.jitter = 1;
  c.stagnation_limit = 2;
  c.population_size = 3;
  c.diversity_slots = 1;
  c.iteration_budget = 4;
  c.restart_moves = 2;
  c.escape_level_cap = 4;
  c.escapes_per_restart = 3;
  c.moves_per_step = 2;
  c.key_depth = 16;
  c.random_pairing = 2;
  c.exact_budget_unit = 16;
  c.exact_family = false;
  c.first_batch_size = 0;
  c.later_batch_size = 1;
  c.batch_fraction = 0.0;
  c.staged_batches = false;
  c.batch_stages = 3;
  c.batch_keep_ppm = 500000;
  c.outcome_ppm = 200000;
  c.guided_ppm = 250000;
  c.plan_ppm = 500000;
  c.budget_plan_flag = 1;
  c.driver_flag = 1;         // inherited band references
  c.band_admission = true;
  c.guided_steps = false;
  c.guided_count_scaling = true;
  c.guided_batch_filter = false;
  c.guided_learning_summary = false;
  c.guided_summary_period = 8;
  c.guided_mode = 2;
  c.basin_capacity = 4096;
  c.learning_capacity = 65536;
  c.operator_stats_capacity = 4096;
  c.elite_capacity = 64;
  return c;
}

// Gives the key under which run_box_engine sums evaluations. Adapters keep their id in the name,
// so id 3 becomes "Adapter(3)" and different adapters stay apart.
std::string box_family_name(refined_engine::OperatorKey key) {
  using refined_engine::OperatorFamilyTag;
  switch (key.tag()) {
    case OperatorFamilyTag::Seed: return "Seed";
    case OperatorFamilyTag::Guided: return "Guided";
    case OperatorFamilyTag::Local: return "Local";
    case OperatorFamilyTag::Random: return "Random";
    case OperatorFamilyTag::Kick: return "Kick";
    case OperatorFamilyTag::Exact: return "Exact";
    case OperatorFamilyTag::Adapter: return "Adapter(" + std::to_string(key.adapter_id) + ")";
  }
  // Reached only by a tag value outside the enumerators listed above.
  return "Adapter(" + std::to_string(key.adapter_id) + ")";
}

// Runs the engine from the given population and converts its outcome into the solver's own report.
// A failure returns the error kind with a text and no partial report.
std::expected<BoxEngineReport, BoxEngineError> run_box_engine(const BoxSearchProblem& problem,
                                                             const std::vector<BoxSearchState>& population,
                                                             const refined_engine::EngineConfig& config) {
  auto outcome = refined_engine::engine_run_seeds(problem, population, config);
  if (!outcome) {
    const refined_engine::EngineErrorKind kind = outcome.error().kind;
    // Two kinds share one text, so callers that must tell them apart need to read kind. A kind not
    // listed here falls through to the engine's own message.
    switch (kind) {
      case refined_engine::EngineErrorKind::EmptySeeds: return std::unexpected(BoxEngineError{kind, "EmptySeeds"});
      case refined_engine::EngineErrorKind::Unsupported:
      case refined_engine::EngineErrorKind::LocalSearchEvaluationLimit:
        return std::unexpected(BoxEngineError{kind, "UnsupportedLocalSearchEvaluationLimit"});
      case refined_engine::EngineErrorKind::LocalSearchEvaluationLimitExceeded:
        return std::unexpected(BoxEngineError{kind, "LocalSearchEvaluationLimitExceeded"});
    }
    return std::unexpected(BoxEngineError{kind, std::string(outcome.error().message())});
  }
  const refined_engine::EngineStats& st = outcome->stats;
  BoxEngineReport r;
  // The states are moved out of the outcome, while st still refers to its statistics, which stay
  // intact for the rest of the function.
  for (auto& e : outcome->population) r.final_states.push_back(std::move(e.state));
  r.best = std::move(outcome->best.state);
  r.iterations = st.iterations;
  r.kicks = platform::sat_add(st.restarts, st.operator_phases);
  // Filled by the loop below from the Local and Exact families alone: 10 Local, 2 Exact and 5
  // Guided applications give 12.
  r.repair_calls = 0;
  r.recombination_calls = st.geometry_step_successes;
  for (const auto& [key, s] : st.report_by_kind.entries) {
    // Adds rather than assigns, because different keys can yield the same family name.
    r.family_evaluations[box_family_name(key)] += s.applications;
    if (key.tag() == refined_engine::OperatorFamilyTag::Local || key.tag() == refined_engine::OperatorFamilyTag::Exact)
      r.repair_calls = platform::sat_add(r.repair_calls, s.applications);
  }
  r.learning_order_changes = st.learning_order_changes;
  r.learning_key_entries = st.learning_key_entries;
  r.candidate_states = st.candidate_evaluations;
  r.local_search_evaluations = platform::sat_add(platform::sat_add(st.evaluations[0], st.evaluations[1]), st.evaluations[2]);
  // The priors are copied, not moved, because the complete statistics are stored in the report
  // afterwards.
  refined_engine::EnginePriors priors;
  priors.guided = st.operator_block.guided_prior;
  priors.ledger = st.report_ledger.entries;
  priors.by_kind = st.report_by_kind.entries;
  priors.by_kind_class = st.report_by_kind_class.entries;
  r.carried = std::move(priors);
  r.stats = st;
  return r;
}

}  // namespace packing_refined
