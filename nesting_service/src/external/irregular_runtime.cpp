// The external polygon TreePacker runner: instance, run directory, command line, certificate
// refresh and run record.
#include "nesting_service/external/irregular_runtime.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/working_set.hpp"
#include "nesting_service/external/process_control.hpp"
#include "nesting_service/jobs/irregular_solver.hpp"
#include "platform/int128.hpp"
#include "platform/json_value.hpp"
#include "platform/saturating.hpp"

namespace nesting_service::external {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Zero and negative spans give 0; without the test, a deadline already passed would turn into a
// huge unsigned number. The rest rounds down: 1,999,999 ns gives 1.
std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Fewer unplaced parts win first, then lower material cost, then fewer sheets. The reusable
// rectangle decides only between results equal in all three: areas 500 and 300 become max - 500
// and max - 300, so 500 ranks first.
auto ranking_key(const IrregularCertificateCandidate& c) {
  const auto& m = c.result.metrics;
  // Smaller is better in every position; the reusable rectangle counts downwards.
  return std::tuple{c.result.unplaced_part_ids.size(), m.material_cost_micros, m.used_sheet_count,
                    platform::kU128Max - c.analysis.waste.largest_reusable_rect_area_twice};
}

}  // namespace

// Only io uses os_error, giving for example "TreePacker input write failed: " and the system's
// reason. The cancelled kind ignores text and returns the fixed constant, so callers can leave
// both strings empty.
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
  poll_certificate(watch.certificate_path, watch.last_text, [&](const std::string& text) {
    // Parsing, conversion and analysis must all succeed before the candidate can change. A failure
    // at any step keeps the earlier candidate and waits for a different text.
    auto value = platform::parse_json_value(text);
    if (!value) return;
    auto converted = nesting_irregular::read_treepacker_irregular_certificate(*watch.project, *value, watch.prepared);
    if (!converted) return;
    // The analysis is made here and not after the run, because the ranking needs its reusable
    // rectangle. It must also come before the candidate is built, which moves converted->result
    // away.
    auto analysis = nesting_irregular::analyze_irregular_result(*watch.project, converted->result, watch.prepared);
    if (!analysis) return;
    keep_better(watch.candidate,
                IrregularCertificateCandidate{std::move(converted->result), converted->snapped_coordinate_count,
                                              converted->maximum_snap_delta_microunits, std::move(*analysis)},
                irregular_candidate_is_better);
  });
}

std::expected<IrregularInstance, TreePackerError> treepacker_irregular_instance(
    const IrregularNestingProject& project, const nesting_irregular::PreparedIrregularProject* prepared) {
  auto document = nesting_irregular::write_treepacker_irregular_instance(project, prepared);
  if (!document) return std::unexpected(TreePackerError{TreePackerErrorKind::adapter, document.error().message(), {}});
  // The guard starts at 0 and is set from the call below, once the document sits in its final
  // place. The run record later reports it as integer_grid_guard_units.
  IrregularInstance out{std::move(*document), 0};
  out.guard = nesting_irregular::complete_treepacker_runner_instance(project, out.document);
  return out;
}

// No time limit is among the arguments: the deadline is kept by the supervision alone. The false
// passed to the tuning flags leaves out the maximal-spaces queue sizes that the box runs add.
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
    nesting_irregular::SolveProfile profile, std::uint64_t seed, const platform::CancelFlag& cancel,
    std::optional<IrregularSteadyTime> deadline, platform::StopClockSource clock) {
  return run_treepacker_irregular_with(storage::parse_runtime_manifest(), executable, work_dir, project, profile, seed,
                                       cancel, deadline, clock);
}

