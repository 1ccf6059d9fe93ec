// File: nesting_service/external/rectangle_runtime.hpp
//
// The external rectangle TreePacker executable: which orders it may receive (the support check),
// its input files and command line per material group, the certificate it rewrites while it
// runs (read, ranked, the best kept), and the layout assembled from all groups with the record of
// the run. Callers: the selected-algorithm jobs (work directory "selected-solvers") and the
// refined rectangle solves through the shared native runner ("refined-native", profile "quick").
//
//   auto out = external::run_treepacker_rectangle(project, exe, work_dir, profile, cancel, deadline);
//   if (!out) return out.error();          // one English text
//   use(out->layout, out->external);       // SolveResultWire, the run record as a value tree
//
// A run keeps the verified executable open for all its groups, so a file replaced or rewritten
// after the check never runs. Its run directory stays with the group's items, bins, certificate
// and error log, whatever the outcome.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_core/instances.hpp"
#include "nesting_core/model.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"
#include "platform/json_value.hpp"
#include "platform/stop.hpp"

namespace nesting_service::external {

using nesting_core::NestingProjectWire;
using nesting_core::RectPartInstance;
using nesting_core::SheetLayout;
using nesting_core::SolveResultWire;
using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kRectangleDecoder = "treepacker_rectangle";
inline constexpr std::string_view kMaterialPartitioning =
    "specific materials first, remaining stock for unspecified parts";
inline constexpr std::string_view kGeometryRejectedPrefix = "Native rectangle geometry rejected: ";
inline constexpr std::string_view kInvalidMargins = "Invalid margins";
inline constexpr std::size_t kErrorLogExcerpt = 600;

// ---- Support check ---------------------------------------------------------------------------

inline constexpr std::uint64_t kMaxTreePackerInstances = 4096;
inline constexpr std::size_t kMaxTreePackerStockTypes = 128;
inline constexpr std::uint64_t kMaxTreePackerCoordinate = 2'000'000'000;

// None when the order may be given to the executable; otherwise the refusal text.
[[nodiscard]] std::optional<std::string> check_treepacker_rectangle_support(const NestingProjectWire& project);

// ---- Certificate -----------------------------------------------------------------------------

// external::RectangleCertificateCandidate: an accepted certificate with its ranking values.
struct RectangleCertificateCandidate {
  std::vector<std::uint32_t> stock_use;  // per stock type, after this certificate's sheets
  std::vector<SheetLayout> sheets;       // the earlier groups' sheets, then this certificate's
  std::uint64_t unplaced_count = 0;
  std::uint64_t material_cost = 0;
  std::uint64_t used_sheet_count = 0;
  std::uint64_t largest_reusable_area = 0;
  std::string certificate_digest;  // SHA-256 of the text, lower-case hex
  std::string certificate_text;
};

// external::RectangleCertificateContext: the certificate state of one group run.
struct RectangleCertificateContext {
  std::filesystem::path certificate_path;
  std::string last_text;
  std::vector<std::uint32_t> stock_use;      // before this group
  std::vector<SheetLayout> accumulated;      // the earlier groups' sheets
  const NestingProjectWire* project = nullptr;
  std::span<const RectPartInstance> instances;  // all instances of the order
  std::vector<std::size_t> group;            // item type i is instance group[i]
  std::vector<std::size_t> eligible;         // bin type i is stock type eligible[i]
  std::optional<RectangleCertificateCandidate> best;
};

// Reads the certificate when it changed and keeps it when it is strictly better than the best.
// Never fails: a file that cannot be used is set aside until its text changes.
void read_treepacker_rectangle_certificate(RectangleCertificateContext& context);

// The parse alone: the new use counters and sheet list, or the reason of the refusal.
struct ParsedRectangleCertificate {
  std::vector<std::uint32_t> stock_use;
  std::vector<SheetLayout> sheets;
};
[[nodiscard]] std::expected<ParsedRectangleCertificate, std::string> parse_treepacker_rectangle_certificate(
    const RectangleCertificateContext& context, std::string_view text);

// The validated layout of `sheets`, or "Native rectangle geometry rejected: " and the errors.
[[nodiscard]] std::expected<SolveResultWire, std::string> build_treepacker_rectangle_result(
    const NestingProjectWire& project, std::span<const RectPartInstance> instances,
    std::span<const SheetLayout> sheets);

// The position of the first cell equal to `name`.
[[nodiscard]] std::optional<std::size_t> find_rectangle_column(std::span<const std::string_view> header,
                                                               std::string_view name);
// The field at `position` as an unsigned 64-bit decimal ("+" allowed in front), or none.
[[nodiscard]] std::optional<std::uint64_t> parse_rectangle_integer(std::span<const std::string_view> fields,
                                                                   std::size_t position);

// ---- The run ---------------------------------------------------------------------------------

// external::RectangleRunOutput: the layout of all groups and the run record (the value that a
// selected job stores as its `external`: keys in ascending order).
struct RectangleRunOutput {
  SolveResultWire layout;
  platform::JsonValue external;
};

// Runs the executable over `project` with the process's trusted manifest.
[[nodiscard]] std::expected<RectangleRunOutput, std::string> run_treepacker_rectangle(
    const NestingProjectWire& project, const std::filesystem::path& executable,
    const std::filesystem::path& work_dir, nesting_core::SolveProfile profile, const platform::CancelFlag& cancel,
    std::optional<SteadyTime> deadline);

// The same with a given manifest outcome (tests, other manifests).
[[nodiscard]] std::expected<RectangleRunOutput, std::string> run_treepacker_rectangle_with(
    const std::expected<storage::RuntimeManifest, std::string>& manifest, const NestingProjectWire& project,
    const std::filesystem::path& executable, const std::filesystem::path& work_dir,
    nesting_core::SolveProfile profile, const platform::CancelFlag& cancel, std::optional<SteadyTime> deadline);

// The items and bins texts of one group (exposed for tests); "Invalid margins" for a stock type
// whose margins overflow or exceed its size.
struct RectangleGroupFiles {
  std::string items;
  std::string bins;
};
[[nodiscard]] std::expected<RectangleGroupFiles, std::string> write_rectangle_group_files(
    const NestingProjectWire& project, std::span<const RectPartInstance> instances,
    std::span<const std::size_t> group, std::span<const std::size_t> eligible,
    std::span<const std::uint32_t> stock_use);

}  // namespace nesting_service::external

