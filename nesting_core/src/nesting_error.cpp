// NestingError construction and texts.
#include "nesting_core/nesting_error.hpp"

#include <utility>

namespace nesting_core {

// Builds errors and turns them into text. A factory fills either the message list or the subject
// string and leaves the other empty, and message() picks its wording by kind and reads the field
// that kind's factory filled. A factory and its case in message() must therefore change together.
NestingError NestingError::invalid_project(std::vector<std::string> messages) {
  return {NestingErrorKind::InvalidProject, std::move(messages), {}, false};
}
NestingError NestingError::invalid_program(std::vector<std::string> messages) {
  return {NestingErrorKind::InvalidProgram, std::move(messages), {}, false};
}
NestingError NestingError::unplaceable(std::string part_instance_id) {
  return {NestingErrorKind::Unplaceable, {}, std::move(part_instance_id), false};
}
NestingError NestingError::overflow(std::string context) {
  return {NestingErrorKind::Overflow, {}, std::move(context), false};
}
NestingError NestingError::invalid_layout(std::vector<std::string> messages) {
  return {NestingErrorKind::InvalidLayout, std::move(messages), {}, false};
}

// The separator goes before each message but the first: "a" and "b" give "a; b", and an empty list
// gives an empty string.
std::string join_messages(const std::vector<std::string>& messages) {
  std::string out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i != 0) out += "; ";
    out += messages[i];
  }
  return out;
}

std::string NestingError::message() const {
  switch (kind) {
    case NestingErrorKind::InvalidProject: return "invalid project: " + join_messages(messages);
    case NestingErrorKind::InvalidProgram:
      return "invalid packing program: " + join_messages(messages);
    case NestingErrorKind::Unplaceable:
      return "part " + subject + " cannot be placed on available stock";
    // The subject is the factory's context, so it has to read on from "while".
    case NestingErrorKind::Overflow: return "integer overflow while " + subject;
    case NestingErrorKind::InvalidLayout:
      return "decoder generated an invalid layout: " + join_messages(messages);
  }
  // Reached when `kind` holds a value that no case names.
  return {};
}

std::string fmt_nesting_error(const NestingError& error) { return error.message(); }

}  // namespace nesting_core
