// The external polygon TreePacker runner: instance, run directory, command line, certificate
// refresh and run record.
#include "nesting_service/external/irregular_runtime.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include "nesting_irregular/decoder.hpp"
#include "nesting_service/external/process_control.hpp"
#include "nesting_service/jobs/irregular_solver.hpp"
#include "platform/int128.hpp"
#include "platform/json_value.hpp"
#include "platform/saturating.hpp"

namespace nesting_service::external {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> g_irregular_run_counter{1};

// Creating a run directory and releasing another run's (which removes the work directory once
// it is empty) take turns, so a run never finds its freshly made work directory gone.
std::mutex g_run_directory_mutex;

std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The run directory of one run; released (removed) on every way out of the run.
class IrregularRunDirectory {
 public:
  IrregularRunDirectory(fs::path work, fs::path path) : work_(std::move(work)), path_(std::move(path)) {}
  IrregularRunDirectory(const IrregularRunDirectory&) = delete;
  IrregularRunDirectory& operator=(const IrregularRunDirectory&) = delete;
  ~IrregularRunDirectory() {
    std::lock_guard lock(g_run_directory_mutex);
    // Compared component by component; a path that left the work directory is never removed.
    if (!std::ranges::equal(path_.parent_path(), work_) || path_.filename().empty()) return;
    std::error_code ec;
    const auto status = fs::symlink_status(path_, ec);
    if (!ec && fs::is_directory(status)) fs::remove_all(path_, ec);
    fs::remove(work_, ec);  // only while no other run keeps a directory there
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path work_;
  fs::path path_;
};

auto ranking_key(const IrregularCertificateCandidate& c) {
  const auto& m = c.result.metrics;
  // Smaller is better in every position; the reusable rectangle counts downwards.
  return std::tuple{c.result.unplaced_part_ids.size(), m.material_cost_micros, m.used_sheet_count,
                    platform::kU128Max - c.analysis.waste.largest_reusable_rect_area_twice};
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::string TreePackerError::message() const {
  switch (kind) {
    case TreePackerErrorKind::unavailable: return "TreePacker is unavailable: " + text;
    case TreePackerErrorKind::adapter: return text;
    case TreePackerErrorKind::io: return "TreePacker " + text + ": " + os_error;
    case TreePackerErrorKind::json: return "TreePacker JSON serialization failed: " + text;
    case TreePackerErrorKind::cancelled: return std::string(kIrregularRunCancelled);
  }
  return text;
}

bool irregular_candidate_is_better(const IrregularCertificateCandidate& a, const IrregularCertificateCandidate& b) {
  return ranking_key(a) < ranking_key(b);
}

void refresh_irregular_certificate(IrregularCertificateWatch& watch) {
  // Absent, a link, above 16 MiB or unreadable: nothing yet.
  auto bytes = read_certificate_text(watch.certificate_path);
  if (!bytes || (watch.last_bytes && *watch.last_bytes == *bytes)) return;
  watch.last_bytes = *bytes;
  auto value = platform::parse_json_value(*bytes);
  if (!value) return;
  auto converted = nesting_irregular::read_treepacker_irregular_certificate(*watch.project, *value);
  if (!converted) return;
  auto analysis = nesting_irregular::analyze_irregular_result(*watch.project, converted->result);
  if (!analysis) return;
  IrregularCertificateCandidate candidate{std::move(converted->result), converted->snapped_coordinate_count,
                                          converted->maximum_snap_delta_microunits, std::move(*analysis)};
  if (watch.candidate && !irregular_candidate_is_better(candidate, *watch.candidate)) return;
  watch.candidate = std::move(candidate);
}

std::expected<IrregularInstance, TreePackerError> treepacker_irregular_instance(const IrregularNestingProject& project) {
  auto document = nesting_irregular::write_treepacker_irregular_instance(project);
  if (!document) return std::unexpected(TreePackerError{TreePackerErrorKind::adapter, document.error().message(), {}});
  IrregularInstance out{std::move(*document), nesting_irregular::treepacker_spacing_applicable(project)};
  if (out.guard != 0) {
    // The guard holds only below the sums' overflow.
    out.document["parameters"]["item_item_minimum_spacing"] = std::max(project.kerf, project.item_item_clearance) + 2;
    out.document["bin_types"][0]["item_bin_minimum_spacing"] = project.item_boundary_clearance + 1;
  }
  return out;
}

std::vector<std::string> treepacker_irregular_arguments(const fs::path& input, const fs::path& output,
                                                        const fs::path& certificate, std::uint64_t seed,
                                                        nesting_irregular::SolveProfile profile) {
  std::vector<std::string> args{"--input",         input.string(),       "--output", output.string(),
                                "--certificate",   certificate.string(), "--seed",   std::to_string(seed),
                                "--verbosity-level", "0"};
  treepacker_tuning_flags(args, profile, false);
  return args;
}

std::expected<IrregularTreePackerRun, TreePackerError> run_treepacker_irregular(
    const fs::path& executable, const fs::path& work_dir, const IrregularNestingProject& project,
    nesting_irregular::SolveProfile profile, std::uint64_t seed, const std::atomic<bool>& cancel,
    std::optional<IrregularSteadyTime> deadline) {
  return run_treepacker_irregular_with(storage::parse_runtime_manifest(), executable, work_dir, project, profile, seed,
                                       cancel, deadline);
}

std::expected<IrregularTreePackerRun, TreePackerError> run_treepacker_irregular_with(
    const std::expected<storage::RuntimeManifest, std::string>& manifest, const fs::path& executable,
    const fs::path& work_dir, const IrregularNestingProject& project, nesting_irregular::SolveProfile profile,
    std::uint64_t seed, const std::atomic<bool>& cancel, std::optional<IrregularSteadyTime> deadline) {
  const auto started = Clock::now();
  const std::uint64_t requested_ms = deadline ? whole_ms(*deadline - started) : 0;
  if (cancel.load(std::memory_order_relaxed)) return std::unexpected(TreePackerError{TreePackerErrorKind::cancelled, {}, {}});

  auto instance = treepacker_irregular_instance(project);
  if (!instance) return std::unexpected(instance.error());

  std::optional<IrregularRunDirectory> run_dir;
  {
    std::lock_guard lock(g_run_directory_mutex);
    std::error_code ec;
    fs::create_directories(work_dir, ec);
    if (ec) return std::unexpected(TreePackerError::io("working directory creation failed", system_text(ec)));
    const fs::path canonical_work = fs::canonical(work_dir, ec);
    if (ec) return std::unexpected(TreePackerError::io("working directory resolution failed", system_text(ec)));
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const platform::u128 stamp =
        since_epoch.count() > 0
            ? static_cast<platform::u128>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count())
            : 0;
    const std::string prefix = std::string(kIrregularRunPrefix) + platform::to_decimal(stamp) + "-";
    for (int attempt = 0; attempt < kIrregularRunDirectoryAttempts && !run_dir; ++attempt) {
      const fs::path path =
          canonical_work / (prefix + std::to_string(g_irregular_run_counter.fetch_add(1, std::memory_order_relaxed)));
      if (fs::create_directory(path, ec) && !ec) {
        run_dir.emplace(canonical_work, path);
      } else if (!ec || ec == std::errc::file_exists) {
        ec.clear();  // taken: the next counter value
      } else {
        return std::unexpected(TreePackerError::io("run directory creation failed", system_text(ec)));
      }
    }
    if (!run_dir) return std::unexpected(TreePackerError::unavailable(std::string(kNoUniqueRunDirectory)));
  }

  const fs::path input = run_dir->path() / "input.json";
  const fs::path output = run_dir->path() / "output.json";
  const fs::path certificate = run_dir->path() / "certificate.json";
  const fs::path stdout_path = run_dir->path() / "stdout.txt";
  const fs::path stderr_path = run_dir->path() / "stderr.txt";

  std::string text;
  try {
    text = platform::json_value_text(instance->document);
  } catch (const std::exception& e) {
    return std::unexpected(TreePackerError{TreePackerErrorKind::json, e.what(), {}});
  }
  if (auto w = write_text_file(input, text); !w) return std::unexpected(TreePackerError::io("input write failed", w.error()));
  if (auto w = write_text_file(stdout_path, {}); !w) {
    return std::unexpected(TreePackerError::io("stdout capture creation failed", w.error()));
  }
  if (auto w = write_text_file(stderr_path, {}); !w) {
    return std::unexpected(TreePackerError::io("stderr capture creation failed", w.error()));
  }

  if (!manifest) return std::unexpected(TreePackerError::unavailable(manifest.error()));
  // Verified and sealed here: the bytes hashed are the bytes that run.
  auto verified = storage::open_verified_treepacker(*manifest, storage::TreePackerKind::irregular, executable);
  if (!verified) return std::unexpected(TreePackerError::unavailable(verified.error()));

  ExternalRun run;
  run.command.program = executable;
  run.command.args = treepacker_irregular_arguments(input, output, certificate, seed, profile);
  run.command.stdin_stream = platform::ChildStream::null();
  run.command.stdout_stream = platform::ChildStream::file(stdout_path);
  run.command.stderr_stream = platform::ChildStream::file(stderr_path);
  run.executable = &verified->executable;
  run.deadline = deadline;
  run.cancel = &cancel;
  bool time_limit_reached = false;
  run.time_limit_reached = &time_limit_reached;

  IrregularCertificateWatch watch;
  watch.certificate_path = certificate;
  watch.project = &project;
  auto ended = supervise_treepacker_process(run, [&] { refresh_irregular_certificate(watch); },
                                            [&] { return watch.candidate.has_value(); });
  if (!ended) return std::unexpected(TreePackerError::unavailable(ended.error()));

  IrregularTreePackerRun out;
  out.time_limit_reached = time_limit_reached;
  if (const auto it = instance->document.find("objective"); it != instance->document.end() && it->is_string()) {
    out.objective = it->get<std::string>();
  }
  out.integer_grid_guard_units = instance->guard;
  out.requested_time_limit_ms = requested_ms;
  out.result = std::move(watch.candidate->result);
  out.analysis = std::move(watch.candidate->analysis);
  out.runtime_ms = whole_ms(Clock::now() - started);
  out.time_limit_seconds = requested_ms / 1000 + (requested_ms % 1000 != 0 ? 1 : 0);
  out.snapped_coordinate_count = watch.candidate->snapped_coordinate_count;
  out.maximum_snap_delta_microunits = watch.candidate->maximum_snap_delta_microunits;
  return out;
}

std::expected<IrregularSolveResult, std::string> run_treepacker_irregular_job(const IrregularTreePackerCallback& callback,
                                                                             const IrregularNestingProject& project,
                                                                             std::chrono::nanoseconds allowance,
                                                                             const std::atomic<bool>& cancel) {
  const auto deadline = Clock::now() + allowance;
  const fs::path& exe = callback.runtime.executable;
  const fs::path& work = callback.runtime.work_dir;
  auto run = callback.manifest
                 ? run_treepacker_irregular_with(*callback.manifest, exe, work, project, callback.profile,
                                                 callback.seed, cancel, deadline)
                 : run_treepacker_irregular(exe, work, project, callback.profile, callback.seed, cancel, deadline);
  if (!run) {
    std::string text = run.error().message();
    if (callback.slot) {
      std::lock_guard lock(callback.slot->mutex);
      callback.slot->error = text;
    }
    return std::unexpected(std::move(text));
  }
  IrregularSolveResult copy = run->result;
  if (callback.slot) {
    std::lock_guard lock(callback.slot->mutex);
    callback.slot->run = std::move(*run);
  }
  return copy;
}

}  // namespace nesting_service::external
