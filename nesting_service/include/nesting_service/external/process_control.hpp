// File: nesting_service/external/process_control.hpp
//
// The one supervision of an external TreePacker run: start the verified executable, read its
// certificate file every 20 ms while it runs (the family's poll step keeps the best result),
// stop it on cancel or at the deadline, and turn the end into the kept result or one error text.
// The child never outlives the call. The three families differ only in their poll step.
//
//   auto verified = storage::open_checked_treepacker(kind, path);
//   ExternalRun run{.command = cmd, .executable = &verified->executable, .deadline = deadline,
//                   .cancel = &cancel};
//   auto ended = supervise_treepacker_process(run, [&] { poll(ctx); }, [&] { return ctx.best.has_value(); });
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_core/model/enums.hpp"
#include "platform/process.hpp"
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
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const std::atomic<bool>* cancel = nullptr;
  // Set when the process was stopped with the deadline passed; never cleared here.
  bool* time_limit_reached = nullptr;
};

// Runs and supervises `run`. `poll` is the family's certificate step, called every cycle and
// once more after the end; `has_result` tells whether it has kept a result. Success means a
// result was kept and may be used; otherwise the error text.
[[nodiscard]] std::expected<void, std::string> supervise_treepacker_process(
    const ExternalRun& run, const std::function<void()>& poll, const std::function<bool()>& has_result);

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
