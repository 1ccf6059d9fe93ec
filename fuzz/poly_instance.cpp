// The polygon instance text through the flat entry points: a session opens or is refused with a
// text; an opened one gives a root whose first layer of children exports as many placements as
// the child holds items.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "treepacker_geometry/poly_native.h"

namespace {

using brivane_fuzz::require;
using brivane_fuzz::Stages;

enum Stage : std::size_t { kInput, kSession, kChildren, kExported };

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Stages& s = Stages::get();
  s.name(kInput, "input");
  s.name(kSession, "session");
  s.name(kChildren, "children");
  s.name(kExported, "exported");
  Stages::print_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small documents reach every reader; large ones only cost time.
  if (size > 4096) return 0;
  Stages::get().reach(kInput);
  const std::string_view text = brivane_fuzz::as_text(data, size);
  NativePolygonSession* session = tpg_poly_new_session(text.data(), text.size(), 0.01);
  if (session == nullptr) {
    require(tpg_poly_last_error()[0] != '\0', "refusal without a text");
    return 0;
  }
  Stages::get().reach(kSession);
  NativePolygonNode* root = tpg_poly_session_root(session, 0);
  if (root != nullptr) {
    const NativePolygonNode* layer[1] = {root};
    NativePolygonChildren* children = tpg_poly_expand_layer(layer, 1, 4, 2);
    if (children != nullptr) {
      Stages::get().reach(kChildren);
      for (std::size_t i = 0; i < tpg_poly_children_count(children); ++i) {
        NativePolygonNode* child = tpg_poly_child_at(children, i);
        require(child != nullptr, "a slot could not be taken");
        const NativePolygonNodeInfo info = tpg_poly_node_info(nullptr, child);
        std::vector<NativePolygonPlacement> placements(static_cast<std::size_t>(info.number_of_items) + 1);
        if (tpg_poly_node_export(child, placements.data(), placements.size()) == 0) Stages::get().reach(kExported);
        tpg_poly_free_node(child);
      }
      tpg_poly_free_children(children);
    }
    tpg_poly_free_node(root);
  }
  tpg_poly_free_session(session);
  return 0;
}