// Works in the order cancel test, size and subset checks, preparation, run directory, files,
// executable check, supervision. Failures before the directory is created leave nothing on disk;
// later ones remove it on return.
std::expected<IrregularTreePackerRun, TreePackerError> run_treepacker_irregular_with(
    const std::expected<storage::RuntimeManifest, std::string>& manifest, const fs::path& executable,
    const fs::path& work_dir, const IrregularNestingProject& project, nesting_irregular::SolveProfile profile,
    std::uint64_t seed, const platform::CancelFlag& cancel, std::optional<IrregularSteadyTime> deadline,
    platform::StopClockSource clock) {
  // Taken before the checks and the preparation, so runtime_ms covers them too and can be much
  // longer than the solver's own run.
  const auto started = Clock::now();
  // The deadline is a point on the caller's clock, so the time left must be measured on that
  // clock. No deadline, or one already passed, is recorded as 0.
  const std::uint64_t requested_ms = deadline ? whole_ms(*deadline - (clock ? clock() : started)) : 0;
  // The run's stop: the solver's supervision reads the deadline on the caller's clock.
  const auto stop = platform::Stop::borrowing(cancel, deadline, clock ? clock : &platform::StopClock::now);
  // Only the cancel is tested here. A deadline that has already passed is left to the preparation
  // and the supervision.
  if (stop.cancelled()) return std::unexpected(TreePackerError{TreePackerErrorKind::cancelled, {}, {}});

  // An empty text means the project is accepted. The test stands before the preparation, so an
  // order that is too large is refused without paying for its triangulation.
  if (auto refusal = nesting_irregular::irregular_working_set_refusal(project, nesting_irregular::IrregularLatticeBuild::none,
                                                                      nesting_irregular::IrregularLocalMoves::none);
      !refusal.empty())
    return std::unexpected(TreePackerError{TreePackerErrorKind::adapter, std::move(refusal), {}});
  // The order is prepared once, under the cancel and the deadline (the triangulation of a large
  // outline takes seconds), for the instance and for every certificate read: unstopped, four
  // 15,000-vertex outlines were prepared here past a 10 s limit before the solver started.
  if (auto subset = nesting_irregular::check_treepacker_subset(project); !subset)
    return std::unexpected(TreePackerError{TreePackerErrorKind::adapter, subset.error().message(), {}});
  // The preparation reads the steady clock, whatever clock the caller gave.
  const platform::Stop preparation_stop{stop.cancel, stop.deadline};
  auto prepared = nesting_irregular::prepare_irregular_project(project, &preparation_stop);
  // A stopped preparation has two outcomes: a cancel is reported as cancelled, a passed deadline
  // as unavailable with the same text that supervision gives when time runs out without a result.
  // Other preparation errors fall through to the adapter error below.
  if (!prepared && prepared.error().kind == nesting_irregular::IrregularGeometryErrorKind::Stopped) {
    if (!prepared.error().past_deadline) return std::unexpected(TreePackerError{TreePackerErrorKind::cancelled, {}, {}});
    return std::unexpected(TreePackerError::unavailable(std::string(kStoppedBeforeResult)));
  }
  if (!prepared) return std::unexpected(TreePackerError{TreePackerErrorKind::adapter, prepared.error().message(), {}});
  // The prepared project is borrowed here and again by the certificate watch, so it has to stay
  // alive until the supervision has ended.
  auto instance = treepacker_irregular_instance(project, &*prepared);
  if (!instance) return std::unexpected(instance.error());

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A system clock at or before the epoch gives 0, since a negative count cast to unsigned would
  // become an enormous number. The stamp need not be unique, because RunDirectory::create adds a
  // running number to the name.
  const platform::u128 stamp =
      since_epoch.count() > 0
          ? static_cast<platform::u128>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count())
          : 0;
  // At the end of the run the work directory goes too if nothing else is left in it, so callers
  // must not count on it staying.
  auto run_dir = RunDirectory::create(work_dir, kIrregularRunPrefix, platform::to_decimal(stamp),
                                      RunDirectoryEnd::remove_with_empty_work_dir);
  if (!run_dir) {
    const std::string& reason = run_dir.error().reason;
    // The first three steps carry a system reason and become io errors. Running out of names has
    // no such reason and is reported as unavailable.
    switch (run_dir.error().step) {
      case RunDirectoryError::Step::work_directory_creation:
        return std::unexpected(TreePackerError::io("working directory creation failed", reason));
      case RunDirectoryError::Step::work_directory_resolution:
        return std::unexpected(TreePackerError::io("working directory resolution failed", reason));
      case RunDirectoryError::Step::run_directory_creation:
        return std::unexpected(TreePackerError::io("run directory creation failed", reason));
      case RunDirectoryError::Step::no_unique_name:
        return std::unexpected(TreePackerError::unavailable(std::string(kNoUniqueRunDirectory)));
    }
  }

  // The result is taken from certificate.json. The output path is only handed to the solver and is
  // not read back here.
  const fs::path input = run_dir->path() / "input.json";
  const fs::path output = run_dir->path() / "output.json";
  const fs::path certificate = run_dir->path() / "certificate.json";
  const fs::path stdout_path = run_dir->path() / "stdout.txt";
  const fs::path stderr_path = run_dir->path() / "stderr.txt";

  std::string text;
  // Serialization reports trouble by throwing. The catch turns that into an error value, so the
  // caller sees one kind of failure and the run directory is still removed.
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

  bool time_limit_reached = false;
  // No working directory is set for the child. The file arguments still resolve, because the run
  // directory's path is canonical and therefore absolute.
  const ExternalRun run =
      external_run({executable, treepacker_irregular_arguments(input, output, certificate, seed, profile), std::nullopt,
                    platform::ChildStream::file(stdout_path), platform::ChildStream::file(stderr_path)},
                   verified->executable, stop, time_limit_reached);

  IrregularCertificateWatch watch;
  watch.certificate_path = certificate;
  watch.project = &project;
  watch.prepared = &*prepared;
  // A successful end guarantees a candidate, which the record below dereferences without a test.
  // This includes a run stopped early that had already delivered an acceptable certificate.
  auto ended = supervise_treepacker_process(run, [&] { refresh_irregular_certificate(watch); },
                                            [&] { return watch.candidate.has_value(); });
  if (!ended) return std::unexpected(TreePackerError::unavailable(ended.error()));

  IrregularTreePackerRun out;
  out.time_limit_reached = time_limit_reached;
  // Read back from the document that was sent, so the record names what the solver was given. If
  // the entry is missing or not a string, out.objective keeps its initial value.
  if (const auto it = instance->document.find("objective"); it != instance->document.end() && it->is_string()) {
    out.objective = it->get<std::string>();
  }
  out.integer_grid_guard_units = instance->guard;
  out.requested_time_limit_ms = requested_ms;
  out.result = std::move(watch.candidate->result);
  out.analysis = std::move(watch.candidate->analysis);
  out.runtime_ms = whole_ms(Clock::now() - started);
  // Rounds up to whole seconds: 1500 ms gives 2, 2000 ms gives 2 and 0 stays 0.
  out.time_limit_seconds = requested_ms / 1000 + (requested_ms % 1000 != 0 ? 1 : 0);
  out.snapped_coordinate_count = watch.candidate->snapped_coordinate_count;
  out.maximum_snap_delta_microunits = watch.candidate->maximum_snap_delta_microunits;
  return out;
}

