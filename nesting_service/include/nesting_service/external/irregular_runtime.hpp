// File: nesting_service/external/irregular_runtime.hpp
//
// The external polygon TreePacker executable: the order's instance document with the integer
// grid guard, the run directory "run-<ns>-<n>" under the work directory ("treepacker-jobs"), the
// command line, the certificate it rewrites while it runs (read back onto the order's grid,
// validated, ranked, the best kept), and the record of the run. Callers: selected-algorithm
// polygon jobs (the job's deadline) and refined polygon jobs through their side task (a time
// allowance, the job's slot). Nothing of a run survives it: its directory goes on every return.
//
//   auto run = external::run_treepacker_irregular(exe, work_dir, order, profile, seed, cancel, deadline);
//   if (!run) return run.error().message();   // "TreePacker is unavailable: ...", ...
//   store(*run);                              // IrregularTreePackerRun
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_irregular/model/job_result.hpp"
#include "nesting_irregular/model/order.hpp"
#include "nesting_irregular/model/result.hpp"
#include "nesting_irregular/treepacker.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"
#include "platform/stop.hpp"

namespace nesting_service::jobs {
struct TreePackerSlot;
}

namespace nesting_service::external {

using nesting_irregular::IrregularNestingProject;
using nesting_irregular::IrregularPackingAnalysis;
using nesting_irregular::IrregularSolveResult;
using nesting_irregular::IrregularTreePackerRun;
using IrregularSteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kIrregularRunPrefix = "run-";
inline constexpr std::string_view kIrregularRunCancelled = "TreePacker run was cancelled";
inline constexpr std::string_view kNoUniqueRunDirectory = "could not allocate a unique run directory";

// external::TreePackerErrorKind / TreePackerError: why a polygon run failed; message() is the
// one English text a job shows.
enum class TreePackerErrorKind { unavailable, adapter, io, json, cancelled };

struct TreePackerError {
  TreePackerErrorKind kind = TreePackerErrorKind::unavailable;
  std::string text;  // unavailable: the reason; adapter: its message; io: the step; json: the writer's
  std::string os_error;  // io: the system's reason

  [[nodiscard]] std::string message() const;

  static TreePackerError unavailable(std::string reason) { return {TreePackerErrorKind::unavailable, std::move(reason), {}}; }
  static TreePackerError io(std::string step, std::string reason) {
    return {TreePackerErrorKind::io, std::move(step), std::move(reason)};
  }
};

// ---- Certificate -----------------------------------------------------------------------------

// external::IrregularCertificateCandidate: the best certificate accepted so far.
struct IrregularCertificateCandidate {
  IrregularSolveResult result;
  std::uint64_t snapped_coordinate_count = 0;
  std::uint64_t maximum_snap_delta_microunits = 0;
  IrregularPackingAnalysis analysis;
};

// external::IrregularCertificateWatch: the certificate state of one run.
struct IrregularCertificateWatch {
  std::filesystem::path certificate_path;
  std::string last_text;
  const IrregularNestingProject* project = nullptr;
  // The order's own preparation, when the run has it (else each read prepares the order).
  const nesting_irregular::PreparedIrregularProject* prepared = nullptr;
  std::optional<IrregularCertificateCandidate> candidate;
};

// Reads the certificate when it changed, puts it on the order's grid, validates it and keeps it
// when it is the first accepted or ranks strictly better. Never fails: a certificate that cannot
// be used is set aside until its bytes change.
void refresh_irregular_certificate(IrregularCertificateWatch& watch);

// Whether `a` ranks strictly above `b`: fewer unplaced parts, lower material cost, fewer sheets,
// larger reusable rectangle.
[[nodiscard]] bool irregular_candidate_is_better(const IrregularCertificateCandidate& a,
                                                 const IrregularCertificateCandidate& b);

// ---- The run ---------------------------------------------------------------------------------

// The adapter's instance with the grid guard's spacings when the guard applies and the source
// order member (what a stand-alone solver needs to start from the contact decoder's layout); the
// guard (2 or 0) beside it.
struct IrregularInstance {
  platform::JsonValue document;
  std::uint64_t guard = 0;
};
// `prepared`: the order's own preparation when the caller has it (else it is prepared here).
[[nodiscard]] std::expected<IrregularInstance, TreePackerError> treepacker_irregular_instance(
    const IrregularNestingProject& project, const nesting_irregular::PreparedIrregularProject* prepared = nullptr);

// The solver's arguments after the program, for the given file paths.
[[nodiscard]] std::vector<std::string> treepacker_irregular_arguments(const std::filesystem::path& input,
                                                                      const std::filesystem::path& output,
                                                                      const std::filesystem::path& certificate,
                                                                      std::uint64_t seed,
                                                                      nesting_irregular::SolveProfile profile);

// Runs the executable over `project` (verified against the process's trusted manifest and
// launched from the sealed copy). Returns when the solver has ended and its directory is gone.
// `clock` is the clock the solver's deadline is read on (none: std::chrono::steady_clock).
[[nodiscard]] std::expected<IrregularTreePackerRun, TreePackerError> run_treepacker_irregular(
    const std::filesystem::path& executable, const std::filesystem::path& work_dir,
    const IrregularNestingProject& project, nesting_irregular::SolveProfile profile, std::uint64_t seed,
    const platform::CancelFlag& cancel, std::optional<IrregularSteadyTime> deadline,
    platform::StopClockSource clock = nullptr);

// The same against a given manifest outcome (tests, other manifests).
[[nodiscard]] std::expected<IrregularTreePackerRun, TreePackerError> run_treepacker_irregular_with(
    const std::expected<storage::RuntimeManifest, std::string>& manifest, const std::filesystem::path& executable,
    const std::filesystem::path& work_dir, const IrregularNestingProject& project,
    nesting_irregular::SolveProfile profile, std::uint64_t seed, const platform::CancelFlag& cancel,
    std::optional<IrregularSteadyTime> deadline, platform::StopClockSource clock = nullptr);

// external::IrregularTreePackerCallback: what a refined polygon job's side task runs with.
struct IrregularTreePackerCallback {
  storage::TreePackerRuntime runtime;
  std::uint64_t seed = 0;
  nesting_irregular::SolveProfile profile = nesting_irregular::SolveProfile::quick;
  std::shared_ptr<jobs::TreePackerSlot> slot;
  std::optional<storage::RuntimeManifest> manifest;  // none: the process's trusted manifest
};

// One run with the deadline now + `allowance`; the run goes into the slot (or its error text),
// the layout is returned (or the text).
[[nodiscard]] std::expected<IrregularSolveResult, std::string> run_treepacker_irregular_job(
    const IrregularTreePackerCallback& callback, const IrregularNestingProject& project,
    std::chrono::nanoseconds allowance, const platform::CancelFlag& cancel);

}  // namespace nesting_service::external
