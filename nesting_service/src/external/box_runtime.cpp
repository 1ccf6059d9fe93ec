// The external box TreePacker runner: files, command line, certificate poll and run record.
#include "nesting_service/external/box_runtime.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <limits>
#include <system_error>
#include <tuple>

#include "nesting_service/external/process_control.hpp"
#include "packing_box/external.hpp"
#include "packing_box/memory.hpp"
#include "packing_box/svg.hpp"
#include "platform/sha256.hpp"
#include "platform/wall_clock.hpp"

namespace nesting_service::external {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The ranking key of a result: smaller is better in every position.
auto ranking_key(const BoxResult& r) {
  // Both returns must build the same tuple type, so the filler is spelled as std::uint64_t maxima.
  // An invalid result leads with 1 and a valid one with 0, so any valid result wins whatever its
  // metrics. Two invalid results have equal keys, and neither is better than the other.
  constexpr std::uint64_t kWorst = std::numeric_limits<std::uint64_t>::max();
  if (!r.validation.valid) return std::tuple{1, kWorst, kWorst, kWorst, kWorst, kWorst, kWorst, kWorst};
  const auto& m = r.metrics;
  // The entrance figure is used when the metrics carry one, otherwise the guaranteed figure. It is
  // compared only after items, volume, cost, container count and unused volume tie. With 10 items
  // against 9, kWorst - 10 is the smaller value, so the 10-item result wins before cost is looked
  // at.
  const std::uint64_t free_space = m.entrance_free_volume.value_or(m.guaranteed_free_volume);
  // "More" criteria count downwards so that every position orders the same way.
  return std::tuple{0, kWorst - m.packed_items, kWorst - m.packed_volume, m.cost_micros, m.used_containers,
                    m.unused_volume, kWorst - free_space, m.occupied_extent_volume};
}

std::string_view optimization_mode_text(const BoxProject& project, BoxRunMode mode) {
  if (mode != BoxRunMode::anytime) return "not-anytime / profile work budget";
  return project.containers.size() == 1 ? "anytime / tree search" : "anytime / automatic portfolio";
}

// Feeds both the --objective argument and the run record, so the two cannot name different
// objectives.
std::string_view objective_text(const BoxProject& project) {
  return project.containers.size() == 1 ? "bin-packing-with-leftovers" : "variable-sized-bin-packing";
}

}  // namespace

// No profile maps to anytime; a caller that wants that mode must pass it directly. The return
// after the switch covers a value outside the three enumerators.
BoxRunMode box_run_mode(nesting_core::SolveProfile profile) {
  switch (profile) {
    case nesting_core::SolveProfile::quick: return BoxRunMode::quick;
    case nesting_core::SolveProfile::standard: return BoxRunMode::standard;
    case nesting_core::SolveProfile::strong: return BoxRunMode::strong;
  }
  return BoxRunMode::quick;
}

bool box_result_is_better(const BoxResult& a, const BoxResult& b) { return ranking_key(a) < ranking_key(b); }

// Runs on supervision cycles. poll_certificate has already stored the text as last_text before the
// lambda starts, so a text refused here is not parsed again until the file's content changes.
void poll_box_certificate(BoxPollContext& context) {
  poll_certificate(context.certificate_path, context.last_text, [&](const std::string& text) {
    // The allowance comes from the memory estimate of this project, so an oversized text is
    // dropped before the reader spends memory on it.
    if (text.size() > context.byte_allowance) return;
    auto result = packing_box::read_treepacker_box_certificate(*context.project, text);
    if (!result) return;
    // The text travels with the result it was read from. The run record hashes that text, so the
    // hash belongs to the kept result even when a later, worse certificate has replaced the file.
    keep_better(context.best, std::pair{std::move(*result), text},
                [](const auto& a, const auto& b) { return box_result_is_better(a.first, b.first); });
  });
}

std::vector<std::string> treepacker_box_arguments(const BoxProject& project, BoxRunMode mode,
                                                  std::uint64_t time_limit_seconds, const fs::path& items,
                                                  const fs::path& bins, const fs::path& certificate) {
  std::vector<std::string> args{"--items",       items.string(),         "--bins",
                                bins.string(),   "--objective",          std::string(objective_text(project)),
                                "--certificate", certificate.string(),   "--verbosity-level",
                                "0",             "--memory-limit",       "1024"};
  // Only anytime hands the time limit to the solver. The other modes are bounded by the queue
  // sizes and iteration counts of the tuning flags, and their time limit is enforced from outside
  // through the stop's deadline.
  switch (mode) {
    case BoxRunMode::anytime:
      args.insert(args.end(), {"--optimization-mode", "anytime", "--time-limit", std::to_string(time_limit_seconds)});
      break;
    case BoxRunMode::quick: treepacker_tuning_flags(args, nesting_core::SolveProfile::quick, true); break;
    case BoxRunMode::standard: treepacker_tuning_flags(args, nesting_core::SolveProfile::standard, true); break;
    case BoxRunMode::strong: treepacker_tuning_flags(args, nesting_core::SolveProfile::strong, true); break;
  }
  if (project.containers.size() == 1) args.insert(args.end(), {"--use-tree-search", "true"});
  return args;
}

std::string box_support_semantics(const BoxProject& project) {
  return "Native geometry, not repaired. Bounds, rotations, identities and collisions are validated. Selected rule: " +
         packing_box::support_policy_caption(project.support) +
         ". Support is checked after search, not enforced by the native box engine. Failed checks remain "
         "inspection-only. This geometric rule does not certify package strength or transport safety.";
}

