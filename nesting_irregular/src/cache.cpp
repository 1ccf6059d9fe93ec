// The candidate geometry cache: inner-fit ranges built once, no-fit polygons and directional
// contacts built on first request and kept within the cache's byte limit.
#include <algorithm>
#include <functional>
#include <set>

#include "nesting_geometry/no_fit.hpp"
#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/working_set.hpp"
#include "platform/reclaimer.hpp"
#include "platform/saturating.hpp"
#include "sorted_points.hpp"

namespace nesting_irregular {
namespace {

void bump(std::uint64_t& counter) {
  if (counter != UINT64_MAX) ++counter;
}

std::unexpected<CandidateGeometryError> cg_overflow(const char* stage) {
  return std::unexpected(CandidateGeometryError::overflow(stage));
}

// The part type and orientation a pair key names, or the error that names the missing one.
std::expected<const PreparedOrientation*, CandidateGeometryError> resolve(const CandidateGeometryCache& cache,
                                                                          std::uint64_t part_type_index,
                                                                          std::uint16_t orientation_id) {
  if (part_type_index >= cache.prepared.parts.size()) {
    CandidateGeometryError e;
    e.kind = CandidateGeometryErrorKind::UnknownPartTypeIndex;
    e.index = part_type_index;
    return std::unexpected(e);
  }
  const auto* o = cache.prepared.parts[part_type_index].find_orientation(orientation_id);
  if (!o) {
    CandidateGeometryError e;
    e.kind = CandidateGeometryErrorKind::UnknownOrientation;
    e.index = part_type_index;
    e.orientation_id = orientation_id;
    return std::unexpected(e);
  }
  return o;
}


// The Stopped error when the stop says stop (a set cancel first): index 1 past the deadline, 0
// when cancelled.
std::optional<CandidateGeometryError> stopped(const platform::Stop* stop) {
  if (!stop) return std::nullopt;
  const platform::StopCause cause = stop->cancel_first();
  if (cause == platform::StopCause::none) return std::nullopt;
  CandidateGeometryError e;
  e.kind = CandidateGeometryErrorKind::Stopped;
  e.index = cause == platform::StopCause::deadline ? 1 : 0;
  return e;
}

// A look at the stop for the geometry routines that take one, keeping the reason it saw;
// none without a stop.
std::function<bool()> look_at(const platform::Stop* stop, std::optional<CandidateGeometryError>& reason) {
  if (!stop) return {};
  return [stop, &reason] {
    reason = stopped(stop);
    return reason.has_value();
  };
}

// The sort of a large list under the stop: the first look that says stop ends it.
std::optional<CandidateGeometryError> sort_points(std::vector<Point>& points, const platform::Stop* stop,
                                                  std::vector<Point>& merged) {
  std::optional<CandidateGeometryError> reason;
  detail::sort_points_looking(points, merged, 0, look_at(stop, reason));
  return reason;
}

// Drops the repeats of sorted points in place, looking at the stop every
// platform::kStepsPerLook points: the list of a 15,000-vertex pair holds hundreds of millions.
std::optional<CandidateGeometryError> unique_points(std::vector<Point>& points, const platform::Stop* stop) {
  std::size_t kept = 0;
  for (std::size_t r = 0; r < points.size(); ++r) {
    if (platform::look_due(r + 1)) {
      if (auto e = stopped(stop)) return e;
    }
    if (kept == 0 || !(points[r] == points[kept - 1])) points[kept++] = points[r];
  }
  points.resize(kept);
  return std::nullopt;
}

PairKey pair_key(const CandidateGeometryCache& cache, std::uint64_t fp, std::uint16_t fo, std::uint64_t mp,
                 std::uint16_t mo) {
  return PairKey{cache.geometry_stamp, fp, fo, mp, mo, cache.item_spacing};
}

std::uint64_t nfp_bytes(const CachedNoFitPolygon& n) { return cached_pair_bytes(n.polygon.points.capacity()); }
std::uint64_t contact_bytes(const DirectionalContact& c) { return cached_pair_bytes(c.translations.capacity()); }

// Lets the longest-held entries go, no-fit polygons first, then contact lists of two convex
// outlines, then the other lists, until one of `bytes` fits the limit beside what stays, or
// nothing is left to let go.
void make_room(CandidateGeometryCache& cache, std::uint64_t bytes) {
  const auto fits = [&] { return bytes <= cache.byte_limit && cache.held_bytes <= cache.byte_limit - bytes; };
  const auto let_go = [&](auto& map, std::deque<PairKey>& arrivals, auto bytes_of) {
    while (!fits() && !arrivals.empty()) {
      const auto it = map.find(arrivals.front());
      arrivals.pop_front();
      if (it == map.end()) continue;
      cache.held_bytes -= std::min(cache.held_bytes, bytes_of(*it->second));
      map.erase(it);
      ++cache.evictions;
    }
  };
  let_go(cache.no_fit_polygons, cache.nfp_arrivals, nfp_bytes);
  let_go(cache.contacts, cache.convex_contact_arrivals, contact_bytes);
  let_go(cache.contacts, cache.contact_arrivals, contact_bytes);
}

}  // namespace

std::expected<CandidateGeometryCache, CandidateGeometryError> compute_inner_fit_bounds(
    const IrregularNestingProject& project, const PreparedIrregularProject& prepared, const platform::Stop* stop,
    IrregularLocalMoves moves) {
  if (prepared.geometry_stamp != kGeometryStamp) {
    return std::unexpected(CandidateGeometryError{CandidateGeometryErrorKind::VersionMismatch, {}, 0, 0, {}});
  }
  if (project.parts.size() != prepared.parts.size()) {
    return std::unexpected(
        CandidateGeometryError{CandidateGeometryErrorKind::PreparedGeometryMismatch, "part count", 0, 0, {}});
  }
  for (std::size_t i = 0; i < project.parts.size(); ++i) {
    if (project.parts[i].id != prepared.parts[i].part_id) {
      return std::unexpected(
          CandidateGeometryError{CandidateGeometryErrorKind::PreparedGeometryMismatch, project.parts[i].id, 0, 0, {}});
    }
  }
  CandidateGeometryCache cache;
  const std::uint64_t c = project.item_boundary_clearance;
  for (std::size_t s = 0; s < project.stock.size(); ++s) {
    const auto& stock = project.stock[s];
    for (const auto& part : prepared.parts) {
      if (auto e = stopped(stop)) return std::unexpected(std::move(*e));
      for (const auto& o : part.orientations) {
        InnerFitBounds entry;
        entry.key = InnerFitKey{kGeometryStamp, s, part.part_type_index, o.orientation_id, c};
        std::uint64_t l = 0, t = 0;
        if (__builtin_add_overflow(stock.margins.left, c, &l)) return cg_overflow("adding left boundary clearance");
        if (__builtin_add_overflow(stock.margins.top, c, &t)) return cg_overflow("adding top boundary clearance");
        const bool room = !(stock.width < stock.margins.right || stock.width - stock.margins.right < c ||
                            stock.height < stock.margins.bottom || stock.height - stock.margins.bottom < c);
        if (room) {
          const std::uint64_t r = stock.width - stock.margins.right - c;
          const std::uint64_t b = stock.height - stock.margins.bottom - c;
          constexpr std::uint64_t kMax = INT64_MAX;
          if (l > kMax) return cg_overflow("converting usable left boundary");
          if (t > kMax) return cg_overflow("converting usable top boundary");
          if (r > kMax) return cg_overflow("converting usable right boundary");
          if (b > kMax) return cg_overflow("converting usable bottom boundary");
          Box range;
          if (__builtin_sub_overflow(static_cast<std::int64_t>(l), o.min_x, &range.min_x)) {
            return cg_overflow("calculating inner-fit minimum X");
          }
          if (__builtin_sub_overflow(static_cast<std::int64_t>(t), o.min_y, &range.min_y)) {
            return cg_overflow("calculating inner-fit minimum Y");
          }
          if (__builtin_sub_overflow(static_cast<std::int64_t>(r), o.max_x, &range.max_x)) {
            return cg_overflow("calculating inner-fit maximum X");
          }
          if (__builtin_sub_overflow(static_cast<std::int64_t>(b), o.max_y, &range.max_y)) {
            return cg_overflow("calculating inner-fit maximum Y");
          }
          if (range.min_x <= range.max_x && range.min_y <= range.max_y) entry.range = range;
        }
        cache.inner_fit.insert_or_assign(entry.key, entry);
      }
    }
  }
  cache.prepared = prepared;
  cache.item_spacing = std::max(project.kerf, project.item_item_clearance);
  cache.boundary_clearance = c;
  cache.byte_limit = irregular_geometry_cache_limit(project, moves);
  return cache;
}

std::uint64_t cached_pair_bytes(std::uint64_t points) {
  // The map node (its links, the key and the shared handle), the shared record with its control
  // block, the key in the arrival order, and an allocation header for each of the four blocks.
  constexpr std::uint64_t kNode = 4 * sizeof(void*) + sizeof(PairKey) + sizeof(std::shared_ptr<const void>);
  constexpr std::uint64_t kRecord = 4 * sizeof(void*) + std::max(sizeof(CachedNoFitPolygon), sizeof(DirectionalContact));
  constexpr std::uint64_t kEntry = kNode + kRecord + sizeof(PairKey) + 4 * 16;
  return platform::sat_add<std::uint64_t>(kEntry, platform::sat_mul<std::uint64_t>(points, sizeof(Point)));
}

const InnerFitBounds* inner_fit_bounds_find(const CandidateGeometryCache& cache, std::uint64_t stock_type_index,
                                            std::uint64_t part_type_index, std::uint16_t orientation_id) {
  const auto it = cache.inner_fit.find(
      InnerFitKey{cache.geometry_stamp, stock_type_index, part_type_index, orientation_id, cache.boundary_clearance});
  return it == cache.inner_fit.end() ? nullptr : &it->second;
}

std::expected<UsableBounds, IrregularDecodeError> stock_usable_bounds(std::uint64_t c, const StockSheetType& stock) {
  std::uint64_t left = 0, top = 0;
  if (__builtin_add_overflow(c, stock.margins.left, &left)) {
    return std::unexpected(IrregularDecodeError::overflow("calculating stock left boundary"));
  }
  if (__builtin_add_overflow(c, stock.margins.top, &top)) {
    return std::unexpected(IrregularDecodeError::overflow("calculating stock top boundary"));
  }
  if (stock.width < stock.margins.right || stock.width - stock.margins.right < c) {
    return std::unexpected(IrregularDecodeError::overflow("calculating stock right boundary"));
  }
  const std::uint64_t right = stock.width - stock.margins.right - c;
  if (stock.height < stock.margins.bottom || stock.height - stock.margins.bottom < c) {
    return std::unexpected(IrregularDecodeError::overflow("calculating stock bottom boundary"));
  }
  const std::uint64_t bottom = stock.height - stock.margins.bottom - c;
  constexpr std::uint64_t kMax = INT64_MAX;
  if (left > kMax) return std::unexpected(IrregularDecodeError::overflow("converting stock left"));
  if (top > kMax) return std::unexpected(IrregularDecodeError::overflow("converting stock top"));
  if (right > kMax) return std::unexpected(IrregularDecodeError::overflow("converting stock right"));
  if (bottom > kMax) return std::unexpected(IrregularDecodeError::overflow("converting stock bottom"));
  return UsableBounds{static_cast<std::int64_t>(left), static_cast<std::int64_t>(top),
                      static_cast<std::int64_t>(right), static_cast<std::int64_t>(bottom)};
}

std::expected<const DirectionalContact*, CandidateGeometryError> build_directional_contacts(
    CandidateGeometryCache& cache, std::uint64_t fp, std::uint16_t fo, std::uint64_t mp, std::uint16_t mo,
    const platform::Stop* stop) {
  const PairKey key = pair_key(cache, fp, fo, mp, mo);
  if (const auto it = cache.contacts.find(key); it != cache.contacts.end()) {
    bump(cache.contact_cache_hits);
    return it->second.get();
  }
  bump(cache.contact_cache_misses);
  auto fixed = resolve(cache, fp, fo);
  if (!fixed) return std::unexpected(fixed.error());
  auto moving = resolve(cache, mp, mo);
  if (!moving) return std::unexpected(moving.error());
  if (cache.item_spacing > static_cast<std::uint64_t>(INT64_MAX)) return cg_overflow("converting collision contact spacing");
  const std::int64_t s = static_cast<std::int64_t>(cache.item_spacing);
  std::vector<Point> stencil;
  if (s == 0) {
    stencil = {{0, 0}};
  } else {
    stencil = {{s, 0}, {-s, 0}, {0, s}, {0, -s}, {s, s}, {s, -s}, {-s, s}, {-s, -s}};
  }
  const auto& fpts = (*fixed)->polygon.points;
  const auto& mpts = (*moving)->polygon.points;
  // The list is formed in blocks of up to a million points, each reserved as it starts: a larger
  // pair takes memory only as far as it gets before a stop, and no block is ever copied to grow,
  // where doubling one list of hundreds of millions of points copied gigabytes between two looks.
  constexpr std::size_t kBlockPoints = std::size_t{1} << 20;
  const std::size_t expected = fpts.size() * mpts.size() * stencil.size() + 8;
  // Room for the list before it is formed, so what the cache holds stays within its limit while
  // the list takes its memory.
  make_room(cache, cached_pair_bytes(expected));
  std::vector<std::vector<Point>> blocks(1);
  std::vector<Point> points, merged;  // merged: the sort's second list
  // Whatever is still held when this returns (a stop, or the sort's second list after the last
  // merge) is freed off the solve's path: giving back the gigabytes of a stopped 15,000-vertex
  // pair took the kernel most of a second past a deadline.
  struct HandOver {
    std::vector<std::vector<Point>>& blocks;
    std::vector<Point>& points;
    std::vector<Point>& merged;
    ~HandOver() {
      for (auto& b : blocks) platform::shared_reclaimer().hand_over(b);
      platform::shared_reclaimer().hand_over(points);
      platform::shared_reclaimer().hand_over(merged);
    }
  } hand_over{blocks, points, merged};
  blocks.back().reserve(std::min(expected, kBlockPoints));
  std::size_t formed = 0;
  for (const auto& f : fpts) {
    for (const auto& m : mpts) {
      if (platform::look_due(++formed)) {
        if (auto e = stopped(stop)) return std::unexpected(std::move(*e));
      }
      Point d;
      if (__builtin_sub_overflow(f.x, m.x, &d.x)) return cg_overflow("aligning contact vertices in X");
      if (__builtin_sub_overflow(f.y, m.y, &d.y)) return cg_overflow("aligning contact vertices in Y");
      if (blocks.back().size() + stencil.size() > kBlockPoints) {
        blocks.emplace_back();
        blocks.back().reserve(kBlockPoints);
      }
      for (const auto& o : stencil) {
        Point p;
        if (__builtin_add_overflow(d.x, o.x, &p.x)) return cg_overflow("offsetting contact in X");
        if (__builtin_add_overflow(d.y, o.y, &p.y)) return cg_overflow("offsetting contact in Y");
        blocks.back().push_back(p);
      }
    }
  }
  // One list of the blocks in order, each block released once it is copied.
  if (blocks.size() == 1) {
    points = std::move(blocks.front());
  } else {
    std::size_t total = 8;
    for (const auto& b : blocks) total += b.size();
    points.reserve(total);
    for (auto& b : blocks) {
      if (auto e = stopped(stop)) return std::unexpected(std::move(*e));
      points.insert(points.end(), b.begin(), b.end());
      platform::shared_reclaimer().hand_over(b);
    }
  }
  blocks.clear();
  const auto& fb = (*fixed)->collision->bounds;
  const auto& mb = (*moving)->collision->bounds;
  std::int64_t right = 0, left = 0, bottom = 0, top = 0;
  if (__builtin_add_overflow(fb.max_x, s, &right) || __builtin_sub_overflow(right, mb.min_x, &right)) {
    return cg_overflow("building right contact");
  }
  if (__builtin_sub_overflow(fb.min_x, s, &left) || __builtin_sub_overflow(left, mb.max_x, &left)) {
    return cg_overflow("building left contact");
  }
  if (__builtin_add_overflow(fb.max_y, s, &bottom) || __builtin_sub_overflow(bottom, mb.min_y, &bottom)) {
    return cg_overflow("building bottom contact");
  }
  if (__builtin_sub_overflow(fb.min_y, s, &top) || __builtin_sub_overflow(top, mb.max_y, &top)) {
    return cg_overflow("building top contact");
  }
  // Bounds lie within the safe limit, so these aligned differences cannot overflow.
  points.push_back({left, fb.min_y - mb.min_y});
  points.push_back({left, fb.max_y - mb.max_y});
  points.push_back({right, fb.min_y - mb.min_y});
  points.push_back({right, fb.max_y - mb.max_y});
  points.push_back({fb.min_x - mb.min_x, top});
  points.push_back({fb.max_x - mb.max_x, top});
  points.push_back({fb.min_x - mb.min_x, bottom});
  points.push_back({fb.max_x - mb.max_x, bottom});
  // The sort of a large list is the other long step.
  if (auto e = stopped(stop)) return std::unexpected(std::move(*e));
  if (auto e = sort_points(points, stop, merged)) return std::unexpected(std::move(*e));
  platform::shared_reclaimer().hand_over(merged);
  if (auto e = unique_points(points, stop)) return std::unexpected(std::move(*e));
  // Giving back a large list cost the kernel up to most of a second when a solve dropped its
  // caches past a deadline: the last holder hands it to the reclaimer's thread instead.
  std::shared_ptr<const DirectionalContact> list(new DirectionalContact{std::move(points), key},
                                                 [](DirectionalContact* c) {
                                                   platform::shared_reclaimer().hand_over(c->translations);
                                                   delete c;
                                                 });
  make_room(cache, contact_bytes(*list));
  cache.held_bytes = platform::sat_add(cache.held_bytes, contact_bytes(*list));
  const bool convex = (*fixed)->collision->convex && (*moving)->collision->convex;
  (convex ? cache.convex_contact_arrivals : cache.contact_arrivals).push_back(key);
  cache.contacts.insert_or_assign(key, std::move(list));
  const auto it = cache.contacts.find(key);
  if (it == cache.contacts.end()) {
    return std::unexpected(CandidateGeometryError{CandidateGeometryErrorKind::CacheInvariant, {}, 0, 0, {}});
  }
  return it->second.get();
}

std::expected<const CachedNoFitPolygon*, CandidateGeometryError> cached_pair_no_fit_polygon(
    CandidateGeometryCache& cache, std::uint64_t fp, std::uint16_t fo, std::uint64_t mp, std::uint16_t mo,
    const platform::Stop* stop) {
  const PairKey key = pair_key(cache, fp, fo, mp, mo);
  if (const auto it = cache.no_fit_polygons.find(key); it != cache.no_fit_polygons.end()) {
    bump(cache.nfp_cache_hits);
    return it->second.get();
  }
  bump(cache.nfp_cache_misses);
  auto fixed = resolve(cache, fp, fo);
  if (!fixed) return std::unexpected(fixed.error());
  auto moving = resolve(cache, mp, mo);
  if (!moving) return std::unexpected(moving.error());
  std::optional<CandidateGeometryError> reason;
  const std::function<bool()> poll = look_at(stop, reason);
  auto nfp = nesting_geometry::pair_no_fit_polygon_until((*fixed)->polygon, (*moving)->polygon, cache.item_spacing,
                                                         poll);
  if (!nfp) {
    CandidateGeometryError e;
    e.kind = CandidateGeometryErrorKind::Polygon;
    e.polygon = nfp.error();
    return std::unexpected(std::move(e));
  }
  if (!*nfp) return std::unexpected(std::move(*reason));
  // The decoder reads the vertices alone: the kept copy holds no name and no spare room.
  auto entry = std::make_shared<CachedNoFitPolygon>(CachedNoFitPolygon{std::move(**nfp), key});
  entry->polygon.id = std::string();
  entry->polygon.points.shrink_to_fit();
  make_room(cache, nfp_bytes(*entry));
  cache.held_bytes = platform::sat_add(cache.held_bytes, nfp_bytes(*entry));
  cache.nfp_arrivals.push_back(key);
  cache.no_fit_polygons.insert_or_assign(key, std::move(entry));
  const auto it = cache.no_fit_polygons.find(key);
  if (it == cache.no_fit_polygons.end()) {
    return std::unexpected(CandidateGeometryError{CandidateGeometryErrorKind::CacheInvariant, {}, 0, 0, {}});
  }
  return it->second.get();
}

namespace detail {

// The one looking sort (platform::sort_looking), its order the one std::sort gives (equal
// points are equal values). Sorting the 16 million contact points of two 4,000-vertex outlines in
// one call took seconds past a deadline.
bool sort_points_looking(std::vector<Point>& points, std::vector<Point>& merged, std::size_t small,
                         const std::function<bool()>& look) {
  const auto less = [](const Point& a, const Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
  if (!look || points.size() <= small) {
    platform::sort_looking(points, merged, less);
    return true;
  }
  return platform::sort_looking(points, merged, less, look);
}

}  // namespace detail

}  // namespace nesting_irregular
