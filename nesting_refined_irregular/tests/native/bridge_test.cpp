// The typed layer over the tree search's entry points: its own refusals before the C side is
// reached, keys under another guide, layers, exports and traces, the sequential search copy and
// the stop callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native_support.hpp"
#include "nesting_refined_irregular/native/bridge.hpp"

namespace {

using namespace native_test;

TEST(NativeBridge, OwnRefusalsComeFirst) {
  const std::string text = instance_text_of(concave_order());
  EXPECT_EQ(native_polygon_instance_with_ratio("", 0.05).error().text, "empty native polygon instance");
  EXPECT_EQ(native_polygon_instance("").error().text, "empty native polygon instance");
  for (double bad : {0.2000001, -0.0001, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(native_polygon_instance_with_ratio(text, bad).error().text, "invalid polygon approximation ratio");
  }
  EXPECT_TRUE(native_polygon_instance_with_ratio(text, 0.2).has_value());
  // The C side's own text comes back for what only it can check.
  auto broken = native_polygon_instance_with_ratio("{\"bin_types\": []}", 0.0);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().text.find("objective"), std::string::npos);
  EXPECT_EQ(native_polygon_node_from_handle(nullptr, 0).error(), native_last_error());
}

TEST(NativeBridge, GuidesKeysLayersExportAndTrace) {
  auto session = native_polygon_instance_with_ratio(instance_text_of(concave_order()), 0.05);
  ASSERT_TRUE(session) << session.error().text;
  auto root = native_session_root_node(**session, 21);
  ASSERT_TRUE(root) << root.error().text;
  EXPECT_EQ(root->scheme_key, 21);
  auto guided = native_node_with_guide(*root, 3);
  ASSERT_TRUE(guided);
  EXPECT_EQ(guided->scheme_key, 29);
  EXPECT_EQ(native_node_with_guide(*root, 4).error().text, "invalid native guide");
  // Depth 0 exports and traces nothing.
  EXPECT_TRUE(export_native_node_placements(*root)->empty());
  EXPECT_TRUE(trace_native_node(*root)->empty());
  EXPECT_EQ(expand_native_layer({}, 1, 4).error().text, "empty native frontier");

  auto layer = expand_native_layer({*root}, 3, ~std::uint64_t{0});
  ASSERT_TRUE(layer) << layer.error().text;
  ASSERT_FALSE(layer->empty());
  for (const auto& child : *layer) {
    EXPECT_EQ(child.scheme_key, 21);
    EXPECT_EQ(child.depth(), 1);
    auto placed = export_native_node_placements(child);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->size(), 1u);
    auto trace = trace_native_node(child);
    ASSERT_TRUE(trace);
    ASSERT_EQ(trace->size(), 1u);
  }
  // A candidate search below the root reaches complete nodes whose trace ends at themselves.
  NativeSearchStats stats{};
  auto children = native_candidate_search(*root, 3, native_request(16, 0, 1, 0.0),
                                          NativeStopContext{}, stats, 8, root->scheme_key);
  ASSERT_TRUE(children) << children.error().text;
  ASSERT_FALSE(children->empty());
  const auto& last = children->back();
  auto trace = trace_native_node(last);
  ASSERT_TRUE(trace);
  ASSERT_EQ(trace->size(), static_cast<std::size_t>(last.depth()));
  if (!trace->empty()) {
    EXPECT_EQ(trace->back().number_of_items, last.depth());
  }
  // The nodes outlive the session that made them.
  session->reset();
  EXPECT_EQ(export_native_node_placements(last)->size(), static_cast<std::size_t>(last.depth()));
}

TEST(NativeBridge, NodeInfoHashIsTaggedAndCoversEveryField) {
  NativePolygonNodeInfo info{};
  info.number_of_items = 3;
  const std::uint64_t base = hash_native_node_info(info, 5);
  EXPECT_EQ(base >> 56, 0xC2u);
  EXPECT_EQ(base, hash_native_node_info(info, 5));
  EXPECT_NE(base, hash_native_node_info(info, 6));
  NativePolygonNodeInfo other = info;
  other.y = 1.5;
  EXPECT_NE(base, hash_native_node_info(other, 5));
  other = info;
  other.trapezoid_set_id = 1;
  EXPECT_NE(base, hash_native_node_info(other, 5));
}

TEST(NativeBridge, StopCallbacksTestInOrder) {
  platform::CancelFlag worker{false}, external{true};
  NativeWorkerStopContext stop{&worker, {}};
  EXPECT_EQ(native_worker_stop_callback(&stop), 0);
  stop.external.cancel = platform::borrowed_flag(external);
  EXPECT_EQ(native_worker_stop_callback(&stop), 1);
  external = false;
  stop.external.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(native_worker_stop_callback(&stop), 1);
  stop.external.deadline.reset();
  worker = true;
  EXPECT_EQ(native_worker_stop_callback(&stop), 1);

  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto problem = native_problem(concave_order(), 0, flag);
  EXPECT_EQ(native_search_stop_callback(problem.get()), 0);
  flag->store(true);
  EXPECT_EQ(native_search_stop_callback(problem.get()), 1);
  flag->store(false);
  problem->native_deadline = problem->now();  // reached when now is at it
  EXPECT_EQ(native_search_stop_callback(problem.get()), 1);
}

TEST(NativeBridge, SequentialSearchIsCopiedWhole) {
  auto session = native_polygon_instance_with_ratio(instance_text_of(concave_order()), 0.05);
  ASSERT_TRUE(session);
  auto r = run_sequential_candidate_search(**session, native_request(16, 0, 1, 0.05), NativeStopContext{}, 8, {});
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_FALSE(r->candidates.empty());
  for (const auto& c : r->candidates) {
    EXPECT_GE(c.bin_count, 1);
    EXPECT_EQ(c.placements.size(), 8u);  // every instance of the order
    EXPECT_EQ(c.stats.best_bins, 0);     // only the first 52 bytes are kept
  }
  EXPECT_EQ(r->values.size(), 3u);  // one per item type
  // A wrong price count is the C side's refusal.
  auto bad = run_sequential_candidate_search(**session, native_request(16, 0, 1, 0.05), NativeStopContext{}, 8, {1.0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "invalid polygon SVC prices");
}

}  // namespace
