// The polygon and box rows of a selected-algorithm job (inside the service only): what runs for
// "baseline" and "tree_packer", the SelectedRun they store, and the drawing of a stored run.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <string>

#include "nesting_service/jobs/selected_service.hpp"
#include "platform/stop.hpp"

namespace nesting_service::jobs::selected_detail {

using Clock = std::chrono::steady_clock;

// The run's family, profile, seed, algorithm and project, from the job's message.
[[nodiscard]] SelectedRun run_header(const SelectedJobMessage& message);

// The count of a stored run: its header with `order` (the order's value, kept whole), `layouts`
// bytes of the layouts and analyses it keeps, and for "tree_packer" the rest of the run's record.
[[nodiscard]] std::uint64_t run_bound(SelectedAlgorithm algorithm, const platform::JsonValue& order,
                                      std::uint64_t layouts);

// The job's clock of limits as a plain clock, for the decoders that read a deadline on one: while
// a scope lives on a thread, `now` there reads its frame's clock (elsewhere the steady clock), so
// the deadline that the job's clock set passes on that clock too.
class JobClockScope {
 public:
  explicit JobClockScope(const SelectedFrame& frame);
  ~JobClockScope();
  JobClockScope(const JobClockScope&) = delete;
  JobClockScope& operator=(const JobClockScope&) = delete;
  [[nodiscard]] static Clock::time_point now();

 private:
  const SelectedFrame* previous_;
};

// The run of one polygon or box job, or the error text it ends with. The run's family,
// profile, seed, algorithm and project are filled in.
// `stop` is the job's: its cancel flag (always present) and its deadline on the job's clock.
[[nodiscard]] std::expected<SelectedRun, std::string> run_polygon_algorithm(const SelectedJobService& service,
                                                                          const SelectedJobMessage& message,
                                                                          const platform::Stop& stop);
[[nodiscard]] std::expected<SelectedRun, std::string> run_box_algorithm(const SelectedJobService& service,
                                                                      const SelectedJobMessage& message,
                                                                      const platform::Stop& stop);

// The SVG of a stored polygon or box run, checked against the order copy stored with it.
[[nodiscard]] std::expected<std::string, std::string> polygon_run_svg(const SelectedRun& run);
[[nodiscard]] std::expected<std::string, std::string> box_run_svg(const SelectedRun& run);

}  // namespace nesting_service::jobs::selected_detail
