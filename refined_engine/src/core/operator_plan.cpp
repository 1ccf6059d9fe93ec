// Operator budget read back: record scores, family weights, the iteration plan and the
// family selection.
#include <algorithm>
#include <array>
#include <limits>
#include <numeric>

#include "refined_engine/core/operator_budget.hpp"

namespace refined_engine {
namespace {

// Turns recorded outcome counts into integer scores, and the scores into slots. The planning path
// hands one slot to each little-tried family while slots last, shares the rest by family weight,
// caps large shares, and then picks a move count per family from samples, class scores or the
// request. The selection path scores keys from the ledger instead and returns a flat list of keys.
// Its one write to shared state is the ledger's rotation counter; the planner only reads its
// tables.
struct FamilyConstants {
  std::int64_t base_weight;
  std::int64_t bias;
  std::int64_t ledger_base;
};

// Adapter keys do not enter the kind tables; they get the ledger base 70 and the Exact weights.
FamilyConstants family_constants(OperatorKey key, bool flag) {
  // The flag changes only the ledger base of Random, 48 or 78. operator_family_weight can
  // therefore pass false, since it reads just the other two fields.
  switch (key.tag()) {
    case OperatorFamilyTag::Seed: return {124, 76, 24};
    case OperatorFamilyTag::Guided: return {136, 88, 80};
    case OperatorFamilyTag::Local: return {120, 72, 64};
    case OperatorFamilyTag::Random: return {116, 68, flag ? 78 : 48};
    case OperatorFamilyTag::Kick: return {118, 70, 92};
    case OperatorFamilyTag::Exact: return {112, 64, 88};
    case OperatorFamilyTag::Adapter: return {112, 64, 70};
  }
  return {112, 64, 70};
}

// weight × v / n' as a signed 64-bit value, the product exact.
std::int64_t term(std::int64_t weight, std::uint64_t v, std::uint64_t n) {
  // A zero n divides as 1, and the quotient rounds down: weight 18 with 3 of 4 gives 54 / 4 = 13.
  // The weight must not be negative, because the cast to unsigned would turn it into a huge
  // factor.
  const u128 q = static_cast<u128>(v) * static_cast<u128>(weight) / std::max<std::uint64_t>(n, 1);
  return q > static_cast<u128>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                           : static_cast<std::int64_t>(q);
}

std::int64_t sat_sum(std::initializer_list<std::int64_t> xs) {
  std::int64_t s = 0;
  for (auto x : xs) s = sat_add(s, x);
  return s;
}

const OperatorStats* find(const std::map<OperatorKey, OperatorStats>& t, OperatorKey k) {
  auto it = t.find(k);
  return it == t.end() ? nullptr : &it->second;
}

const SampleRing* find_ring(const OperatorStatsTables& t, OperatorKey kind, std::uint8_t c) {
  auto it = t.samples.find(KindClassKey{kind, c});
  return it == t.samples.end() ? nullptr : &it->second;
}

std::uint64_t abs_diff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::int64_t operator_budget_pair_score(const OperatorStats& r) {
  const std::uint64_t n = r.outcomes;
  // Each success count is a rate per outcome, so a long record does not outscore a short one by
  // size alone. With 4 outcomes, 2 improved and 1 beat_reference the sum is 9 + 11 = 20.
  std::int64_t score = sat_sum({term(18, r.improved, n), term(44, r.beat_reference, n), term(72, r.screened, n),
                                term(144, r.learned, n), term(28, r.novel, n)});
  // Failures are set against applications, not outcomes. The limit of 48 matters when failures
  // exceed applications: 3 failures with 0 applications would otherwise cost 144.
  score = sat_sub(score, std::min<std::int64_t>(term(48, r.failures, r.applications), 48));
  // Four outcomes without any kind of success cost 24 more; with fewer outcomes the record is
  // still too short for that.
  if (r.improved == 0 && r.beat_reference == 0 && r.screened == 0 && r.learned == 0 && r.novel == 0 &&
      r.outcomes >= 4) {
    score = sat_sub(score, std::int64_t{24});
  }
  return score;
}

std::int64_t operator_class_score(const std::map<KindClassKey, OperatorStats>& table, OperatorKey kind,
                                  std::uint8_t move_class) {
  auto it = table.find(KindClassKey{kind, move_class});
  // An untried class scores 16, which puts it ahead of a class whose outcomes brought no success,
  // as that one scores 0 or less.
  if (it == table.end()) return 16;
  const OperatorStats& r = it->second;
  if (r.applications == 0 && r.produced == 0 && r.outcomes == 0 && r.screened == 0 && r.learned == 0) return 16;
  return operator_budget_pair_score(r);
}

std::int64_t operator_family_weight(const std::map<OperatorKey, OperatorStats>& table, OperatorKey kind) {
  const FamilyConstants fc = family_constants(kind, false);
  const OperatorStats* r = find(table, kind);
  // A family without a record gets base_weight, which is its bias plus 48. An all-zero record gets
  // bias plus 36, so Local weighs 120 in the first case and 108 in the second.
  if (!r) return fc.base_weight;
  const std::uint64_t m = std::max({r->applications, r->produced, r->outcomes});
  std::int64_t penalty = 0;
  // At most one penalty applies, and producing nothing outranks having no outcomes. With m at 3
  // the bonus below still counts, so the net change is -72 + 36 = -36.
  if (m >= 3 && r->produced == 0) {
    penalty = -72;
  } else if (m >= 4 && r->outcomes == 0) {
    penalty = -36;
  }
  const std::int64_t bonus = m < 4 ? 36 : 0;
  const std::int64_t w = sat_sum({operator_budget_pair_score(*r), penalty, bonus, fc.bias});
  // The floor of 4 keeps the weight positive. The planner casts it to unsigned, where a negative
  // value would become enormous, and a weak family still keeps a small share.
  return w < 5 ? 4 : w;
}

std::optional<std::uint64_t> sample_ring_median(const SampleRing& ring) {
  if (ring.values.empty()) return std::nullopt;
  std::array<std::uint64_t, SampleRing::kCapacity> sorted{};
  const std::size_t n = std::min(ring.values.size(), sorted.size());
  std::copy_n(ring.values.begin(), n, sorted.begin());
  // Only the first n places are sorted; the unused zeros behind them would otherwise move to the
  // front and pull the median down.
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
  // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
  return sorted[n / 2];
}

std::int64_t operator_ledger_family_score(const OperatorLedger& ledger, OperatorKey key, bool flag) {
  const std::int64_t base = family_constants(key, flag).ledger_base;
  auto it = ledger.recent.find(key);
  if (it == ledger.recent.end()) return base;
  const LedgerEntry& e = it->second;
  const std::uint64_t n = e.outcomes;
  // Fewer than 3 outcomes add 12. Local with 1 improved out of 2 outcomes scores 12 + 64 + 12 =
  // 88, while a key missing from the ledger gets its base alone.
  const std::int64_t s = sat_sum({term(24, e.improved, n), term(48, e.beat_reference, n), term(36, e.screened, n),
                                  term(96, e.learned, n), base, e.outcomes < 3 ? 12 : 0});
  return s < 9 ? 8 : s;
}

std::uint64_t operator_moves_by_class(std::uint8_t move_class, std::uint64_t x) {
  const std::uint64_t xp = std::max<std::uint64_t>(x, 1);
  // The results of the classes do not overlap: 1, then 2 to 3, then 4 to 7, then 8 and up. For x =
  // 3 they are 1, 3, 6 and 12.
  switch (move_class) {
    case 0: return 1;
    case 1: return x < 3 ? 2 : 3;
    case 2: return std::clamp<std::uint64_t>(sat_mul(xp, std::uint64_t{2}), 4, 7);
    default: return std::max<std::uint64_t>(sat_mul(xp, std::uint64_t{4}), 8);
  }
}

std::vector<PlanEntry> operator_budget_plan_iteration(const OperatorStatsTables& tables,
                                                      std::span<const OperatorKey> families,
                                                      const PlanRequest& req) {
  const std::size_t f_count = families.size();
  if (f_count == 0 || req.slots == 0) return {};
  std::vector<std::uint64_t> c(f_count, 0);

  // Exploration: one slot for each family with too little evidence.
  std::uint64_t handed = 0;
  // When slots run out, families earlier in the list win, so the caller's order matters here.
  for (std::size_t i = 0; i < f_count && handed < req.slots; ++i) {
    const OperatorStats* r = find(tables.recent_by_kind, families[i]);
    if (!r || (r->outcomes <= 1 && std::max(r->applications, r->produced) <= 2)) {
      c[i] = 1;
      ++handed;
    }
  }

  std::vector<std::uint64_t> w(f_count);
  for (std::size_t i = 0; i < f_count; ++i) {
    w[i] = static_cast<std::uint64_t>(operator_family_weight(tables.recent_by_kind, families[i]));
  }
  // The shares are added to c, so an explored family keeps its slot and also competes for the rest
  // by weight. After this step c adds up to req.slots.
  if (const std::uint64_t rest = req.slots - handed; rest > 0) apportion_largest_remainder(w, rest, c);

  if (f_count > 1) {
    std::uint64_t p = req.cap_ppm == 0 ? 1 : std::min<std::uint64_t>(req.cap_ppm, 1'000'000);
    if (p < 1'000'000) {
      // Rounded up, so a small share does not vanish: 10 slots at 500000 ppm give 5.
      const std::uint64_t by_share = static_cast<std::uint64_t>((static_cast<u128>(req.slots) * p + 999'999) / 1'000'000);
      // The even share, rounded up, is a lower bound for the cap. Without it the capped families
      // together could hold fewer than req.slots, and some of the excess would have no place to
      // go.
      const std::uint64_t by_count = req.slots / f_count + (req.slots % f_count != 0 ? 1 : 0);
      const std::uint64_t cap = std::max({by_share, by_count, std::uint64_t{1}});
      std::uint64_t excess = 0;
      for (auto& ci : c) {
        if (ci > cap) {
          excess = sat_add(excess, ci - cap);
          ci = cap;
        }
      }
      if (excess > 0) {
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < f_count; ++i) {
          if (c[i] < cap) order.push_back(i);
        }
        // Heavier families are served first, and equal weights keep the caller's order. With a cap
        // of 5, counts 8, 1, 1 become 5, 1, 1 with an excess of 3; going round one slot at a time
        // ends at 5, 3, 2 if the second family is at least as heavy as the third.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return w[a] > w[b]; });
        bool gave = true;
        while (excess > 0 && gave) {
          gave = false;
          for (std::size_t i : order) {
            if (excess == 0) break;
            if (c[i] < cap) {
              ++c[i];
              --excess;
              gave = true;
            }
          }
        }
      }
    }
  }

  std::vector<PlanEntry> plan;
  const std::uint8_t current_class = move_count_class(req.move_count);
  for (std::size_t i = 0; i < f_count; ++i) {
    if (c[i] == 0) continue;
    const OperatorKey fam = families[i];
    PlanEntry e;
    e.slots = c[i];
    e.op = fam;
    // The ring of the current class decides whether samples are used at all. Without a median
    // there, the other classes' rings are not consulted and one of the two branches below applies.
    const SampleRing* ring = req.use_samples && !tables.samples.empty() ? find_ring(tables, fam, current_class) : nullptr;
    const std::optional<std::uint64_t> median = ring ? sample_ring_median(*ring) : std::nullopt;
    if (median) {
      const std::uint64_t target = sat_mul(*median, std::max<std::uint64_t>(req.sample_scale, 1));
      std::uint8_t best = current_class;
      std::uint64_t best_dist = kU64Max;
      std::int64_t best_score = std::numeric_limits<std::int64_t>::min();
      bool have = false;
      // The current class takes part too. With a target of 20 and class medians of 10 and 25, the
      // distances are 10 and 5, so the class with 25 wins.
      for (std::uint8_t k = 0; k < 4; ++k) {
        const SampleRing* rk = find_ring(tables, fam, k);
        const std::optional<std::uint64_t> mk = rk ? sample_ring_median(*rk) : std::nullopt;
        if (!mk) continue;
        const std::uint64_t dist = abs_diff(target, *mk);
        const std::int64_t score = operator_class_score(tables.recent_by_kind_class, fam, k);
        // Smallest distance, then higher score, then higher class (later k wins full ties).
        if (!have || dist < best_dist || (dist == best_dist && score >= best_score)) {
          have = true;
          best = k;
          best_dist = dist;
          best_score = score;
        }
      }
      e.target = target;
      // The class is scaled by req.move_count here, but by req.base_moves in the score branch.
      e.moves = operator_moves_by_class(best, req.move_count);
    } else if (req.class_by_score) {
      std::uint8_t best = 0;
      std::int64_t best_score = operator_class_score(tables.recent_by_kind_class, fam, 0);
      for (std::uint8_t k = 1; k < 4; ++k) {
        const std::int64_t s = operator_class_score(tables.recent_by_kind_class, fam, k);
        // A strict comparison keeps the lowest class on ties, unlike the sample branch. A family
        // with no class records scores 16 four times and ends at class 0, which means one move.
        if (s > best_score) {
          best = k;
          best_score = s;
        }
      }
      e.moves = operator_moves_by_class(best, req.base_moves);
    } else {
      const OperatorStats* r = find(tables.recent_by_kind, fam);
      const OperatorStats zero{};
      const OperatorStats& rec = r ? *r : zero;
      // The share of outcomes that beat the reference, in ppm; 1 of 4 reaches the 250000 tested
      // below. For Local with that rate, base_moves 2 and bonus_count 17, the result is 2 + 2 + 1
      // + 1 = 6 moves.
      const std::uint64_t rho = sat_mul(rec.beat_reference, std::uint64_t{1'000'000}) / std::max<std::uint64_t>(rec.outcomes, 1);
      std::uint64_t moves = std::max<std::uint64_t>(req.base_moves, 1);
      moves = sat_add(moves, std::min<std::uint64_t>(req.bonus_count / 8, 3));
      if (fam.tag() != OperatorFamilyTag::Guided) moves = sat_add(moves, std::uint64_t{1});
      if (rho >= 250000) moves = sat_add(moves, std::uint64_t{1});
      e.moves = moves;
    }
    plan.push_back(e);
  }
  return plan;
}

OperatorKeyList operator_budget_select_families(OperatorLedger& ledger, std::span<const OperatorKey> keys,
                                                std::uint64_t slots, bool flag) {
  const std::size_t a = keys.size();
  if (a == 0 || slots == 0) return {};
  std::vector<std::int64_t> scores(a);
  for (std::size_t i = 0; i < a; ++i) scores[i] = operator_ledger_family_score(ledger, keys[i], flag);
  OperatorKeyList out;
  out.reserve(static_cast<std::size_t>(slots));
  if (slots < a) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < a; ++i) {
      if (scores[i] >= scores[best]) best = i;  // later key on ties
    }
    // Each call reserves its own run of tickets, so the rotation carries on across calls. Relaxed
    // order is enough because only the counter's own value is used.
    const std::uint64_t r = ledger.rotation.fetch_add(slots, std::memory_order_relaxed);
    for (std::uint64_t j = 0; j < slots; ++j) {
      // Three tickets of four go to the best key and the fourth walks through all keys, so low
      // scorers still get turns. With 3 keys, tickets 3, 7 and 11 give keys 0, 1 and 2.
      const std::uint64_t t = r + j;
      out.push_back(t % 4 != 3 ? keys[best] : keys[(t / 4) % a]);
    }
    return out;
  }
  // There is at least one slot per key here, so every key starts with one and only slots - a are
  // shared by score.
  std::vector<std::uint64_t> counts(a, 1);
  std::vector<std::uint64_t> weights(a);
  for (std::size_t i = 0; i < a; ++i) weights[i] = static_cast<std::uint64_t>(std::max<std::int64_t>(scores[i], 0));
  apportion_largest_remainder(weights, slots - a, counts);
  for (std::size_t i = 0; i < a && out.size() < slots; ++i) {
    for (std::uint64_t k = 0; k < counts[i] && out.size() < slots; ++k) out.push_back(keys[i]);
  }
  while (out.size() < slots) out.push_back(keys[0]);
  return out;
}

}  // namespace refined_engine
