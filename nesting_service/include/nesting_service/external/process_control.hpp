// File: nesting_service/external/process_control.hpp
//
// The one supervision of an external TreePacker run: start the verified executable, read its
// certificate file every 20 ms while it runs (the family's poll step keeps the best result),
// stop it on cancel or at the deadline, and turn the end into the kept result or one error text.
// The child never outlives the call. The three families differ only in their poll step.
//
//   auto verified = storage::open_checked_treepacker(kind, path);
//   ExternalRun run{.command = cmd, .executable = &verified->executable,
//                   .stop = platform::Stop::borrowing(cancel, deadline)};
//   auto ended = supervise_treepacker_process(run, [&] { poll(ctx); }, [&] { return ctx.best.has_value(); });
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nesting_core/model/enums.hpp"
#include "platform/process.hpp"
#include "platform/stop.hpp"
#include "platform/verified_exec.hpp"

namespace nesting_service::external {

inline constexpr std::string_view kStoppedBeforeResult = "Stopped before a valid native result was available.";
inline constexpr std::string_view kStartFailedPrefix = "Native process start failed: ";
inline constexpr std::string_view kPollingFailedPrefix = "Native process polling failed: ";
inline constexpr std::string_view kSolverFailedPrefix = "Native solver failed: ";
inline constexpr std::string_view kFinishedWithoutResult = "Native solver finished without a valid result.";

// Certificates above this size are never read.
inline constexpr std::uintmax_t kMaxCertificateBytes = 16u * 1024u * 1024u;
inline constexpr std::chrono::milliseconds kCertificatePollInterval{20};

// external::ExternalRun: one supervised run. The command's program is ignored when an executable
// is given (the sealed copy that was verified runs instead).
struct ExternalRun {
  platform::ProcessCommand command;
  const platform::VerifiedExecutable* executable = nullptr;
  // The job's cancel flag, the deadline and the clock it is read on.
  platform::Stop stop;
  // Set when the process was stopped with the deadline passed; never cleared here.
  bool* time_limit_reached = nullptr;
};

// One supervised run of a verified executable: `args` after the program, the child's standard
// output and error into the given streams, standard input from /dev/null; `working_dir` none keeps
// the caller's.
struct SupervisedCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  platform::ChildStream stdout_stream = platform::ChildStream::null();
  platform::ChildStream stderr_stream = platform::ChildStream::null();
};
[[nodiscard]] ExternalRun external_run(SupervisedCommand command, const platform::VerifiedExecutable& executable,
                                       const platform::Stop& stop, bool& time_limit_reached);

// Runs and supervises `run`. `poll` is the family's certificate step, called every cycle and
// once more after the end; `has_result` tells whether it has kept a result. Success means a
// result was kept and may be used; otherwise the error text.
[[nodiscard]] std::expected<void, std::string> supervise_treepacker_process(
    const ExternalRun& run, const std::function<void()>& poll, const std::function<bool()>& has_result);

// ---- Certificates -----------------------------------------------------------------------------

// Reads the certificate at `path` and, when its text differs from `last_text`, hands it to
// `take`. The text becomes `last_text` however `take` ends, so each text is judged once; an
// absent or unreadable file changes nothing.
void poll_certificate(const std::filesystem::path& path, std::string& last_text,
                      const std::function<void(const std::string&)>& take);

// Puts `candidate` in `best` when there is none yet or it ranks strictly above (`better`).
template <class Candidate, class Better>
void keep_better(std::optional<Candidate>& best, Candidate&& candidate, Better&& better) {
  if (best && !better(candidate, *best)) return;
  best = std::forward<Candidate>(candidate);
}

// ---- Run directories --------------------------------------------------------------------------

// What a run directory leaves when its run ends.
enum class RunDirectoryEnd {
  keep,                        // stays, with its files, as the record of the run
  remove,                      // goes
  remove_with_empty_work_dir,  // goes, and the work directory with it once no other run uses it
};

// external::RunDirectoryError: the step that failed and the system's reason.
struct RunDirectoryError {
  enum class Step { work_directory_creation, work_directory_resolution, run_directory_creation, no_unique_name };
  Step step = Step::run_directory_creation;
  std::string reason;  // empty for no_unique_name

  // The system's reason; for no_unique_name, that of a name that exists.
  [[nodiscard]] std::string system_text() const;
};

inline constexpr int kRunDirectoryAttempts = 32;

// external::RunDirectory: the directory of one run, "<prefix><stem>-<n>" directly in the
// canonical work directory (made when missing), n from one process-wide counter; a name already
// taken takes the next n, up to 32 tries. Making one and removing another take turns, so a run
// never finds its fresh work directory removed under it.
class RunDirectory {
 public:
  [[nodiscard]] static std::expected<RunDirectory, RunDirectoryError> create(const std::filesystem::path& work_dir,
                                                                             std::string_view prefix,
                                                                             std::string_view stem,
                                                                             RunDirectoryEnd end);
  RunDirectory(RunDirectory&& other) noexcept;
  RunDirectory& operator=(RunDirectory&&) = delete;
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;
  ~RunDirectory();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::filesystem::path& work_dir() const { return work_; }

 private:
  RunDirectory(std::filesystem::path work, std::filesystem::path path, std::string prefix, RunDirectoryEnd end)
      : work_(std::move(work)), path_(std::move(path)), prefix_(std::move(prefix)), end_(end) {}
  std::filesystem::path work_;
  std::filesystem::path path_;  // empty once moved from
  std::string prefix_;
  RunDirectoryEnd end_ = RunDirectoryEnd::keep;
};

// Removes `run_dir` with its contents when its parent is exactly `canonical_work_dir`, its name
// is longer than `prefix` and begins with it, and it is a directory, not a link; every failure
// is ignored.
void remove_run_directory(const std::filesystem::path& run_dir, const std::filesystem::path& canonical_work_dir,
                          std::string_view prefix);

// The not-anytime tuning arguments of a profile, appended to `args`; the maximal-spaces pair
// only when asked for.
void treepacker_tuning_flags(std::vector<std::string>& args, nesting_core::SolveProfile profile,
                             bool maximal_spaces);

// The whole file when it exists as a regular file (links not followed), is at most 16 MiB and is
// valid UTF-8; none otherwise.
[[nodiscard]] std::optional<std::string> read_certificate_text(const std::filesystem::path& path);

// Writes `text` as the whole file (created or truncated); the error is the system's reason.
[[nodiscard]] std::expected<void, std::string> write_text_file(const std::filesystem::path& path,
                                                               const std::string& text);

}  // namespace nesting_service::external
