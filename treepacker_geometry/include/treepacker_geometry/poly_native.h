/* File: treepacker_geometry/poly_native.h
 *
 * The flat entry points of the polygon tree search: opaque sessions, nodes, child lists and
 * results; fixed-layout records; a per-thread last-error text. No exception crosses them: each
 * entry point completes, or stores the failure text and returns null, 0 or -1. Plain C, so a C
 * program can include it. */
#ifndef TREEPACKER_GEOMETRY_POLY_NATIVE_H
#define TREEPACKER_GEOMETRY_POLY_NATIVE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NativePolygonSession NativePolygonSession;
typedef struct NativePolygonNode NativePolygonNode;
typedef struct NativePolygonChildren NativePolygonChildren;
typedef struct NativePolygonResult NativePolygonResult;
typedef struct NativePolygonMemoryAccount NativePolygonMemoryAccount;

typedef struct NativePolygonSearchRequest {
  int64_t queue_size;
  int64_t node_budget;
  int64_t iteration_limit;
  double approximation_ratio;
} NativePolygonSearchRequest;

typedef struct NativePolygonSearchStats {
  int64_t nodes_expanded;
  int64_t queue_size;
  int64_t completed_queue_size;
  int64_t searches;
  int64_t iterations;
  int32_t stop_reason; /* 0 ran to its end, 1 node budget, 2 the stop callback, 3 the memory account */
  uint32_t directions_used;
  uint32_t guides_used;
  int32_t best_bins;
} NativePolygonSearchStats;

typedef struct NativePolygonPlacement {
  int32_t bin;
  int32_t item_type_id;
  double x;
  double y;
  double angle;
  uint8_t mirror;
  uint8_t reserved[3];
  uint8_t padding[4];
} NativePolygonPlacement;

typedef struct NativePolygonNodeInfo {
  int32_t number_of_items;
  int32_t number_of_bins;
  int32_t inserted_item_type;
  int32_t trapezoid_set_id;
  int64_t reserved0;
  int64_t reserved1;
  double x;
  double y;
} NativePolygonNodeInfo;

/* Nonzero asks the search to stop. May be called from several threads at once. */
typedef uint8_t (*NativePolygonStopCallback)(void* user_data);

NativePolygonSession* tpg_poly_new_session(const char* instance_json, size_t length, double approximation_ratio);
/* The same, asking the stop callback while the instance is built (before it, and while item
 * shapes are inflated by their spacing). A build the callback stopped returns null with
 * the last error "polygon instance build stopped" and writes 2 to *stop_reason (the code of the
 * search statistics); any other end writes 0. stop and stop_reason may be null. */
NativePolygonSession* tpg_poly_new_session_with_stop(const char* instance_json, size_t length,
                                                     double approximation_ratio, NativePolygonStopCallback stop,
                                                     void* stop_data, int32_t* stop_reason);
void tpg_poly_free_session(NativePolygonSession* session);
/* A byte budget for what searches hold (nodes and their lists), shared by the sessions it is
 * given to: while any of them searches past limit_bytes (0: no limit), its searches end at their
 * next stop test with stop reason 3, as at a deadline, keeping what they found. The account
 * lives until it is freed and every session given it has ended. */
NativePolygonMemoryAccount* tpg_poly_new_memory_account(uint64_t limit_bytes);
void tpg_poly_free_memory_account(NativePolygonMemoryAccount* account);
/* Gives the session's searches (and the nodes they make) the account; null takes it away. */
int32_t tpg_poly_session_use_memory_account(NativePolygonSession* session, const NativePolygonMemoryAccount* account);
/* Counts bytes a caller holds beside the searches (negative: given back) against the budget. */
void tpg_poly_memory_account_charge(const NativePolygonMemoryAccount* account, int64_t bytes);
/* Bytes held now, the most held, and the number of searches the limit ended. */
uint64_t tpg_poly_memory_account_held(const NativePolygonMemoryAccount* account);
uint64_t tpg_poly_memory_account_peak(const NativePolygonMemoryAccount* account);
uint64_t tpg_poly_memory_account_stops(const NativePolygonMemoryAccount* account);
int32_t tpg_poly_portfolio_flags(const NativePolygonSession* session);
NativePolygonNode* tpg_poly_session_root(NativePolygonSession* session, uint32_t key);
NativePolygonNode* tpg_poly_node_with_guide(const NativePolygonNode* node, uint32_t guide);
NativePolygonNode* tpg_poly_node_prefix(const NativePolygonNode* node, int32_t depth);
void tpg_poly_free_node(NativePolygonNode* node);
NativePolygonChildren* tpg_poly_candidate_search(const NativePolygonNode* node, int32_t bin_limit,
                                                 NativePolygonSearchRequest request,
                                                 NativePolygonStopCallback stop, void* stop_data,
                                                 NativePolygonSearchStats* stats, size_t child_limit);
NativePolygonChildren* tpg_poly_expand_layer(const NativePolygonNode* const* nodes, size_t count, int32_t bin_limit,
                                             size_t width);
size_t tpg_poly_children_count(const NativePolygonChildren* children);
NativePolygonNode* tpg_poly_child_at(NativePolygonChildren* children, size_t index);
void tpg_poly_free_children(NativePolygonChildren* children);
int32_t tpg_poly_node_export(const NativePolygonNode* node, NativePolygonPlacement* buffer, size_t capacity);
NativePolygonNodeInfo tpg_poly_node_info(NativePolygonNodeInfo* info, const NativePolygonNode* node);
int32_t tpg_poly_node_trace(const NativePolygonNode* node, NativePolygonNodeInfo* buffer, size_t capacity);
NativePolygonResult* tpg_poly_sequential_candidate_search(NativePolygonSession* session,
                                                          NativePolygonSearchRequest request,
                                                          NativePolygonStopCallback stop, void* stop_data,
                                                          NativePolygonSearchStats* stats, size_t candidate_limit,
                                                          const double* initial_values, size_t value_count);
/* The number of candidates of a polygon result (its own entry: the result is no rectangle one). */
size_t tpg_poly_result_count(const NativePolygonResult* result);
int32_t tpg_poly_result_bin_count(const NativePolygonResult* result, size_t index);
size_t tpg_poly_result_placement_count(const NativePolygonResult* result, size_t index);
void tpg_poly_result_copy_placements(const NativePolygonResult* result, size_t index, NativePolygonPlacement* buffer);
size_t tpg_poly_result_value_count(const NativePolygonResult* result);
void tpg_poly_result_copy_values(const NativePolygonResult* result, double* buffer);
uint8_t tpg_poly_result_flag(const NativePolygonResult* result);
void tpg_poly_free_result(NativePolygonResult* result);
const char* tpg_poly_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
