// The native box tree search driver.
#include "packing_box_native/driver.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "packing_box/memory.hpp"
#include "packing_box/metrics.hpp"
#include "packing_box/support.hpp"
#include "packing_box/validate.hpp"
#include "packing_box_native/entry_points.h"
#include "platform/int128.hpp"
#include "platform/json_writer.hpp"
#include "platform/utf8.hpp"

namespace packing_box {
namespace {

constexpr std::uint64_t kMaxI32 = 2147483647;

struct CallbackContext {
  const BoxProject* project = nullptr;
  const PackingStop* stop = nullptr;  // the caller's, for the whole search
  std::vector<SpaceBox> boxes;
  // The records `boxes` was made from: the candidates of one parent share their leading records.
  std::vector<NativeBoxPlacement> seen;
  SupportScratch scratch;
  const NativeBoxNode* root = nullptr;  // kept for the whole search: the context's work count
  std::uint64_t work_budget = 0;        // 0: none
  bool exhausted = false;               // an insertion was refused for the budget
};

std::uint8_t support_callback(void* user_data, const NativeBoxPlacement* records, std::uint64_t count) {
  auto& ctx = *static_cast<CallbackContext*>(user_data);
  if (ctx.stop->requested()) return kNativeBoxRefuseAndStop;
  if (count == 0) return 0;
  if (ctx.work_budget != 0 && box_native_examined_count(ctx.root) > ctx.work_budget) {
    ctx.exhausted = true;
    return kNativeBoxRefuseAndStop;
  }
  const auto& items = ctx.project->items;
  auto valid = [&](const NativeBoxPlacement& r) {
    return !(r.x < 0 || r.y < 0 || r.z < 0 || r.item_type < 0 || static_cast<std::size_t>(r.item_type) >= items.size() ||
             r.rotation < 0 || r.rotation >= 6);
  };
  auto box_of = [&](const NativeBoxPlacement& r) {
    const Dimensions e = rotated(items[r.item_type].dimensions, static_cast<BoxOrientation>(r.rotation));
    const auto x = static_cast<std::uint64_t>(r.x), y = static_cast<std::uint64_t>(r.y),
               z = static_cast<std::uint64_t>(r.z);
    return SpaceBox{x, y, z, x + e.x, y + e.y, z + e.z};
  };
  const SupportPolicy& s = ctx.project->support;
  if (count == 1) {
    // A candidate alone (on the floor, or the first of a container): the records kept for the
    // raised candidates of the same parent stay for its next call.
    if (!valid(records[0])) return 0;
    return check_box_support(s.mode, s.minimum_area_percent, box_of(records[0]), std::span<const SpaceBox>(),
                             ctx.scratch)
               ? 1
               : 0;
  }
  const std::uint64_t prefix = count - 1;
  std::uint64_t same = 0;
  if (prefix > 0 && ctx.seen.size() >= prefix &&
      std::memcmp(ctx.seen.data(), records, prefix * sizeof(NativeBoxPlacement)) == 0) {
    same = prefix;
  }
  ctx.seen.resize(same);
  ctx.boxes.resize(same);
  for (std::uint64_t i = same; i < count; ++i) {
    const NativeBoxPlacement& r = records[i];
    if (!valid(r)) return 0;
    ctx.boxes.push_back(box_of(r));
    ctx.seen.push_back(r);
  }
  const SpaceBox candidate = ctx.boxes.back();
  return check_box_support(s.mode, s.minimum_area_percent, candidate,
                           std::span<const SpaceBox>(ctx.boxes.data(), ctx.boxes.size() - 1), ctx.scratch)
             ? 1
             : 0;
}

std::string last_native_error() { return platform::utf8_lossy(box_native_last_error()); }

// A layout of exported records before its assembly.
struct RebuiltLayout {
  std::vector<PackedContainer> packed;
  std::vector<ItemRef> unplaced;
};

// Packed containers of exported records (placement order), mirrored for a low-side entrance; the
// copies the records leave out are unplaced.
PackingResult<RebuiltLayout> rebuild_layout(const BoxProject& project,
                                            const std::vector<std::pair<std::size_t, std::uint64_t>>& bin_copies,
                                            std::span<const NativeBoxPlacement> records,
                                            std::vector<std::uint64_t>& copy_counter) {
  std::fill(copy_counter.begin(), copy_counter.end(), 0);
  std::vector<PackedContainer> packed;
  // Packed container j stands for bin copy j until the empty ones are dropped.
  for (const auto& r : records) {
    if (r.bin < 0 || static_cast<std::uint64_t>(r.bin) >= bin_copies.size()) {
      return packing_error("Invalid native bin index");
    }
    while (packed.size() <= static_cast<std::size_t>(r.bin)) {
      const auto& [type, k] = bin_copies[packed.size()];
      packed.push_back(PackedContainer{project.containers[type].id, k, {}});
    }
    const BoxItem& item = project.items[r.item_type];
    packed[r.bin].placements.push_back(
        Placement{{item.id, copy_counter[r.item_type]++},
                  static_cast<BoxOrientation>(r.rotation),
                  {static_cast<std::uint64_t>(r.x), static_cast<std::uint64_t>(r.y), static_cast<std::uint64_t>(r.z)}});
  }
  std::erase_if(packed, [](const PackedContainer& pc) { return pc.placements.empty(); });
  if (project.entrance == EntranceFace::x_min || project.entrance == EntranceFace::y_min) {
    const bool x = *project.entrance == EntranceFace::x_min;
    for (auto& pc : packed) {
      const ContainerType* type = nullptr;
      for (const auto& c : project.containers) {
        if (c.id == pc.container_id) {
          type = &c;
          break;
        }
      }
      for (auto& p : pc.placements) {
        const BoxItem* item = nullptr;
        for (const auto& it : project.items) {
          if (it.id == p.item.item_id) {
            item = &it;
            break;
          }
        }
        const Dimensions e = rotated(item->dimensions, p.orientation);
        if (x) p.origin.x = type->dimensions.x - e.x - p.origin.x;
        else p.origin.y = type->dimensions.y - e.y - p.origin.y;
      }
    }
  }
  std::vector<ItemRef> unplaced;
  for (std::size_t t = 0; t < project.items.size(); ++t) {
    for (std::uint64_t k = copy_counter[t]; k < project.items[t].quantity; ++k) unplaced.push_back({project.items[t].id, k});
  }
  return RebuiltLayout{std::move(packed), std::move(unplaced)};
}

// Releases every handle and list it holds on every way out.
struct Handles {
  std::vector<NativeBoxNode*> frontier;
  std::vector<NativeBoxNode*> next;
  NativeBoxNodeList* list = nullptr;
  NativeBoxNode* root = nullptr;  // released last, whichever frontier held it
  ~Handles() {
    for (auto* n : frontier) {
      if (n != root) box_native_release_node(n);
    }
    box_native_release_node(root);
    for (auto* n : next) box_native_release_node(n);
    box_native_free_node_list(list);
  }
};

}  // namespace

PackingResult<NativeBoxSearchSummary> run_native_box_tree_search(const BoxProject& project,
                                                                 const NativeBoxSearchSettings& settings,
                                                                 const PackingStop& stop,
                                                                 const NativeBoxConsumer& consumer) {
  const Validation valid = validate_box_project(project);
  if (!valid.valid) return packing_error(join_errors(valid.errors));
  auto allowance = packing_memory_allowance();
  if (!allowance) return std::unexpected(allowance.error());
  if (auto s = check_estimate_against(project, *allowance); !s) return std::unexpected(s.error());
  const std::uint64_t total = total_box_copies(project);
  if (total > kMaxI32) return packing_error("Native quantity exceeds signed 32-bit geometry range");
  for (const auto& c : project.containers) {
    if (c.quantity > kMaxI32) return packing_error("Native quantity exceeds signed 32-bit geometry range");
  }
  NativeBoxSearchSummary summary;
  if (settings.node_budget == 0 || stop.requested()) {
    summary.stopped = stop.requested();
    return summary;
  }
  std::vector<NativeBoxItem> items;
  items.reserve(project.items.size());
  for (const auto& it : project.items) {
    std::uint32_t mask = 0;
    for (const BoxOrientation o : it.orientations) mask |= 1U << static_cast<unsigned>(o);
    items.push_back({static_cast<std::int64_t>(it.dimensions.x), static_cast<std::int64_t>(it.dimensions.y),
                     static_cast<std::int64_t>(it.dimensions.z), static_cast<std::int64_t>(it.weight_grams),
                     static_cast<std::int32_t>(it.quantity), mask});
  }
  std::vector<NativeBoxBin> bins;
  std::vector<std::pair<std::size_t, std::uint64_t>> bin_copies;  // (container type, k) per bin position
  for (std::size_t t = 0; t < project.containers.size(); ++t) {
    const auto& c = project.containers[t];
    const std::uint64_t copies = std::min(c.quantity, total);
    bins.push_back({static_cast<std::int64_t>(c.dimensions.x), static_cast<std::int64_t>(c.dimensions.y),
                    static_cast<std::int64_t>(c.dimensions.z), static_cast<std::int64_t>(c.max_weight_grams),
                    static_cast<std::int64_t>(c.cost_micros), static_cast<std::int32_t>(copies), 0});
    for (std::uint64_t k = 0; k < copies; ++k) bin_copies.emplace_back(t, k);
  }
  CallbackContext cb{&project, &stop, {}, {}, {}, nullptr, settings.work_budget, false};
  // The check of a complete layout ends on a cancel; on the deadline the search ends after its
  // batch, keeping the layouts that batch completed, so the check reads no deadline.
  const PackingStop cancel_only{stop.cancel, std::nullopt, stop.clock};
  Handles h;
  NativeBoxNode* root = box_native_create_context(items.data(), items.size(), bins.data(), bins.size(),
                                                  settings.mode, &support_callback, &cb);
  if (root == nullptr) return packing_error(last_native_error());
  h.frontier.push_back(root);
  // The root's handle stays to the end: the context's work count is read through it.
  h.root = root;
  cb.root = root;
  const auto max_bins = static_cast<std::int32_t>(std::min<std::uint64_t>(settings.max_bins, kMaxI32));
  std::vector<NativeBoxPlacement> records(total);
  std::vector<std::uint64_t> copy_counter(project.items.size());
  bool offered_level = false;
  // The layout of `level` (nodes of one depth) that packs the most volume, the first of equals,
  // with the boxes it leaves out unplaced. Complete layouts go the usual way.
  auto offer_best_incomplete = [&](const std::vector<NativeBoxNode*>& level) -> PackingResult<void> {
    if (level.empty()) return {};
    const auto depth = static_cast<std::uint64_t>(box_native_node_depth(level.front()));
    if (depth == 0 || depth >= total) return {};
    std::vector<NativeBoxPlacement> best;
    platform::u128 best_volume = 0;
    for (NativeBoxNode* node : level) {
      if (box_native_export_nodes(node, records.data(), records.size()) != 0) return packing_error(last_native_error());
      platform::u128 volume = 0;
      for (std::uint64_t i = 0; i < depth; ++i) {
        const Dimensions& d = project.items[records[i].item_type].dimensions;
        volume += platform::u128(d.x) * d.y * d.z;
      }
      if (best.empty() || volume > best_volume) {
        best.assign(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(depth));
        best_volume = volume;
      }
    }
    auto layout = rebuild_layout(project, bin_copies, best, copy_counter);
    if (!layout) return std::unexpected(layout.error());
    // The deepest layout is the search's answer when a stop ends it: checked in full.
    BoxResult result = assemble_box_result(project, std::move(layout->packed), std::move(layout->unplaced), "native_box_tree");
    if (!result.validation.valid) {
      ++summary.rejected_candidates;
      return {};
    }
    ++summary.accepted_candidates;
    consumer(std::move(result));
    return {};
  };

  while (!h.frontier.empty() && summary.expanded_nodes < settings.node_budget && !stop.requested() &&
         !cb.exhausted) {
    const std::uint64_t batch =
        std::min<std::uint64_t>(settings.node_budget - summary.expanded_nodes, h.frontier.size());
    h.list = box_native_expand_nodes(h.frontier.data(), batch, settings.width, max_bins, &summary.generated_children);
    if (h.list == nullptr) return packing_error(last_native_error());
    summary.expanded_nodes += batch;
    // Refusals made because of a stop are answered apart and never enter this count.
    summary.support_rejections = box_native_rejected_count(h.frontier.front());
    const std::uint64_t size = box_native_node_list_size(h.list);
    for (std::uint64_t i = 0; i < size; ++i) {
      NativeBoxNode* node = box_native_node_list_take(h.list, i);
      if (node == nullptr) return packing_error(last_native_error());
      if (static_cast<std::uint64_t>(box_native_node_depth(node)) != total) {
        h.next.push_back(node);
        continue;
      }
      const std::int32_t exported = box_native_export_nodes(node, records.data(), records.size());
      box_native_release_node(node);
      if (exported != 0) return packing_error(last_native_error());
      auto layout = rebuild_layout(project, bin_copies, std::span(records.data(), total), copy_counter);
      if (!layout) return std::unexpected(layout.error());
      auto result = assemble_box_result(project, std::move(layout->packed), std::move(layout->unplaced),
                                        "native_box_tree", cancel_only);
      // A cancel during the check keeps nothing of the layout, and the loop ends at its test.
      if (!result) break;
      if (!result->validation.valid) {
        // One layout the check refuses is skipped and counted; the figures of the search are kept.
        ++summary.rejected_candidates;
        continue;
      }
      ++summary.accepted_candidates;
      consumer(std::move(*result));
    }
    if (settings.offer_deepest_incomplete && size == 0) {
      // No node of this level has a child: its best layout is as deep as the search gets.
      if (auto offered = offer_best_incomplete(h.frontier); !offered) return std::unexpected(offered.error());
      offered_level = true;
    }
    for (auto* n : h.frontier) {
      if (n != h.root) box_native_release_node(n);
    }
    h.frontier.swap(h.next);
    h.next.clear();
    box_native_free_node_list(h.list);
    h.list = nullptr;
  }
  if (settings.offer_deepest_incomplete && !offered_level && !h.frontier.empty()) {
    // The budget or a stop ended the search below the last level it would have reached.
    if (auto offered = offer_best_incomplete(h.frontier); !offered) return std::unexpected(offered.error());
  }
  summary.stopped = stop.requested();
  summary.examined = box_native_examined_count(h.root);
  return summary;
}

}  // namespace packing_box
