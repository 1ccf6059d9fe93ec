// The physical layer: native re-pack, its solution handler, the physical move and the
// container recombination.
#include "packing_refined/physical.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "packing_box/compaction.hpp"
#include "packing_box/metrics.hpp"
#include "packing_box_native/driver.hpp"
#include "platform/int128.hpp"
#include "platform/saturating.hpp"

namespace packing_refined {

using packing_box::PackedContainer;
using platform::sat_add;
using platform::sat_mul;
using platform::u128;

// Asks for the admission of exactly one evaluation and adds it to reserved_evaluations once it is
// granted. A false return leaves that counter as it was, so the caller can simply give up.
bool reserve_native_evaluation(const BoxSearchContext& ctx) {
  if (!box_work_remains(ctx)) return false;
  if (!box_admit_evaluations(ctx, 1)) return false;
  ctx.reserved_evaluations.fetch_add(1, std::memory_order_relaxed);
  return true;
}

namespace {

// The first match wins and an unknown id gives null. The pointer refers into p.containers, so it
// must not outlive that vector or a change to it.
const ContainerType* container_type_of(const BoxProject& p, const std::string& id) {
  for (const auto& c : p.containers)
    if (c.id == id) return &c;
  return nullptr;
}

const BoxItem* box_type_of(const BoxProject& p, const std::string& id) {
  for (const auto& it : p.items)
    if (it.id == id) return &it;
  return nullptr;
}

// Compares sides only, as for an empty container: one allowed orientation within all three limits
// is enough, and an equal side still fits. Weight is left to the caller, and an empty orientation
// list gives false.
bool fits_some_orientation(const BoxItem& item, const ContainerType& c) {
  for (auto o : item.orientations) {
    const auto e = packing_box::rotated(item.dimensions, o);
    if (e.x <= c.dimensions.x && e.y <= c.dimensions.y && e.z <= c.dimensions.z) return true;
  }
  return false;
}

// The id breaks cost ties, so types with distinct ids are ordered the same way however the project
// lists them.
bool cmp_container_types_by_cost_then_id(const ContainerType& a, const ContainerType& b) {
  if (a.cost_micros != b.cost_micros) return a.cost_micros < b.cost_micros;
  return a.id < b.id;
}

// A negative difference becomes 0; cast to unsigned it would add a huge number to the runtime
// total.
std::uint64_t elapsed_ms(Instant since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

// Leaves the containers in kept as they are and searches a layout for all other box copies in free
// container copies. c is the wished number of new containers; d is the variant, which selects the
// rotation of the types (d / 2), the allocation rule (d % 4) and the native mode (d % 6). The
// result is the best valid full layout found and may still be worse than base; nullopt means a
// refusal or no valid layout.
std::optional<BoxSearchState> native_repack(const BoxSearchProblem& problem, const BoxSearchState& base,
                                            const std::vector<PackedContainer>& kept, std::uint64_t c,
                                            std::uint64_t d) {
  const BoxSearchContext& ctx = problem.ctx;
  const BoxProject& project = ctx.project;
  // 1. Cheap refusals first.
  const std::uint64_t spent = problem.physical_count.load(std::memory_order_relaxed);
  const std::uint64_t limit = problem.physical_limit.load(std::memory_order_relaxed);
  // Leaving on spent >= limit also keeps the next subtraction from wrapping, so R is at least 1
  // from here on.
  if (spent >= limit || !base.result) return std::nullopt;
  const std::uint64_t R = limit - spent;
  if (!box_work_remains(ctx)) return std::nullopt;
  // 2-3. Kept copies and the free copies of every box type, copy index ascending.
  std::set<std::pair<std::string, std::uint64_t>> kept_copies, kept_containers;
  for (const auto& k : kept) {
    kept_containers.emplace(k.container_id, k.copy_index);
    for (const auto& pl : k.placements) kept_copies.emplace(pl.item.item_id, pl.item.copy_index);
  }
  // The position in a free list is the copy index inside the sub-problem, the entry is the copy
  // index in the project. With 5 copies of which 0 and 2 are kept, the list is {1, 3, 4} and
  // sub-problem copy 1 is project copy 3. The handler depends on this to translate solutions back.
  std::map<std::string, std::vector<ItemRef>> free_items;
  BoxProject sub = project;
  sub.items.clear();
  std::uint64_t requested = 0;
  for (const auto& it : project.items) {
    std::vector<ItemRef> list;
    for (std::uint64_t k = 0; k < it.quantity; ++k)
      if (!kept_copies.contains({it.id, k})) list.push_back(ItemRef{it.id, k});
    requested = sat_add(requested, it.quantity);
    // 4. The sub-project's box types: the free copies only.
    if (!list.empty()) {
      BoxItem b = it;
      b.quantity = list.size();
      sub.items.push_back(std::move(b));
    }
    free_items.insert_or_assign(it.id, std::move(list));
  }
  if (sub.items.empty()) return std::nullopt;
  // 5. Free container copies of every type.
  const std::uint64_t T = sat_add<std::uint64_t>(requested, kept.size());
  std::map<std::string, std::vector<std::uint64_t>> free_containers;
  for (const auto& ct : project.containers) {
    std::vector<std::uint64_t> list;
    // A type's quantity can be far larger than a layout can use. T allows one container per
    // requested box plus the kept ones, so a type with that many copies still has one free copy
    // for each box even if every kept container is of this type.
    const std::uint64_t b = std::min(T, ct.quantity);
    for (std::uint64_t k = 0; k < b; ++k)
      if (!kept_containers.contains({ct.id, k})) list.push_back(k);
    free_containers.insert_or_assign(ct.id, std::move(list));
  }
  // 6. First cut of the container types.
  sub.containers.clear();
  const std::uint64_t cap = std::max<std::uint64_t>(c, 1);
  for (const auto& ct : project.containers) {
    const std::uint64_t n = free_containers[ct.id].size();
    // Types without a free copy drop out, so each entry of sub.containers offers at least one
    // container.
    if (std::min(cap, n) == 0) continue;
    ContainerType t = ct;
    t.quantity = std::min(cap, n);
    sub.containers.push_back(std::move(t));
  }
  if (sub.containers.empty()) return std::nullopt;
  // 7. Cheapest first, rotated by the variant.
  std::stable_sort(sub.containers.begin(), sub.containers.end(), cmp_container_types_by_cost_then_id);
  const std::size_t n = sub.containers.size();
  // Lets another type lead in later variants: with three types in cost order 0, 1, 2, both d = 2
  // and d = 3 give 1, 2, 0. n is not zero because of the return above.
  std::rotate(sub.containers.begin(), sub.containers.begin() + static_cast<std::ptrdiff_t>((d / 2) % n),
              sub.containers.end());
  // 8. Lower bounds: one container more when c cannot hold the volume or the weight.
  std::uint64_t V = 0, W = 0, Vmax = 0, Wmax = 0;
  for (const auto& b : sub.items) {
    V = sat_add(V, sat_mul(box_type_volume(b), b.quantity));
    W = sat_add(W, sat_mul(b.weight_grams, b.quantity));
  }
  for (const auto& t : sub.containers) {
    Vmax = std::max(Vmax, container_type_volume(t));
    Wmax = std::max(Wmax, t.max_weight_grams);
  }
  std::uint64_t L = c;
  // With c = 2, a largest container volume of 100 and V = 250, 200 < 250 raises L to 3. A product
  // beyond 64 bits needs no test, since V and W saturate at the 64-bit maximum and cannot exceed
  // it.
  const u128 cv = static_cast<u128>(c) * Vmax, cw = static_cast<u128>(c) * Wmax;
  const u128 max64 = ~std::uint64_t{0};
  if ((cv <= max64 && cv < V) || (cw <= max64 && cw < W)) {
    L = sat_add<std::uint64_t>(c, 1);
    // The first cut capped each type at c, so the caps are taken again; otherwise a single type
    // could not supply all L containers.
    for (auto& t : sub.containers) t.quantity = std::min<std::uint64_t>(L, free_containers[t.id].size());
  }
  // 9-10. Allocation of the L containers.
  std::map<std::string, std::uint64_t> released;
  std::uint64_t released_total = 0;
  for (const auto& pc : base.result->containers)
    if (!kept_containers.contains({pc.container_id, pc.copy_index})) {
      released[pc.container_id] += 1;
      released_total += 1;
    }
  std::vector<std::uint64_t> quantities, released_of;
  for (const auto& t : sub.containers) {
    quantities.push_back(t.quantity);
    auto it = released.find(t.id);
    released_of.push_back(it == released.end() ? 0 : it->second);
  }
  // If more containers were released than L allows, zeros replace the released counts, because
  // rule 1 would start above L and hand out too many.
  const std::vector<std::uint64_t> counts =
      allocate_repack_containers(quantities, released_total <= L ? released_of : std::vector<std::uint64_t>(n, 0), L,
                                 d % 4);
  {
    std::vector<ContainerType> kept_types;
    for (std::size_t i = 0; i < n; ++i)
      if (counts[i] > 0) {
        ContainerType t = sub.containers[i];
        t.quantity = counts[i];
        kept_types.push_back(std::move(t));
      }
    sub.containers = std::move(kept_types);
  }
  // 11. Feasibility.
  if (sub.containers.empty()) return std::nullopt;
  // These are necessary conditions only, and passing them does not promise a solution. Each box
  // type must fit one of the allocated types by weight and by sides, and the totals must cover V
  // and W. A refusal here costs no evaluation.
  for (const auto& b : sub.items) {
    bool ok = false;
    for (const auto& t : sub.containers) ok = ok || (b.weight_grams <= t.max_weight_grams && fits_some_orientation(b, t));
    if (!ok) return std::nullopt;
  }
  std::uint64_t cap_volume = 0;
  u128 cap_weight = 0;
  for (const auto& t : sub.containers) {
    cap_volume = sat_add(cap_volume, sat_mul(container_type_volume(t), t.quantity));
    cap_weight += static_cast<u128>(t.max_weight_grams) * t.quantity;
  }
  // Clamped to the value at which W saturates, so that the comparison treats both sides alike.
  const std::uint64_t cap_weight64 = cap_weight > max64 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(cap_weight);
  if (cap_volume < V || cap_weight64 < W) return std::nullopt;
  // 12. The sub-problem's key.
  Fnv64 h;
  // The key holds the free quantities, the allocated containers in their order, L and the mode,
  // but not which containers are kept. Repacks that leave the same sub-problem therefore share one
  // attempt counter.
  h.u64(sub.items.size());
  for (const auto& b : sub.items) {
    h.text(b.id);
    h.u64(b.quantity);
  }
  h.u64(sub.containers.size());
  for (const auto& t : sub.containers) {
    h.text(t.id);
    h.u64(t.quantity);
  }
  h.u64(L);
  h.u64(d % 6);
  // 13-15. Reservation, width and budget.
  if (!reserve_native_evaluation(ctx)) return std::nullopt;
  std::uint64_t copies = 0;
  for (const auto& b : sub.items) copies = sat_add(copies, b.quantity);
  const NativeSearchSize size = native_search_size(problem.next_native_attempt(h.h), copies, R);
  const std::uint64_t width = size.width, budget = size.budget;
  // 16. Search; each complete solution comes back through the handler below.
  const Instant t0 = Clock::now();
  std::optional<BoxSearchState> slot;
  const packing_box::PackingStop stop = box_search_stop(ctx);
  // Solutions arrive with copy indices local to the sub-problem. The handler compacts them,
  // restores the project's indices, adds the kept containers and validates the whole layout. It
  // captures locals by reference and so must not be called after this function returns.
  auto handler = [&](BoxResult solution) {
    if (auto compacted = packing_box::compact_box_result(sub, solution, stop)) solution = std::move(*compacted);
    // A fresh copy for each solution, because the assembly consumes the vector and the next
    // solution needs kept unchanged.
    std::vector<PackedContainer> containers = kept;
    for (auto& pc : solution.containers) {
      const auto& fc = free_containers.at(pc.container_id);
      if (pc.copy_index >= fc.size()) throw BoxSolveFault("native container beyond the free copies");
      pc.copy_index = fc[pc.copy_index];
      for (auto& pl : pc.placements) {
        const auto& fi = free_items.at(pl.item.item_id);
        if (pl.item.copy_index >= fi.size()) throw BoxSolveFault("native copy beyond the free copies");
        pl.item = fi[pl.item.copy_index];
      }
      containers.push_back(std::move(pc));
    }
    std::stable_sort(containers.begin(), containers.end(), [](const PackedContainer& a, const PackedContainer& b) {
      if (a.container_id != b.container_id) return a.container_id < b.container_id;
      return a.copy_index < b.copy_index;
    });
    // A check the search's stop cuts short leaves nothing: the layout is neither kept nor counted.
    auto assembled = packing_box::assemble_box_result(project, std::move(containers), {}, "brivane_refined_box", stop);
    if (!assembled) return;
    BoxResult full = std::move(*assembled);
    if (!full.validation.valid) {
      const std::string text = packing_box::join_errors(full.validation.errors);
      problem.with_diagnostics([&](auto& dg) { dg.native_errors.push_back(text); });
      return;
    }
    // The state keeps the base program although its layout was not decoded from it;
    // is_known_packing_program recognises such states. Recording happens for each valid solution,
    // not just for the one that ends up in slot.
    BoxSearchState st = problem.record_box_incumbent(
        BoxSearchState{base.program, share_box_result(std::move(full))});
    problem.with_diagnostics([](auto& dg) { dg.native_candidates = sat_add<std::uint64_t>(dg.native_candidates, 1); });
    if (!slot || box_result_is_better(box_result_objective(*st.result), box_result_objective(*slot->result)))
      slot = std::move(st);
  };
  const auto summary = packing_box::run_native_box_tree_search(
      sub, packing_box::NativeBoxSearchSettings{width, static_cast<std::int32_t>(d % 6), L, budget}, stop, handler);
  // 17. Bookkeeping.
  const bool improved = slot && box_result_is_better(box_result_objective(*slot->result), box_result_objective(*base.result));
  // The physical limit is measured in expanded nodes, not in calls.
  if (summary) problem.physical_count.fetch_add(summary->expanded_nodes, std::memory_order_relaxed);
  problem.with_diagnostics([&](auto& dg) {
    dg.native_calls = sat_add<std::uint64_t>(dg.native_calls, 1);
    dg.native_modes[d % 6] = sat_add<std::uint64_t>(dg.native_modes[d % 6], 1);
    dg.native_max_width = std::max(dg.native_max_width, width);
    dg.native_runtime_ms = sat_add(dg.native_runtime_ms, elapsed_ms(t0));
    if (!summary) {
      dg.native_errors.push_back(summary.error().message());
    } else {
      dg.native_expanded_nodes = sat_add(dg.native_expanded_nodes, summary->expanded_nodes);
      dg.native_children = sat_add(dg.native_children, summary->generated_children);
      dg.native_support_rejections = sat_add(dg.native_support_rejections, summary->support_rejections);
    }
    if (improved) dg.native_improvements = sat_add<std::uint64_t>(dg.native_improvements, 1);
  });
  return slot;
}

// Hands out up to L containers, fewer when the quantities run out. Rule 0 fills from the first
// type on, rule 1 begins with the released counts, and the other rules move the starting type
// along with each container. For quantities {3, 3} and L = 4, rule 0 gives {3, 1}, rule 2 gives
// {2, 2}, and rule 1 with released {0, 3} gives {1, 3}.
std::vector<std::uint64_t> allocate_repack_containers(const std::vector<std::uint64_t>& quantities,
                                                      const std::vector<std::uint64_t>& released, std::uint64_t L,
                                                      std::uint64_t rule) {
  const std::size_t n = quantities.size();
  std::vector<std::uint64_t> counts(n, 0);
  if (n == 0) return counts;
  std::uint64_t start = 0;
  if (rule == 1)
    for (std::size_t i = 0; i < n; ++i) {
      counts[i] = std::min(quantities[i], i < released.size() ? released[i] : 0);
      start += counts[i];
    }
  for (std::uint64_t v = start; v < L; ++v) {
    const std::size_t first = rule <= 1 ? 0 : static_cast<std::size_t>(v % n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = (first + k) % n;
      if (counts[i] < quantities[i]) {
        counts[i] += 1;
        break;
      }
    }
  }
  return counts;
}

// The width doubles with each earlier search of the same sub-problem, from 1 up to 256, so a
// repeat searches wider instead of doing the same again. The budget is width times box copies,
// raised to at least 1 and then capped by remaining: 3 earlier searches and 20 copies give width 8
// and budget 160 if that much remains.
NativeSearchSize native_search_size(std::uint64_t searches_before, std::uint64_t copies, std::uint64_t remaining) {
  NativeSearchSize s;
  s.width = std::uint64_t{1} << std::min<std::uint64_t>(searches_before, 8);
  const u128 wc = static_cast<u128>(s.width) * copies;
  s.budget = wc > ~std::uint64_t{0} ? remaining
                                    : std::min<std::uint64_t>(remaining, std::max<std::uint64_t>(static_cast<std::uint64_t>(wc), 1));
  return s;
}

// ---- container statistics and orders ------------------------------------------------------------

std::uint64_t container_fill_ppm(const BoxSearchContext& ctx, const BoxResult& r, std::size_t index) {
  const PackedContainer& c = r.containers.at(index);
  std::uint64_t packed = 0;
  for (const auto& pl : c.placements) packed = sat_add(packed, box_type_volume(ctx.copy_item(ctx.copy_number(pl.item))));
  const ContainerType* t = container_type_of(ctx.project, c.container_id);
  if (t == nullptr) throw BoxSolveFault("packed container of an unknown type: " + c.container_id);
  const std::uint64_t volume = std::max<std::uint64_t>(1, container_type_volume(*t));
  // 600 packed of 800 gives 750000. The volume was raised to at least 1 to keep the division
  // defined.
  return sat_mul<std::uint64_t>(packed, 1000000) / volume;
}

// Emptiest first. The pair compares the index second, so equally filled containers stay in index
// order, and each fill is computed once instead of in every comparison.
void order_containers_by_fill(const BoxSearchContext& ctx, const BoxResult& r, std::vector<std::size_t>& indices) {
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
  keyed.reserve(indices.size());
  for (std::size_t i : indices) keyed.emplace_back(container_fill_ppm(ctx, r, i), i);
  std::stable_sort(keyed.begin(), keyed.end());
  for (std::size_t k = 0; k < indices.size(); ++k) indices[k] = keyed[k].second;
}

// The volume is that of the placed boxes, not of the container itself.
std::pair<std::uint64_t, std::uint64_t> packed_container_volume_and_cost(const BoxProject& project,
                                                                         const PackedContainer& c) {
  std::uint64_t v = 0;
  for (const auto& pl : c.placements) {
    const BoxItem* item = box_type_of(project, pl.item.item_id);
    if (item == nullptr) throw BoxSolveFault("placement of an unknown box type: " + pl.item.item_id);
    v = sat_add(v, box_type_volume(*item));
  }
  const ContainerType* t = container_type_of(project, c.container_id);
  if (t == nullptr) throw BoxSolveFault("packed container of an unknown type: " + c.container_id);
  return {v, t->cost_micros};
}

// True when a carries more volume per cost than b. Cross-multiplying avoids a division and so
// admits a zero cost. For a = (600, 2) and b = (500, 1), 500 * 2 < 600 * 1 is false, so b with 500
// per cost unit precedes a with 300. Equal ratios put the larger volume first.
bool cmp_packed_containers_by_volume_per_cost(std::pair<std::uint64_t, std::uint64_t> a,
                                              std::pair<std::uint64_t, std::uint64_t> b) {
  const u128 lhs = static_cast<u128>(b.first) * a.second, rhs = static_cast<u128>(a.first) * b.second;
  if (lhs != rhs) return lhs < rhs;
  return b.first < a.first;
}

// ---- physical move --------------------------------------------------------------------------------

PhysicalSelection physical_move_selection(std::uint64_t a, std::size_t n) {
  // Different divisors of a drive the separate choices, so successive attempts run through their
  // combinations. For a = 14 and n = 5, g is 3, the positions are 0, 1 and 2, and container_count
  // is 2: the three emptiest containers are to be repacked into two.
  PhysicalSelection sel;
  if (n == 0) return sel;
  const std::uint64_t g = std::min<std::uint64_t>(2 + ((a / 12) % 2), n);
  sel.positions.push_back(0);
  for (std::uint64_t j = 0; j + 1 < g; ++j) {
    const std::size_t pos = 1 + static_cast<std::size_t>((a / 24 + j) % (n - 1));  // n >= 2 here: g >= 2
    if (std::find(sel.positions.begin(), sel.positions.end(), pos) == sel.positions.end()) sel.positions.push_back(pos);
  }
  // g - 1 tries to save a container, g only rearranges the boxes. A single container has nothing
  // smaller to ask for.
  sel.container_count = (n == 1 || (a / 6) % 2 == 1) ? g : g - 1;
  return sel;
}

std::optional<BoxSearchState> apply_physical_move(const BoxSearchProblem& problem, const BoxSearchState& state) {
  if (!box_work_remains(problem.ctx)) return std::nullopt;
  if (problem.physical_count.load(std::memory_order_relaxed) >= problem.physical_limit.load(std::memory_order_relaxed))
    return std::nullopt;
  if (!state.result || state.result->containers.empty()) return std::nullopt;
  const std::size_t n = state.result->containers.size();
  // Counted only after the refusals, so a call that does nothing uses up no variant. Concurrent
  // calls get different numbers.
  const std::uint64_t a = problem.physical_attempts.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  order_containers_by_fill(problem.ctx, *state.result, order);
  const PhysicalSelection sel = physical_move_selection(a, n);
  std::vector<char> selected(n, 0);
  // The positions are ranks in the fill order and must go through order to become container
  // indices.
  for (std::size_t pos : sel.positions) selected[order[pos]] = 1;
  std::vector<PackedContainer> kept;
  for (std::size_t i = 0; i < n; ++i)
    if (!selected[i]) kept.push_back(state.result->containers[i]);
  return native_repack(problem, state, kept, sel.container_count, a);
}

// ---- container recombination ---------------------------------------------------------------------

std::vector<BoxSearchState> physical_recombine(const BoxSearchProblem& problem, const BoxSearchState& s,
                                               const BoxSearchState& t, std::uint64_t attempts) {
  const BoxSearchContext& ctx = problem.ctx;
  const BoxProject& project = ctx.project;
  std::vector<BoxSearchState> out;
  if (!s.result || !t.result) return out;
  // Swapping the parents only matters for equal sort keys, where the stable sort keeps the
  // interleaved order. r is also the variant given to native_repack, so later attempts fill the
  // gaps differently.
  for (std::uint64_t r = 0; r < attempts; ++r) {
    if (!box_work_remains(ctx)) break;
    const BoxResult& first = r % 2 == 0 ? *s.result : *t.result;
    const BoxResult& second = r % 2 == 0 ? *t.result : *s.result;
    const std::size_t f = first.containers.size(), g = second.containers.size();
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, const PackedContainer*>> list;
    for (std::size_t i = 0; i < std::max(f, g); ++i) {
      if (i < f) list.emplace_back(packed_container_volume_and_cost(project, first.containers[i]), &first.containers[i]);
      if (i < g) list.emplace_back(packed_container_volume_and_cost(project, second.containers[i]), &second.containers[i]);
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return cmp_packed_containers_by_volume_per_cost(a.first, b.first); });
    std::unordered_map<std::string, std::uint64_t> used_containers, used_copies;
    std::vector<PackedContainer> accepted;
    bool abandoned = false;
    for (const auto& [vc, pc] : list) {
      const ContainerType* type = container_type_of(project, pc->container_id);
      if (type == nullptr) {
        abandoned = true;
        break;
      }
      if (used_containers[pc->container_id] >= type->quantity) continue;
      std::unordered_map<std::string, std::uint64_t> k;
      for (const auto& pl : pc->placements) k[pl.item.item_id] += 1;
      bool over = false;
      // A container is taken whole or not at all. With 7 of 10 copies used and 4 more in this one,
      // 11 > 10 rejects it, while a later one with fewer may still be accepted.
      for (const auto& [id, cnt] : k) {
        const BoxItem* item = box_type_of(project, id);
        if (item == nullptr) throw BoxSolveFault("placement of an unknown box type: " + id);
        if (sat_add(used_copies[id], cnt) > item->quantity) over = true;
      }
      if (over) continue;
      PackedContainer copy = *pc;
      // Both parents may use the same copy numbers, so accepted containers and boxes are
      // renumbered from 0 in order of acceptance. Positions stay as they were.
      copy.copy_index = used_containers[copy.container_id]++;
      for (auto& pl : copy.placements) pl.item.copy_index = used_copies[pl.item.item_id]++;
      accepted.push_back(std::move(copy));
    }
    if (abandoned) continue;
    std::vector<ItemRef> unplaced;
    // As the used copies are numbered without gaps, the unplaced ones are exactly those from the
    // used count up to the quantity.
    for (const auto& it : project.items) {
      auto u = used_copies.find(it.id);
      for (std::uint64_t k = u == used_copies.end() ? 0 : u->second; k < it.quantity; ++k)
        unplaced.push_back(ItemRef{it.id, k});
    }
    const std::size_t accepted_count = accepted.size();
    // accepted is copied here because native_repack may still need it as the kept containers.
    auto assembled =
        packing_box::assemble_box_result(project, accepted, std::move(unplaced), "brivane_refined_box", box_search_stop(ctx));
    if (!assembled) break;  // the search's stop: no later attempt would get further
    BoxResult child = std::move(*assembled);
    if (!child.validation.valid) continue;
    BoxSearchState state{s.program, share_box_result(std::move(child))};
    std::optional<BoxSearchState> made;
    if (state.result->complete) {
      made = problem.record_box_incumbent(std::move(state));
    } else {
      const std::size_t most = std::max(f, g);
      // Aims at the container count of the larger parent: parents with 6 and 7 containers and 4
      // accepted leave 3. At least 1, since there are still boxes to place.
      const std::uint64_t limit = std::max<std::uint64_t>(1, most > accepted_count ? most - accepted_count : 0);
      made = native_repack(problem, state, accepted, limit, r);
    }
    if (!made) continue;
    problem.with_diagnostics([](auto& dg) { dg.recombined_layouts = sat_add<std::uint64_t>(dg.recombined_layouts, 1); });
    out.push_back(std::move(*made));
  }
  return out;
}

}  // namespace packing_refined
