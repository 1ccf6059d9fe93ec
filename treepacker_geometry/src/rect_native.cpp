// The flat rectangle entry points: argument checks with fixed texts, session and result objects,
// the per-thread last error. Every entry point that can fail catches everything.
#include "treepacker_geometry/rect_native.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "treepacker/rectangle/branching_scheme.hpp"
#include "treepacker/rectangle/instance.hpp"
#include "treepacker/rectangle/solution.hpp"
#include "treepacker/sequential_value_correction.hpp"
#include "treepacker_geometry/rect_session_search.hpp"
#include "treepacker_geometry/rect_svc_bridge.hpp"

using treepacker::Objective;
using treepacker::rectangle::BranchingScheme;
using treepacker::rectangle::Instance;
using treepacker::rectangle::InstanceBuilder;
using treepacker::rectangle::Point;
using treepacker::rectangle::Solution;
using treepacker::rectangle::SolutionBuilder;
using treepacker_geometry::RectSearchContext;

// An opaque handle that the caller owns from a tpg_rect_new_* call until tpg_rect_free_session.
// The instance is built once and then reused by each search, while lock makes searches on the same
// session run one after another.
struct NativeRectSession {
  Instance instance;
  std::mutex lock;
  // Chooses how native_placements numbers bins: nonzero reports the bin type id, zero reports a
  // running position. Only tpg_rect_new_multi_bin_session sets it, because there each physical bin
  // is its own type.
  std::uint8_t multi_bin = 0;
};

// Holds its own rows rather than references into a session, so a result can be read after the
// session is freed. The three feedback fields are filled only by tpg_rect_sequential_svc; after a
// session search they stay empty and zero.
struct NativeRectResult {
  std::vector<NativePlacement> placements;
  std::vector<std::vector<NativePlacement>> candidates;
  std::vector<NativePlacement> feedback_records;
  std::vector<double> feedback_values;
  std::int32_t feedback_status = 0;
};