namespace nesting_service::jobs {

// jobs::NativeGeometryRuntime: the shared rectangle runner that refined rectangle solves call for
// native sub-searches (profile "quick"). Any number of threads may call it at once.
struct NativeGeometryRuntime {
  std::filesystem::path executable;
  std::filesystem::path work_dir;  // "refined-native"
  std::optional<storage::RuntimeManifest> manifest;  // none: the process's trusted manifest

  // Runs with the deadline now + `run_time`; the run record is dropped.
  [[nodiscard]] std::expected<nesting_core::SolveResultWire, std::string> operator()(
      const nesting_core::NestingProjectWire& project, std::chrono::nanoseconds run_time,
      const platform::CancelFlag& cancel) const;
};
using NativeRectangleRunner = NativeGeometryRuntime;

// The runner for the set-up, when the executable verifies against the trusted manifest.
[[nodiscard]] std::shared_ptr<const NativeGeometryRuntime> check_treepacker_runtime_with_geometry(
    const std::filesystem::path& executable, const std::filesystem::path& work_dir);
// The same against a given manifest outcome.
[[nodiscard]] std::shared_ptr<const NativeGeometryRuntime> check_treepacker_runtime_with_geometry_in(
    const std::expected<storage::RuntimeManifest, std::string>& manifest, const std::filesystem::path& executable,
    const std::filesystem::path& work_dir);

}  // namespace nesting_service::jobs
