// File: nesting_core/nesting_error.hpp
//
// NestingError: the error value of the rectangle decoders and their entry points.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nesting_core {

// nesting_core::NestingErrorKind: the five kinds of decode failure.
enum class NestingErrorKind {
  InvalidProject,  // the order fails the project validator; `messages` holds its texts
  InvalidProgram,  // the program, stock order or decode budget refused the decode; `messages`
                   // (a budget's stop also sets `stopped`)
  Unplaceable,     // `subject` is the part instance id that fits nowhere
  Overflow,        // `subject` is the context of the overflowing computation
  InvalidLayout,   // the layout validator rejected the decoded layout; `messages`
};

// nesting_core::NestingError: a kind with its payload; `message()` renders the one English text.
struct NestingError {
  NestingErrorKind kind = NestingErrorKind::InvalidProgram;
  std::vector<std::string> messages;
  std::string subject;
  // Set on the InvalidProgram of a decode that its budget stopped (a stop flag or the deadline):
  // callers tell a stop from a refusal by it, never by the text, which is the same for people.
  bool stopped = false;

  static NestingError invalid_project(std::vector<std::string> messages);
  static NestingError invalid_program(std::vector<std::string> messages);
  static NestingError unplaceable(std::string part_instance_id);
  static NestingError overflow(std::string context);
  static NestingError invalid_layout(std::vector<std::string> messages);

  std::string message() const;

  bool operator==(const NestingError&) const = default;
};

// The messages joined with "; ".
std::string join_messages(const std::vector<std::string>& messages);

// The display text of an error (the same as `error.message()`).
std::string fmt_nesting_error(const NestingError& error);

// The single message of a decode stopped by its budget.
inline constexpr std::string_view kDecoderStoppedMessage = "decoder stopped before completion";

// The text of a solve or job of any family whose deadline came before its first decode placed a
// part: there is no layout to return, and a longer limit would give one.
inline constexpr std::string_view kTimeLimitTooShortText = "the time limit was too short to find a first layout";

}  // namespace nesting_core
