// The fingerprint of a polygon layout and of a decode that the decoder tests pin and the polygon
// benches print: FNV-1a over the layout (sheets, placements, unplaced copies, headline metrics)
// and, for a decode, every counter but the timings, each value as its eight little-endian bytes.
#pragma once

#include <cstdint>
#include <string>

#include "nesting_irregular/decoder.hpp"
#include "platform/fnv1a.hpp"

namespace polygon_fingerprint {

using nesting_irregular::IrregularDecodeOutput;
using nesting_irregular::IrregularSolveResult;

inline void add_layout(platform::Fnv1aWriter& f, const IrregularSolveResult& r) {
  const auto text = [&f](const std::string& s) {
    f.u64(s.size());
    for (const char ch : s) f.u64(static_cast<unsigned char>(ch));
  };
  f.u64(r.sheets.size());
  for (const auto& s : r.sheets) {
    text(s.stock_type_id);
    f.u64(s.stock_instance_index);
    f.u64(s.placements.size());
    for (const auto& p : s.placements) {
      text(p.part_instance_id);
      f.u64(p.orientation_id);
      f.u64(static_cast<std::uint64_t>(p.translation.x));
      f.u64(static_cast<std::uint64_t>(p.translation.y));
    }
  }
  f.u64(r.unplaced_part_ids.size());
  for (const auto& id : r.unplaced_part_ids) text(id);
  f.u64(r.metrics.used_sheet_count);
  f.u64(r.metrics.utilization_ppm);
  f.u64(r.validation.valid ? 1 : 0);
}

inline std::uint64_t decode_fingerprint(const IrregularDecodeOutput& out) {
  platform::Fnv1aWriter f;
  add_layout(f, out.result);
  const auto& d = out.diagnostics;
  for (const std::uint64_t v : {d.parts_placed, d.sheets_opened, d.raw_candidate_poses, d.deduplicated_candidate_poses,
                                d.bounds_rejects, d.broad_phase_pairs, d.exact_collision_queries, d.exact_collision_pairs,
                                d.feasible_candidate_poses, d.nfp_cache_hits, d.nfp_cache_misses, d.contact_cache_hits,
                                d.contact_cache_misses})
    f.u64(v);
  return f.h;
}

}  // namespace polygon_fingerprint
