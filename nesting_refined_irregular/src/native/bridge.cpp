// The typed layer over the polygon tree search's entry points. Every raw handle goes into an
// owner at once, so it is released exactly once whatever path the call takes; every buffer is
// sized from a count read (and checked) first and zero-filled before the C side writes it.
#include "nesting_refined_irregular/native/bridge.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "nesting_irregular/decoder.hpp"
#include "nesting_refined_irregular/native/problem.hpp"
#include "nesting_refined_irregular/native/search.hpp"
#include "platform/siphash.hpp"
#include "platform/utf8.hpp"

namespace nesting_refined_irregular {

// These records cross the C boundary by pointer or by value, so a changed size must fail the
// build. For the node info, 48 is four 4-byte fields plus the 32 bytes that hash_native_node_info
// copies as one block.
static_assert(sizeof(NativePolygonPlacement) == 40);
static_assert(sizeof(NativePolygonNodeInfo) == 48);
static_assert(sizeof(NativePolygonSearchStats) == 56);
static_assert(sizeof(NativePolygonSearchRequest) == 32);

namespace {

// No count read from the C side may size a buffer beyond this many records: a count past it is
// a broken result, not a layout (orders hold at most 2^31 - 1 instances, sub-instances 64).
constexpr std::size_t kMaxNativeRecords = std::size_t{1} << 31;

// unique_ptr skips its deleter for null, so the searches below can put the returned pointer into
// an owner first and test it afterwards.
struct ChildrenRelease {
  void operator()(NativePolygonChildren* c) const noexcept { tpg_poly_free_children(c); }
};
using ChildrenOwner = std::unique_ptr<NativePolygonChildren, ChildrenRelease>;

struct ResultRelease {
  void operator()(NativePolygonResult* r) const noexcept { tpg_poly_free_result(r); }
};
using ResultOwner = std::unique_ptr<NativePolygonResult, ResultRelease>;

NativeBridgeError own_error(std::string_view text) { return NativeBridgeError{std::string(text)}; }

// Wraps every child of the list, in child order; the list itself is freed by its owner.
NativeResult<std::vector<NativeNode>> wrap_children(NativePolygonChildren* children, std::int32_t key) {
  const std::size_t n = tpg_poly_children_count(children);
  // Checked before the reserve, so that a broken count gives an error instead of a huge
  // allocation.
  if (n > kMaxNativeRecords) return std::unexpected(own_error("native child count out of range"));
  std::vector<NativeNode> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Each child handle gets an owner of its own, since the returned nodes are used after the
    // caller's ChildrenOwner has freed the list.
    auto node = native_polygon_node_from_handle(tpg_poly_child_at(children, i), key);
    if (!node) return std::unexpected(node.error());  // the wrapped ones go with `out`
    out.push_back(std::move(*node));
  }
  return out;
}

}  // namespace

// A null text becomes an empty message. The callers here read it straight after the failing call,
// before another call to the C side could replace it.
NativeBridgeError native_last_error() {
  const char* text = tpg_poly_last_error();
  return NativeBridgeError{platform::utf8_lossy(text ? std::string_view(text) : std::string_view())};
}

namespace {

// The refusals both session openers make before the C side is called.
std::optional<NativeBridgeError> refuse_session(std::string_view instance_text, double ratio) {
  if (instance_text.empty()) return own_error(kEmptyNativeInstance);
  // Both ends, 0 and 0.2, are accepted. The isfinite test is needed for NaN, which would pass the
  // two comparisons because both are false for it.
  if (!std::isfinite(ratio) || ratio < 0.0 || ratio > 0.2) return own_error(kInvalidApproximationRatio);
  return std::nullopt;
}

// Until make_shared succeeds nothing owns raw, so a failed allocation has to free it here before
// the exception goes on.
NativeResult<NativeSessionHandle> own_session(NativePolygonSession* raw) {
  try {
    return std::make_shared<NativeSession>(raw);
  } catch (...) {
    tpg_poly_free_session(raw);
    throw;
  }
}

}  // namespace

NativeResult<NativeSessionHandle> native_polygon_instance_with_ratio(std::string_view instance_text, double ratio) {
  if (auto refused = refuse_session(instance_text, ratio)) return std::unexpected(std::move(*refused));
  NativePolygonSession* raw = tpg_poly_new_session(instance_text.data(), instance_text.size(), ratio);
  if (raw == nullptr) return std::unexpected(native_last_error());
  return own_session(raw);
}