namespace treepacker_geometry {

namespace {

// One string per thread, so a failure on one thread does not overwrite the text another thread is
// about to read. Success does not clear it, so the text is meaningful only right after a call that
// returned its failure value.
thread_local std::string last_error;

void set_last_error(const char* text) { last_error = text; }

// Runs `body`; on any failure stores the text and returns `failure`.
template <class F, class R>
R guarded(F&& body, R failure) {
  try {
    return body();
  } catch (const std::exception& e) {
    // Assigning the string can itself throw when memory is short. The inner try swallows that, so
    // no exception leaves through the C interface; the caller still gets the failure value, though
    // the stored text may then be an older one.
    try {
      set_last_error(e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      set_last_error("native knapsack error");
    } catch (...) {
    }
  }
  return failure;
}

// Refuses NaN, both infinities, zero and negative profits.
bool profit_ok(double profit) { return std::isfinite(profit) && profit > 0; }

// Validates and adds one item type per row. The caller passes the message so that each entry point
// reports its own text. A bad row throws after earlier rows were added, which does no harm because
// the builder is a local of the caller and is dropped with it.
void add_items(InstanceBuilder& builder, const NativeKnapsackItem* items, std::uint64_t count,
               const char* message) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const NativeKnapsackItem& item = items[i];
    if (item.width < 1 || item.height < 1 || item.copies < 1 || !profit_ok(item.profit)) {
      throw std::invalid_argument(message);
    }
    auto id = builder.add_item_type(item.width, item.height, item.oriented != 0);
    builder.set_item_type_copies(id, item.copies);
    builder.set_item_type_profit(id, item.profit);
  }
}

bool defect_ok(std::int64_t bw, std::int64_t bh, std::int64_t x, std::int64_t y, std::int64_t w,
               std::int64_t h) {
  // The size tests come first so that bw - w and bh - h cannot go negative, and the position is
  // compared with that difference because x + w could overflow for a huge x. With bw 100 and w 30,
  // x may be 0 to 70, and 71 is refused.
  return w >= 1 && h >= 1 && x >= 0 && y >= 0 && w <= bw && h <= bh && x <= bw - w && y <= bh - h;
}

bool sizes_ok(const NativeSearchRequest& r) {
  // Both bounds are inclusive. Session searches use this on their request, and the SVC entry point
  // uses it on the nested search request and, when opening_count is not zero, on the opening one
  // too.
  return r.queue_size >= 1 && r.queue_size <= 65536 && r.maximal_spaces_queue_size >= 1 &&
         r.maximal_spaces_queue_size <= 65536;
}

bool block_limit_ok(const NativeSearchRequest& r) {
  return r.block_limit >= 1 && r.block_limit <= 1000000;
}

// Combines counters from the finished search with settings echoed from the request. It must run
// after result_from_context, since pattern_records is the number of rows in the result.
void fill_stats(const RectSearchContext& c, const NativeSearchRequest& r,
                const NativeRectResult& result, NativeSearchStats& stats) {
  stats.nodes = c.nodes;
  stats.queue_size = r.queue_size;
  stats.width_started = c.width_started;
  stats.width_completed = c.width_completed;
  stats.mode = r.mode;
  stats.direction = r.direction;
  stats.guide = r.guide;
  stats.pattern_records = static_cast<std::int32_t>(result.placements.size());
  stats.status = context_status(c);
  stats.algorithm_mask = c.algorithm_mask;
  stats.direction_mask = c.direction_mask;
  stats.guide_mask = c.guide_mask;
  stats.block_library_size = c.block_library_size;
}

std::unique_ptr<NativeRectResult> result_from_context(const RectSearchContext& c, bool multi_bin) {
  auto result = std::make_unique<NativeRectResult>();
  // The best solution and each candidate are flattened under the same bin numbering, so their rows
  // can be compared directly. Candidates keep the order they have in the context.
  result->placements = native_placements(c.best, multi_bin);
  for (const Solution& s : c.candidates) result->candidates.push_back(native_placements(s, multi_bin));
  return result;
}

// Fixed placements are the start of a packing: each names an item type of the instance, lies on
// bin 0 inside its bounds in an orientation the type allows, no two overlap, and no type is
// placed more often than it has copies. Anything else could only be searched into a layout that
// is not one, so it is refused with the placement text.
void check_fixed_placements(const Instance& instance, const NativePlacement* fixed, std::uint64_t count) {
  struct Box {
    std::int64_t x0, y0, x1, y1;
  };
  const auto& bin = instance.bin_type(0);
  // Counts how often each item type has been placed so far. The index is valid because the
  // item_type range is tested before the counter is touched.
  std::vector<std::int64_t> used(static_cast<std::size_t>(instance.number_of_item_types()), 0);
  std::vector<Box> boxes;
  boxes.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const NativePlacement& p = fixed[i];
    if (p.bin != 0 || p.item_type < 0 || p.item_type >= instance.number_of_item_types()) {
      throw std::invalid_argument("invalid fixed-prefix placement");
    }
    const auto& type = instance.item_type(p.item_type);
    const bool turned = p.rotated != 0;
    // A turned item swaps its sides: a type of 30 by 20 occupies 20 by 30 when rotated is nonzero.
    const std::int64_t w = turned ? type.y : type.x;
    const std::int64_t h = turned ? type.x : type.y;
    // The counter is raised inside the condition, so the current placement is included: with 2
    // copies, the third placement of that type makes it 3 and is refused. As in defect_ok, sizes
    // are tested before positions, and positions are compared by subtraction so that no sum can
    // overflow. This also makes the sums stored in the box below fit.
    if ((turned && type.oriented) || ++used[static_cast<std::size_t>(p.item_type)] > type.copies || p.x < 0 ||
        p.y < 0 || w > bin.x || h > bin.y || p.x > bin.x - w || p.y > bin.y - h) {
      throw std::invalid_argument("invalid fixed-prefix placement");
    }
    boxes.push_back(Box{p.x, p.y, p.x + w, p.y + h});
  }
  // Sweep along x: only boxes that start before one ends can overlap it.
  std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return std::tie(a.x0, a.y0) < std::tie(b.x0, b.y0); });
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    // Sorting by x0 is what allows the early stop: once one box starts at or after the right edge
    // of box i, all later ones do too. The comparison is strict, so boxes that merely touch are
    // accepted, such as one spanning 0 to 50 and the next starting at 50.
    for (std::size_t j = i + 1; j < boxes.size() && boxes[j].x0 < boxes[i].x1; ++j) {
      // The loop condition already establishes overlap in x, so only the y ranges remain to be
      // compared, again letting shared edges pass.
      if (boxes[j].y0 < boxes[i].y1 && boxes[i].y0 < boxes[j].y1) {
        throw std::invalid_argument("invalid fixed-prefix placement");
      }
    }
  }
}

}  // namespace

