// File: solvertools/parameters.hpp
//
// The parameter block shared by every algorithm of the library: the timer block that tells a
// running search to end, the message targets and the logger flags, each describable as JSON and
// as aligned text; and an output stream that writes to several targets at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace solvertools {

struct SearchTimer {
  std::int64_t start = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
  double time_limit = std::numeric_limits<double>::infinity();
  // Flags raised by other threads; any raised flag ends the run.
  std::vector<const std::atomic<bool>*> end_flags;
  std::function<bool()> end_callback;

  double elapsed_seconds() const {
    std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    return static_cast<double>(now - start) / 1e9;
  }
  bool needs_to_end() const {
    if (end_callback && end_callback()) return true;
    for (const std::atomic<bool>* flag : end_flags) {
      if (flag != nullptr && flag->load(std::memory_order_relaxed)) return true;
    }
    // Without a time limit the clock is not read: searches ask this once per node.
    if (time_limit == std::numeric_limits<double>::infinity()) return false;
    return !(time_limit >= elapsed_seconds());
  }
};

// Writes a labelled line: the label left-aligned in `width` characters, then the value.
template <class T>
void format_line(std::ostream& os, int width, const char* label, const T& value) {
  os << std::left << std::setw(width) << label << std::right << value << '\n';
}

class Parameters {
 public:
  virtual ~Parameters() = default;
  virtual int format_width() const { return 22; }
  virtual void format(std::ostream& os) const { format_base(os, format_width()); }
  virtual nlohmann::json to_json() const {
    return nlohmann::json{
        {"TimeLimit", timer.time_limit},
        {"VerbosityLevel", verbosity_level},
        {"Messages",
         {{"VerbosityLevel", verbosity_level},
          {"StandardOutput", messages_to_stdout},
          {"FilePath", messages_path},
          {"NumberOfStreams", messages_streams.size()}}},
        {"Logger",
         {{"HasLogger", has_logger}, {"StardardError", log_to_stderr}, {"FilePath", log_path}}},
    };
  }

  SearchTimer timer;
  int verbosity_level = 1;
  bool messages_to_stdout = true;
  std::string messages_path;
  std::vector<std::ostream*> messages_streams;
  bool has_logger = false;  // only the presence of a logger is reported
  bool log_to_stderr = false;
  std::string log_path;
  // Whether a search writes its output's JSON record (its parameters, each new best, the final
  // record): a caller that never reads it turns it off, and a search called many times per solve
  // then builds no JSON at all.
  bool record_json = true;

 protected:
  void format_base(std::ostream& os, int w) const {
    format_line(os, w, "Time limit: ", timer.time_limit);
    os << "Messages\n";
    format_line(os, w, "    Verbosity level: ", verbosity_level);
    format_line(os, w, "    Standard output: ", messages_to_stdout);
    format_line(os, w, "    File path: ", messages_path);
    format_line(os, w, "    # streams: ", messages_streams.size());
    os << "Logger\n";
    format_line(os, w, "    Has logger: ", has_logger);
    format_line(os, w, "    Standard error: ", log_to_stderr);
    format_line(os, w, "    File path: ", log_path);
  }
};

// Forwards every character to the caller streams, standard output, standard error and a file,
// each when present.
class ComposeBuffer : public std::streambuf {
 public:
  void add(std::streambuf* target) {
    if (target != nullptr) targets_.push_back(target);
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    for (std::streambuf* t : targets_) t->sputc(traits_type::to_char_type(c));
    return c;
  }
  int sync() override {
    for (std::streambuf* t : targets_) t->pubsync();
    return 0;
  }

 private:
  std::vector<std::streambuf*> targets_;
};

class ComposeStream : public std::ostream {
 public:
  ComposeStream(const std::vector<std::ostream*>& streams, bool to_stdout, bool to_stderr,
                const std::string& file_path);

 private:
  ComposeBuffer buffer_;
  std::ofstream file_;
};

}  // namespace solvertools