// Works like the opener without a stop, but can tell a stopped call from a failed one: the C side
// reports through stop_reason, which is looked at only when no session came back. A nonzero reason
// marks the error as Stopped; otherwise the error keeps the kind native_last_error gave it.
NativeResult<NativeSessionHandle> native_polygon_instance_with_stop(std::string_view instance_text, double ratio,
                                                                    NativeStopContext stop) {
  if (auto refused = refuse_session(instance_text, ratio)) return std::unexpected(std::move(*refused));
  std::int32_t stop_reason = 0;
  NativePolygonSession* raw = tpg_poly_new_session_with_stop(instance_text.data(), instance_text.size(), ratio,
                                                             stop.callback, stop.data, &stop_reason);
  if (raw == nullptr) {
    NativeBridgeError e = native_last_error();
    if (stop_reason != 0) e.kind = NativeBridgeErrorKind::Stopped;
    return std::unexpected(std::move(e));
  }
  return own_session(raw);
}

NativeResult<NativeSessionHandle> native_polygon_instance(std::string_view instance_text) {
  if (instance_text.empty()) return std::unexpected(own_error(kEmptyNativeInstance));
  return native_polygon_instance_with_ratio(instance_text, 0.0);
}

// Zero is the failure signal, not a word with all flags off. Bits 0, 1 and 2 fill the three flags
// in order, so 5 gives true, false, true; higher bits are ignored.
NativeResult<NativePortfolioFlags> native_polygon_portfolio_flags(const NativeSession& session) {
  const std::int32_t word = tpg_poly_portfolio_flags(session.get());
  if (word == 0) return std::unexpected(native_last_error());
  return NativePortfolioFlags{(word & 1) != 0, (word & 2) != 0, (word & 4) != 0};
}

