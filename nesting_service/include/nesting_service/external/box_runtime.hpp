// File: nesting_service/external/box_runtime.hpp
//
// The external box TreePacker executable: its input files and command line, the certificate it
// rewrites while it runs (read, ranked, the best kept), and the record of the run. Callers: the
// box job worker's comparison (mode anytime, 1, 3 or 5 s) and selected-algorithm box jobs (the
// job's profile and time limit). Every run has its own directory "box-<pid>-<ms>-<n>" under the
// runtime's work directory, removed when the run ends, whatever its outcome.
//
//   auto run = external::run_treepacker_box(runtime, order, external::BoxRunMode::anytime, 3, cancel);
//   if (!run) return run.error();                 // one English text, no prefix of the runner's
//   store(*run);                                  // BoxExternalRun: result, digests, texts
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nesting_service/storage/runtime_configuration.hpp"
#include "packing_box/model.hpp"
#include "platform/stop.hpp"

namespace nesting_service::external {

using packing_box::BoxExternalRun;
using packing_box::BoxProject;
using packing_box::BoxResult;

inline constexpr std::string_view kExternalComparisonCancelled = "External comparison cancelled";
inline constexpr std::string_view kBoxRunPrefix = "box-";

// external::BoxRunMode: a not-anytime run tuned by a search profile, or an anytime run bounded
// by its time limit.
enum class BoxRunMode { quick, standard, strong, anytime };

// The profile run mode of a search profile.
[[nodiscard]] BoxRunMode box_run_mode(nesting_core::SolveProfile profile);

// ---- Certificate -----------------------------------------------------------------------------

// external::BoxPollContext: the certificate state of one run.
struct BoxPollContext {
  std::filesystem::path certificate_path;
  std::uint64_t byte_allowance = 0;
  const BoxProject* project = nullptr;
  std::string last_text;
  std::optional<std::pair<BoxResult, std::string>> best;  // the result and the text it was read from
};

// Reads the certificate when it changed and keeps it when it is the first that reads or strictly
// better than the best. Never fails: a text that cannot be used is set aside until it changes.
void poll_box_certificate(BoxPollContext& context);

// Whether `a` ranks strictly above `b`: valid first, then more boxes, more volume, lower cost,
// fewer containers, less unused volume, more free space, smaller occupied extent.
[[nodiscard]] bool box_result_is_better(const BoxResult& a, const BoxResult& b);

// ---- The run ---------------------------------------------------------------------------------

// The solver's arguments after the program, with the three file paths as given.
[[nodiscard]] std::vector<std::string> treepacker_box_arguments(const BoxProject& project, BoxRunMode mode,
                                                                std::uint64_t time_limit_seconds,
                                                                const std::filesystem::path& items,
                                                                const std::filesystem::path& bins,
                                                                const std::filesystem::path& certificate);

// "Native geometry, not repaired. ... Selected rule: <caption>. ..." for the order's support rule.
[[nodiscard]] std::string box_support_semantics(const BoxProject& project);

// Runs the runtime's executable over `project` (verified again and launched from the sealed copy
// against the process's trusted manifest). Returns when the solver has ended and the run
// directory is gone. `stop_by`, when given, ends the run there if that comes before its own time
// limit (a job that keeps time for storing its end); the record keeps the limit it was given.
[[nodiscard]] std::expected<BoxExternalRun, std::string> run_treepacker_box(
    const storage::TreePackerRuntime& runtime, const BoxProject& project, BoxRunMode mode,
    std::uint64_t time_limit_seconds, const platform::CancelFlag& cancel,
    std::optional<std::chrono::steady_clock::time_point> stop_by = std::nullopt);

// The same against a given manifest outcome (tests, other manifests).
[[nodiscard]] std::expected<BoxExternalRun, std::string> run_treepacker_box_with(
    const std::expected<storage::RuntimeManifest, std::string>& manifest, const storage::TreePackerRuntime& runtime,
    const BoxProject& project, BoxRunMode mode, std::uint64_t time_limit_seconds, const platform::CancelFlag& cancel,
    std::optional<std::chrono::steady_clock::time_point> stop_by = std::nullopt);

// Removes `run_dir` with its contents when its parent is exactly `canonical_work_dir`, its name
// begins with "box-" and it is no symbolic link; every failure is ignored.
void remove_box_run_directory(const std::filesystem::path& run_dir, const std::filesystem::path& canonical_work_dir);

}  // namespace nesting_service::external
