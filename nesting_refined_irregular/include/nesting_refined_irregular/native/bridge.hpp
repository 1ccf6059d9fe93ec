// File: nesting_refined_irregular/native/bridge.hpp
//
// The typed layer over the polygon tree search's flat entry points: sessions and nodes owned by
// RAII holders (each raw handle released exactly once, on every path), exports and traces into
// buffers sized from counts read and checked first, the sequential candidate search copied into
// owned records, layer expansion, and the stop callbacks the searches call back into. Every
// failure comes back as a NativeBridgeError carrying the text (the C side's last error, read on
// the failing thread, or one of this layer's own texts).
//
//   auto session = open_native_session(text, 0.05);
//   auto root = native_session_root_node(**session, 0);
//   auto placements = export_native_node_placements(*root);
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stop.hpp"
#include "treepacker_geometry/poly_native.h"

namespace nesting_refined_irregular {

class NativeIrregularProblem;

// nesting_refined_irregular::NativeBridgeErrorKind: why a native call gave no result. Failed:
// the C side refused or failed (its text says why); Stopped: the caller's stop test ended it.
enum class NativeBridgeErrorKind : std::uint8_t { Failed, Stopped };

// nesting_refined_irregular::NativeBridgeError: the text of a failed native call and its kind.
struct NativeBridgeError {
  std::string text;
  NativeBridgeErrorKind kind = NativeBridgeErrorKind::Failed;
  const std::string& message() const { return text; }
  friend bool operator==(const NativeBridgeError&, const NativeBridgeError&) = default;
};
template <class T>
using NativeResult = std::expected<T, NativeBridgeError>;

// The texts of this layer's own refusals.
inline constexpr std::string_view kEmptyNativeInstance = "empty native polygon instance";
inline constexpr std::string_view kInvalidApproximationRatio = "invalid polygon approximation ratio";
inline constexpr std::string_view kInvalidNativeGuide = "invalid native guide";
inline constexpr std::string_view kEmptyNativeFrontier = "empty native frontier";
inline constexpr std::string_view kInvalidCandidateBinCount = "invalid native polygon candidate bin count";

// The stop test a search calls back into: a context and the function the C side receives.
struct NativeStopContext {
  NativePolygonStopCallback callback = nullptr;
  void* data = nullptr;
};

// The calling thread's last error of the C side, as valid UTF-8 (invalid bytes replaced).
NativeBridgeError native_last_error();

// nesting_refined_irregular::NativeSession: owns one session handle and frees it once. Nodes
// made from it keep the C side's context alive after it is gone.
class NativeSession {
 public:
  explicit NativeSession(NativePolygonSession* handle) noexcept : handle_(handle) {}
  ~NativeSession() { tpg_poly_free_session(handle_); }
  NativeSession(const NativeSession&) = delete;
  NativeSession& operator=(const NativeSession&) = delete;
  NativePolygonSession* get() const noexcept { return handle_; }

 private:
  NativePolygonSession* handle_;
};
using NativeSessionHandle = std::shared_ptr<NativeSession>;

// Opens a session: empty text and a ratio outside [0, 0.2] (or not finite) are refused here.
NativeResult<NativeSessionHandle> native_polygon_instance_with_ratio(std::string_view instance_text, double ratio);
// The same, asking `stop` while the instance is built (its inflation of outlines of thousands of
// vertices takes a while); a build it ended is a Stopped error.
NativeResult<NativeSessionHandle> native_polygon_instance_with_stop(std::string_view instance_text, double ratio,
                                                                    NativeStopContext stop);
// The same with ratio 0.
NativeResult<NativeSessionHandle> native_polygon_instance(std::string_view instance_text);

// nesting_refined_irregular::NativeMemoryAccount: owns one byte budget of the C side, which every
// session of a solve is given, so that all its searches together are held to it.
class NativeMemoryAccount {
 public:
  explicit NativeMemoryAccount(NativePolygonMemoryAccount* handle) noexcept : handle_(handle) {}
  ~NativeMemoryAccount() { tpg_poly_free_memory_account(handle_); }
  NativeMemoryAccount(const NativeMemoryAccount&) = delete;
  NativeMemoryAccount& operator=(const NativeMemoryAccount&) = delete;
  const NativePolygonMemoryAccount* get() const noexcept { return handle_; }
  // Searches the budget ended.
  std::uint64_t stops() const { return tpg_poly_memory_account_stops(handle_); }

 private:
  NativePolygonMemoryAccount* handle_;
};
using NativeMemoryAccountHandle = std::shared_ptr<NativeMemoryAccount>;

// A budget of `limit_bytes` (0: none).
NativeResult<NativeMemoryAccountHandle> native_memory_account(std::uint64_t limit_bytes);
// Gives the session's searches the account (none: leaves the session uncounted).
void use_native_memory_account(const NativeSession& session, const NativeMemoryAccountHandle& account);

// nesting_refined_irregular::NativePortfolioFlags: bits 0, 1 and 2 of the session's flag word.
struct NativePortfolioFlags {
  bool bit0 = false;
  bool bit1 = false;
  bool bit2 = false;
  friend bool operator==(const NativePortfolioFlags&, const NativePortfolioFlags&) = default;
};
NativeResult<NativePortfolioFlags> native_polygon_portfolio_flags(const NativeSession& session);

// The raw node's releaser: the last NativeNode copy frees the handle.
struct NativeNodeRelease {
  void operator()(NativePolygonNode* node) const noexcept { tpg_poly_free_node(node); }
};

// nesting_refined_irregular::NativeNode: a shared node handle, its summary read once when
// wrapped, and the scheme key (guide << 3 | mode) it belongs to.
struct NativeNode {
  std::shared_ptr<NativePolygonNode> handle;
  NativePolygonNodeInfo info{};
  std::int32_t scheme_key = 0;

