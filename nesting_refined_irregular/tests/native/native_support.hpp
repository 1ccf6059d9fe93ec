// Helpers of the native-geometry tests: native problems over the small fixture orders.
#pragma once

#include <stdexcept>

#include "../support.hpp"
#include "nesting_refined_irregular/native/problem.hpp"
#include "nesting_refined_irregular/native/search.hpp"
#include "nesting_refined_irregular/solver.hpp"

namespace native_test {

using namespace refined_irregular_test;

// The spacing-patched instance text of an order.
inline std::string instance_text_of(const IrregularNestingProject& order) {
  auto doc = patch_treepacker_spacing(order);
  if (!doc) throw std::runtime_error("instance not written");
  return *json_value_to_text(*doc);
}

// A native problem over the order, its session opened as the solve opens it.
inline std::unique_ptr<NativeIrregularProblem> native_problem(IrregularNestingProject order, std::uint8_t profile = 0,
                                                              std::shared_ptr<const platform::CancelFlag> stop = {}) {
  auto text = instance_text_of(order);
  auto session = native_polygon_instance_with_ratio(text, 0.05);
  if (!session) throw std::runtime_error(session.error().message());
  auto flags = native_polygon_portfolio_flags(**session);
  if (!flags) throw std::runtime_error(flags.error().message());
  auto local = build(std::move(order), std::move(stop));
  auto p = make_native_irregular_problem(std::move(local), std::move(text), std::move(*session), *flags, profile,
                                         std::nullopt);
  if (!p) throw std::runtime_error(p.error().message());
  return std::move(*p);
}

}  // namespace native_test