// Compares all 48 bytes, the reserved fields included. This relies on the zero-fill in
// native_polygon_node_from_handle, which gives bytes the C side leaves alone a fixed value.
bool native_node_info_equal(const NativePolygonNodeInfo& a, const NativePolygonNodeInfo& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Takes over raw: the caller must not free it or wrap it a second time. Null stands for a failed
// native call, which lets the functions below pass a call's return value straight in and get the
// last error back.
NativeResult<NativeNode> native_polygon_node_from_handle(NativePolygonNode* raw, std::int32_t scheme_key) {
  if (raw == nullptr) return std::unexpected(native_last_error());
  NativeNode node;
  try {
    node.handle = std::shared_ptr<NativePolygonNode>(raw, NativeNodeRelease{});
  } catch (...) {
    tpg_poly_free_node(raw);  // the holder could not be made: release here, once
    throw;
  }
  std::memset(&node.info, 0, sizeof node.info);
  tpg_poly_node_info(&node.info, raw);
  node.scheme_key = scheme_key;
  return node;
}

NativeResult<NativeNode> native_session_root_node(const NativeSession& session, std::int32_t scheme_key) {
  // The key is cast to unsigned for the C side, where -1 would arrive as 4294967295.
  if (scheme_key < 0) return std::unexpected(own_error("invalid polygon geometry mode"));
  return native_polygon_node_from_handle(tpg_poly_session_root(session.get(), static_cast<std::uint32_t>(scheme_key)),
                                         scheme_key);
}

// The key holds the guide in bits 3 and 4 and the geometry mode in the low three. Masking with 7
// drops the old guide: key 13 (guide 1, mode 5) with guide 2 gives 16 + 5 = 21. The C side gets
// the bare guide, and node itself stays as it was.
NativeResult<NativeNode> native_node_with_guide(const NativeNode& node, std::uint32_t guide) {
  if (guide >= 4) return std::unexpected(own_error(kInvalidNativeGuide));
  const auto key = static_cast<std::int32_t>((guide << 3) | (static_cast<std::uint32_t>(node.scheme_key) & 7u));
  return native_polygon_node_from_handle(tpg_poly_node_with_guide(node.raw(), guide), key);
}

NativeResult<NativeNode> native_node_prefix(const NativeNode& node, std::int32_t depth) {
  return native_polygon_node_from_handle(tpg_poly_node_prefix(node.raw(), depth), node.scheme_key);
}

// Expands the whole frontier in one native call. The raw pointers are only borrowed, so frontier
// must keep its nodes alive until the call returns. All children get the first node's scheme key,
// so a frontier should hold nodes of one key only.
NativeResult<std::vector<NativeNode>> expand_native_layer(const std::vector<NativeNode>& frontier,
                                                          std::int32_t layer_parameter, std::uint64_t width) {
  if (frontier.empty()) return std::unexpected(own_error(kEmptyNativeFrontier));
  std::vector<const NativePolygonNode*> raw;
  raw.reserve(frontier.size());
  for (const auto& n : frontier) raw.push_back(n.raw());
  const auto w = static_cast<std::size_t>(width);
  ChildrenOwner children(tpg_poly_expand_layer(raw.data(), raw.size(), layer_parameter, w));
  if (!children) return std::unexpected(native_last_error());
  return wrap_children(children.get(), frontier.front().scheme_key);
}

// The node's depth sizes the buffer, one placement per level. At depth 0 the vector's data may be
// null, so the memset is skipped, but the export still runs with size 0 and can report an error.
// Here a nonzero return means failure.
NativeResult<std::vector<NativePolygonPlacement>> export_native_node_placements(const NativeNode& node) {
  const std::int32_t depth = node.depth();
  if (depth < 0) return std::unexpected(own_error("polygon count mismatch"));
  std::vector<NativePolygonPlacement> out(static_cast<std::size_t>(depth));
  if (!out.empty()) std::memset(out.data(), 0, out.size() * sizeof(NativePolygonPlacement));
  if (tpg_poly_node_export(node.raw(), out.data(), out.size()) != 0) return std::unexpected(native_last_error());
  return out;
}

// Follows the same pattern as the placement export, with one info record per level of depth.
NativeResult<std::vector<NativePolygonNodeInfo>> trace_native_node(const NativeNode& node) {
  const std::int32_t depth = node.depth();
  if (depth < 0) return std::unexpected(own_error("trace buffer too small"));
  std::vector<NativePolygonNodeInfo> out(static_cast<std::size_t>(depth));
  if (!out.empty()) std::memset(out.data(), 0, out.size() * sizeof(NativePolygonNodeInfo));
  if (tpg_poly_node_trace(node.raw(), out.data(), out.size()) != 0) return std::unexpected(native_last_error());
  return out;
}

// Gives the stats copied into each candidate. best_bins belongs to the search as a whole, and a
// candidate's own count is in its bin_count.
NativeSearchStats native_stats_head(const NativeSearchStats& stats) {
  NativeSearchStats head = stats;
  head.best_bins = 0;
  return head;
}

// The native call fills out.stats while it runs, so the stats head can be taken only afterwards.
// Any bad count ends the function with an error and drops the candidates already copied; the
// result handle is freed by its owner on each path.
NativeResult<NativeSequentialResult> run_sequential_candidate_search(const NativeSession& session,
                                                                     const NativePolygonSearchRequest& request,
                                                                     NativeStopContext stop,
                                                                     std::size_t candidate_limit,
                                                                     const std::vector<double>& prices) {
  NativeSequentialResult out;
  std::memset(&out.stats, 0, sizeof out.stats);
  ResultOwner result(tpg_poly_sequential_candidate_search(session.get(), request, stop.callback, stop.data,
                                                          &out.stats, candidate_limit,
                                                          prices.empty() ? nullptr : prices.data(), prices.size()));
  if (!result) return std::unexpected(native_last_error());
  const std::size_t n = tpg_poly_result_count(result.get());
  // The limit was passed to the search, so a larger count is a broken result and is refused before
  // it sizes the vector.
  if (n > candidate_limit) return std::unexpected(own_error("native result count out of range"));
  const NativeSearchStats head = native_stats_head(out.stats);
  out.candidates.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t count = tpg_poly_result_placement_count(result.get(), i);
    if (count > kMaxNativeRecords) return std::unexpected(own_error("native placement count out of range"));
    NativeSequentialEntry entry;
    entry.placements.resize(count);
    if (count != 0) {
      std::memset(entry.placements.data(), 0, count * sizeof(NativePolygonPlacement));
      tpg_poly_result_copy_placements(result.get(), i, entry.placements.data());
    }
    entry.bin_count = tpg_poly_result_bin_count(result.get(), i);
    if (entry.bin_count < 0) return std::unexpected(own_error(kInvalidCandidateBinCount));
    entry.stats = head;
    out.candidates.push_back(std::move(entry));
  }
  // The values belong to the whole result, not to one candidate, and are read once after the loop.
  const std::size_t values = tpg_poly_result_value_count(result.get());
  if (values > kMaxNativeRecords) return std::unexpected(own_error("native value count out of range"));
  out.values.assign(values, 0.0);
  if (values != 0) tpg_poly_result_copy_values(result.get(), out.values.data());
  out.flag = tpg_poly_result_flag(result.get());
  return out;
}

