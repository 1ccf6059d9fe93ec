// File: nesting_service/jobs/time_limits.hpp
//
// The arithmetic of a job's time limit, the same for every job service: why a solve stopped, the
// reserve a job keeps for what follows its solve (storing its end, by family and order size), the
// allowance its solve gets of the limit, what a completed job says of a first layout its limit
// cut, the instances an order counts, and the admission of a limited job.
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
#include <string>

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

// What follows the solve of a large order (the solve's return, its stop reason, the result written
// and its row inserted), reserved per instance (a part copy or a box) by family: each constant is
// the most that bench_job_limits measured from the solve's deadline to the job's end on that
// family's largest orders and worst layout shapes, over their instance count, with a margin for a
// busier machine. Past it a job ends late; short of it, early by the difference. bench/README.md
// ("Figures") holds how each was measured, at what load, and the values tried before.
//  - rectangles, refined: 3.5 us a part, less than a selected decoder's so that the refined job
//    gets at least its time, with kRectanglePlacedPartCost for each part it places;
//  - rectangles, a selected decoder: 4 us a part, what a layout with every part left out costs;
//    each placed part costs the rest, kSelectedRectanglePlacedPartCost, from the decode's time;
//  - polygons: 6 us a copy; boxes: 3 us a box (from a 10 s limit the storing reserve alone covers
//    an order of up to 83,000 boxes).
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

// What a remark calls an order's copies: a rectangle or polygon order's parts, a box order's boxes.
enum class CopyNoun : std::uint8_t { parts, boxes };

// The remark of a completed job (its snapshot's `remark`) whose first layout its time limit (the
// solve's deadline, the job's less its reserve) cut short, with `placed` of the order's
// `requested` copies: "the time limit ended the first layout after {k} of {n} parts" ("… boxes").
// None when no limit cut that layout, or when it holds every copy all the same (a cut that came
// while a whole layout was being closed), as the layout then needs no word.
[[nodiscard]] inline std::optional<std::string> first_layout_cut_remark(bool cut, std::uint64_t placed,
                                                                        std::uint64_t requested, CopyNoun noun) {
  if (!cut || placed >= requested) return std::nullopt;
  return "the time limit ended the first layout after " + std::to_string(placed) + " of " + std::to_string(requested) +
         (noun == CopyNoun::boxes ? " boxes" : " parts");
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
