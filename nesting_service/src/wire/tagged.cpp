// The expectation text of tagged enumerations read as arrays with surplus elements, and the
// repeated-key scan of tagged values read from text.
#include "nesting_service/wire/tagged.hpp"

#include <set>

namespace nesting_service::wire {

std::string elements_in_sequence_text(std::size_t k) {
  return std::to_string(k) + (k == 1 ? " element in sequence" : " elements in sequence");
}

namespace {

// Walks one value; containers nest at most as deep as the reader allows, so recursion is bounded.
platform::JsonStatus scan(platform::JsonReader& r) {
  const int c = r.peek();
  if (c == '{') {
    if (auto s = r.enter(); !s) return s;
    std::set<std::string, std::less<>> seen;
    bool first = true;
    for (;;) {
      std::string_view key;
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (!seen.emplace(key).second) {
        return std::unexpected(r.positioned(platform::JsonError{platform::JsonErrc::duplicate_field, std::string(key)}));
      }
      if (auto s = r.object_colon(); !s) return s;
      if (auto s = scan(r); !s) return s;
    }
    r.leave();
    return {};
  }
  if (c == '[') {
    if (auto s = r.enter(); !s) return s;
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto s = scan(r); !s) return s;
    }
    r.leave();
    return {};
  }
  return r.skip_value();
}

}  // namespace

platform::JsonStatus refuse_repeated_keys(platform::JsonReader reader) {
  auto s = scan(reader);
  if (!s && s.error().code == platform::JsonErrc::duplicate_field) return s;
  return {};
}

}  // namespace nesting_service::wire
