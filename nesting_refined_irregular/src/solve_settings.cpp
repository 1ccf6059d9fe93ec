// The settings the solve entry and the native path share: profiles, the engine configuration
// of both paths, the quick limit and the spacing-patched TreePacker instance.
#include "nesting_refined_irregular/solve_settings.hpp"

#include <array>

#include "nesting_irregular/treepacker.hpp"

namespace nesting_refined_irregular {

// Derives the search's limits from the profile, the number of part copies and the stop. The engine
// configuration picks one column of a six-column table, then lets the quick limit replace its
// budgets once a first target is met, and finally adds the time left before the deadline. An
// absent limit or budget means unlimited, which is different from zero. The quick limit does not
// grow with the order: 4 copies give 12, 8 give 4, 12 give 6, and 13 or more give 4.
std::optional<std::uint64_t> quick_limit(RefinedProfile profile, std::uint64_t n) {
  if (profile != RefinedProfile::quick) return std::nullopt;
  return n < 5 ? 12 : n < 9 ? 4 : n < 13 ? 6 : 4;
}

// Empty when the order cannot be written as a TreePacker instance; solve_profile then falls back
// to the local path.
std::optional<platform::JsonValue> patch_treepacker_spacing(
    const IrregularNestingProject& project, const nesting_irregular::PreparedIrregularProject* prepared) {
  auto instance = nesting_irregular::write_treepacker_irregular_instance(project, prepared);
  if (!instance) return std::nullopt;
  // The same widening as the external runner's, so both hand TreePacker the same instance.
  nesting_irregular::apply_treepacker_spacing_guard(project, *instance);
  return std::move(*instance);
}

namespace {

// Keeps the distinction of time_budget: no deadline gives no allowance, a passed one gives an
// allowance of zero.
std::optional<refined_engine::EngineDuration> time_left(const platform::Stop& stop) {
  const auto budget = time_budget(stop);
  if (!budget) return std::nullopt;
  return refined_engine::engine_duration(*budget);
}

}  // namespace

std::optional<std::chrono::nanoseconds> time_budget(const platform::Stop& stop) {
  if (!stop.deadline) return std::nullopt;
  // The clock is read once, so the test and the subtraction see the same instant and the result
  // cannot be negative.
  const Instant now = stop.clock();
  return *stop.deadline > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(*stop.deadline - now)
                              : std::chrono::nanoseconds(0);
}

// The copy count matters only for the quick profile; standard and strong have one column each.
refined_engine::EngineConfig irregular_engine_config(const IrregularEngineRequest& request) {
  const RefinedProfile profile = request.profile;
  const std::uint64_t n = request.instance_count;
  // Columns: quick n ≤ 4, 5 to 8, 9 to 12, ≥ 13; standard; strong.
  const int col = profile == RefinedProfile::standard ? 4
                  : profile == RefinedProfile::strong ? 5
                  : n <= 4                            ? 0
                  : n <= 8                            ? 1
                  : n <= 12                           ? 2
                                                      : 3;
  // Each row lists its values in column order. Quick with 6 copies uses column 1: an evaluation
  // budget of 48 and a candidate limit of 24.
  auto pick = [&](std::array<std::uint64_t, 6> v) { return v[static_cast<std::size_t>(col)]; };
  refined_engine::EngineConfig c;
  c.run_count = pick({1, 1, 1, 1, 2, 4});
  c.iterations_per_run = pick({3, 5, 8, 8, 20, 40});
  c.evaluation_budget = pick({40, 48, 256, 192, 960, 3840});
  c.candidate_limit = pick({10, 24, 64, 96, 240, 960});
  c.population_size = pick({2, 2, 3, 3, 3, 4});
  c.diversity_slots = pick({1, 1, 1, 1, 1, 2});
  c.iteration_budget = pick({2, 3, 4, 4, 4, 6});
  c.stagnation_limit = pick({2, 3, 4, 3, 5, 8});
  c.key_depth = pick({6, 8, 10, 8, 16, 24});
  c.first_batch_size = pick({1, 1, 2, 2, 4, 6});
  c.later_batch_size = pick({2, 3, 4, 4, 10, 20});
  // The sixth value: 1 on the local path, a column of its own on the native path.
  c.pass_entry_limit = request.path == IrregularSolvePath::Native ? pick({2, 2, 3, 3, 5, 8}) : 1;
  if (profile == RefinedProfile::quick && request.first_target_met) {
    // The dereference relies on the quick test above, since quick_limit is empty for other
    // profiles. With 6 copies the limit is 4, which replaces both the 48 and the 24.
    const std::uint64_t l = *quick_limit(profile, n);
    c.first_batch_size = 0;
    c.evaluation_budget = l;
    c.candidate_limit = l;
  }
  // From here on the values are the same for each profile and path, apart from those taken from
  // the request. solve_local overrides this mode with 2 on its own copy when it has more than one
  // batch worker.
  c.parallel_mode = 0;
  c.learning_sharing = 1;
  c.learning = true;
  c.diversify_runs = false;
  c.round_iterations = 8;
  c.learning_capacity = 65536;
  c.basin_capacity = 4096;
  c.operator_stats_capacity = 4096;
  c.elite_capacity = 64;
  c.random_pairing = 2;
  c.exact_budget_unit = 16;
  // The ppm fields are shares in parts per million, so 200000 is 20 percent.
  c.outcome_ppm = 200000;
  c.batch_keep_ppm = 500000;
  c.guided_ppm = 250000;
  c.plan_ppm = 500000;
  c.exact_family = request.exact_family;
  c.guided_steps = false;
  c.guided_mode = 2;
  c.band_admission = true;
  c.guided_count_scaling = true;
  c.restart_moves = 3;
  c.moves_per_step = 2;
  c.escape_level_cap = 4;
  c.escapes_per_restart = 3;
  c.batch_fraction = 0.0;
  c.jitter = 1;
  c.guided_step_factor = 8;
  c.guided_summary_period = 8;
  c.batch_stages = 3;
  c.budget_plan_flag = 1;
  c.driver_counts = {1, 1, 512, 2048};
  c.driver_flag = 1;
  // Measured at this moment, so the configuration should be built just before the run: time spent
  // in between is not deducted.
  c.time_allowance = time_left(request.stop);
  c.stop_flag = request.stop.cancel;
  c.seed = request.seed;
  return c;
}

}  // namespace nesting_refined_irregular
