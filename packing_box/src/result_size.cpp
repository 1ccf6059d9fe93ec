// The bound of a refined box job's stored result, from the order's counts and texts.
#include "packing_box/result_size.hpp"

#include <algorithm>

#include "packing_box/memory.hpp"
#include "platform/json_size.hpp"

namespace packing_box {

namespace {

using platform::add_json_copies;
using platform::json_string_bound;
using platform::kJsonNumberBound;
using platform::sat_add;

// What a packing holds beside its containers and boxes: header, metrics, its check's errors
// (texts of their own, none per box).
constexpr std::uint64_t kPackingFixed = 16384;
// What the result holds beside the order and its packings: progress, diagnostics, the external
// run's figures.
constexpr std::uint64_t kResultFixed = std::uint64_t{1} << 20;
// The most a check's support error for one box takes beside its container's id, with its quotes
// and comma: "Container {id} copy {n}, box at ({x},{y},{z}): support {share}% (minimum {p}%),
// center inside support polygon: false", every number at its widest (the full-base rule's error
// is shorter).
constexpr std::uint64_t kSupportErrorText = 96 + 6 * kJsonNumberBound;

}  // namespace

std::uint64_t packing_text_bound(const BoxProject& project, platform::RecordForm form, PackingSource source) {
  using platform::json_record_keys;
  const std::uint64_t boxes = total_box_copies(project);
  std::uint64_t containers = 0;
  std::uint64_t per_container = 0;
  std::uint64_t support_error = 0;  // what the check may say of one box
  for (const auto& c : project.containers) {
    containers = sat_add(containers, c.quantity);
    if (source == PackingSource::external && project.support.mode != SupportMode::none)
      support_error = std::max(support_error, json_string_bound(c.id) + kSupportErrorText);
    // [container id, copy, []] with its comma.
    per_container = std::max(per_container, json_string_bound(c.id) + kJsonNumberBound + 6 +
                                                json_record_keys<PackedContainer>(form));
  }
  containers = std::min(containers, boxes);

  std::uint64_t packing = kPackingFixed + json_string_bound(project.id) + json_record_keys<BoxResult>(form);
  add_json_copies(packing, containers, per_container);
  for (const auto& item : project.items) {
    // [[item id, copy], orientation, [x, y, z]] with its comma; a box left out is its
    // [item id, copy] alone.
    add_json_copies(packing, item.quantity,
                    json_string_bound(item.id) + 4 * kJsonNumberBound + 5 + 14 + json_record_keys<Placement>(form) +
                        support_error);
  }
  return packing;
}

std::uint64_t stored_job_result_bound(const BoxProject& project) {
  std::uint64_t order = 1024 + json_string_bound(project.id) + json_string_bound(project.unit) +
                        json_string_bound(project.problem_family);
  for (const auto& item : project.items) {
    platform::sat_add_to(order, json_string_bound(item.id) + json_string_bound(item.label) + 8 * kJsonNumberBound + 6 * 8 + 32);
  }
  for (const auto& c : project.containers) platform::sat_add_to(order, json_string_bound(c.id) + 6 * kJsonNumberBound + 32);
  std::uint64_t total = kResultFixed + order;
  add_json_copies(total, kJobResultPackings - 1,
                  packing_text_bound(project, platform::RecordForm::arrays, PackingSource::decoder));
  return sat_add(total, packing_text_bound(project, platform::RecordForm::arrays, PackingSource::external));
}

}  // namespace packing_box
