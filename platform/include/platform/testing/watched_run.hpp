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

#include <unistd.h>

#include "platform/process.hpp"

namespace platform::testing {

// The whole content of a file, empty when it cannot be read.
inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh directory for one test of a program, removed with the object: temp/<prefix>-<pid>-<name>.
class ScratchDirectory {
 public:
  ScratchDirectory(const std::string& prefix, const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" + name)) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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
                                  std::string text = read_text_file(file);
                                  if (out.texts.empty() || out.texts.back() != text) out.texts.push_back(std::move(text));
                                }});
  if (!end) return std::unexpected(end.error());
  out.status = end->status;
  out.ended_by_itself = end->end == WaitEnd::Done;
  return out;
}

}  // namespace platform::testing
