// File: treepacker_geometry/rect_native.h
//
// The flat entry points of the rectangle tree search: fixed-layout records passed by pointer and
// count, two opaque objects and a per-thread last-error text. No exception crosses them: each
// entry point completes, or stores the failure text and returns null, 0 or -1.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The two 4-byte fields sit side by side so that profit starts on an 8-byte boundary with no
// hidden gap: 8 + 8 + 4 + 4 = 24, and the record ends at 32.
struct NativeKnapsackItem {
  std::int64_t width;
  std::int64_t height;
  std::int32_t copies;
  std::int32_t oriented;
  double profit;
};

struct NativeBinDefect {
  std::int32_t bin;
  // Spells out the gap that the 8-byte alignment of x would leave after bin, so x starts at byte 4
  // + 4 = 8 in any declaration of this record.
  std::int32_t padding;
  std::int64_t x;
  std::int64_t y;
  std::int64_t width;
  std::int64_t height;
};

// Carries the rectangle fields of NativeBinDefect without a bin index, since the defected session
// takes no bin count.
struct NativeDefect {
  std::int64_t x;
  std::int64_t y;
  std::int64_t width;
  std::int64_t height;
};

// Serves both directions: searches hand placements back in this form, and the fixed-prefix search
// also reads them as input. native_placements writes one record per item copy, so three placed
// copies of a type take three records.
struct NativePlacement {
  std::int32_t bin;
  std::int32_t item_type;
  std::int64_t x;
  std::int64_t y;
  std::int32_t rotated;
  // The fields before it end at byte 28, and alignment would round the record up to 32 anyway.
  // Naming the tail keeps array elements visibly 32 bytes apart.
  std::int32_t padding;
};

// The two padding fields keep each 64-bit group aligned: 16 bytes of selectors, 24 of limits, 8
// for the schedule and its filler, then block_limit at byte 48.
struct NativeSearchRequest {
  std::int32_t mode;
  std::int32_t direction;
  std::int32_t guide;
  std::int32_t padding0;
  std::int64_t queue_size;
  std::int64_t maximal_spaces_queue_size;
  std::int64_t node_budget;
  std::int32_t width_schedule;
  std::int32_t padding1;
  std::int64_t block_limit;
};

// Four 64-bit counters, eight 32-bit fields and one more 64-bit field give 32 + 32 + 8 = 72. The
// even number of 32-bit fields is what keeps block_library_size aligned without filler.
struct NativeSearchStats {
  std::int64_t nodes;
  std::int64_t queue_size;
  std::int64_t width_started;
  std::int64_t width_completed;
  std::int32_t mode;
  std::int32_t direction;
  std::int32_t guide;
  std::int32_t pattern_records;
  std::int32_t status;
  std::int32_t algorithm_mask;
  std::int32_t direction_mask;
  std::int32_t guide_mask;
  std::int64_t block_library_size;
};

// Embeds the 56-byte search record by value twice, so any growth of NativeSearchRequest also moves
// iterations, opening_search and opening_count.
struct NativeSvcRequest {
  NativeSearchRequest search;
  std::int64_t iterations;
  NativeSearchRequest opening_search;
  std::int64_t opening_count;
};

// Eight 32-bit fields stand between two groups of 64-bit ones: 40 + 32 + 16 = 88 bytes, with no
// filler needed.
struct NativeSvcStats {
  std::int64_t subproblems;
  std::int64_t nodes;
  std::int64_t iterations_done;
  std::int64_t width_started;
  std::int64_t width_completed;
  std::int32_t status;
  std::int32_t algorithm_mask;
  std::int32_t direction_mask;
  std::int32_t guide_mask;
  std::int32_t pattern_records;
  std::int32_t bins;
  std::int32_t feedback_status;
  std::int32_t feedback_records;
  std::int64_t block_library_total;
  std::int64_t opening_subproblems;
};

// Only declared in this header, so callers hold these objects by pointer and cannot come to depend
// on their size or members.
struct NativeRectSession;
struct NativeRectResult;

// Nonzero asks the running search to stop at its next poll; may be called from several threads.
typedef std::uint8_t (*NativeStopCallback)(void* user_data);

// Counts in these functions are numbers of records, not bytes: an item_count of 3 describes 3 * 32
// = 96 bytes at items.
NativeRectSession* tpg_rect_new_one_sheet_session(std::int64_t bin_width, std::int64_t bin_height,
                                                  const NativeKnapsackItem* items,
                                                  std::uint64_t item_count, std::int32_t objective,
                                                  std::int32_t bin_copies);
NativeRectSession* tpg_rect_new_multi_bin_session(std::int64_t bin_width, std::int64_t bin_height,
                                                  std::int32_t bin_count,
                                                  const NativeKnapsackItem* items,
                                                  std::uint64_t item_count,
                                                  const NativeBinDefect* defects,
                                                  std::uint64_t defect_count);
NativeRectSession* tpg_rect_new_defected_session(std::int64_t bin_width, std::int64_t bin_height,
                                                 const NativeKnapsackItem* items,
                                                 std::uint64_t item_count,
                                                 const NativeDefect* defects,
                                                 std::uint64_t defect_count);
