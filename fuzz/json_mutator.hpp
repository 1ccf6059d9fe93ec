// A mutator for targets whose inputs are JSON documents. Byte mutations mostly break the syntax,
// so few inputs would get past the reader; this one parses the input and changes one value of
// the tree (a number to a boundary value, a text to another text of the document, an element
// dropped or repeated, a member removed, a subtree copied elsewhere) and writes it back. One in
// ten mutations, and those of inputs that do not parse, stay byte mutations, which keep the
// syntax paths covered.
//
// Most changes make a document that the reader refuses, and what the fuzzer keeps fills up with
// refused documents. So the target hands the inputs that got deepest to `keep_deep_input`, and
// half of the mutations start from one of those instead of the input at hand.
//
// A target includes this header and calls BRIVANE_FUZZ_JSON_MUTATOR(separator): with a
// non-empty separator the input is several documents joined by it, and one of them is changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace brivane_fuzz {

using Json = nlohmann::json;
using Rng = std::minstd_rand;

// Inputs that reached a target's deepest stage: at most kMaxDeepInputs of up to kMaxDeepBytes
// each, a random one replaced when full. The room is taken once: the fuzzer runs a leak check
// after every input that leaves memory allocated, which would make each kept input slow.
inline constexpr std::size_t kMaxDeepInputs = 512;
inline constexpr std::size_t kMaxDeepBytes = 16384;
struct DeepInputs {
  std::vector<std::string> texts;
  std::size_t count = 0;
};
inline DeepInputs& deep_inputs() {
  static DeepInputs inputs = [] {
    DeepInputs d;
    d.texts.resize(kMaxDeepInputs);
    for (std::string& t : d.texts) t.reserve(kMaxDeepBytes);
    return d;
  }();
  return inputs;
}
inline void keep_deep_input(const std::uint8_t* data, std::size_t size) {
  static Rng rng(12345);
  DeepInputs& d = deep_inputs();
  if (size > kMaxDeepBytes) return;
  const std::size_t slot =
      d.count < kMaxDeepInputs ? d.count++ : std::uniform_int_distribution<std::size_t>(0, kMaxDeepInputs - 1)(rng);
  d.texts[slot].assign(reinterpret_cast<const char*>(data), size);
}

inline std::size_t pick(Rng& rng, std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

// Every node of the tree, parents before children, at most `cap` of them.
inline void collect(Json& node, std::vector<Json*>& out, std::size_t cap) {
  if (out.size() >= cap) return;
  out.push_back(&node);
  if (node.is_structured()) {
    for (auto& child : node) collect(child, out, cap);
  }
}

inline void collect_strings(const Json& node, std::vector<std::string>& out) {
  if (node.is_string()) {
    out.push_back(node.get<std::string>());
  } else if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      out.push_back(key);
      collect_strings(value, out);
    }
  } else if (node.is_array()) {
    for (const auto& child : node) collect_strings(child, out);
  }
}

inline Json boundary_number(Rng& rng, const Json& old) {
  constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
  switch (pick(rng, 16)) {
    case 0: return 0;
    case 1: return 1;
    case 2: return -1;
    case 3: return std::uint64_t{0xffffffff};
    case 4: return std::uint64_t{0x100000000};
    case 5: return (std::uint64_t{1} << 53) - 1;
    case 6: return std::uint64_t{1} << 53;
    case 7: return std::uint64_t{1} << 63;
    case 8: return kU64Max;
    case 9: return kI64Min;
    case 10: return 0.5;
    case 11: return 1e300;
    case 12: return old.is_number_unsigned() ? Json(old.get<std::uint64_t>() + 1) : Json(2);
    case 13: return old.is_number_unsigned() && old.get<std::uint64_t>() > 0 ? Json(old.get<std::uint64_t>() - 1) : Json(0);
    case 14: return old.is_number_unsigned() ? Json(old.get<std::uint64_t>() / 2) : Json(7);
    default: return pick(rng, 1000);
  }
}

// Changes one node of `doc`.
inline void mutate_tree(Json& doc, Rng& rng) {
  std::vector<Json*> nodes;
  collect(doc, nodes, 4096);
  Json& node = *nodes[pick(rng, nodes.size())];
  const std::size_t how = pick(rng, 16);
  if (how == 0) {  // a copy of another subtree
    node = Json(*nodes[pick(rng, nodes.size())]);
    return;
  }
  if (how == 1) {  // a value of another kind
    static const Json kinds[] = {nullptr, false, true, 0, "", Json::array(), Json::object()};
    node = kinds[pick(rng, std::size(kinds))];
    return;
  }
  switch (node.type()) {
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
    case Json::value_t::number_float: node = boundary_number(rng, node); break;
    case Json::value_t::boolean: node = !node.get<bool>(); break;
    case Json::value_t::string: {
      std::vector<std::string> texts;
      collect_strings(doc, texts);
      std::string s = node.get<std::string>();
      switch (pick(rng, 6)) {
        case 0: s = texts[pick(rng, texts.size())]; break;  // ids refer to each other
        case 1: s.clear(); break;
        case 2: s += "#" + std::to_string(pick(rng, 4)); break;
        case 3: s = " " + s; break;
        case 4: if (!s.empty()) s.pop_back(); break;
        default: s += texts[pick(rng, texts.size())]; break;
      }
      node = s;
      break;
    }
    case Json::value_t::array: {
      const std::size_t n = node.size();
      const std::size_t op = pick(rng, 4);
      if (n == 0 || op == 0) {
        Json copy = n == 0 ? Json(0) : node[pick(rng, n)];
        node.push_back(std::move(copy));
      } else if (op == 1) {
        node.erase(node.begin() + static_cast<std::ptrdiff_t>(pick(rng, n)));
      } else if (op == 2) {
        std::swap(node[pick(rng, n)], node[pick(rng, n)]);
      } else {
        Json copy = node[pick(rng, n)];
        node.insert(node.begin() + static_cast<std::ptrdiff_t>(pick(rng, n)), std::move(copy));
      }
      break;
    }
    case Json::value_t::object: {
      if (node.empty()) break;
      auto it = node.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(pick(rng, node.size())));
      if (pick(rng, 2) == 0) {
        node.erase(it);
      } else {
        it.value() = nullptr;
      }
      break;
    }
    default: break;
  }
}

// One mutation of `data`: a tree mutation when the chosen part parses, a byte mutation otherwise.
inline std::size_t mutate_json(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed,
                               std::string_view separator) {
  Rng rng(seed == 0 ? 1 : seed);
  if (pick(rng, 10) == 0) return LLVMFuzzerMutate(data, size, max_size);
  const DeepInputs& deep = deep_inputs();
  const std::string text = deep.count != 0 && pick(rng, 2) == 0
                               ? deep.texts[pick(rng, deep.count)]
                               : std::string(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  if (separator.empty()) {
    parts.push_back(text);
  } else {
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size()) {
      parts.push_back(text.substr(from, at - from));
    }
    parts.push_back(text.substr(from));
  }
  std::string& part = parts[pick(rng, parts.size())];
  Json doc = Json::parse(part, nullptr, false);
  if (doc.is_discarded()) return LLVMFuzzerMutate(data, size, max_size);
  mutate_tree(doc, rng);
  part = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += separator;
    out += parts[i];
  }
  if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

}  // namespace brivane_fuzz

#define BRIVANE_FUZZ_JSON_MUTATOR(separator)                                                          \
  extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size, \
                                                 unsigned int seed) {                                 \
    return brivane_fuzz::mutate_json(data, size, max_size, seed, separator);                          \
  }
