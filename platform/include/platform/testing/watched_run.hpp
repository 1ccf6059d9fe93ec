// File: platform/testing/watched_run.hpp
//
// A program run to its end, or stopped at a limit, that replaces a file as it goes and logs each
// text it writes there (platform/write_log.hpp): how it ended, every text it wrote, in order, read
// from the log after the end, and the file's content then. Nothing is sampled while it runs, so no
// version is missed however the machine is loaded.
//
//   auto r = platform::testing::run_logging_writes(command, dir / "certificate.csv", 60s);
//   for (const auto& text : r->texts) ...
#pragma once

#include <chrono>
#include <charconv>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/process.hpp"
#include "platform/write_log.hpp"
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
  std::vector<std::string> texts;  // every text written to the file, in order
  std::string final_text;          // the file's content after the end, empty when absent
  std::string log_error;           // why the log could not be read; empty when it could
};

// The texts of a write log, in order; nothing when it holds a malformed entry.
inline std::expected<std::vector<std::string>, std::string> read_write_log(const std::filesystem::path& log) {
  std::vector<std::string> texts;
  const std::string all = read_text_file(log);
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t line = all.find('\n', at);
    std::size_t size = 0;
    if (line == std::string::npos) return std::unexpected("an entry without its size line at byte " + std::to_string(at));
    const auto parsed = std::from_chars(all.data() + at, all.data() + line, size);
    if (parsed.ec != std::errc{} || parsed.ptr != all.data() + line || all.size() - line - 1 < size + 1 ||
        all[line + 1 + size] != '\n') {
      return std::unexpected("a malformed entry at byte " + std::to_string(at));
    }
    texts.push_back(all.substr(line + 1, size));
    at = line + 1 + size + 1;
  }
  return texts;
}

// Runs `command` with its write log beside `file` (`file` with ".log" added), up to `limit`.
inline std::expected<WatchedRun, ProcessError> run_logging_writes(ProcessCommand command,
                                                                  const std::filesystem::path& file,
                                                                  std::chrono::seconds limit) {
  WatchedRun out;
  std::filesystem::path log = file;
  log += ".log";
  std::error_code ec;
  std::filesystem::remove(log, ec);
  command.extra_env.emplace_back(kCertificateLogVariable, log.string());
  auto child = ChildProcess::start(command);
  if (!child) return std::unexpected(child.error());
  auto end = supervise(*child, {.deadline = std::chrono::steady_clock::now() + limit});
  if (!end) return std::unexpected(end.error());
  out.status = end->status;
  out.ended_by_itself = end->end == WaitEnd::Done;
  auto texts = read_write_log(log);
  if (texts) out.texts = std::move(*texts);
  else out.log_error = texts.error();
  if (std::filesystem::exists(file, ec)) out.final_text = read_text_file(file);
  return out;
}

}  // namespace platform::testing
