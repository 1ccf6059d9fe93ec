// Guided statistics: prior scaling, the weighted snapshot, guided step sizing, step reports.
#include <algorithm>

#include "refined_engine/core/stats.hpp"

namespace refined_engine {
namespace {

constexpr std::uint64_t kPpm = 1'000'000;

// These four entries are the ones the snapshot adds to guided_steps, evaluated,
// secondary_report_total and marked_evaluated.
std::uint64_t prior_peak(const PriorCounters& p) { return std::max({p[0], p[5], p[10], p[11]}); }

// Shrinks all entries by one factor, so their ratios survive apart from truncation; priors within
// the limit are not scaled up. With peak 256 and limit 64, an entry of 40 becomes 10.
PriorCounters scale_priors(PriorCounters p, std::uint64_t limit) {
  const std::uint64_t m = prior_peak(p);
  if (m <= limit) return p;
  for (auto& v : p) v = static_cast<std::uint64_t>(static_cast<u128>(v) * limit / m);
  return p;
}

// Weighs three rates over the same y outcomes at 1, 8 and 64, saturating instead of wrapping. The
// caller passes beat, admitted and learned counts in that order.
std::uint64_t weighted_yield(std::uint64_t r, std::uint64_t h, std::uint64_t f, std::uint64_t y) {
  return sat_add(sat_add(rate_ppm(r, y), sat_mul(std::uint64_t{8}, rate_ppm(h, y))),
                 sat_mul(std::uint64_t{64}, rate_ppm(f, y)));
}

std::uint64_t diff0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

// Halving numerators and denominators together roughly keeps the window's rates while older
// outcomes lose weight. Lifetime totals are untouched.
void guided_stats_halve_window(GuidedStats& s) {
  for (std::uint64_t* v : {&s.window_outcomes, &s.window_improved, &s.window_beat, &s.window_admitted,
                           &s.window_learned, &s.window_marked_outcomes, &s.window_marked_beat,
                           &s.window_marked_admitted, &s.window_marked_learned}) {
    *v >>= 1;
  }
}

PriorCounters engine_scale_prior_stats(const PriorCounters& priors) { return scale_priors(priors, 64); }

GuidedStats operator_stats_snapshot(const GuidedStats& s) {
  // Priors fade as real evaluations arrive: the cap is 64 below 256 evaluated, halves every 256,
  // is 1 from 1536 and 0 from 1792.
  const std::uint64_t weight = std::uint64_t{64} >> std::min<std::uint64_t>(s.evaluated / 256, 7);
  const PriorCounters p = scale_priors(s.guided_prior, weight);
  GuidedStats out = s;
  // The copy drops its priors because they are merged into its counters below; a snapshot of a
  // snapshot would otherwise add them twice.
  out.guided_prior = {};
  out.guided_steps += p[0];
  out.productive_steps += p[1];
  out.flagged_steps += p[2];
  out.steps_outcome_0_3 += p[3];
  out.steps_outcome_5 += p[4];
  out.evaluated += p[5];
  out.window_outcomes += p[5];
  out.improved_total += p[6];
  out.window_improved += p[6];
  out.beat_total += p[7];
  out.window_beat += p[7];
  out.admitted_total += p[8];
  out.window_admitted += p[8];
  out.learned_total += p[9];
  out.window_learned += p[9];
  out.secondary_report_total += p[10];
  out.marked_evaluated += p[11];
  out.window_marked_outcomes += p[11];
  out.conditional_beat_total += p[12];
  out.marked_beat_total += p[13];
  out.window_marked_beat += p[13];
  out.summary_snapshots += p[14];
  out.summary_skips += p[15];
  return out;
}

// Judges the operator on its prior-weighted snapshot, picks keep, grow or shrink for the count a,
// then derives budget and width from the new count. A default result comes back for a zero a, mode
// 4, too many failed steps or a poor yield. With fewer than 4 steps or 16 evaluations the route
// stays keep.
GuidedStepSize guided_step_size_from_stats(const EngineConfig& config, const GuidedStats& stats, std::uint8_t mode,
                                           std::uint64_t a) {
  if (a == 0) return {};
  const GuidedStats s = operator_stats_snapshot(stats);
  if (mode == 4) return {};
  const std::uint64_t limit = config.guided_count_limit;

  enum class Route { keep, grow, shrink };
  Route route = Route::keep;
  if (s.guided_steps >= 4 && s.evaluated >= 16) {
    const std::uint64_t failed = sat_add(sat_add(s.steps_outcome_4, s.steps_outcome_0_3), s.steps_outcome_6);
    // Half or more of the steps failing ends here: 2 of 4 is 500,000 ppm.
    if (rate_ppm(failed, s.guided_steps) > 499999) return {};
    // Recent window counts replace lifetime totals once the window holds 32 outcomes.
    const bool window = s.window_outcomes >= 32;
    const std::uint64_t g = window ? s.window_outcomes : s.evaluated;
    const std::uint64_t h = window ? s.window_admitted : s.admitted_total;
    const std::uint64_t f = window ? s.window_learned : s.learned_total;
    const std::uint64_t r = window ? s.window_beat : s.beat_total;
    const std::uint64_t i = window ? s.window_marked_outcomes : s.marked_evaluated;
    const std::uint64_t k = window ? s.window_marked_beat : s.marked_beat_total;
    const std::uint64_t e = window ? s.window_marked_admitted : 0;
    const std::uint64_t d = window ? s.window_marked_learned : 0;
    // Weak means under 7.5% admitted and under 0.1% learned, both at once.
    const bool weak = rate_ppm(h, g) <= 74999 && rate_ppm(f, g) <= 999;
    // From 64 outcomes a weak yield returns the default result; with fewer it only shrinks. 4
    // admitted of 64 is 62,500 ppm and weak, 5 of 64 is 78,125 and not.
    if (g >= 64 && ((h == 0 && f == 0) || weak)) return {};
    if (!window && g < 32) {
      route = Route::keep;
    } else if (h == 0 && f == 0) {
      route = Route::shrink;
    } else {
      bool shrink = false;
      const std::uint64_t j = diff0(g, i);
      // Marked and unmarked outcomes are compared only with at least 32 of each; a tie also
      // shrinks.
      if (i >= 32 && j >= 32) {
        const std::uint64_t unmarked = weighted_yield(diff0(r, k), diff0(h, e), diff0(f, d), j);
        const std::uint64_t marked = weighted_yield(k, e, d, i);
        shrink = marked >= unmarked || marked == kU64Max;
      }
      if (shrink || weak) {
        route = Route::shrink;
      } else if (rate_ppm(h, g) > 199999 || rate_ppm(f, g) > 999) {
        route = Route::grow;
      }
    }
  }

  std::uint64_t f = a;
  switch (route) {
    case Route::keep: break;
    case Route::grow:
      if (mode == 1 && config.guided_count_scaling && config.guided_ppm < kPpm) {
        f = a;
      } else {
        const std::uint64_t doubled = a >= (std::uint64_t{1} << 63) ? kU64Max : 2 * a;
        // Growth is one at a time, because the last bound is a + 1: a 3 with limit 8 gives min(8,
        // 4) = 4. The saturating add keeps the largest value from wrapping to 0.
        f = std::min(std::max({doubled, limit, a}), sat_add(a, std::uint64_t{1}));
      }
      break;
    case Route::shrink:
      // Halves rounding up, so the count never reaches 0, and also stays within half the limit: a
      // 9 with limit 8 gives 5, then 4.
      f = std::max<std::uint64_t>(a - a / 2, 1);
      if (limit != 0) f = std::min(f, std::max<std::uint64_t>(limit - limit / 2, 1));
      break;
  }
  // The count limit bounds every route (growth included).
  if (limit != 0) f = std::min(f, limit);

  const std::uint64_t h = std::max<std::uint64_t>(config.guided_step_factor, 1);
  std::uint64_t floor = config.guided_budget_floor;
  // The floor shrinks with the count, or it would hold the budget at its full size: floor 1000
  // with 5 of 9 becomes 555.
  if (f < a) floor = static_cast<std::uint64_t>(static_cast<u128>(floor) * f / a);
  std::uint64_t product = 0;
  const bool overflow = __builtin_mul_overflow(f, h, &product);
  GuidedStepSize out;
  out.budget = overflow ? kU64Max : std::max({floor, product, std::uint64_t{1}});
  // A zero limit means no limit, so f stands in for it and the minimum below is not pulled to 0.
  const std::uint64_t width_limit = config.guided_width_limit != 0 ? config.guided_width_limit : f;
  const std::uint64_t count_limit = limit != 0 ? limit : f;
  out.width = std::min({f, width_limit, count_limit});
  out.count = f;
  return out;
}

// Adds one step's report and outcome code to the lifetime counters. guided_steps, evaluated and
// the window counters are not touched here.
void engine_add_step_timing(GuidedStats& s, std::uint8_t code, const GuidedStepReport& report, std::uint64_t count,
                            bool flag, std::uint64_t seconds, std::uint32_t nanos) {
  s.guided_elapsed_ns += static_cast<u128>(seconds) * 1'000'000'000 + nanos;
  s.step_report_total += report.total;
  s.report_counter_1 += report.report_counter_1;
  s.report_counter_2 += report.report_counter_2;
  s.report_counter_3 += report.report_counter_3;
  s.report_counter_4 += report.report_counter_4;
  s.report_counter_5 += report.report_counter_5;
  s.report_counter_6 += report.report_counter_6;
  for (std::size_t i = 0; i < report.flags.size(); ++i) s.report_flag_counts[i] += report.flags[i];
  s.report_flag_count += report.fifth_flag;
  s.marked_evaluated += report.marked_count;
  s.secondary_report_total += report.secondary_count;
  s.step_candidates += count;
  // Code 5 counts both as productive and under its own outcome below.
  if (code == 1 || code == 2 || code == 5) {
    s.productive_steps += 1;
    if (count != 0 || report.report_counter_3 != 0) s.productive_work_steps += 1;
  }
  if (flag) s.flagged_steps += 1;
  switch (code) {
    case 0:
    case 3: s.steps_outcome_0_3 += 1; break;
    case 4: s.steps_outcome_4 += 1; break;
    case 5: s.steps_outcome_5 += 1; break;
    case 6: s.steps_outcome_6 += 1; break;
    default: break;  // codes 1 and 2 count nowhere else
  }
}

void engine_emit_candidate_events(const ObserverHandle& observer, const CandidateEvent& event) {
  if (observer) observer->on_candidate(event);
}

}  // namespace refined_engine