// Asks for at most 32 candidates and stops when problem's own stop is requested.
NativeResult<NativeSequentialResult> native_sequential_candidate_search(const NativeSession& session,
                                                                        const NativePolygonSearchRequest& request,
                                                                        const NativeIrregularProblem& problem,
                                                                        const std::vector<double>& prices) {
  return run_sequential_candidate_search(session, request, native_problem_stop(problem), 32, prices);
}

// The children get the key passed in, not the key of node. stats is cleared before the call, so
// figures from an earlier search cannot remain in it.
NativeResult<std::vector<NativeNode>> native_candidate_search(const NativeNode& node, std::int32_t bin_limit,
                                                              const NativePolygonSearchRequest& request,
                                                              NativeStopContext stop, NativeSearchStats& stats,
                                                              std::size_t child_limit, std::int32_t key) {
  std::memset(&stats, 0, sizeof stats);
  ChildrenOwner children(
      tpg_poly_candidate_search(node.raw(), bin_limit, request, stop.callback, stop.data, &stats, child_limit));
  if (!children) return std::unexpected(native_last_error());
  return wrap_children(children.get(), key);
}

// The key and the four 4-byte fields go in first, then the tail; changing this order changes every
// hash. The last line keeps the low 56 bits and sets the top byte to C2: 0x123456789ABCDEF0
// becomes 0xC23456789ABCDEF0.
std::uint64_t hash_native_node_info(const NativePolygonNodeInfo& info, std::int32_t value) {
  platform::SipHash13 h;
  h.write_u32(static_cast<std::uint32_t>(value));
  h.write_u32(static_cast<std::uint32_t>(info.number_of_items));
  h.write_u32(static_cast<std::uint32_t>(info.number_of_bins));
  h.write_u32(static_cast<std::uint32_t>(info.inserted_item_type));
  h.write_u32(static_cast<std::uint32_t>(info.trapezoid_set_id));
  // The four 8-byte fields, as their little-endian bytes.
  unsigned char tail[32];
  // Copies 32 bytes starting at reserved0, so the three 8-byte fields after it must stay directly
  // behind it.
  std::memcpy(tail, &info.reserved0, 32);
  h.write(tail, sizeof tail);
  return (h.finish() & 0x00FFFFFFFFFFFFFFULL) | 0xC200000000000000ULL;
}

// data must be the problem pointer that native_problem_stop stored; any other type behind it would
// be misread by the cast.
std::uint8_t native_search_stop_callback(void* data) {
  return native_stop_requested(*static_cast<const NativeIrregularProblem*>(data)) ? 1 : 0;
}

// The context holds only the address, so problem must outlive each call that uses it. The
// const_cast just fits the void pointer; the callback casts back to const.
NativeStopContext native_problem_stop(const NativeIrregularProblem& problem) {
  return NativeStopContext{&native_search_stop_callback,
                           const_cast<void*>(static_cast<const void*>(&problem))};
}

std::uint8_t native_decode_stop_callback(void* data) {
  return static_cast<const platform::Stop*>(data)->requested() ? 1 : 0;
}

// Either source is enough to stop: the worker's own flag or the external request.
std::uint8_t native_worker_stop_callback(void* data) {
  const auto& stop = *static_cast<const NativeWorkerStopContext*>(data);
  return platform::flag_set(stop.worker_stop) || stop.external.requested() ? 1 : 0;
}

}  // namespace nesting_refined_irregular
