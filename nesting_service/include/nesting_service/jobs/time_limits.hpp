// File: nesting_service/jobs/time_limits.hpp
//
// The arithmetic of a job's time limit, the same for every job service: why a solve stopped, the
// reserve a job keeps for what follows its solve (storing its end, by family and order size), the
// allowance its solve gets of the limit, the instances an order counts, and the admission of a
// limited job.
//
//   auto permit = jobs::admit_if_limited(admission, time_limit_seconds);
//   const auto deadlines = jobs::job_deadlines(time_limit_seconds, started, now, jobs::instance_count(parts),
//                                              ProjectFamily::rectangles, false);
//   const auto reason = jobs::solve_stop_reason({cancel_requested, solved, cut_by_limit}, deadlines, now);
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

#include "nesting_service/storage/admission.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "nesting_service/storage/service_error.hpp"
#include "nesting_service/wire/enums.hpp"
#include "platform/json_value.hpp"
#include "platform/saturating.hpp"

namespace nesting_service::jobs {

using storage::ServiceResult;
using wire::ProjectFamily;

// The part of a job's time limit kept for what follows its solve (the stop reason, the final
// save and its event): half of the lateness a job may show, max(5% of the limit, 50 ms), and at
// most 250 ms. A solve that ends at its own deadline then leaves the job ending within that
// lateness, storing included.
[[nodiscard]] inline std::chrono::nanoseconds storing_reserve(std::chrono::nanoseconds limit) {
  using namespace std::chrono_literals;
  const std::chrono::nanoseconds lateness = std::max<std::chrono::nanoseconds>(limit / 20, 50ms);
  return std::min<std::chrono::nanoseconds>(lateness / 2, 250ms);
}

// What follows the solve of a large order, per instance (a part copy or a box), by family: the
// time from the solve's deadline to the job's end (the solve's return, its stop reason, the result
// written and its row inserted), as bench_job_limits measured it on each family's largest accepted
// order under a 10 s limit at loads of 30-50, over its instance count, with a margin for a busier
// machine. Past it a job ends late; short of it, early by the difference. (One figure for every
// family, 12 us, left a million rectangle parts a 1 s solve of their 10 s, seen ended after 3.5 s.)
//  - rectangles, refined: reserved as a selected decoder's is (below), a cost per part and one
//    per part placed. Measured from the first decoder's stop to the job's end (the layout planned
//    and checked, the outcome made, the text of the kept baseline, the chosen one and the result
//    in their array form, and its row) on 1,000,000 parts of ten types on 20,000 x 20,000 sheets
//    and of one type on one sheet under 5, 7 and 10 s limits (loads of 9-27): 3.2-4.2 us a part
//    with nearly all of them left out (each named by the check in all three layouts), and 3.2-3.7
//    us a part with every part placed, so a placed part costs no more than one left out. Kept
//    3.5 us a part (less than a selected decoder's, so the refined job gets at least its time and
//    completes wherever it does) and kRectanglePlacedPartCost, 1 us, each placed part. Both
//    orders then place every part under 7 s and 10 s limits and end 0.4-3.2 s before them (the
//    sheet search needs more time than is left to take such a layout in); under a 5 s limit a
//    million parts get 1.5 s, place 58,000-300,000 and end 0.5 s before to 0.6 s after it.
//    (Before the array form, with 3 us a part and 8 us a placed part, ten types placed 620,000
//    parts and ended 2.6 s before a 10 s limit; with 7 us a part and nothing per placed part, a
//    million parts failed under a 5 s limit, as preparing them takes about a second.)
//  - rectangles, a selected decoder: what follows the decode grows with the parts it placed. One
//    type on one sheet with every part placed took 10.3 s from the decode's end to the job's end
//    (planning the cuts 1.2 s, the check 0.9 s, encoding the layout as a value tree 4.2 s, reading
//    it back 1.5 s, its text 1.3 s, its row 1.0 s, freeing it 1.3 s): 10.3 us a placed part; a
//    part left out (its id and its two check errors) about 2 us, as the cut-short runs below give
//    it. The reserve is what a layout with every part left out costs, kept 4 us a part, and each
//    placed part takes the rest, kSelectedRectanglePlacedPartCost (kept 8 us), from the decode's
//    deadline: one type on one sheet then places 560,000-600,000 parts and ends 1.7-1.8 s before a
//    10 s limit, the many-types order 1.3 s before it (loads of 12-30; with 3.5 us it ended 0.2 s
//    past it at a load of 30-45). A per-part reserve alone cannot serve both: 7 us left one type
//    on one sheet ending 1.8 s late, and 9 us leaves the many-types order too little time to
//    prepare its decode order (2-2.5 s) before its first part.
//  - polygons: 480,000 copies (32 types of 15,000): refined 2.2 s, decoder baseline 1.45 s,
//    selected baseline 1.5 s: at most 4.6 us a copy. On the worst layout shapes (the Worst rows,
//    loads of 3-80): the same types on 2,500 sheets of eight stock types, refined 1.75-2.78 s,
//    decoder baseline 1.17-1.67 s, selected baseline 1.07-1.61 s; one type of 480,000 copies on
//    one sheet, which takes only about 600 of them within the limit (the copies left out, each
//    named by the check, are what costs), refined 1.34-1.71 s, decoder baseline 0.96-1.27 s,
//    selected baseline 0.78-0.96 s: at most 5.8 us a copy; kept 6 us, and every such job ended
//    0.1-2.1 s before its limit.
//  - boxes, on the worst layout shapes: 120,000 boxes of 16 types in 992 containers of eight
//    types, 0.23-0.38 s from the solve's return to the end (at most 3.2 us a box; the refined
//    solve ends by itself after 2.2-3.8 s); 27,000 of one type in one container (about the most
//    whose first decode ends within 10 s), 63-147 ms from the deadline to the end, at most 5.4 us
//    a box (0.53 s once at a load of 45, 0.28 s past the limit, when each decode still closed
//    with a check of every pair of boxes in a container, 1.5 s for these, that read no deadline;
//    the check now sweeps them in about 30 ms and reads the stop): kept 3 us (from a 10 s limit
//    the storing reserve, 250 ms, covers any order up to 83,000 boxes).
inline constexpr std::chrono::nanoseconds kRectangleStoringCostPerInstance{3'500};
inline constexpr std::chrono::nanoseconds kSelectedRectangleStoringCostPerInstance{4'000};
// What a part that a selected rectangle decoder has placed costs to check and store beyond what
// its instance reserves (above): the decode's deadline comes that much earlier for each part it
// has placed (`replace_decode_placed_cost`), so a decode that places parts faster than they are
// stored ends in time to store them.
inline constexpr std::chrono::nanoseconds kSelectedRectanglePlacedPartCost{8'000};
// The same for a part placed in a layout the refined solve keeps (each baseline it keeps, and so
// its result): its decodes place under it and each kept baseline's parts come off the deadline of
// what follows (RectangleSolveExtras::placed_part_cost).
inline constexpr std::chrono::nanoseconds kRectanglePlacedPartCost{1'000};
inline constexpr std::chrono::nanoseconds kPolygonStoringCostPerInstance{6'000};
inline constexpr std::chrono::nanoseconds kBoxStoringCostPerInstance{3'000};
static_assert(kRectangleStoringCostPerInstance.count() > 0 && kSelectedRectangleStoringCostPerInstance.count() > 0 &&
              kRectanglePlacedPartCost.count() > 0 && kSelectedRectanglePlacedPartCost.count() > 0 &&
              kPolygonStoringCostPerInstance.count() > 0 && kBoxStoringCostPerInstance.count() > 0);
// The cost per instance of storing a result of `family`, of a selected algorithm's job when
// `selected`.
[[nodiscard]] constexpr std::chrono::nanoseconds storing_cost_per_instance(ProjectFamily family, bool selected) {
  switch (family) {
    case ProjectFamily::rectangles:
      return selected ? kSelectedRectangleStoringCostPerInstance : kRectangleStoringCostPerInstance;
    case ProjectFamily::polygons: return kPolygonStoringCostPerInstance;
    case ProjectFamily::boxes: return kBoxStoringCostPerInstance;
  }
  return kRectangleStoringCostPerInstance;
}
// The solve keeps at least a tenth of the limit (of any limit from 28 ms, below which the storing
// reserve is larger) however large the order, so a job too large for its limit still gets a
// solve and returns what it found by then; the order's reserve takes at most the other nine
// tenths.
inline constexpr std::int64_t kSolveShareDivisor = 10;

// The reserve of a job of `family` (a selected algorithm's when `selected`) whose order has
// `instances` instances (part copies or boxes, counted from the quantities): what storing a
// result of that size costs, never less than the storing reserve (which already covers the result
// of a small order, so such an order keeps exactly that) and never more than nine tenths of the
// limit. No instances gives the storing reserve.
[[nodiscard]] inline std::chrono::nanoseconds order_reserve(std::chrono::nanoseconds limit, std::uint64_t instances,
                                                           ProjectFamily family, bool selected) {
  const std::chrono::nanoseconds base = storing_reserve(limit);
  const std::chrono::nanoseconds cap = std::max(base, limit - limit / kSolveShareDivisor);
  const auto per = static_cast<std::uint64_t>(storing_cost_per_instance(family, selected).count());
  const auto most = static_cast<std::uint64_t>(cap.count());
  // Compared before multiplying, so no count overflows.
  const std::uint64_t cost = instances <= most / per ? instances * per : most;
  return std::clamp(std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(cost, most))), base, cap);
}

// What a solve may take of `limit` when the job started at `started` and the solve begins at
// `now`: the rest of the limit less the reserve of an order of `family` with `instances`
// instances, run by a selected algorithm when `selected` (see order_reserve), never below zero.
[[nodiscard]] inline std::chrono::nanoseconds solve_allowance(std::chrono::nanoseconds limit,
                                                             std::chrono::steady_clock::time_point started,
                                                             std::chrono::steady_clock::time_point now,
                                                             std::uint64_t instances, ProjectFamily family,
                                                             bool selected) {
  const std::chrono::nanoseconds left = limit - order_reserve(limit, instances, family, selected) - (now - started);
  return std::max(left, std::chrono::nanoseconds::zero());
}
// The same for an order of no instances: the storing reserve alone.
[[nodiscard]] inline std::chrono::nanoseconds solve_allowance(std::chrono::nanoseconds limit,
                                                             std::chrono::steady_clock::time_point started,
                                                             std::chrono::steady_clock::time_point now) {
  return solve_allowance(limit, started, now, 0, ProjectFamily::rectangles, false);
}

// jobs::JobDeadlines: a limited job's two deadlines on its clock of limits: its own, its start
// plus its limit, and its solve's, earlier by the reserve the job keeps for what follows the solve
// (solve_allowance). Both none: the job has no limit.
struct JobDeadlines {
  std::optional<std::chrono::steady_clock::time_point> job;
  std::optional<std::chrono::steady_clock::time_point> solve;
};

// The deadlines of a job of `time_limit_seconds` (0: none) that started at `started` and whose
// solve begins at `now`, for an order of `instances` instances of `family` (see solve_allowance).
[[nodiscard]] inline JobDeadlines job_deadlines(std::uint64_t time_limit_seconds,
                                                std::chrono::steady_clock::time_point started,
                                                std::chrono::steady_clock::time_point now, std::uint64_t instances,
                                                ProjectFamily family, bool selected) {
  if (time_limit_seconds == 0) return {};
  const std::chrono::seconds limit(time_limit_seconds);
  return {started + limit, now + solve_allowance(limit, started, now, instances, family, selected)};
}

// jobs::SolveEnd: how a solve ended, as its worker finds it once the solver has returned.
struct SolveEnd {
  bool cancel_requested = false;
  bool solved = false;        // the solver returned an output, not an error
  bool cut_by_limit = false;  // the output says the time limit cut the run
};

// Why a job's run stopped, the one rule of every family, read at `now` on the job's clock of
// limits when the solver has returned: the user's cancel, else a failed solve; else a job at or
// past its own deadline (its start plus its limit) finished after its limit, whatever cut its
// solve; else a solve that its limit cut, as it says or as its own deadline (the job's less the
// reserve) had passed, stopped at the time limit while its job still ends within it; else the
// profile came to its own end.
[[nodiscard]] inline storage::StopReason solve_stop_reason(const SolveEnd& end, const JobDeadlines& deadlines,
                                                           std::chrono::steady_clock::time_point now) {
  if (end.cancel_requested) return storage::StopReason::user_stop;
  if (!end.solved) return storage::StopReason::failed;
  if (deadlines.job && now >= *deadlines.job) return storage::StopReason::finished_after_limit;
  if (end.cut_by_limit || (deadlines.solve && now >= *deadlines.solve)) return storage::StopReason::time_limit;
  return storage::StopReason::profile_finished;
}

// The instances an order asks for: the sum of the quantities of `parts` (its part types, or its
// box items), saturating; no instance is made to count it.
template <class Parts>
[[nodiscard]] std::uint64_t instance_count(const Parts& parts) {
  std::uint64_t n = 0;
  for (const auto& part : parts) n = platform::sat_add<std::uint64_t>(n, static_cast<std::uint64_t>(part.quantity));
  return n;
}
// The same for an order in its JSON form: the quantities of its "parts" (rectangles, polygons)
// or "items" (boxes); an entry without an unsigned quantity counts none.
[[nodiscard]] inline std::uint64_t instance_count(const platform::JsonValue& order) {
  std::uint64_t n = 0;
  if (!order.is_object()) return n;
  for (const char* list : {"parts", "items"}) {
    auto it = order.find(list);
    if (it == order.end() || !it->is_array()) continue;
    for (const auto& entry : *it) {
      if (!entry.is_object()) continue;
      auto quantity = entry.find("quantity");
      if (quantity != entry.end() && quantity->is_number_unsigned()) {
        n = platform::sat_add<std::uint64_t>(n, quantity->get<std::uint64_t>());
      }
    }
  }
  return n;
}

// A permit from the admission handle when the service has one (a time limit above its maximum
// is refused); none when the service admits every job.
[[nodiscard]] inline ServiceResult<std::optional<storage::AdmissionPermit>> admit_if_limited(
    const std::optional<storage::AdmissionHandle>& admission, std::uint64_t time_limit_seconds) {
  std::optional<storage::AdmissionPermit> permit;
  if (admission) {
    auto admitted = storage::admit_job_with_runtime_limit(*admission, time_limit_seconds);
    if (!admitted) return std::unexpected(admitted.error());
    permit.emplace(std::move(*admitted));
  }
  return permit;
}

}  // namespace nesting_service::jobs
