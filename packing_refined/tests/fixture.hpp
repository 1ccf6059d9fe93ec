// Small box orders and a context for the refined solver's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "packing_box/model.hpp"
#include "packing_refined/context.hpp"

namespace refined_box_test {

using namespace packing_box;
using namespace packing_refined;

inline BoxItem box_type(std::string id, Dimensions d, std::uint64_t quantity,
                        std::vector<BoxOrientation> orientations = {BoxOrientation::xyz}) {
  // The id is copied, not moved: braces evaluate left to right, so the label beside it would be
  // built from a moved-from string.
  return BoxItem{id, "Box " + id, d, quantity, 1000, std::move(orientations)};
}

// The default cost matches the 1000000 per used container that SelectionFixture::state writes into
// its metrics.
inline ContainerType container_type(std::string id, Dimensions d, std::uint64_t quantity = 4,
                                    std::uint64_t cost = 1000000, std::uint64_t max_weight = 1000000) {
  return ContainerType{std::move(id), d, quantity, cost, max_weight};
}

// Each order gets the same project id, so orders differ only in their items and containers.
inline BoxProject order_of(std::vector<BoxItem> items, std::vector<ContainerType> containers) {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "order-1";
  p.items = std::move(items);
  p.containers = std::move(containers);
  return p;
}

// All six axis permutations; box_type without this list allows xyz alone.
inline const std::vector<BoxOrientation> kAll = {BoxOrientation::xyz, BoxOrientation::yxz, BoxOrientation::zyx,
                                                 BoxOrientation::yzx, BoxOrientation::xzy, BoxOrientation::zxy};

// Three box types (2, 1 and 3 copies) in one container type.
inline BoxProject mixed_order() {
  // SelectionFixture writes layouts by hand with the ids a, c and c1, so renaming one here means
  // changing it there.
  return order_of({box_type("a", {400, 300, 200}, 2, kAll), box_type("b", {500, 500, 500}, 1),
                   box_type("c", {200, 200, 100}, 3, kAll)},
                  {container_type("c1", {1000, 800, 900})});
}

// A box order of `n` copies spread over a few types, two container types.
inline BoxProject copies_order(std::uint64_t n) {
  std::vector<BoxItem> items;
  const Dimensions sizes[] = {{400, 300, 250}, {300, 300, 300}, {600, 200, 150}, {250, 250, 500}};
  std::uint64_t left = n;
  for (std::size_t t = 0; left > 0; ++t) {
    // A quarter of n rounded up, capped by what is left so the unsigned subtraction cannot wrap.
    // The fourth type takes the rest, so there are at most four: 10 copies give 3, 3, 3, 1 and 5
    // give 2, 2, 1. Zero copies leave the item list empty.
    const std::uint64_t q = std::min<std::uint64_t>(left, t == 3 ? left : (n + 3) / 4);
    items.push_back(box_type("t" + std::to_string(t), sizes[t % 4], q, kAll));
    left -= q;
  }
  return order_of(std::move(items), {container_type("small", {1200, 1000, 1000}, 20, 900000),
                                     container_type("large", {2400, 1200, 1200}, 10, 2000000)});
}

inline std::unique_ptr<BoxSearchContext> context_for(const BoxProject& p, std::uint64_t capacity = 64,
                                                     std::shared_ptr<const platform::CancelFlag> cancel = nullptr) {
  auto ctx = make_box_search_context(p, {std::move(cancel)}, capacity);
  // Both counters restart here, so a test counts from zero whatever building the context left in
  // them.
  ctx->admitted.store(0);
  ctx->decoder_evaluations.store(0);
  return ctx;
}

}  // namespace refined_box_test
