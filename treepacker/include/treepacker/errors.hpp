// File: treepacker/errors.hpp
//
// The library reports errors by exceptions whose text is the throwing operation's signature
// (as the compiler spells it), the rule that was broken and the offending values.
#pragma once

#include <stdexcept>
#include <string>

namespace treepacker {

[[noreturn]] inline void throw_invalid_argument(const char* signature, const std::string& rule) {
  throw std::invalid_argument(std::string(signature) + rule);
}
[[noreturn]] inline void throw_logic_error(const char* signature, const std::string& rule) {
  throw std::logic_error(std::string(signature) + rule);
}
[[noreturn]] inline void throw_runtime_error(const char* signature, const std::string& rule) {
  throw std::runtime_error(std::string(signature) + rule);
}

// Integers in decimal, doubles with six decimals (std::to_string).
template <class T>
std::string num(T value) {
  return std::to_string(value);
}

}  // namespace treepacker
