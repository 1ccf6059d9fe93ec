// File: platform/testing/watched_run.hpp
//
// A program run to its end, or stopped at a limit, while a file it rewrites is read every
// millisecond: how it ended and every distinct content of the file seen, in order (the content
// after the end included). For tests of programs that report as they go through a file.
//
//   auto r = platform::testing::run_watching_file(command, dir / "certificate.csv", 60s);
//   for (const auto& text : r->texts) ...
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace platform::testing {

struct WatchedRun {
  ExitStatus status;
  bool ended_by_itself = false;
  std::vector<std::string> texts;  // every distinct content seen, in order
};

inline std::expected<WatchedRun, ProcessError> run_watching_file(const ProcessCommand& command,
                                                                 const std::filesystem::path& file,
                                                                 std::chrono::seconds limit) {
  WatchedRun out;
  auto child = ChildProcess::start(command);
  if (!child) return std::unexpected(child.error());
  auto end = supervise(*child, {.deadline = std::chrono::steady_clock::now() + limit,
                                .interval = std::chrono::milliseconds(1),
                                .on_cycle = [&] {
                                  std::error_code ec;
                                  if (!std::filesystem::exists(file, ec)) return;
                                  std::ifstream in(file, std::ios::binary);
                                  std::stringstream text;
                                  text << in.rdbuf();
                                  if (out.texts.empty() || out.texts.back() != text.str()) out.texts.push_back(text.str());
                                }});
  if (!end) return std::unexpected(end.error());
  out.status = end->status;
  out.ended_by_itself = end->end == WaitEnd::Done;
  return out;
}

}  // namespace platform::testing