// Flattens a solution into one row per placed item, expanding repeated bins: a bin with 2 copies
// and 3 items gives 6 rows.
std::vector<NativePlacement> native_placements(const Solution& solution, bool multi_bin) {
  std::vector<NativePlacement> out;
  std::int32_t pos = 0;
  for (const auto& bin : solution.bins()) {
    for (std::int64_t c = 0; c < bin.copies; ++c) {
      for (const auto& item : bin.items) {
        NativePlacement p{};
        // Without multi_bin, a solution bin with 2 copies followed by one with 1 copy is numbered
        // 0, 1, 2. With multi_bin the type id is used instead, so a row names the exact bin whose
        // defects it was packed around, even if the solution lists bins in another order or skips
        // some.
        p.bin = multi_bin ? bin.bin_type_id : pos;
        p.item_type = item.item_type_id;
        p.x = item.bl_corner.x;
        p.y = item.bl_corner.y;
        p.rotated = item.rotate ? 1 : 0;
        out.push_back(p);
      }
      // Advances once per copy, not per item, so a bin without items still takes up a number.
      ++pos;
    }
  }
  return out;
}

// Derives the flag bits from how many average items fit in the largest bin by area. The possible
// results are 1 for at most one bin, and otherwise 2 or 4, each with 1 added or not; zero is not
// among them.
std::uint32_t leftovers_portfolio_flags(const Instance& instance) {
  if (instance.objective() != Objective::BinPackingWithLeftovers) {
    throw std::invalid_argument("automatic leftovers portfolio requires leftovers objective");
  }
  if (instance.number_of_bins() <= 1) return 1;
  double area = 0;
  double items = 0;
  for (const auto& it : instance.item_types()) {
    // Converted to double before multiplying, so large counts and sides cannot overflow an integer
    // product.
    area += static_cast<double>(it.copies) * static_cast<double>(it.x) * static_cast<double>(it.y);
    items += it.copies;
  }
  double mean_item_area = area / items;
  double largest = 0;
  for (const auto& bt : instance.bin_types()) {
    largest = std::max(largest, static_cast<double>(bt.x) * static_cast<double>(bt.y));
  }
  // The estimate saturates at the 32-bit range instead of overflowing on a large bin/item ratio.
  double ratio = std::trunc(largest / mean_item_area);
  std::int32_t q = 0;
  // Written as a negated "less than" so that NaN also takes the saturating branch; casting NaN or
  // an out-of-range double to an integer would be undefined.
  if (!(ratio < static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
    q = std::numeric_limits<std::int32_t>::max();
  } else if (ratio > 0) {
    q = static_cast<std::int32_t>(ratio);
  }
  // Example: 30 copies of a single 100 by 200 type in 1000 by 1000 bins give a mean area of 20000
  // and q = 50. That is above 16, so flags starts at 2; 50 is also at least the 30 copies per
  // type, so the result is 3. With 100 by 100 bins and a mean area of 2500, q is 4 and the result
  // stays 4.
  std::uint32_t flags = q > 16 ? 2U : 4U;
  // The right side is the average number of copies per item type, so bit 1 is added when one bin
  // could hold, by area, at least a typical type's whole stock.
  if (static_cast<double>(q) >= items / static_cast<double>(instance.number_of_item_types())) {
    flags += 1;
  }
  return flags;
}

}  // namespace treepacker_geometry

using namespace treepacker_geometry;