  std::int32_t depth() const { return info.number_of_items; }
  std::int32_t bins() const { return info.number_of_bins; }
  const NativePolygonNode* raw() const { return handle.get(); }
};

// Byte-wise equality of two summaries (the record has no padding).
bool native_node_info_equal(const NativePolygonNodeInfo& a, const NativePolygonNodeInfo& b);

// Takes ownership of `raw` (null: the last error) and reads its summary.
NativeResult<NativeNode> native_polygon_node_from_handle(NativePolygonNode* raw, std::int32_t scheme_key);
NativeResult<NativeNode> native_session_root_node(const NativeSession& session, std::int32_t scheme_key);
// The same node under another guide (below 4); the key keeps the mode.
NativeResult<NativeNode> native_node_with_guide(const NativeNode& node, std::uint32_t guide);
// The ancestor at depth d, wrapped with the node's key.
NativeResult<NativeNode> native_node_prefix(const NativeNode& node, std::int32_t depth);
// One layer below the frontier (nodes of one session); children wrapped with the first node's key.
NativeResult<std::vector<NativeNode>> expand_native_layer(const std::vector<NativeNode>& frontier,
                                                          std::int32_t layer_parameter, std::uint64_t width);
NativeResult<std::vector<NativePolygonPlacement>> export_native_node_placements(const NativeNode& node);
// The path from the root to the node, root first.
NativeResult<std::vector<NativePolygonNodeInfo>> trace_native_node(const NativeNode& node);

// The statistics every native search writes; the first 52 bytes are kept with sequential results.
using NativeSearchStats = NativePolygonSearchStats;
NativeSearchStats native_stats_head(const NativeSearchStats& stats);  // the last i32 zeroed

// nesting_refined_irregular::NativeSequentialEntry: one solution of a sequential search.
struct NativeSequentialEntry {
  std::vector<NativePolygonPlacement> placements;
  NativeSearchStats stats{};  // the search's statistics (first 52 bytes)
  std::int32_t bin_count = 0;  // never negative
};

// nesting_refined_irregular::NativeSequentialResult: the owned copy of a sequential result.
struct NativeSequentialResult {
  std::vector<NativeSequentialEntry> candidates;
  std::vector<double> values;
  NativeSearchStats stats{};
  std::uint8_t flag = 0;
};

// Runs the sequential candidate search on the session and copies the result; the result handle
// is freed on every path. `candidate_limit`: at most that many solutions (1 to 256).
NativeResult<NativeSequentialResult> run_sequential_candidate_search(const NativeSession& session,
                                                                     const NativePolygonSearchRequest& request,
                                                                     NativeStopContext stop,
                                                                     std::size_t candidate_limit,
                                                                     const std::vector<double>& prices);
// The same with the problem's stop test and at most 32 solutions.
NativeResult<NativeSequentialResult> native_sequential_candidate_search(const NativeSession& session,
                                                                        const NativePolygonSearchRequest& request,
                                                                        const NativeIrregularProblem& problem,
                                                                        const std::vector<double>& prices);

// One candidate search below the node; the children in child order, each wrapped with `key`.
// The child list is freed on every path.
NativeResult<std::vector<NativeNode>> native_candidate_search(const NativeNode& node, std::int32_t bin_limit,
                                                              const NativePolygonSearchRequest& request,
                                                              NativeStopContext stop, NativeSearchStats& stats,
                                                              std::size_t child_limit, std::int32_t key);

// SipHash-1-3 (zero keys) of the i32 and the summary's fields, low 56 bits, tagged 0xC2.
std::uint64_t hash_native_node_info(const NativePolygonNodeInfo& info, std::int32_t value);

// The problem's stop test for a search: its deadline, its stop flag, then the native deadline.
std::uint8_t native_search_stop_callback(void* problem);
NativeStopContext native_problem_stop(const NativeIrregularProblem& problem);

// nesting_refined_irregular::NativeWorkerStopContext: the stop context of a worker thread: its
// own flag, tested first, then the solve's stop (the external flag, then the deadline on the
// steady clock).
struct NativeWorkerStopContext {
  const platform::CancelFlag* worker_stop = nullptr;  // always present
  platform::Stop external;                            // flag and deadline both optional
};
std::uint8_t native_worker_stop_callback(void* worker_stop);
inline NativeStopContext native_worker_stop(NativeWorkerStopContext& stop) {
  return NativeStopContext{&native_worker_stop_callback, &stop};
}

// The stop test of a decode's stop (its flag, then its deadline on its clock): the stop of a
// session the solve opens before its problem exists.
std::uint8_t native_decode_stop_callback(void* decode_stop);
inline NativeStopContext native_decode_stop(const platform::Stop& stop) {
  return NativeStopContext{&native_decode_stop_callback, const_cast<void*>(static_cast<const void*>(&stop))};
}

// The request record with its four fields.
inline NativePolygonSearchRequest native_request(std::int64_t queue_size, std::int64_t node_limit,
                                                 std::int64_t iteration_limit, double ratio) {
  NativePolygonSearchRequest r{};
  r.queue_size = queue_size;
  r.node_budget = node_limit;
  r.iteration_limit = iteration_limit;
  r.approximation_ratio = ratio;
  return r;
}

}  // namespace nesting_refined_irregular