// Fixes the prefix, so a directory that lacks it, or does not lie directly in canonical_work_dir,
// is left alone without a report.
void remove_box_run_directory(const fs::path& run_dir, const fs::path& canonical_work_dir) {
  remove_run_directory(run_dir, canonical_work_dir, kBoxRunPrefix);
}

std::expected<BoxExternalRun, std::string> run_treepacker_box(const storage::TreePackerRuntime& runtime,
                                                              const BoxProject& project, BoxRunMode mode,
                                                              std::uint64_t time_limit_seconds,
                                                              const platform::CancelFlag& cancel,
                                                              std::optional<Clock::time_point> stop_by) {
  // The parse result is passed on even when it is an error; the callee reports it after the
  // project checks and file writes.
  return run_treepacker_box_with(storage::parse_runtime_manifest(), runtime, project, mode, time_limit_seconds,
                                 cancel, stop_by);
}

std::expected<BoxExternalRun, std::string> run_treepacker_box_with(
    const std::expected<storage::RuntimeManifest, std::string>& manifest, const storage::TreePackerRuntime& runtime,
    const BoxProject& project, BoxRunMode mode, std::uint64_t time_limit_seconds, const platform::CancelFlag& cancel,
    std::optional<Clock::time_point> stop_by) {
  // The run's stop: the job's cancel now, its deadline once the files are written.
  auto stop = platform::Stop::borrowing(cancel);
  if (stop.cancelled()) return std::unexpected(std::string(kExternalComparisonCancelled));
  // Both CSV texts and the memory allowance are made before the run directory, so a project
  // refused by either leaves nothing on disk.
  auto files = packing_box::write_treepacker_box_csv(project);
  if (!files) return std::unexpected(files.error().message());
  auto allowance = packing_box::check_packing_memory_estimate(project);
  if (!allowance) return std::unexpected(allowance.error().message());

  // From here on, each return deletes the run directory with the certificate and logs in it.
  // Whatever the caller needs must therefore be copied into the result first.
  auto run_dir = RunDirectory::create(runtime.work_dir, kBoxRunPrefix,
                                      std::to_string(::getpid()) + "-" + std::to_string(platform::now_unix_ms()),
                                      RunDirectoryEnd::remove);
  if (!run_dir) return std::unexpected(run_dir.error().system_text());
  const fs::path& run_path = run_dir->path();
  const fs::path items = run_path / "items.csv";
  const fs::path bins = run_path / "bins.csv";
  const fs::path certificate = run_path / "certificate.csv";
  const fs::path run_log = run_path / "run.log";
  const fs::path error_log = run_path / "error.log";
  if (auto w = write_text_file(items, files->items); !w) return std::unexpected(w.error());
  if (auto w = write_text_file(bins, files->bins); !w) return std::unexpected(w.error());
  if (auto w = write_text_file(run_log, {}); !w) return std::unexpected(w.error());
  if (auto w = write_text_file(error_log, {}); !w) return std::unexpected(w.error());

  // The limit counts from here, after the files are written, while stop_by is a fixed point in
  // time; the earlier one wins. With a limit of 60 s and stop_by 20 s ahead, the run stops after
  // 20 s. With a limit of 0 and no stop_by there is no deadline, and only the cancel can stop the
  // run early.
  if (time_limit_seconds > 0) stop.deadline = Clock::now() + std::chrono::seconds(time_limit_seconds);
  if (stop_by && (!stop.deadline || *stop_by < *stop.deadline)) stop.deadline = stop_by;
  const auto started = Clock::now();

  if (!manifest) return std::unexpected(manifest.error());
  // Verified and sealed here: the bytes hashed are the bytes that run.
  auto verified = storage::open_verified_treepacker(*manifest, storage::TreePackerKind::box, runtime.executable);
  if (!verified) return std::unexpected(verified.error());

  // The run keeps the address of this flag and of the verified executable, so both must outlive
  // the supervision. The stop is copied into it, so its deadline has to be set before this point.
  bool time_limit_reached = false;
  const ExternalRun run = external_run(
      {runtime.executable, treepacker_box_arguments(project, mode, time_limit_seconds, items, bins, certificate),
       run_path, platform::ChildStream::file(run_log), platform::ChildStream::file(error_log)},
      verified->executable, stop, time_limit_reached);

  BoxPollContext context;
  context.certificate_path = certificate;
  context.byte_allowance = *allowance;
  context.project = &project;
  // Success is returned only when has_result holds, which is why context.best is dereferenced
  // below without a test. A run stopped by deadline or cancel still succeeds if a certificate was
  // kept by then.
  auto ended = supervise_treepacker_process(run, [&] { poll_box_certificate(context); },
                                            [&] { return context.best.has_value(); });
  if (!ended) return std::unexpected(ended.error());

  BoxExternalRun out;
  // Covers opening the verified executable as well as the solver's run, but not writing the input
  // files. Part milliseconds are cut off.
  out.runtime_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  out.time_limit_seconds = time_limit_seconds;
  out.time_limit_reached = time_limit_reached;
  out.upstream_commit = verified->verification.upstream_commit;
  out.executable_sha256 = verified->verification.executable_sha256;
  out.certificate_sha256 = platform::sha256_hex(context.best->second);
  out.support_semantics = box_support_semantics(project);
  out.native_objective = std::string(objective_text(project));
  out.optimization_mode = std::string(optimization_mode_text(project, mode));
  out.result = std::move(context.best->first);
  return out;
}

}  // namespace nesting_service::external