extern "C" {

NativeRectSession* tpg_rect_new_one_sheet_session(std::int64_t bin_width, std::int64_t bin_height,
                                                  const NativeKnapsackItem* items,
                                                  std::uint64_t item_count, std::int32_t objective,
                                                  std::int32_t bin_copies) {
  return guarded(
      [&]() -> NativeRectSession* {
        if (items == nullptr || item_count == 0 || bin_width <= 0 || bin_height <= 0 ||
            bin_copies <= 0) {
          throw std::invalid_argument("invalid native search instance");
        }
        if (objective != 0 && objective != 1) throw std::invalid_argument("invalid one-sheet objective");
        InstanceBuilder b;
        b.set_objective(objective == 0 ? Objective::Knapsack : Objective::BinPackingWithLeftovers);
        auto bin = b.add_bin_type(bin_width, bin_height);
        b.set_bin_type_copies(bin, bin_copies);
        add_items(b, items, item_count, "invalid knapsack item");
        // The session is built in place as an aggregate: the instance comes from the builder,
        // while lock and multi_bin take their defaults. The mutex can be neither copied nor moved,
        // so the session has to be created directly on the heap.
        auto session = std::make_unique<NativeRectSession>(b.build());
        // Ownership passes to the caller only here, as the last step; until then the unique_ptr
        // frees the session if something throws.
        return session.release();
      },
      static_cast<NativeRectSession*>(nullptr));
}

NativeRectSession* tpg_rect_new_multi_bin_session(std::int64_t bin_width, std::int64_t bin_height,
                                                  std::int32_t bin_count,
                                                  const NativeKnapsackItem* items,
                                                  std::uint64_t item_count,
                                                  const NativeBinDefect* defects,
                                                  std::uint64_t defect_count) {
  return guarded(
      [&]() -> NativeRectSession* {
        if (bin_width <= 0 || bin_height <= 0 || bin_count < 2 || bin_count > 1024 ||
            items == nullptr || defects == nullptr || item_count == 0 || defect_count == 0) {
          throw std::invalid_argument("invalid multi-bin defected instance");
        }
        InstanceBuilder b;
        b.set_objective(Objective::BinPackingWithLeftovers);
        // Creates bin_count separate types of one copy each instead of one type with many copies,
        // because defects are attached to a bin type and would otherwise appear in each copy.
        for (std::int32_t i = 0; i < bin_count; ++i) {
          auto id = b.add_bin_type(bin_width, bin_height);
          b.set_bin_type_copies(id, 1);
        }
        add_items(b, items, item_count, "invalid multi-bin item");
        for (std::uint64_t i = 0; i < defect_count; ++i) {
          const NativeBinDefect& d = defects[i];
          if (d.bin < 0 || d.bin >= bin_count ||
              !defect_ok(bin_width, bin_height, d.x, d.y, d.width, d.height)) {
            throw std::invalid_argument("invalid multi-bin defect geometry");
          }
          // Uses the caller's bin index directly as the bin type id, which relies on the loop
          // above having added the bins in index order before anything else.
          b.add_defect(d.bin, d.x, d.y, d.width, d.height);
          // Gives each bin that carries a defect a minimum of one copy. Several defects on the
          // same bin just set the same value again.
          b.set_bin_type_copies_min(d.bin, 1);
        }
        auto session = std::make_unique<NativeRectSession>(b.build());
        session->multi_bin = 1;
        return session.release();
      },
      static_cast<NativeRectSession*>(nullptr));
}

NativeRectSession* tpg_rect_new_defected_session(std::int64_t bin_width, std::int64_t bin_height,
                                                 const NativeKnapsackItem* items,
                                                 std::uint64_t item_count,
                                                 const NativeDefect* defects,
                                                 std::uint64_t defect_count) {
  return guarded(
      [&]() -> NativeRectSession* {
        if (items == nullptr || defects == nullptr || item_count == 0 || defect_count == 0 ||
            bin_width <= 0 || bin_height <= 0) {
          throw std::invalid_argument("invalid defected native instance");
        }
        InstanceBuilder b;
        b.set_objective(Objective::BinPackingWithLeftovers);
        auto bin = b.add_bin_type(bin_width, bin_height);
        // With a single copy there is only bin 0, so multi_bin can keep its default of zero here.
        b.set_bin_type_copies(bin, 1);
        add_items(b, items, item_count, "invalid defected native item");
        for (std::uint64_t i = 0; i < defect_count; ++i) {
          const NativeDefect& d = defects[i];
          if (!defect_ok(bin_width, bin_height, d.x, d.y, d.width, d.height)) {
            throw std::invalid_argument("invalid native defect geometry");
          }
          b.add_defect(bin, d.x, d.y, d.width, d.height);
        }
        auto session = std::make_unique<NativeRectSession>(b.build());
        return session.release();
      },
      static_cast<NativeRectSession*>(nullptr));
}

std::uint32_t tpg_rect_leftovers_portfolio_flags(const NativeRectSession* session) {
  return guarded(
      [&]() -> std::uint32_t {
        if (session == nullptr) throw std::invalid_argument("invalid native search instance");
        return leftovers_portfolio_flags(session->instance);
      },
      std::uint32_t{0});
}

NativeRectResult* tpg_rect_knapsack_search(NativeRectSession* session,
                                           const NativeSearchRequest* request,
                                           NativeStopCallback stop, void* user_data,
                                           NativeSearchStats* stats) {
  return guarded(
      [&]() -> NativeRectResult* {
        // Casting guide to unsigned checks both ends at once: 0 to 9 pass, and -1 becomes
        // 4294967295 and is refused. The null tests stand before the checks that dereference
        // request.
        if (session == nullptr || stats == nullptr || request == nullptr || !sizes_ok(*request) ||
            static_cast<std::uint32_t>(request->guide) > 9 || !block_limit_ok(*request)) {
          throw std::invalid_argument("invalid knapsack search request");
        }
        // Taken after the argument checks, since it needs a valid session, and held until the
        // result is complete. A second search on this session waits; searches on other sessions do
        // not.
        std::lock_guard<std::mutex> guard(session->lock);
        RectSearchContext context(session->instance);
        rectangle_session_search(session->instance, *request, stop, user_data, context, nullptr);
        auto result = result_from_context(context, session->multi_bin != 0);
        // The statistics are assembled in a local and copied out at the end, so a failed call
        // leaves the caller's struct as it was.
        NativeSearchStats out{};
        fill_stats(context, *request, *result, out);
        *stats = out;
        return result.release();
      },
      static_cast<NativeRectResult*>(nullptr));
}

NativeRectResult* tpg_rect_fixed_prefix_search(NativeRectSession* session,
                                               const NativeSearchRequest* request,
                                               const NativePlacement* fixed,
                                               std::uint64_t fixed_count, NativeStopCallback stop,
                                               void* user_data, NativeSearchStats* stats) {
  return guarded(
      [&]() -> NativeRectResult* {
        // Unlike tpg_rect_knapsack_search, this refuses mode 1 and an empty list of fixed items.
        if (session == nullptr || stats == nullptr || fixed == nullptr || request == nullptr ||
            fixed_count == 0 || !sizes_ok(*request) || request->mode == 1 ||
            !block_limit_ok(*request)) {
          throw std::invalid_argument("invalid fixed-prefix search request");
        }
        std::lock_guard<std::mutex> guard(session->lock);
        const Instance& instance = session->instance;
        // The placements are checked against bin 0 alone, and the replay below reports bin 0, so
        // exactly one bin is required.
        if (instance.objective() != Objective::BinPackingWithLeftovers ||
            instance.number_of_bins() != 1) {
          throw std::invalid_argument("fixed-prefix search requires one leftovers bin");
        }
        check_fixed_placements(instance, fixed, fixed_count);
        SolutionBuilder builder(instance);
        auto bin = builder.add_bin(0, 1);
        // Keeps a normalised copy of the input for the comparison below. A caller may pass any
        // nonzero rotated value, say 5, while native_placements writes 1, so the raw rows could
        // differ without any real change.
        std::vector<NativePlacement> given;
        given.reserve(fixed_count);
        for (std::uint64_t i = 0; i < fixed_count; ++i) {
          const NativePlacement& p = fixed[i];
          builder.add_item(bin, p.item_type, Point{p.x, p.y}, p.rotated != 0);
          NativePlacement n{};
          n.bin = 0;
          n.item_type = p.item_type;
          n.x = p.x;
          n.y = p.y;
          n.rotated = p.rotated != 0 ? 1 : 0;
          given.push_back(n);
        }
        Solution fixed_solution = builder.build();

        BranchingScheme::Parameters sp;
        sp.guide_id = 0;
        sp.direction = 0;
        sp.staircase = false;
        sp.item_dominance = 0;
        sp.group_mode = 1;
        sp.fixed_solution = &fixed_solution;
        // This scheme is used only for its root node, which is turned back into placements to see
        // whether the fixed items survive the round trip. The parameters hold a pointer to
        // fixed_solution, so that object must stay alive here and through the real search further
        // down.
        BranchingScheme replay(instance, sp);
        std::vector<NativePlacement> rebuilt = native_placements(replay.to_solution(replay.root()), false);
        // Must come before the element loop, which indexes both lists with the same i.
        if (rebuilt.size() != given.size()) {
          throw std::invalid_argument("fixed items do not form a native root");
        }
        auto key = [](const NativePlacement& p) {
          return std::tuple(p.bin, p.item_type, p.x, p.y, p.rotated);
        };
        auto less = [&](const NativePlacement& a, const NativePlacement& b) { return key(a) < key(b); };
        // Both lists are sorted by the full key, so a replay that only returns the items in a
        // different order is accepted, while a changed type, position or rotation is not.
        std::sort(rebuilt.begin(), rebuilt.end(), less);
        std::sort(given.begin(), given.end(), less);
        for (std::size_t i = 0; i < given.size(); ++i) {
          if (key(rebuilt[i]) != key(given[i])) {
            throw std::invalid_argument("fixed items changed while replaying native root");
          }
        }
        RectSearchContext context(instance);
        // Passes the same fixed_solution that was just replayed, so the search starts from the
        // placements that were checked.
        rectangle_session_search(instance, *request, stop, user_data, context, &fixed_solution);
        auto result = result_from_context(context, false);
        NativeSearchStats out{};
        fill_stats(context, *request, *result, out);
        *stats = out;
        return result.release();
      },
      static_cast<NativeRectResult*>(nullptr));
}

NativeRectResult* tpg_rect_sequential_svc(std::int64_t bin_width, std::int64_t bin_height,
                                          std::int32_t bin_copies, const NativeKnapsackItem* items,
                                          std::uint64_t item_count,
                                          const NativeSvcRequest* request,
                                          std::int32_t start_from_profits, NativeStopCallback stop,
                                          void* user_data, NativeSvcStats* stats) {
  // Builds its own instance for each call, so there is no session and no lock to take.
  return guarded(
      [&]() -> NativeRectResult* {
        if (items == nullptr || stats == nullptr || request == nullptr || item_count == 0 ||
            bin_width <= 0 || bin_height <= 0 || bin_copies <= 0 || request->iterations < 1 ||
            !sizes_ok(request->search) ||
            (request->opening_count != 0 &&
             (!sizes_ok(request->opening_search) ||
              static_cast<std::uint32_t>(request->opening_search.guide) > 9))) {
          throw std::invalid_argument("invalid sequential single-knapsack request");
        }
        InstanceBuilder b;
        b.set_objective(Objective::BinPackingWithLeftovers);
        auto bin = b.add_bin_type(bin_width, bin_height);
        b.set_bin_type_copies(bin, bin_copies);
        for (std::uint64_t i = 0; i < item_count; ++i) {
          const NativeKnapsackItem& item = items[i];
          const auto bits = std::bit_cast<std::uint64_t>(item.profit);
          // An IEEE double with all eleven exponent bits set is an infinity or a NaN. Together
          // with the profit > 0 test this accepts the same values as profit_ok.
          const bool special = ((bits >> 52) & 0x7FFU) == 0x7FFU;
          if (item.width < 1 || item.height < 1 || item.copies < 1 || special || !(item.profit > 0)) {
            throw std::invalid_argument("invalid sequential item");
          }
          auto id = b.add_item_type(item.width, item.height, item.oriented != 0);
          b.set_item_type_copies(id, item.copies);
          b.set_item_type_profit(id, item.profit);
        }
        Instance instance = b.build();
        // Left empty when start_from_profits is zero; otherwise it holds one profit per item row,
        // in input order.
        std::vector<double> initial;
        if (start_from_profits != 0) {
          for (std::uint64_t i = 0; i < item_count; ++i) initial.push_back(items[i].profit);
        }
        SvcRun run = run_sequential_svc(instance, *request, initial, stop, user_data);
        auto result = std::make_unique<NativeRectResult>();
        result->placements = native_placements(run.best, false);
        // The feedback vectors are moved out of run, so the statistics below take the feedback
        // counts from result and not from run.feedback.
        result->candidates = std::move(run.feedback.candidates);
        result->feedback_records = std::move(run.feedback.feedback_records);
        result->feedback_values = std::move(run.feedback.feedback_values);
        result->feedback_status = run.feedback.feedback_status;
        NativeSvcStats out{};
        out.subproblems = run.context.subproblems;
        out.nodes = run.context.nodes;
        out.iterations_done = run.iterations;
        out.width_started = run.context.width_started;
        out.width_completed = run.context.width_completed;
        // A stop takes precedence: a run that was stopped and had also spent its budget reports 3,
        // not 2.
        out.status = run.context.stopped ? 3 : (run.context.budget_spent ? 2 : 0);
        out.algorithm_mask = run.context.algorithm_mask;
        out.direction_mask = run.context.direction_mask;
        out.guide_mask = run.context.guide_mask;
        out.pattern_records = static_cast<std::int32_t>(result->placements.size());
        out.bins = static_cast<std::int32_t>(run.best.number_of_bins());
        out.feedback_status = result->feedback_status;
        out.feedback_records = static_cast<std::int32_t>(result->feedback_records.size());
        out.block_library_total = run.context.block_library_total;
        out.opening_subproblems = run.context.opening_subproblems;
        *stats = out;
        return result.release();
      },
      static_cast<NativeRectResult*>(nullptr));
}

// Gives the number of rows that tpg_rect_copy_patterns needs room for.
std::uint64_t tpg_rect_result_count(const NativeRectResult* result) {
  return result->placements.size();
}

std::int32_t tpg_rect_copy_patterns(const NativeRectResult* result, NativePlacement* buffer,
                                    std::uint64_t capacity) {
  return guarded(
      [&]() -> std::int32_t {
        if (capacity < result->placements.size()) throw std::invalid_argument("pattern buffer too small");
        // Skipped for an empty result because memcpy requires valid pointers even for zero bytes,
        // and an empty vector may have none.
        if (!result->placements.empty()) {
          std::memcpy(buffer, result->placements.data(),
                      result->placements.size() * sizeof(NativePlacement));
        }
        return 0;
      },
      std::int32_t{-1});
}

std::uint64_t tpg_rect_result_candidate_count(const NativeRectResult* result) {
  return result->candidates.size();
}

std::uint64_t tpg_rect_candidate_length(const NativeRectResult* result, std::uint64_t index) {
  // An index past the end gives 0, the same as an empty candidate; tpg_rect_copy_candidate does
  // tell them apart, by failing on a bad index.
  return index < result->candidates.size() ? result->candidates[index].size() : 0;
}

std::int32_t tpg_rect_copy_candidate(const NativeRectResult* result, std::uint64_t index,
                                     NativePlacement* buffer, std::uint64_t capacity) {
  return guarded(
      [&]() -> std::int32_t {
        if (index >= result->candidates.size() || capacity < result->candidates[index].size()) {
          throw std::invalid_argument("invalid native candidate buffer");
        }
        const auto& c = result->candidates[index];
        if (!c.empty()) std::memcpy(buffer, c.data(), c.size() * sizeof(NativePlacement));
        return 0;
      },
      std::int32_t{-1});
}

std::int32_t tpg_rect_copy_svc_feedback(const NativeRectResult* result, double* values,
                                        std::uint64_t value_count, NativePlacement* records,
                                        std::uint64_t record_count) {
  return guarded(
      [&]() -> std::int32_t {
        // Both counts must match exactly, whereas the other copy functions accept a larger buffer.
        // Both are tested before anything is copied, so a mismatch leaves both buffers untouched.
        if (value_count != result->feedback_values.size() ||
            record_count != result->feedback_records.size()) {
          throw std::invalid_argument("invalid SVC feedback buffer");
        }
        if (value_count != 0) {
          std::memcpy(values, result->feedback_values.data(), value_count * sizeof(double));
        }
        if (record_count != 0) {
          std::memcpy(records, result->feedback_records.data(),
                      record_count * sizeof(NativePlacement));
        }
        return 0;
      },
      std::int32_t{-1});
}

// Null is accepted, since deleting a null pointer does nothing.
void tpg_rect_free_result(NativeRectResult* result) { delete result; }

// No search may still be running on the session, because the mutex it holds is destroyed here.
void tpg_rect_free_session(NativeRectSession* session) { delete session; }

// Points into this thread's string, so the text should be copied before another failing call on
// the same thread replaces it or the thread ends. Before any failure it is an empty string.
const char* tpg_rect_last_error(void) { return last_error.c_str(); }

}  // extern "C"