std::expected<IrregularSolveResult, std::string> run_treepacker_irregular_job(const IrregularTreePackerCallback& callback,
                                                                             const IrregularNestingProject& project,
                                                                             std::chrono::nanoseconds allowance,
                                                                             const platform::CancelFlag& cancel) {
  // The allowance starts here, so checks, preparation and file writing use it up along with the
  // solver.
  const auto deadline = Clock::now() + allowance;
  const fs::path& exe = callback.runtime.executable;
  const fs::path& work = callback.runtime.work_dir;
  // A manifest set on the callback replaces the one that would otherwise be parsed for this run.
  auto run = callback.manifest
                 ? run_treepacker_irregular_with(*callback.manifest, exe, work, project, callback.profile,
                                                 callback.seed, cancel, deadline)
                 : run_treepacker_irregular(exe, work, project, callback.profile, callback.seed, cancel, deadline);
  if (!run) {
    std::string text = run.error().message();
    // The slot is optional and is written under its mutex. It gets a copy of the text, because the
    // string itself is moved into the return value.
    if (callback.slot) {
      std::lock_guard lock(callback.slot->mutex);
      callback.slot->error = text;
    }
    return std::unexpected(std::move(text));
  }
  // Must be copied before the whole run is moved into the slot, which would leave run->result
  // moved from. The slot receives the full record with its analysis, the caller only the result.
  IrregularSolveResult copy = run->result;
  if (callback.slot) {
    std::lock_guard lock(callback.slot->mutex);
    callback.slot->run = std::move(*run);
  }
  return copy;
}

}  // namespace nesting_service::external