// The answer is a set of bits that can be combined, so test single bits rather than compare the
// whole value.
std::uint32_t tpg_rect_leftovers_portfolio_flags(const NativeRectSession* session);
NativeRectResult* tpg_rect_knapsack_search(NativeRectSession* session,
                                           const NativeSearchRequest* request,
                                           NativeStopCallback stop, void* user_data,
                                           NativeSearchStats* stats);
// Reads fixed_count placements as the starting arrangement; x and y are 64-bit integers here, as
// they are in the results.
NativeRectResult* tpg_rect_fixed_prefix_search(NativeRectSession* session,
                                               const NativeSearchRequest* request,
                                               const NativePlacement* fixed,
                                               std::uint64_t fixed_count, NativeStopCallback stop,
                                               void* user_data, NativeSearchStats* stats);
// Takes the whole instance as arguments, so no session has to be opened or freed around it, but
// the result it returns still needs tpg_rect_free_result.
NativeRectResult* tpg_rect_sequential_svc(std::int64_t bin_width, std::int64_t bin_height,
                                          std::int32_t bin_copies, const NativeKnapsackItem* items,
                                          std::uint64_t item_count,
                                          const NativeSvcRequest* request,
                                          std::int32_t start_from_profits, NativeStopCallback stop,
                                          void* user_data, NativeSvcStats* stats);
std::uint64_t tpg_rect_result_count(const NativeRectResult* result);
// The capacity is counted in placements, so a buffer for 10 of them holds 320 bytes.
std::int32_t tpg_rect_copy_patterns(const NativeRectResult* result, NativePlacement* buffer,
                                    std::uint64_t capacity);
std::uint64_t tpg_rect_result_candidate_count(const NativeRectResult* result);
std::uint64_t tpg_rect_candidate_length(const NativeRectResult* result, std::uint64_t index);
// Candidates differ in length, so each index is sized on its own with tpg_rect_candidate_length
// before its records are copied.
std::int32_t tpg_rect_copy_candidate(const NativeRectResult* result, std::uint64_t index,
                                     NativePlacement* buffer, std::uint64_t capacity);
// Fills two separate arrays, each with its own element count: doubles in values and 32-byte
// placements in records.
std::int32_t tpg_rect_copy_svc_feedback(const NativeRectResult* result, double* values,
                                        std::uint64_t value_count, NativePlacement* records,
                                        std::uint64_t record_count);
void tpg_rect_free_result(NativeRectResult* result);
void tpg_rect_free_session(NativeRectSession* session);
// The text belongs to the calling thread, so read it on the thread whose call failed.
const char* tpg_rect_last_error(void);

}  // extern "C"

// The layout checks run at compile time. Callers that declare these records on their own rely on
// the same offsets, so a reordered or resized field must stop the build rather than shift data
// silently.
static_assert(sizeof(NativeKnapsackItem) == 32 && offsetof(NativeKnapsackItem, copies) == 16 &&
              offsetof(NativeKnapsackItem, oriented) == 20 &&
              offsetof(NativeKnapsackItem, profit) == 24);
static_assert(sizeof(NativeBinDefect) == 40 && offsetof(NativeBinDefect, x) == 8 &&
              offsetof(NativeBinDefect, height) == 32);
static_assert(sizeof(NativeDefect) == 32 && offsetof(NativeDefect, height) == 24);
static_assert(sizeof(NativePlacement) == 32 && offsetof(NativePlacement, item_type) == 4 &&
              offsetof(NativePlacement, x) == 8 && offsetof(NativePlacement, y) == 16 &&
              offsetof(NativePlacement, rotated) == 24);
static_assert(sizeof(NativeSearchRequest) == 56 && offsetof(NativeSearchRequest, guide) == 8 &&
              offsetof(NativeSearchRequest, queue_size) == 16 &&
              offsetof(NativeSearchRequest, maximal_spaces_queue_size) == 24 &&
              offsetof(NativeSearchRequest, node_budget) == 32 &&
              offsetof(NativeSearchRequest, width_schedule) == 40 &&
              offsetof(NativeSearchRequest, block_limit) == 48);
static_assert(sizeof(NativeSearchStats) == 72 && offsetof(NativeSearchStats, mode) == 32 &&
              offsetof(NativeSearchStats, pattern_records) == 44 &&
              offsetof(NativeSearchStats, status) == 48 &&
              offsetof(NativeSearchStats, guide_mask) == 60 &&
              offsetof(NativeSearchStats, block_library_size) == 64);
// Pins the nested records too: the first search takes bytes 0 to 55, iterations 56 to 63, the
// opening search 64 to 119 and opening_count the last 8.
static_assert(sizeof(NativeSvcRequest) == 128 && offsetof(NativeSvcRequest, iterations) == 56 &&
              offsetof(NativeSvcRequest, opening_search) == 64 &&
              offsetof(NativeSvcRequest, opening_count) == 120);
static_assert(sizeof(NativeSvcStats) == 88 && offsetof(NativeSvcStats, status) == 40 &&
              offsetof(NativeSvcStats, pattern_records) == 56 &&
              offsetof(NativeSvcStats, bins) == 60 &&
              offsetof(NativeSvcStats, feedback_status) == 64 &&
              offsetof(NativeSvcStats, feedback_records) == 68 &&
              offsetof(NativeSvcStats, block_library_total) == 72 &&
              offsetof(NativeSvcStats, opening_subproblems) == 80);
