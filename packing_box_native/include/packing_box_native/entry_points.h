// File: packing_box_native/entry_points.h
//
// The ten flat entry points of the native box tree search: fixed-layout records, opaque handles
// and plain integers. A caller builds a context from box and container types (receiving the root
// node), expands batches of nodes into their best children, reads a node's placements and
// releases what it holds; the context lives as long as any handle or list refers to it. Every
// failure leaves its text as the calling thread's box last error and returns null (or -1).
//
// The insertion check is asked about every candidate that fits: 0 refuses it, 1 accepts it, and
// kNativeBoxRefuseAndStop refuses it and ends the running expansion at once (a stop request: the
// expansion returns the children built so far, and the refusal is not counted as a rejection).
//
//   NativeBoxNode* root = box_native_create_context(items, 2, bins, 1, 0, check, &state);
//   std::uint64_t generated = 0;
//   NativeBoxNodeList* children = box_native_expand_nodes(&root, 1, 8, 1, &generated);
#pragma once

#include <cstdint>

extern "C" {

struct NativeBoxBin {  // 48 bytes
  std::int64_t x;
  std::int64_t y;
  std::int64_t z;
  std::int64_t max_weight;
  std::int64_t cost;
  std::int32_t copies;
  std::uint32_t padding;
};

struct NativeBoxItem {  // 40 bytes
  std::int64_t x;
  std::int64_t y;
  std::int64_t z;
  std::int64_t weight;
  std::int32_t copies;
  std::uint32_t rotations;  // bit r: rotation r allowed
};

struct NativeBoxPlacement {  // 40 bytes
  std::int64_t x;
  std::int64_t y;
  std::int64_t z;
  std::int32_t bin;
  std::int32_t item_type;
  std::int32_t rotation;
  std::uint32_t padding;
};

struct NativeBoxNode;
struct NativeBoxNodeList;

typedef std::uint8_t (*NativeBoxInsertionCheck)(void* user_data, const NativeBoxPlacement* placements,
                                                std::uint64_t count);

inline constexpr std::uint8_t kNativeBoxRefuseAndStop = 2;

NativeBoxNode* box_native_create_context(const NativeBoxItem* items, std::uint64_t item_count, const NativeBoxBin* bins,
                                         std::uint64_t bin_count, std::int32_t mode, NativeBoxInsertionCheck check,
                                         void* user_data);
NativeBoxNodeList* box_native_expand_nodes(NativeBoxNode* const* nodes, std::uint64_t count, std::uint64_t width,
                                           std::int32_t max_bins, std::uint64_t* generated);
std::uint64_t box_native_node_list_size(const NativeBoxNodeList* list);
NativeBoxNode* box_native_node_list_take(NativeBoxNodeList* list, std::uint64_t slot);
void box_native_free_node_list(NativeBoxNodeList* list);
std::int64_t box_native_node_depth(const NativeBoxNode* node);
std::int32_t box_native_export_nodes(const NativeBoxNode* node, NativeBoxPlacement* buffer, std::uint64_t capacity);
void box_native_release_node(NativeBoxNode* node);
std::uint64_t box_native_rejected_count(const NativeBoxNode* node);
// The work the context's expansions have done so far, in face tests: each expanded node with n
// uncovered faces weighs (n + 1)^2 positions per allowed rotation of every box type, each tested
// against up to n + 1 faces. A measure for work limits; 0 for a null node.
std::uint64_t box_native_examined_count(const NativeBoxNode* node);
const char* box_native_last_error();

}  // extern "C"

static_assert(sizeof(NativeBoxBin) == 48);
static_assert(sizeof(NativeBoxItem) == 40);
static_assert(sizeof(NativeBoxPlacement) == 40);
