// File: nesting_service/jobs/solver_slot.hpp
//
// The one shape in which every family's job service calls its solver: the job's own copy of the
// order and one request (profile, seed, the job's stop, the progress sink and the family's own
// extras), giving the family's output or a failure with its kind and the text the job shows.
// Each family names its extras, request and slot beside its output (rectangle_solver.hpp,
// irregular_solver.hpp, box_solver.hpp); the application adapts each refined solver to its
// slot in one place (desktop/solvers.hpp).
//
//   RectangleSolveRequest request{profile, seed, {entry.cancel_flag(), deadline}, progress, extras};
//   auto out = solver(project, request);
//   if (!out && out.error().kind == SolveFailureKind::cancelled) ...
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "nesting_core/model/enums.hpp"
#include "platform/stop.hpp"

namespace nesting_service::jobs {

// What a caller branches on; the text is only shown.
enum class SolveFailureKind : std::uint8_t { failed = 0, cancelled = 1 };

// jobs::SolveFailure: a failed solve; `text` is what the job shows.
struct SolveFailure {
  SolveFailureKind kind = SolveFailureKind::failed;
  std::string text;

  static SolveFailure failure(std::string text) { return {SolveFailureKind::failed, std::move(text)}; }
  static SolveFailure cancellation(std::string_view text) { return {SolveFailureKind::cancelled, std::string(text)}; }
};

// jobs::SolveRequest: everything a solve is given beside the order. The progress sink is called
// from any solver thread; the worker's sink is thread-safe.
template <class Progress, class Extras>
struct SolveRequest {
  nesting_core::SolveProfile profile = nesting_core::SolveProfile::quick;
  std::uint64_t seed = 0;
  platform::Stop stop;
  std::function<void(const Progress&)> progress;  // may be empty
  Extras extras;
};

template <class Order, class Request, class Output>
using SolverSlot = std::function<std::expected<Output, SolveFailure>(Order order, const Request& request)>;

}  // namespace nesting_service::jobs
