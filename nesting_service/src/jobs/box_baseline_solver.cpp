// The extreme-point baseline of the box core in the shape of the refined box solver.
#include <algorithm>

#include "nesting_service/jobs/box_solver.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/memory.hpp"
#include "packing_box/validate.hpp"

namespace nesting_service::jobs {

RefinedBoxSolver baseline_box_solver() {
  return [](BoxProject project, const BoxSolveRequest& request) -> std::expected<PackingOutput, SolveFailure> {
    using Clock = std::chrono::steady_clock;
    const auto& time_limit = request.extras.time_limit;
    const auto started = Clock::now();
    // The limit counts on the request's clock, as the refined solver reads it.
    const auto limit_start = request.stop.clock();
    const packing_box::Validation report = packing_box::validate_box_project(project);
    if (!report.valid) return std::unexpected(SolveFailure::failure(packing_box::join_errors(report.errors)));
    if (auto memory = packing_box::check_packing_memory_estimate(project); !memory) {
      return std::unexpected(SolveFailure::failure(memory.error().message()));
    }
    // The deadline alone stops it (a cancel ends the job with this one packing), and like the
    // refined solver's first decode a deadline that cuts it short keeps what was placed.
    packing_box::PackingStop stop;
    stop.clock = request.stop.clock;
    if (time_limit) stop.deadline = limit_start + *time_limit;
    auto decoding = packing_box::decode_packing_program(project, packing_box::identity_packing_program(project), stop,
                                                        packing_box::AtStop::keep_placed);
    if (!decoding) return std::unexpected(SolveFailure::failure(decoding.error().message()));
    const bool cut = decoding->cut_short != platform::StopCause::none;
    packing_box::BoxResult& decoded = decoding->result;
    PackingOutput out;
    out.progress = {1, decoded.validation.valid ? 1u : 0u, 0};
    if (request.progress) request.progress(out.progress);
    std::uint64_t cheapest = project.containers.empty() ? 0 : project.containers.front().cost_micros;
    for (const auto& c : project.containers) cheapest = std::min(cheapest, c.cost_micros);
    out.primary_objective_certified =
        decoded.complete && decoded.metrics.used_containers == 1 && decoded.metrics.cost_micros == cheapest;
    out.baseline = decoded;
    out.refined = std::move(decoded);
    out.project = std::move(project);
    out.profile = request.profile;
    out.seed = request.seed;
    out.runtime_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    out.cancelled = request.stop.cancelled();
    out.time_limit_reached = cut || (time_limit && stop.deadline_passed());
    out.first_layout_cut = decoding->cut_short == platform::StopCause::deadline;
    out.budget_exhausted = out.cancelled || out.time_limit_reached;
    out.search.seed_decodes = 1;
    out.search.distinct_layouts = 1;
    return out;
  };
}

}  // namespace nesting_service::jobs
