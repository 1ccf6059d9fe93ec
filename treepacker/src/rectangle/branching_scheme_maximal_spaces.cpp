#include "treepacker/rectangle/branching_scheme_maximal_spaces.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <sstream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/kept_threads.hpp"
#include "treepacker/errors.hpp"

namespace treepacker::rectangle {

namespace {

// Reachable sums up to n as an increasing list, for an axis too long for a bit set: each copy
// merges the list with itself shifted by either extent. Gives up (none) past `cap` sums.
class SparseReach {
 public:
  SparseReach(Length n, std::size_t cap) : n_(n), cap_(cap), sums_{0} {}
  // False once the copy added nothing: later copies of the same extents add nothing either.
  bool add_copy(Length a, Length b) {
    if (given_up_) return false;
    merged_.clear();
    std::size_t i = 0, j = 0, k = 0;
    auto next = [&](std::size_t& at, Length shift) -> Length {
      return at < sums_.size() && sums_[at] + shift <= n_ ? sums_[at] + shift : -1;
    };
    for (;;) {
      const Length va = i < sums_.size() ? sums_[i] : -1;
      const Length vb = next(j, a);
      const Length vc = next(k, b);
      Length v = -1;
      for (Length c : {va, vb, vc}) {
        if (c >= 0 && (v < 0 || c < v)) v = c;
      }
      if (v < 0) break;
      if (va == v) ++i;
      if (vb == v) ++j;
      if (vc == v) ++k;
      merged_.push_back(v);
      if (merged_.size() > cap_) {
        given_up_ = true;
        return false;
      }
    }
    const bool grew = merged_.size() != sums_.size();
    sums_.swap(merged_);
    return grew;
  }
  void into(BranchingSchemeMaximalSpaces::LengthTables::Axis& out) const {
    out.dense.clear();
    out.every_length = given_up_;
    if (given_up_) {
      out.sums.clear();
    } else {
      out.sums.assign(sums_.begin(), sums_.end());
    }
  }

 private:
  Length n_;
  std::size_t cap_;
  std::vector<Length> sums_;
  std::vector<Length> merged_;
  bool given_up_ = false;
};

Length overlap(Length a0, Length a1, Length b0, Length b1) {
  return std::max<Length>(0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

void BranchingSchemeMaximalSpaces::Reach::reset(Length n) {
  n_ = n;
  // The set's words follow as many zero words as a shift can reach back, so that a shifted read
  // below the first word needs no test.
  const auto count = static_cast<std::size_t>(n / 64 + 1);
  words_.assign(2 * count + 1, 0);
  first_ = count + 1;
  words_[first_] = 1;
  top_bit_ = 0;
}

bool BranchingSchemeMaximalSpaces::Reach::add_copy(Length a, Length b) {
  // The set becomes set | set << a | set << b. Taken from the top word down, each word reads only
  // words at or below it, which this pass has not changed yet, so no copy of the set is needed;
  // words above the highest set bit plus the longer shift are left as they are.
  if (a > n_) {
    if (b > n_) return false;
    a = b;
  }
  const bool two = b != a && b <= n_;
  const Length longest = two ? std::max(a, b) : a;
  const Length shortest = two ? std::min(a, b) : a;
  const std::size_t last = words_.size() - first_ - 1;
  const std::size_t top = std::min(last, static_cast<std::size_t>((top_bit_ + longest) / 64));
  const auto low = static_cast<std::size_t>(shortest / 64);
  std::uint64_t* w = words_.data() + first_;
  const auto wa = static_cast<std::ptrdiff_t>(a / 64);
  const auto ba = static_cast<unsigned>(a % 64);
  std::uint64_t grew = 0;
  // Sets of many short copies fill most of their words early; those are passed over.
  constexpr std::uint64_t kFull = ~std::uint64_t{0};
  // (x >> 1) >> (63 - s) is x >> (64 - s) for a shift s of 1 to 63, and 0 for a shift of 0.
  if (two) {
    const auto wb = static_cast<std::ptrdiff_t>(b / 64);
    const auto bb = static_cast<unsigned>(b % 64);
    for (auto i = static_cast<std::ptrdiff_t>(top); i >= static_cast<std::ptrdiff_t>(low); --i) {
      if (w[i] == kFull) continue;  // a full word gains nothing
      const std::uint64_t add = (w[i - wa] << ba) | ((w[i - wa - 1] >> 1) >> (63 - ba)) | (w[i - wb] << bb) |
                                ((w[i - wb - 1] >> 1) >> (63 - bb));
      grew |= add & ~w[i];
      w[i] |= add;
    }
  } else {
    for (auto i = static_cast<std::ptrdiff_t>(top); i >= static_cast<std::ptrdiff_t>(low); --i) {
      if (w[i] == kFull) continue;
      const std::uint64_t add = (w[i - wa] << ba) | ((w[i - wa - 1] >> 1) >> (63 - ba));
      grew |= add & ~w[i];
      w[i] |= add;
    }
  }
  // A pass that set nothing leaves the bound as it was, which still holds.
  if (grew == 0) return false;
  top_bit_ = std::min<Length>(top_bit_ + longest, static_cast<Length>(last) * 64 + 63);
  // Bits past n are never read.
  return true;
}

void BranchingSchemeMaximalSpaces::Reach::table(std::vector<Length>& t) const {
  t.resize(static_cast<std::size_t>(n_ + 1));
  Length* out = t.data();
  out[0] = 0;
  Length reached = 0;
  for (std::size_t k = 0; first_ + k < words_.size(); ++k) {
    const Length base = static_cast<Length>(k) * 64;
    const Length from = std::max<Length>(base, 1);
    const Length to = std::min<Length>(n_, base + 63);
    const std::uint64_t word = words_[first_ + k];
    if (word == 0) {
      for (Length l = from; l <= to; ++l) out[l] = reached;
      continue;
    }
    for (Length l = from; l <= to; ++l) {
      reached = (word >> (l - base)) & 1U ? l : reached;
      out[l] = reached;
    }
  }
}

void BranchingSchemeMaximalSpaces::Reach::keep_marks(std::size_t places, std::size_t stride) {
  stride_ = std::max<std::size_t>(stride, 1);
  const std::size_t count = (places + stride_ - 1) / stride_;
  marks_.assign(count * words(), 0);
  mark_tops_.assign(count, 0);
}

void BranchingSchemeMaximalSpaces::Reach::mark(std::size_t place) {
  if (place % stride_ != 0) return;
  const std::size_t m = place / stride_;
  std::copy(words_.begin() + static_cast<std::ptrdiff_t>(first_), words_.end(),
            marks_.begin() + static_cast<std::ptrdiff_t>(m * words()));
  mark_tops_[m] = top_bit_;
}

std::size_t BranchingSchemeMaximalSpaces::Reach::restore(std::size_t place) {
  const std::size_t m = place / stride_;
  const auto from = marks_.begin() + static_cast<std::ptrdiff_t>(m * words());
  std::copy(from, from + static_cast<std::ptrdiff_t>(words()), words_.begin() + static_cast<std::ptrdiff_t>(first_));
  top_bit_ = mark_tops_[m];
  return m * stride_;
}

void BranchingSchemeMaximalSpaces::Reach::table_since(std::vector<Length>& t) {
  const std::size_t count = words();
  const std::uint64_t* w = words_.data() + first_;
  if (shown_.size() != count || t.size() != static_cast<std::size_t>(n_ + 1)) {
    table(t);
    shown_.assign(w, w + count);
    return;
  }
  std::size_t k0 = 0;
  while (k0 < count && w[k0] == shown_[k0]) ++k0;
  if (k0 == count) return;
  // Below the first changed word every length keeps its entry; the rest goes on from there.
  Length* out = t.data();
  Length reached = k0 == 0 ? 0 : out[static_cast<Length>(k0) * 64 - 1];
  for (std::size_t k = k0; k < count; ++k) {
    const Length base = static_cast<Length>(k) * 64;
    const Length from = std::max<Length>(base, 1);
    const Length to = std::min<Length>(n_, base + 63);
    const std::uint64_t word = w[k];
    shown_[k] = word;
    if (word == 0) {
      for (Length l = from; l <= to; ++l) out[l] = reached;
      continue;
    }
    // Every length of a full word is reached: most words of a set of many short copies.
    if (word == ~std::uint64_t{0}) {
      for (Length l = from; l <= to; ++l) out[l] = l;
      reached = to;
      continue;
    }
    for (Length l = from; l <= to; ++l) {
      reached = (word >> (l - base)) & 1U ? l : reached;
      out[l] = reached;
    }
  }
}

void BranchingSchemeMaximalSpaces::Reach::append_words(std::vector<std::uint64_t>& out) const {
  out.insert(out.end(), words_.begin() + static_cast<std::ptrdiff_t>(first_), words_.end());
}

bool BranchingSchemeMaximalSpaces::Reach::same_words(const std::uint64_t* at) const {
  return std::equal(words_.begin() + static_cast<std::ptrdiff_t>(first_), words_.end(), at);
}

namespace {

void longest_axes(const Instance& instance, Length& max_x, Length& max_y) {
  max_x = 0;
  max_y = 0;
  for (const BinType& b : instance.bin_types()) {
    max_x = std::max(max_x, b.x);
    max_y = std::max(max_y, b.y);
  }
}

// One copy's extents along an axis: its own and, when it may turn, the other.
std::pair<Length, Length> extents_along(const ItemType& it, bool along_x) {
  const Length a = along_x ? it.x : it.y;
  const Length b = it.oriented ? a : (along_x ? it.y : it.x);
  return {a, b};
}

// A long axis: its reachable sums, or every length once they are too many.
void sparse_axis(const Instance& instance, Length n, bool along_x, const std::vector<std::int64_t>& copies,
                 BranchingSchemeMaximalSpaces::LengthTables::Axis& axis) {
  SparseReach sr(n, BranchingSchemeMaximalSpaces::LengthTables::kMaxSparseSums);
  for (ItemTypeId j = 0; j < instance.number_of_item_types(); ++j) {
    const auto [a, b] = extents_along(instance.item_type(j), along_x);
    for (std::int64_t c = 0; c < copies[static_cast<std::size_t>(j)] && sr.add_copy(a, b); ++c) {
    }
  }
  sr.into(axis);
}

}  // namespace

void BranchingSchemeMaximalSpaces::table_copies(const Instance& instance, const std::vector<std::int32_t>* placed,
                                                std::vector<std::int64_t>& out) {
  Length max_x = 0;
  Length max_y = 0;
  longest_axes(instance, max_x, max_y);
  out.resize(static_cast<std::size_t>(instance.number_of_item_types()));
  for (ItemTypeId j = 0; j < instance.number_of_item_types(); ++j) {
    const ItemType& it = instance.item_type(j);
    const std::int64_t copies = it.copies - (placed ? (*placed)[static_cast<std::size_t>(j)] : 0);
    const Length smallest = std::min(it.x, it.y);
    // Copies beyond what can span the longest axis reach nothing new.
    out[static_cast<std::size_t>(j)] =
        std::min<std::int64_t>(copies, std::max(max_x, max_y) / std::max<Length>(smallest, 1) + 1);
  }
}

void BranchingSchemeMaximalSpaces::fill_tables(const Instance& instance, const std::vector<std::int32_t>* placed,
                                               Reach& rx, Reach& ry, LengthTables& out) {
  Length max_x = 0;
  Length max_y = 0;
  longest_axes(instance, max_x, max_y);
  std::vector<std::int64_t> copies;
  table_copies(instance, placed, copies);
  // One axis: a table by length when short (its scratch reused), else the sparse sums.
  auto axis_for = [&](Length n, bool along_x, Reach& r, LengthTables::Axis& axis) {
    if (n <= LengthTables::kMaxDenseLength) {
      r.reset(n);
      for (ItemTypeId j = 0; j < instance.number_of_item_types(); ++j) {
        const auto [a, b] = extents_along(instance.item_type(j), along_x);
        for (std::int64_t c = 0; c < copies[static_cast<std::size_t>(j)]; ++c) r.add_copy(a, b);
      }
      r.table(axis.dense);
      axis.sums.clear();
      axis.every_length = false;
      return;
    }
    sparse_axis(instance, n, along_x, copies, axis);
  };
  axis_for(max_x, true, rx, out.x);
  axis_for(max_y, false, ry, out.y);
}

BranchingSchemeMaximalSpaces::LengthTables BranchingSchemeMaximalSpaces::reduced_length_tables(
    const Instance& instance) {
  Reach rx, ry;
  LengthTables out;
  fill_tables(instance, nullptr, rx, ry, out);
  return out;
}

void BranchingSchemeMaximalSpaces::rebuild_tables(const Node& node) {
  // The lengths a set reaches do not depend on the order its copies are added in (what it drops
  // past the axis is longer than anything read). So the nodes of one search, which differ in a
  // few item types each, rebuild their tables from the last mark before the first type whose
  // counted copies changed, with the changed types moved to the end of the order, where the
  // next node's changes most likely are too; and not at all when no copies changed.
  table_copies(instance_, &node.item_copies, table_copies_want_);
  const std::vector<std::int64_t>& want = table_copies_want_;
  const std::size_t types = want.size();
  const bool fresh = table_copies_built_.size() != types;
  std::size_t from_place = 0;  // the first place in the order whose type changed
  if (fresh) {
    table_order_.resize(types);
    for (std::size_t j = 0; j < types; ++j) table_order_[j] = static_cast<std::uint32_t>(j);
  } else {
    while (from_place < types && want[table_order_[from_place]] == table_copies_built_[table_order_[from_place]])
      ++from_place;
    if (from_place == types) return;
    // Unchanged types keep their places, changed ones follow in their old order.
    std::size_t kept = from_place;
    table_order_moved_.clear();
    for (std::size_t k = from_place; k < types; ++k) {
      const std::uint32_t j = table_order_[k];
      if (want[j] == table_copies_built_[j]) {
        table_order_[kept++] = j;
      } else {
        table_order_moved_.push_back(j);
      }
    }
    std::copy(table_order_moved_.begin(), table_order_moved_.end(), table_order_.begin() + static_cast<std::ptrdiff_t>(kept));
  }
  Length max_x = 0;
  Length max_y = 0;
  longest_axes(instance_, max_x, max_y);
  auto axis_for = [&](Length n, bool along_x, Reach& r, LengthTables::Axis& axis) {
    if (n > LengthTables::kMaxDenseLength) {
      sparse_axis(instance_, n, along_x, want, axis);
      return;
    }
    std::size_t from = 0;
    if (fresh) {
      // Marks before every place while they fit in a few megabytes, else before every few.
      constexpr std::size_t kMarkWords = std::size_t{1} << 18;
      const std::size_t words = static_cast<std::size_t>(n / 64 + 1);
      r.reset(n);
      r.keep_marks(types, (types * words + kMarkWords - 1) / kMarkWords);
    } else {
      from = r.restore(from_place);
    }
    for (std::size_t k = from; k < types; ++k) {
      r.mark(k);
      const std::uint32_t j = table_order_[k];
      const auto [a, b] = extents_along(instance_.item_type(static_cast<ItemTypeId>(j)), along_x);
      for (std::int64_t c = 0; c < want[j] && r.add_copy(a, b); ++c) {
      }
    }
    r.table_since(axis.dense);
    axis.sums.clear();
    axis.every_length = false;
  };
  axis_for(max_x, true, reach_x_, tables_.x);
  axis_for(max_y, false, reach_y_, tables_.y);
  table_copies_built_.assign(want.begin(), want.end());
}

void BranchingSchemeMaximalSpaces::table_words(std::vector<std::uint64_t>& out) const {
  out.clear();
  // The dense tables are made from the bit sets alone; sparse ones are not compared.
  if (tables_.x.dense.empty() || tables_.y.dense.empty()) return;
  reach_x_.append_words(out);
  reach_y_.append_words(out);
}

bool BranchingSchemeMaximalSpaces::tables_are(const std::vector<std::uint64_t>& words) const {
  if (tables_.x.dense.empty() || tables_.y.dense.empty()) return false;
  const std::size_t nx = reach_x_.word_count(), ny = reach_y_.word_count();
  // No set built yet: the tables are the ones the scheme was given.
  if (nx == 0 || ny == 0 || words.size() != nx + ny) return false;
  return reach_x_.same_words(words.data()) && reach_y_.same_words(words.data() + nx);
}

const BranchingSchemeMaximalSpaces::LengthTables& BranchingSchemeMaximalSpaces::tables_for(
    const std::vector<std::int32_t>& item_copies) {
  Node node;
  node.item_copies = item_copies;
  rebuild_tables(node);
  return tables_;
}

BranchingSchemeMaximalSpaces::LengthTables BranchingSchemeMaximalSpaces::plain_tables_for(
    const Instance& instance, const std::vector<std::int32_t>& item_copies) {
  Reach rx, ry;
  LengthTables out;
  fill_tables(instance, &item_copies, rx, ry, out);
  return out;
}

namespace {

// The bytes a node's lists hold, whatever they hold now.
template <class T>
std::uint64_t held(const std::vector<T>& v) {
  return static_cast<std::uint64_t>(v.capacity()) * sizeof(T);
}

}  // namespace

std::uint64_t BranchingSchemeMaximalSpaces::node_storage(const Node& n) {
  return sizeof(Node) + held(n.insertions) + held(n.spaces) + held(n.item_copies) + held(n.resource_usage) +
         held(n.candidate_blocks) + held(n.completion) + held(n.completion_tables) + held(n.children);
}

void BranchingSchemeMaximalSpaces::copy_state(Node& to, const Node& from) {
  to.id = from.id;
  // A recycled node most often held a shallower one, with one insertion fewer: growing its lists
  // to twice what they take now spares the deeper nodes that reuse it a new allocation each.
  if (to.insertions.capacity() < from.insertions.size()) to.insertions.reserve(2 * from.insertions.size());
  if (to.spaces.capacity() < from.spaces.size()) to.spaces.reserve(2 * from.spaces.size());
  to.insertions.assign(from.insertions.begin(), from.insertions.end());
  to.spaces.assign(from.spaces.begin(), from.spaces.end());
  to.item_copies.assign(from.item_copies.begin(), from.item_copies.end());
  to.item_area = from.item_area;
  to.weight = from.weight;
  to.resource_usage.assign(from.resource_usage.begin(), from.resource_usage.end());
  to.number_of_items = from.number_of_items;
  to.profit = from.profit;
  to.candidate_blocks.assign(from.candidate_blocks.begin(), from.candidate_blocks.end());
}

void BranchingSchemeMaximalSpaces::check_objective(const char* sig) const {
  Objective o = instance_.objective();
  if (o == Objective::Knapsack || o == Objective::Feasibility) return;
  throw_logic_error(sig, std::string(": Branching scheme 'rectangle::BranchingSchemeMaximalSpaces' "
                                     "does not support objective '") +
                             objective_name(o) + "'.");
}

bool BranchingSchemeMaximalSpaces::better(const NodePtr& a, const NodePtr& b) const {
  check_objective(__PRETTY_FUNCTION__);
  return a->completion_profit > b->completion_profit;
}

bool BranchingSchemeMaximalSpaces::bound(const NodePtr&, const NodePtr& b) const {
  check_objective(__PRETTY_FUNCTION__);
  return b->number_of_items == instance_.number_of_items();
}

bool BranchingSchemeMaximalSpaces::operator()(const NodePtr& a, const NodePtr& b) const {
  bool ea = a->insertions.empty();
  bool eb = b->insertions.empty();
  if (ea != eb) return ea;
  if (!ea) {
    if (a->completion_profit != b->completion_profit) return a->completion_profit > b->completion_profit;
    if (a->profit != b->profit) return a->profit > b->profit;
  }
  return a->id > b->id;
}

std::string BranchingSchemeMaximalSpaces::display(const NodePtr& node) const {
  std::ostringstream ss;
  ss << node->completion_profit;
  return ss.str();
}

namespace {

// Four 32-bit lanes (the compiler's generic vectors: plain SSE2 on x86-64, NEON elsewhere).
using Lanes = std::int32_t __attribute__((vector_size(16)));

// One bit per lane that is set (lanes are 0 or all ones).
[[gnu::always_inline]] inline unsigned lane_bits(Lanes m) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps((__m128i)m)));
#else
  return (m[0] & 1U) | (m[1] & 2U) | (m[2] & 4U) | (m[3] & 8U);
#endif
}

// The first of n candidate sides (xs, ys) that fit within w × h, or n; four at a time.
[[gnu::always_inline]] inline std::size_t first_fitting(const std::int32_t* xs, const std::int32_t* ys, std::size_t n, Length w, Length h) {
  // Sides and spaces of the columns lie within 30 bits: a side fits when it is below one more.
  constexpr Length kMost = std::numeric_limits<std::int32_t>::max() - 1;
  const std::int32_t w1 = static_cast<std::int32_t>(std::min<Length>(w, kMost) + 1);
  const std::int32_t h1 = static_cast<std::int32_t>(std::min<Length>(h, kMost) + 1);
  // Four at a time, the sides above w1 - 1 on either axis: those that do not fit (one compare
  // per axis on the loaded sides).
  const Lanes vw = Lanes{} + (w1 - 1), vh = Lanes{} + (h1 - 1);
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    Lanes x, y;
    std::memcpy(&x, xs + k, sizeof x);
    std::memcpy(&y, ys + k, sizeof y);
    const unsigned out = lane_bits((x > vw) | (y > vh));
    if (out != 0xFU) return k + static_cast<std::size_t>(__builtin_ctz(~out));
  }
  for (; k < n; ++k)
    if (xs[k] < w1 && ys[k] < h1) return k;
  return n;
}

// A list of plain values that keeps its storage and appends without a test (room is made
// beforehand).
template <class T>
class WorkList {
 public:
  void clear() { n_ = 0; }
  // Room for n values in all.
  void fit(std::size_t n) {
    if (n > v_.size()) v_.resize(std::max(n, 2 * v_.size()));
  }
  void push(const T& t) { v_[n_++] = t; }
  // The end, for appending through a pointer, and the count once appended up to `end`.
  T* end_ptr() { return v_.data() + n_; }
  void set_end(const T* end) { n_ = static_cast<std::size_t>(end - v_.data()); }
  T* data() { return v_.data(); }
  const T* begin() const { return v_.data(); }
  const T* end() const { return v_.data() + n_; }
  std::size_t size() const { return n_; }

 private:
  std::vector<T> v_;
  std::size_t n_ = 0;
};

// Work lists of the update, kept between calls; rectangles as holders (x, y, -x2, -y2).
struct UpdateLists {
  WorkList<std::uint32_t> overlapped;  // places of the spaces the rectangle overlaps
  WorkList<Lanes> held;                // their corners, in the same order
  // By side of the rectangle: the spaces clear of it that end on that side, then the new spaces
  // added beside that side.
  WorkList<Lanes> beside[4];
  std::size_t room = 0;
  // Empty lists with room for an update of n spaces: each overlaps or touches at most once and
  // gives at most four new spaces.
  void clear(std::size_t n) {
    if (5 * n > room) {
      room = std::max(5 * n, 2 * room);
      overlapped.fit(room);
      held.fit(room);
      for (auto& t : beside) t.fit(room);
    }
    overlapped.clear();
    held.clear();
    for (auto& t : beside) t.clear();
  }
};

// The corners of the spaces, kept in the order of the space list: each entry as one holder
// (x, y, -x2, -y2), so that the update reads, moves and compares an entry as a whole, and the
// distance of each space to its nearest corner in a column of its own. Both are padded to whole
// groups of four with entries that contain nothing, so that scans read four at a time.
class CornerColumns {
 public:
  void assign(const std::vector<BranchingSchemeMaximalSpaces::MaximalSpace>& spaces) {
    const std::size_t before = n_;
    n_ = 0;
    fit(spaces.size());
    for (const auto& s : spaces) push_reserved(s.x, s.y, s.x + s.w, s.y + s.h);
    // Entries past the count contain nothing: those of a longer list before are cleared.
    clear_from(before);
  }
  // The bin's usable sides, for the distance of each space to its nearest corner.
  void set_extent(Length ex, Length ey) {
    ex_ = ex;
    ey_ = ey;
  }
  // A new last entry, with room already made.
  void push_reserved(Length x, Length y, Length x2, Length y2) {
    push_holder(Lanes{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(-x2),
                      static_cast<std::int32_t>(-y2)},
                x, y, x2, y2);
  }
  // As push_reserved, with the entry also written as a holder, and its mark.
  [[gnu::always_inline]] void push_holder(Lanes h, Length x, Length y, Length x2, Length y2,
                                          std::uint32_t mark = 0) {
    hold_[n_] = h;
    dist_[n_] = static_cast<std::int32_t>(std::min(x, ex_ - x2) + std::min(y, ey_ - y2));
    mark_[n_++] = mark;
  }
  // The sides of every block of the library, by block, as the candidate columns hold them (none:
  // new entries take no mark).
  void set_block_sides(const std::int32_t* x, const std::int32_t* y) {
    block_x_ = x;
    block_y_ = y;
  }
  // The mark a new space of w × h cut from a space with mark m takes: m when its block fits the
  // new space too. A mark stands for a candidate at the last pruning (a later one that drops it
  // tests the space again), so the new space needs no scan of the candidates while that one stays.
  [[gnu::always_inline]] std::uint32_t mark_for_cut(std::uint32_t m, Length w, Length h) const {
    if (m == 0 || block_x_ == nullptr) return 0;
    return block_x_[m - 1] <= w && block_y_[m - 1] <= h ? m : 0;
  }
  // Moves the last entry to position i and drops the last position, as the space list does.
  [[gnu::always_inline]] void remove(std::size_t i) {
    --n_;
    hold_[i] = hold_[n_];
    dist_[i] = dist_[n_];
    mark_[i] = mark_[n_];
    hold_[n_] = kEmpty;
    dist_[n_] = kNone;
  }
  // As remove, leaving the dropped last position as it was: for an update that writes that
  // place again or clears the places past the count once it ends (clear_from).
  [[gnu::always_inline]] void move_last_to(std::size_t i) {
    --n_;
    hold_[i] = hold_[n_];
    dist_[i] = dist_[n_];
    mark_[i] = mark_[n_];
  }
  // Entries from the count up to `end` made to contain nothing again.
  void clear_from(std::size_t end) {
    for (std::size_t i = n_; i < end; ++i) {
      hold_[i] = kEmpty;
      dist_[i] = kNone;
    }
  }
  // The distances, padded to whole groups of four with the greatest value.
  const std::int32_t* distances() const { return dist_.data(); }
  // A mark per entry, moved with it and cleared for a new one (one more than a candidate that
  // fits the space: the one the pruning found, or that of the space it was cut from).
  const std::uint32_t* marks() const { return mark_.data(); }
  // The entries among the first n (at most 64) without a mark or with one of the nd marks at d,
  // as bits.
  std::uint64_t unmarked(std::size_t n, const std::uint32_t* d = nullptr, std::size_t nd = 0) const {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < n; k += 4) {
      Lanes m;
      std::memcpy(&m, mark_.data() + k, sizeof m);
      Lanes open = m == Lanes{};
      for (std::size_t j = 0; j < nd; ++j) open |= m == Lanes{} + static_cast<std::int32_t>(d[j]);
      bits |= static_cast<std::uint64_t>(lane_bits(open)) << k;
    }
    return n == 64 ? bits : bits & ((std::uint64_t{1} << n) - 1);
  }
  void set_mark(std::size_t i, std::uint32_t m) { mark_[i] = m; }
  std::size_t size() const { return n_; }
  Length x1(std::size_t i) const { return hold_[i][0]; }
  Length y1(std::size_t i) const { return hold_[i][1]; }
  Length x2(std::size_t i) const { return -static_cast<Length>(hold_[i][2]); }
  Length y2(std::size_t i) const { return -static_cast<Length>(hold_[i][3]); }
  Length width(std::size_t i) const { return x2(i) - x1(i); }
  Length height(std::size_t i) const { return y2(i) - y1(i); }
  BranchingSchemeMaximalSpaces::MaximalSpace space(std::size_t i) const {
    const Length x = x1(i), y = y1(i);
    return {x, y, x2(i) - x, y2(i) - y};
  }
  // The space list the entries stand for, in their order.
  void write(std::vector<BranchingSchemeMaximalSpaces::MaximalSpace>& list) const {
    // What growing value-initialises is written below.
    list.resize(n_);
    BranchingSchemeMaximalSpaces::MaximalSpace* out = list.data();
    for (std::size_t i = 0; i < n_; ++i) out[i] = space(i);
  }
  // Room for n entries without growing.
  void reserve(std::size_t n) { fit(n); }
  // The update's work lists, kept with the columns it works on.
  UpdateLists& update_lists() { return lists_; }
  // Sorts the spaces for the update by the rectangle [x, x2) × [y, y2): the places of those it
  // overlaps go to `overlapped`, in increasing order, with their corners as holders in `held`;
  // of the others that meet its closure, those whose right side lies on x, left side on x2, top
  // on y or bottom on y2 go to `touching[0..3]` as holders (one may go to several). A space that
  // only touches the rectangle's line beyond its sides holds no piece the update cuts, so it is
  // left out. Each list has room for every entry.
  template <class Places, class Out>
  void split_for_update(Length x, Length y, Length x2, Length y2, Places& overlapped, Out& held,
                        Out (&touching)[4]) const {
    // A holder meets the closed rectangle when it is below (x2 + 1, y2 + 1, 1 - x, 1 - y) lane by
    // lane, overlaps the open one when below (x2, y2, -x, -y); a lane equal to the latter is a
    // side on the rectangle's: left on x2, bottom on y2, right on x, top on y.
    const auto ix = static_cast<std::int32_t>(x), iy = static_cast<std::int32_t>(y);
    const auto ix2 = static_cast<std::int32_t>(x2), iy2 = static_cast<std::int32_t>(y2);
    const Lanes over{ix2, iy2, -ix, -iy};
    const Lanes meet = over + 1;
    constexpr int kSide[4] = {1, 3, 0, 2};
    // Appended through local ends, which no store of an entry can stand for.
    auto* places = overlapped.end_ptr();
    auto* holders = held.end_ptr();
    const Lanes* h = hold_.data();
    // The count as a local: the lists' stores could otherwise stand for it.
    const std::size_t n = n_;
    for (std::size_t k = 0; k < n; k += 4, h += 4) {
      // Entries past the count contain nothing, so they neither overlap nor touch.
      unsigned met = meeting(h, meet);
      while (met != 0) {
        const auto l = static_cast<std::size_t>(__builtin_ctz(met)) / 4;
        met &= met - 1;
        const Lanes e = h[l];
        if (lane_bits(e < over) == 0xF) {
          *places++ = static_cast<std::uint32_t>(k + l);
          *holders++ = e;
          continue;
        }
        for (unsigned on = lane_bits(e == over); on != 0; on &= on - 1)
          touching[kSide[__builtin_ctz(on)]].push(e);
      }
    }
    overlapped.set_end(places);
    held.set_end(holders);
  }

 private:
  static constexpr std::int32_t kNone = std::numeric_limits<std::int32_t>::max();
  // Holds nothing and meets nothing.
  static constexpr Lanes kEmpty = {kNone, kNone, kNone, kNone};
  // Of the four entries at h, those below `bound` in every lane, as one bit per entry at bit
  // 4 × its place (so that the caller counts through them with one mask).
  [[gnu::always_inline]] static unsigned meeting(const Lanes* h, Lanes bound) {
#if defined(__SSE2__)
    const __m128i a = (__m128i)(h[0] < bound), b = (__m128i)(h[1] < bound);
    const __m128i c = (__m128i)(h[2] < bound), d = (__m128i)(h[3] < bound);
    const auto bits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d))));
    // One bit per lane, four per entry: an entry meets when its four bits are set.
    return bits & (bits >> 1) & (bits >> 2) & (bits >> 3) & 0x1111U;
#else
    unsigned bits = 0;
    for (unsigned j = 0; j < 4; ++j)
      if (lane_bits(h[j] < bound) == 0xF) bits |= 1U << (4 * j);
    return bits;
#endif
  }
  // Room for n entries, in whole groups of four; new entries contain nothing.
  void fit(std::size_t n) {
    const std::size_t want = (n + 3) / 4 * 4;
    if (hold_.size() >= want) return;
    const std::size_t grow = std::max(want, hold_.size() * 2);
    hold_.resize(grow, kEmpty);
    dist_.resize(grow, kNone);
    mark_.resize(grow, 0);
  }
  std::vector<Lanes> hold_;
  std::vector<std::int32_t> dist_;
  std::vector<std::uint32_t> mark_;
  UpdateLists lists_;
  Length ex_ = 0, ey_ = 0;
  std::size_t n_ = 0;
  const std::int32_t* block_x_ = nullptr;
  const std::int32_t* block_y_ = nullptr;
};

// Whether one of the holders [h, end) holds the space p (written as a holder).
[[gnu::always_inline]] inline bool any_holds(const Lanes* h, const Lanes* end, Lanes p) {
  // Held when no lane is above p's (one compare fewer than testing every lane for at most).
  for (; h != end; ++h)
    if (lane_bits(*h > p) == 0) return true;
  return false;
}

// The update of the spaces kept as corners; a list of them is written out from the corners when
// it is read (CornerColumns::write), not at every update.
void update_spaces_in_columns(const BranchingSchemeMaximalSpaces::MaximalSpace& r, CornerColumns& corners) {
  const Length rx2 = r.x + r.w;
  const Length ry2 = r.y + r.h;
  // A piece of a space the rectangle overlaps lies beside the rectangle, touching one of its
  // sides. A listed space holding the piece is either one the rectangle overlaps (not yet
  // replaced) or one clear of the rectangle, which must then end on that same side (a left
  // piece's holder has its right side on the rectangle's left side, and so on; among the pieces
  // added, only those beside the same side). So only those few spaces are tested, with the same
  // answer as testing every listed space.
  UpdateLists& lists = corners.update_lists();
  lists.clear(corners.size());
  corners.split_for_update(r.x, r.y, rx2, ry2, lists.overlapped, lists.held, lists.beside);
  const std::uint32_t* places = lists.overlapped.data();
  Lanes* held = lists.held.data();
  // The overlapped spaces not yet replaced are at places[first..last), their corners at
  // held[first..last).
  std::size_t first = 0, last = lists.overlapped.size();
  if (last == 0) return;
  // Each overlapped space gives at most four pieces: room for them all, so that adding one is
  // a plain store.
  std::size_t count = corners.size();
  std::size_t high = count;
  corners.reserve(count + 4 * last);
  // A piece is its space with one side moved onto the rectangle's: lane by lane, the space's
  // holder with one lane taken from the rectangle's far sides (x2, y2, -x, -y).
  const Lanes far{static_cast<std::int32_t>(rx2), static_cast<std::int32_t>(ry2), static_cast<std::int32_t>(-r.x),
                  static_cast<std::int32_t>(-r.y)};
  Lanes own;
  std::uint32_t own_mark = 0;
  // The lists beside each side as local bounds: the stores of the pieces could otherwise stand
  // for any of them, which would be read again after each.
  const Lanes* beside_begin[4];
  Lanes* beside_end[4];
  for (int k = 0; k < 4; ++k) {
    beside_begin[k] = lists.beside[k].begin();
    beside_end[k] = lists.beside[k].data() + lists.beside[k].size();
  }
  auto add = [&](int side, Lanes moved, Length x, Length y, Length x2, Length y2) __attribute__((always_inline)) {
    const Lanes p = (own & ~moved) | (far & moved);
    if (any_holds(beside_begin[side], beside_end[side], p) || any_holds(held + first, held + last, p)) return;
    corners.push_holder(p, x, y, x2, y2, corners.mark_for_cut(own_mark, x2 - x, y2 - y));
    ++count;
    high = std::max(high, count);
    *beside_end[side]++ = p;
  };
  // The overlapped spaces in list order, each replaced by the last space of the list: when that
  // one is overlapped too it is the next one taken, at the same place (pieces appended since
  // overlap nothing).
  while (first < last) {
    const std::size_t i = places[first];
    own = held[first];
    own_mark = corners.marks()[i];
    // The space's sides, read from its holder where it lies (lanes of a vector are the
    // vector's element type).
    const auto* lanes = reinterpret_cast<const std::int32_t*>(held + first);
    const Length sx = lanes[0], sy = lanes[1], sx2 = -static_cast<Length>(lanes[2]),
                 sy2 = -static_cast<Length>(lanes[3]);
    const bool last_overlapped = last - 1 > first && places[last - 1] == count - 1;
    --count;
    corners.move_last_to(i);
    if (last_overlapped) {
      held[first] = held[--last];
    } else {
      ++first;
    }
    // The pieces of the space around the placed rectangle, in this order: left, right, below,
    // above; a piece inside a space already listed is not kept, nor one without area (the left
    // and right ones have the space's height, the others its width).
    if (sy2 != sy) {
      if (sx < r.x) add(0, Lanes{0, 0, -1, 0}, sx, sy, r.x, sy2);
      if (rx2 < sx2) add(1, Lanes{-1, 0, 0, 0}, rx2, sy, sx2, sy2);
    }
    if (sx2 != sx) {
      if (sy < r.y) add(2, Lanes{0, 0, 0, -1}, sx, sy, sx2, r.y);
      if (ry2 < sy2) add(3, Lanes{0, -1, 0, 0}, sx, ry2, sx2, sy2);
    }
  }
  corners.clear_from(high);
}
}  // namespace

// Storage for plain values that a resize leaves as they are: every completion writes its
// candidates' columns in full after growing them again, so zeroing them first is wasted.
template <class T>
struct LeftAsIs : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = LeftAsIs<U>;
  };
  LeftAsIs() = default;
  template <class U>
  LeftAsIs(const LeftAsIs<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A greedy completion runs many steps on one node: its spaces' corners and its candidates'
// sides and score bounds are kept in columns in the order of the node's lists, changed as the
// lists change, instead of being gathered again at every step. The corners stand in for the
// space list itself, which is written out from them only where it is read.
struct BranchingSchemeMaximalSpaces::CompletionColumns {
  CornerColumns corners;
  bool candidates = false;  // the candidate columns are kept (a bin without resources)
  // Every remaining candidate has passed the copy test against the node as it is now.
  bool checked = false;
  std::vector<std::int32_t, LeftAsIs<std::int32_t>> x, y;
  // At most the least of x and of y: their least over every block of the library.
  std::int32_t least_x = 0, least_y = 0;
  // profit × count factor per weight set, -inf for a block without a positive profit.
  std::vector<double, LeftAsIs<double>> bound[2];
  // Per block: its place in the candidate list, or -1; an entry counts only when its stamp is
  // the completion's, so a completion sets the entries of its own candidates and no others.
  std::vector<std::int32_t> position_of;
  std::vector<std::uint32_t> stamp;
  std::uint32_t current = 0;
  std::vector<std::uint32_t> marked;  // work list: places of the candidates to drop
  std::vector<std::uint8_t> dropped;  // work flags by place, all clear between placements
  // The placed blocks' sides in buckets by coordinate, for the contacts of a space: right sides
  // (x, and the block's y span), left sides, top sides (y, and the x span), bottom sides. A side
  // without length touches nothing and is not kept. The bin's coordinates lie within 32 bits.
  struct SideBuckets {
    // Sides in 32 bits (the columns' coordinates lie within 2^30).
    struct Side {
      std::int32_t coordinate;
      std::int32_t lo;
      std::int32_t hi;
    };
    // A bucket's storage only grows, so adding a side is a plain store.
    struct Bucket {
      std::vector<Side> store;
      std::size_t capacity = 0;  // store.size(), kept
    };
    int shift = 0;
    std::size_t last = 0;  // the last bucket's place
    std::vector<Bucket> buckets;
    // The sides in each bucket, apart from the buckets, so that a kept set of counts comes back
    // as one copy.
    std::vector<std::uint32_t> counts;
    // Empty buckets of about 1/32 of `extent` each.
    void reset(Length extent) {
      shift = 0;
      while ((extent >> shift) >= 32) ++shift;
      const auto n = static_cast<std::size_t>((extent >> shift) + 1);
      if (buckets.size() < n) buckets.resize(n);
      counts.assign(buckets.size(), 0);
      last = buckets.size() - 1;
    }
    std::size_t bucket(Length c) const {
      if (c <= 0) return 0;
      return std::min(static_cast<std::size_t>(c >> shift), last);
    }
    [[gnu::always_inline]] void add(Length coordinate, Length lo, Length hi) {
      if (!(lo < hi)) return;  // without length it touches nothing
      const std::size_t k = bucket(coordinate);
      Bucket& b = buckets[k];
      const std::uint32_t n = counts[k];
      if (n == b.capacity) {
        b.store.resize(std::max<std::size_t>(8, 2 * b.store.size()));
        b.capacity = b.store.size();
      }
      b.store[n] = {static_cast<std::int32_t>(coordinate), static_cast<std::int32_t>(lo), static_cast<std::int32_t>(hi)};
      counts[k] = n + 1;
    }
    // The segments of the sides within `tol` of `at` along the span of the space from `origin`
    // over `extent`, where they overlap it; in the order of the buckets and, within one, the
    // order added.
    [[gnu::always_inline]] void collect(Length at, Length tol, Length origin, Length extent,
                                        Contact::Segments& out) const {
      const Length lo = at - tol, hi = at + tol;
      if (hi < lo) return;
      for (std::size_t k = bucket(lo), end = bucket(hi); k <= end; ++k) {
        const Side* e = buckets[k].store.data();
        for (const Side* stop = e + counts[k]; e != stop; ++e) {
          const Length c = e->coordinate;
          if (c < lo || c > hi) continue;
          const Length a = std::max<Length>(0, e->lo - origin);
          const Length z = std::min<Length>(e->hi - origin, extent);
          if (a < z) out.push_back({a, z, c});
        }
      }
    }
  };
  SideBuckets sides[4];
  [[gnu::always_inline]] void add_block(Length x, Length y, Length w, Length h) {
    sides[0].add(x + w, y, y + h);
    sides[1].add(x, y, y + h);
    sides[2].add(y + h, x, x + w);
    sides[3].add(y, x, x + w);
  }
  std::int32_t position(std::int32_t block) const {
    const auto b = static_cast<std::size_t>(block);
    return stamp[b] == current ? position_of[b] : -1;
  }
  void set_position(std::int32_t block, std::int32_t at) {
    const auto b = static_cast<std::size_t>(block);
    stamp[b] = current;
    position_of[b] = at;
  }
  void drop_candidate(std::size_t i) {
    if (!candidates) return;
    x[i] = x.back();
    x.pop_back();
    y[i] = y.back();
    y.pop_back();
    for (auto& b : bound) {
      b[i] = b.back();
      b.pop_back();
    }
  }
  // Candidate `from` (the last one) moves to place `to`.
  void move_candidate(std::vector<std::int32_t>& list, std::size_t from, std::size_t to) {
    list[to] = list[from];
    x[to] = x[from];
    y[to] = y[from];
    for (auto& b : bound) b[to] = b[from];
    set_position(list[to], static_cast<std::int32_t>(to));
  }

  // The placement's drops (apply_insertion). Per item type, how far its list of blocks (most
  // copies first) is known to hold only blocks that no longer fit the copies left: a completion
  // only adds items, so that prefix only grows and is not read again. An entry counts only when
  // its stamp is the completion's (`current`); both start over with the candidates' stamps.
  std::vector<std::uint32_t> type_done;
  std::vector<std::uint32_t> type_stamp;
  // The blocks a placement dropped, as marks (one more than the block), for the pruning after it.
  std::vector<std::uint32_t> drops;
};

BranchingSchemeMaximalSpaces::~BranchingSchemeMaximalSpaces() = default;

// Defined here, where the completion columns it owns are a complete type.
BranchingSchemeMaximalSpaces::BranchingSchemeMaximalSpaces(const Instance& instance,
                                                           const std::vector<BlockLibrary>& blocks,
                                                           const LengthTables& tables,
                                                           const Parameters& parameters)
    : instance_(instance),
      bin_type_id_(instance.bin_type_id(0)),
      bin_(instance.bin_type(bin_type_id_)),
      library_(blocks[static_cast<std::size_t>(bin_type_id_)]),
      parameters_(parameters),
      tables_(tables),
      effective_x_(tables_.x.at(bin_.x)),
      effective_y_(tables_.y.at(bin_.y)) {
  power_exponent_ = {parameters_.below.contact_exponent, parameters_.below.useful_area_exponent,
                     parameters_.above.contact_exponent, parameters_.above.useful_area_exponent};
  // Key 0 is the base 0 with the first exponent.
  power_memo_.assign(kPowerMemoSize, PowerMemo{0, std::pow(0.0, power_exponent_[0])});
  facts_.reserve(library_.size());
  for (const Block& b : library_) {
    BlockFacts f;
    f.x = b.x;
    f.y = b.y;
    f.profit = b.profit;
    f.weight = b.weight;
    const double n = static_cast<double>(b.number_of_items);
    f.count_factor[0] = std::pow(n, -parameters_.below.item_count_exponent);
    f.count_factor[1] = std::pow(n, -parameters_.above.item_count_exponent);
    f.counts_begin = static_cast<std::uint32_t>(fact_counts_.size());
    fact_counts_.insert(fact_counts_.end(), b.item_counts.begin(), b.item_counts.end());
    f.counts_end = static_cast<std::uint32_t>(fact_counts_.size());
    for (const auto& [t, n] : b.item_counts) f.type_bits |= std::uint64_t{1} << (static_cast<std::uint32_t>(t) & 63U);
    facts_.push_back(f);
  }
  type_copies_.reserve(static_cast<std::size_t>(instance_.number_of_item_types()));
  for (ItemTypeId j = 0; j < instance_.number_of_item_types(); ++j) type_copies_.push_back(instance_.item_type(j).copies);
  type_blocks_begin_.assign(type_copies_.size() + 1, 0);
  for (const auto& [t, n] : fact_counts_)
    if (t >= 0 && static_cast<std::size_t>(t) < type_copies_.size()) ++type_blocks_begin_[static_cast<std::size_t>(t) + 1];
  for (std::size_t t = 0; t < type_copies_.size(); ++t) type_blocks_begin_[t + 1] += type_blocks_begin_[t];
  type_blocks_.resize(type_blocks_begin_.back());
  std::vector<std::uint32_t> at(type_blocks_begin_.begin(), type_blocks_begin_.end() - 1);
  for (const auto& [t, n] : fact_counts_)
    if (t < 0 || static_cast<std::size_t>(t) >= type_copies_.size() || n > type_copies_[static_cast<std::size_t>(t)])
      blocks_within_copies_ = false;
  for (std::size_t i = 0; i < facts_.size(); ++i) {
    max_block_weight_ = std::max(max_block_weight_, facts_[i].weight);
    for (std::uint32_t k = facts_[i].counts_begin; k < facts_[i].counts_end; ++k) {
      const auto [t, n] = fact_counts_[k];
      if (t >= 0 && static_cast<std::size_t>(t) < type_copies_.size())
        type_blocks_[at[static_cast<std::size_t>(t)]++] = {static_cast<std::int32_t>(i), n};
    }
  }
  // Most copies first: the blocks a placement leaves without enough copies are then a prefix.
  for (std::size_t t = 0; t < type_copies_.size(); ++t)
    std::stable_sort(type_blocks_.begin() + type_blocks_begin_[t], type_blocks_.begin() + type_blocks_begin_[t + 1],
                     [](const auto& a, const auto& b) { return a.second > b.second; });
  // Per type and count of copies left up to its most in one block, where its blocks holding more
  // end: a sweep from the fewest copies held up.
  type_left_begin_.assign(type_copies_.size() + 1, 0);
  for (std::size_t t = 0; t < type_copies_.size(); ++t) {
    const std::uint32_t first = type_blocks_begin_[t], end = type_blocks_begin_[t + 1];
    const std::int32_t most = first < end ? type_blocks_[first].second : 0;
    std::uint32_t k = end;
    for (std::int32_t left = 0; left <= most; ++left) {
      while (k > first && type_blocks_[k - 1].second <= left) --k;
      type_left_end_.push_back(k);
    }
    type_left_begin_[t + 1] = static_cast<std::uint32_t>(type_left_end_.size());
  }
}

void BranchingSchemeMaximalSpaces::update_spaces(std::vector<MaximalSpace>& spaces,
                                                 const MaximalSpace& r) {
  const Length rx2 = r.x + r.w;
  const Length ry2 = r.y + r.h;
  // Coordinates of bins up to 2^30 fit the 32-bit columns; larger ones take the plain scan.
  constexpr Length kColumnLimit = Length{1} << 30;
  bool columns_fit = r.x >= 0 && r.y >= 0 && rx2 <= kColumnLimit && ry2 <= kColumnLimit;
  for (std::size_t i = 0; i < spaces.size() && columns_fit; ++i)
    columns_fit = spaces[i].x >= 0 && spaces[i].y >= 0 && spaces[i].x + spaces[i].w <= kColumnLimit &&
                  spaces[i].y + spaces[i].h <= kColumnLimit;
  if (columns_fit) {
    thread_local CornerColumns corners;
    corners.assign(spaces);
    update_spaces_in_columns(r, corners);
    corners.write(spaces);
    return;
  }
  auto contained = [&](Length x, Length y, Length x2, Length y2) {
    for (const MaximalSpace& t : spaces)
      if (x >= t.x && y >= t.y && x2 <= t.x + t.w && y2 <= t.y + t.h) return true;
    return false;
  };
  auto add = [&](Length x, Length y, Length x2, Length y2) {
    if (x2 == x || y2 == y || contained(x, y, x2, y2)) return;
    spaces.push_back({x, y, x2 - x, y2 - y});
  };
  for (std::size_t i = 0; i < spaces.size();) {
    const MaximalSpace s = spaces[i];
    const Length sx2 = s.x + s.w, sy2 = s.y + s.h;
    if (!(r.x < sx2 && s.x < rx2 && r.y < sy2 && s.y < ry2)) {
      ++i;
      continue;
    }
    spaces[i] = spaces.back();
    spaces.pop_back();
    if (s.x < r.x) add(s.x, s.y, r.x, sy2);
    if (rx2 < sx2) add(rx2, s.y, sx2, sy2);
    if (s.y < r.y) add(s.x, s.y, sx2, r.y);
    if (ry2 < sy2) add(s.x, ry2, sx2, sy2);
  }
}

void BranchingSchemeMaximalSpaces::prune_spaces(Node& node, CompletionColumns* columns, bool witnesses_alive,
                                                bool drops_listed) const {
  if (columns != nullptr && columns->candidates) {
    // The same test, remembering for each space the candidate found to fit it: while that one is
    // still a candidate the space is kept without a scan. When no candidate has left since the
    // last pruning, every witness still stands and only the new spaces (no witness) are tested.
    const std::int32_t* xs = columns->x.data();
    const std::int32_t* ys = columns->y.data();
    const std::size_t n = columns->x.size();
    CornerColumns& corners = columns->corners;
    const std::uint32_t* marks = corners.marks();
    std::size_t count = corners.size();
    // With the placement's few drops listed, the spaces whose witness has left are those whose
    // mark is one of theirs.
    const auto& drops = columns->drops;
    const bool listed = !witnesses_alive && drops_listed && drops.size() <= 4;
    if ((witnesses_alive || listed) && count <= 64) {
      // The same pass over the spaces to test only, taken from a bit set: a space moved into a
      // dropped one's place takes its bit along.
      std::uint64_t open = corners.unmarked(count, listed ? drops.data() : nullptr, listed ? drops.size() : 0);
      while (open != 0) {
        const auto i = static_cast<std::size_t>(__builtin_ctzll(open));
        // A space narrower or lower than every block of the library fits no candidate: most spaces
        // dropped here are such slivers, which would otherwise take a scan of every candidate.
        const Length w = corners.width(i), h = corners.height(i);
        const bool sliver = w < columns->least_x || h < columns->least_y;
        const std::size_t k = sliver ? n : first_fitting(xs, ys, n, w, h);
        if (k < n) {
          corners.set_mark(i, static_cast<std::uint32_t>(node.candidate_blocks[k]) + 1);
          open &= open - 1;
        } else {
          const std::size_t back = --count;
          corners.remove(i);
          const std::uint64_t moved = back == i ? 0 : (open >> back) & 1U;
          open &= ~(std::uint64_t{1} << back);
          open = (open & ~(std::uint64_t{1} << i)) | (moved << i);
        }
      }
      return;
    }
    for (std::size_t i = 0; i < count;) {
      const std::uint32_t witness = marks[i];
      if (witness != 0 && (witnesses_alive || columns->position(static_cast<std::int32_t>(witness - 1)) >= 0)) {
        ++i;
        continue;
      }
      const std::size_t k = first_fitting(xs, ys, n, corners.width(i), corners.height(i));
      if (k < n) {
        corners.set_mark(i, static_cast<std::uint32_t>(node.candidate_blocks[k]) + 1);
        ++i;
      } else {
        --count;
        corners.remove(i);
      }
    }
    return;
  }
  // A space narrower or lower than every candidate holds none of them, whichever is tried.
  Length min_x = std::numeric_limits<Length>::max();
  Length min_y = std::numeric_limits<Length>::max();
  for (std::int32_t c : node.candidate_blocks) {
    const BlockFacts& b = facts_[static_cast<std::size_t>(c)];
    min_x = std::min(min_x, b.x);
    min_y = std::min(min_y, b.y);
  }
  auto fits = [&](Length w, Length h) {
    if (w < min_x || h < min_y) return false;
    for (std::int32_t c : node.candidate_blocks) {
      const BlockFacts& b = facts_[static_cast<std::size_t>(c)];
      if (b.x <= w && b.y <= h) return true;
    }
    return false;
  };
  if (columns != nullptr) {
    // A completion's spaces are its corners.
    CornerColumns& corners = columns->corners;
    for (std::size_t i = 0; i < corners.size();) {
      if (fits(corners.width(i), corners.height(i))) {
        ++i;
      } else {
        corners.remove(i);
      }
    }
    return;
  }
  for (std::size_t i = 0; i < node.spaces.size();) {
    const MaximalSpace& s = node.spaces[i];
    if (fits(s.w, s.h)) {
      ++i;
    } else {
      node.spaces[i] = node.spaces.back();
      node.spaces.pop_back();
    }
  }
}

BranchingSchemeMaximalSpaces::NodePtr BranchingSchemeMaximalSpaces::root() {
  auto node = std::make_shared<Node>();
  node->id = node_id_++;
  node->item_copies.assign(static_cast<std::size_t>(instance_.number_of_item_types()), 0);
  node->spaces.push_back({0, 0, effective_x_, effective_y_});
  for (const Defect& d : bin_.defects) update_spaces(node->spaces, {d.x, d.y, d.width, d.height});
  node->candidate_blocks.resize(library_.size());
  for (std::size_t i = 0; i < library_.size(); ++i) {
    node->candidate_blocks[i] = static_cast<std::int32_t>(i);
  }
  if (!bin_.defects.empty()) prune_spaces(*node);
  return node;
}

double BranchingSchemeMaximalSpaces::soft_penalty(const Node& node, const Block& block) const {
  double penalty = 0;
  for (std::size_t r = 0; r < bin_.resources.size(); ++r) {
    const Resource& res = bin_.resources[r];
    if (!res.soft) continue;
    double before = r < node.resource_usage.size() ? node.resource_usage[r] : 0.0;
    double add = r < block.resource_usage.size() ? block.resource_usage[r] : 0.0;
    if (before <= res.capacity && before + add > res.capacity) penalty += res.penalty;
  }
  return penalty;
}

void BranchingSchemeMaximalSpaces::apply_insertion(Node& node, const Insertion& ins, CompletionColumns* columns) {
  const Block& b = library_[static_cast<std::size_t>(ins.block_id)];
  node.id = node_id_++;
  // Without resources there is no penalty (and b.profit - 0.0 is b.profit).
  node.profit += b.profit - (bin_.resources.empty() ? 0.0 : soft_penalty(node, b));
  if (!bin_.resources.empty()) {
    if (node.resource_usage.empty()) node.resource_usage.assign(bin_.resources.size(), 0.0);
    for (std::size_t r = 0; r < b.resource_usage.size() && r < node.resource_usage.size(); ++r) {
      node.resource_usage[r] += b.resource_usage[r];
    }
  }
  for (const auto& [t, c] : b.item_counts) node.item_copies[static_cast<std::size_t>(t)] += c;
  node.item_area += b.item_area;
  node.weight += b.weight;
  node.number_of_items += b.number_of_items;
  node.insertions.push_back(ins);

  const bool resources = !bin_.resources.empty();
  if (columns != nullptr && columns->candidates && columns->checked && !resources &&
      node.weight + max_block_weight_ <= bin_.maximum_weight) {
    // Only a candidate holding an item type this block used can fail the copy test now, and no
    // candidate the weight test: those are marked, then dropped exactly as the scan below would
    // drop them (each replaced by the last candidate, which is tested in its place).
    auto& marked = columns->marked;
    marked.clear();
    columns->drops.clear();
    for (const auto& [t, c] : b.item_counts) {
      if (t < 0 || static_cast<std::size_t>(t) >= type_copies_.size()) continue;
      const std::int32_t have = node.item_copies[static_cast<std::size_t>(t)];
      const std::int32_t copies = type_copies_[static_cast<std::size_t>(t)];
      const std::uint32_t first = type_blocks_begin_[static_cast<std::size_t>(t)];
      const std::uint32_t end = type_blocks_begin_[static_cast<std::size_t>(t) + 1];
      const std::size_t remaining = node.candidate_blocks.size();
      if (have == copies && end - first > 2 * remaining) {
        // The type is used up, so every block holding it goes: fewer to find among the remaining
        // candidates than among all the blocks holding it. Most hold other types only, which their
        // type bits tell without a look at their counts.
        const std::uint64_t bit = std::uint64_t{1} << (static_cast<std::uint32_t>(t) & 63U);
        for (std::size_t k = 0; k < remaining; ++k) {
          const std::int32_t blk = node.candidate_blocks[k];
          const BlockFacts& f = facts_[static_cast<std::size_t>(blk)];
          if ((f.type_bits & bit) == 0) continue;
          if (columns->position(blk) < 0) continue;  // marked for another type
          for (std::uint32_t u = f.counts_begin; u < f.counts_end; ++u) {
            if (fact_counts_[u].first == t && have + fact_counts_[u].second > copies) {
              marked.push_back(static_cast<std::uint32_t>(k));
              columns->drops.push_back(static_cast<std::uint32_t>(blk) + 1);
              columns->set_position(blk, -1);
              break;
            }
          }
        }
        continue;
      }
      // The blocks before `done` went at an earlier placement of this completion; at its first
      // placement of the type, those that did not fit the copies left before it (a block lists
      // each of its types once, so that is `have - c`) were no candidates already.
      std::uint32_t& stamp = columns->type_stamp[static_cast<std::size_t>(t)];
      std::uint32_t& done = columns->type_done[static_cast<std::size_t>(t)];
      std::uint32_t k = stamp == columns->current ? done : too_many_end(t, copies - (have - c));
      const std::uint32_t stop = too_many_end(t, copies - have);
      for (; k < stop; ++k) {
        const std::int32_t blk = type_blocks_[k].first;
        const std::int32_t at = columns->position(blk);
        if (at >= 0) {
          marked.push_back(static_cast<std::uint32_t>(at));
          columns->drops.push_back(static_cast<std::uint32_t>(blk) + 1);
          columns->set_position(blk, -1);
        }
      }
      stamp = columns->current;
      done = stop;
    }
    auto& list = node.candidate_blocks;
    std::size_t m = list.size();
    if (marked.size() * 4 > m) {
      // Many go (the first placement of a completion from the root drops most blocks holding its
      // types): the scan itself, over flags by place, instead of a sort of the places.
      auto& flags = columns->dropped;
      if (flags.size() < m) flags.resize(m, 0);
      for (const std::uint32_t p : marked) flags[p] = 1;
      for (std::size_t i = 0; i < m;) {
        if (flags[i] == 0) {
          ++i;
          continue;
        }
        flags[i] = 0;
        // The last candidate takes its place, tested there in turn: last ones that go as well
        // are dropped first.
        while (m - 1 > i && flags[m - 1] != 0) flags[--m] = 0;
        --m;
        if (i != m) columns->move_candidate(list, m, i);
        ++i;
      }
    } else {
      std::sort(marked.begin(), marked.end());
      for (std::size_t lo = 0, hi = marked.size(); lo < hi;) {
        const std::size_t p = marked[lo];
        if (marked[hi - 1] == m - 1) {
          // The last candidate is marked too: it lands on p and is dropped in turn (or p is last).
          --m;
          if (hi - 1 == lo) ++lo;
          --hi;
          continue;
        }
        columns->move_candidate(list, m - 1, p);
        --m;
        ++lo;
      }
    }
    // A placement drops a few candidates: the ends move back one at a time, in line (a resize
    // would be a call that can also grow).
    for (; list.size() > m; list.pop_back()) {
      columns->x.pop_back();
      columns->y.pop_back();
      for (auto& bnd : columns->bound) bnd.pop_back();
    }
    update_spaces_in_columns({ins.x, ins.y, b.x, b.y}, columns->corners);
    columns->add_block(ins.x, ins.y, b.x, b.y);
    prune_spaces(node, columns, marked.empty(), true);
    return;
  }
  for (std::size_t i = 0; i < node.candidate_blocks.size();) {
    const BlockFacts& f = facts_[static_cast<std::size_t>(node.candidate_blocks[i])];
    bool drop = false;
    for (std::uint32_t k = f.counts_begin; k < f.counts_end; ++k) {
      const auto [t, n] = fact_counts_[k];
      if (node.item_copies[static_cast<std::size_t>(t)] + n > type_copies_[static_cast<std::size_t>(t)]) {
        drop = true;
        break;
      }
    }
    if (!drop && bin_.maximum_weight < node.weight + f.weight) drop = true;
    if (!drop && resources) {
      const Block& c = library_[static_cast<std::size_t>(node.candidate_blocks[i])];
      for (std::size_t r = 0; r < bin_.resources.size(); ++r) {
        const Resource& res = bin_.resources[r];
        if (res.soft) continue;
        double u = (r < node.resource_usage.size() ? node.resource_usage[r] : 0.0) +
                   (r < c.resource_usage.size() ? c.resource_usage[r] : 0.0);
        if (u > res.capacity * 1.000000001) {
          drop = true;
          break;
        }
      }
    }
    if (drop) {
      if (columns != nullptr && columns->candidates) {
        columns->set_position(node.candidate_blocks[i], -1);
        if (i + 1 != node.candidate_blocks.size())
          columns->set_position(node.candidate_blocks.back(), static_cast<std::int32_t>(i));
      }
      node.candidate_blocks[i] = node.candidate_blocks.back();
      node.candidate_blocks.pop_back();
      if (columns != nullptr) columns->drop_candidate(i);
    } else {
      ++i;
    }
  }
  if (columns != nullptr) columns->checked = true;
  if (columns != nullptr) {
    update_spaces_in_columns({ins.x, ins.y, b.x, b.y}, columns->corners);
    columns->add_block(ins.x, ins.y, b.x, b.y);
  } else {
    update_spaces(node.spaces, {ins.x, ins.y, b.x, b.y});
  }
  prune_spaces(node, columns);
}

const BranchingSchemeMaximalSpaces::WeightSet& BranchingSchemeMaximalSpaces::weights(
    const Node& node) const {
  double fill = static_cast<double>(node.item_area) /
                static_cast<double>(effective_x_ * effective_y_);
  return fill < parameters_.fill_threshold ? parameters_.below : parameters_.above;
}

BranchingSchemeMaximalSpaces::Selection BranchingSchemeMaximalSpaces::select_space(
    const Node& node) const {
  Selection best;
  Length best_dist = 0;
  Area best_area = 0;
  int best_code = 0;
  for (std::size_t i = 0; i < node.spaces.size(); ++i) {
    const MaximalSpace& s = node.spaces[i];
    Length rg = effective_x_ - s.x - s.w;
    Length tg = effective_y_ - s.y - s.h;
    Length dist = std::min(s.x, rg) + std::min(s.y, tg);
    Area area = s.w * s.h;
    int code = (tg < s.y ? 1 : 0) + (rg < s.x ? 2 : 0);
    bool take = best.space == -1 || dist < best_dist ||
                (dist == best_dist && (area > best_area || (area == best_area && code > best_code)));
    if (take) {
      best = Selection{static_cast<std::int64_t>(i), rg < s.x, tg < s.y};
      best_dist = dist;
      best_area = area;
      best_code = code;
    }
  }
  return best;
}

namespace {

// The space rule over the distances kept in the columns: the least distance first, four at a
// time, then only the spaces at that distance compared as select_space compares them (the ones
// farther away never take the choice, so the outcome is that of the scan over every space).
BranchingSchemeMaximalSpaces::Selection select_in_columns(const CornerColumns& corners, Length effective_x_,
                                                          Length effective_y_) {
  BranchingSchemeMaximalSpaces::Selection best;
  const std::size_t n = corners.size();
  if (n == 0) return best;
  // Entries past the count hold the greatest distance, so whole groups are read.
  const std::int32_t* dist = corners.distances();
  Lanes low;
  std::memcpy(&low, dist, sizeof low);
  for (std::size_t k = 4; k < n; k += 4) {
    Lanes d;
    std::memcpy(&d, dist + k, sizeof d);
    low = d < low ? d : low;
  }
  const std::int32_t least = std::min(std::min(low[0], low[1]), std::min(low[2], low[3]));
  const Lanes at = Lanes{} + least;
  Area best_area = 0;
  int best_code = 0;
  for (std::size_t k = 0; k < n; k += 4) {
    Lanes d;
    std::memcpy(&d, dist + k, sizeof d);
    for (unsigned bits = lane_bits(d == at); bits != 0; bits &= bits - 1) {
      const std::size_t i = k + static_cast<std::size_t>(__builtin_ctz(bits));
      const BranchingSchemeMaximalSpaces::MaximalSpace s = corners.space(i);
      const Length rg = effective_x_ - s.x - s.w;
      const Length tg = effective_y_ - s.y - s.h;
      const Area area = s.w * s.h;
      const int code = (tg < s.y ? 1 : 0) + (rg < s.x ? 2 : 0);
      if (best.space == -1 || area > best_area || (area == best_area && code > best_code)) {
        best = BranchingSchemeMaximalSpaces::Selection{static_cast<std::int64_t>(i), rg < s.x, tg < s.y};
        best_area = area;
        best_code = code;
      }
    }
  }
  return best;
}

}  // namespace

[[gnu::always_inline]] inline std::pair<Length, Length> BranchingSchemeMaximalSpaces::start_contact(
    const MaximalSpace& s, const WeightSet& ws, Contact& c) const {
  c.eps = ws.contact_tolerance;
  const auto tx = static_cast<Length>(static_cast<double>(s.w) * c.eps);
  const auto ty = static_cast<Length>(static_cast<double>(s.h) * c.eps);
  c.left = s.x <= tx;
  c.bottom = s.y <= ty;
  c.right = effective_x_ - s.x - s.w <= tx;
  c.top = effective_y_ - s.y - s.h <= ty;
  c.lefts.clear();
  c.rights.clear();
  c.bottoms.clear();
  c.tops.clear();
  return {tx, ty};
}

void BranchingSchemeMaximalSpaces::contact_data(const Node& node, const MaximalSpace& s,
                                                const WeightSet& ws, Contact& c) const {
  const auto [tx, ty] = start_contact(s, ws, c);
  for (const Insertion& ins : node.insertions) {
    const BlockFacts& b = facts_[static_cast<std::size_t>(ins.block_id)];
    Length ix = ins.x;
    Length iy = ins.y;
    Length a = std::max<Length>(0, ix - s.x);
    Length bb = std::max<Length>(0, iy - s.y);
    Length t = ix + b.x - s.x;
    Length u = iy + b.y - s.y;
    if (std::llabs(t) <= tx && bb < std::min(u, s.h)) c.lefts.push_back({bb, std::min(u, s.h), ix + b.x});
    if (std::llabs(ix - s.x - s.w) <= tx && bb < std::min(u, s.h)) {
      c.rights.push_back({bb, std::min(u, s.h), ix});
    }
    if (std::llabs(u) <= ty && a < std::min(t, s.w)) c.bottoms.push_back({a, std::min(t, s.w), iy + b.y});
    if (std::llabs(s.y + s.h - iy) <= ty && a < std::min(t, s.w)) {
      c.tops.push_back({a, std::min(t, s.w), iy});
    }
  }
}

void BranchingSchemeMaximalSpaces::contact_data(const CompletionColumns& columns, const MaximalSpace& s,
                                                const WeightSet& ws, Contact& c) const {
  // As the scan over every placed block, reading only the sides within the tolerance of the
  // space's sides; a ratio sums the segments, so their order does not matter.
  const auto [tx, ty] = start_contact(s, ws, c);
  columns.sides[0].collect(s.x, tx, s.y, s.h, c.lefts);
  columns.sides[1].collect(s.x + s.w, tx, s.y, s.h, c.rights);
  columns.sides[2].collect(s.y, ty, s.x, s.w, c.bottoms);
  columns.sides[3].collect(s.y + s.h, ty, s.x, s.w, c.tops);
}

std::pair<BranchingSchemeMaximalSpaces::ContactSides, BranchingSchemeMaximalSpaces::ContactSides>
BranchingSchemeMaximalSpaces::contacts_both_ways(const std::vector<Insertion>& placed, const MaximalSpace& s,
                                                 double tolerance) const {
  CompletionColumns columns;
  for (int k = 0; k < 4; ++k) columns.sides[k].reset(k < 2 ? effective_x_ : effective_y_);
  Node node;
  node.insertions = placed;
  for (const Insertion& i : placed) {
    const BlockFacts& b = facts_[static_cast<std::size_t>(i.block_id)];
    columns.add_block(i.x, i.y, b.x, b.y);
  }
  const WeightSet ws{0, 0, 0, tolerance};
  auto view = [](const Contact& c) {
    ContactSides v;
    v.edges = {c.left, c.right, c.bottom, c.top};
    const Contact::Segments* lists[4] = {&c.lefts, &c.rights, &c.bottoms, &c.tops};
    for (std::size_t k = 0; k < 4; ++k) {
      for (const Contact::Segment& seg : *lists[k]) v.segments[k].push_back({seg.start, seg.end, seg.coordinate});
      v.lowest[k] = lists[k]->lowest;
      v.highest[k] = lists[k]->highest;
    }
    return v;
  };
  Contact bucketed, scanned;
  contact_data(columns, s, ws, bucketed);
  contact_data(node, s, ws, scanned);
  return {view(bucketed), view(scanned)};
}

template <bool kRanges>
[[gnu::always_inline]] inline Length BranchingSchemeMaximalSpaces::Contact::touching(const MaximalSpace& s,
                                                                                     Length bw, Length bh,
                                                                                     Length px, Length py,
                                                                                     const bool (&read)[4]) const {
  // A segment beyond the tolerance adds nothing. With kRanges, a side's segments are read only
  // when the block's edge comes within the tolerance of their range of coordinates, which skips
  // lists that would add nothing.
  auto reaches = [](const Segments& list, Length edge, Length tolerance) {
    return !kRanges || (edge + tolerance >= list.lowest && edge - tolerance <= list.highest);
  };
  const auto gx = static_cast<Length>(static_cast<double>(bw) * eps);
  const auto gy = static_cast<Length>(static_cast<double>(bh) * eps);
  const Length dx = px - s.x;
  const Length dy = py - s.y;
  Length length = 0;
  if (read[0]) {
    if (left && std::llabs(dx) <= gx) length += bh;
    if (reaches(lefts, px, gx))
      for (const Segment& seg : lefts)
        if (std::llabs(px - seg.coordinate) <= gx) length += overlap(dy, dy + bh, seg.start, seg.end);
  }
  if (read[1]) {
    if (right && std::llabs(px + bw - s.x - s.w) <= gx) length += bh;
    if (reaches(rights, px + bw, gx))
      for (const Segment& seg : rights)
        if (std::llabs(px + bw - seg.coordinate) <= gx) length += overlap(dy, dy + bh, seg.start, seg.end);
  }
  if (read[2]) {
    if (bottom && std::llabs(dy) <= gy) length += bw;
    if (reaches(bottoms, py, gy))
      for (const Segment& seg : bottoms)
        if (std::llabs(py - seg.coordinate) <= gy) length += overlap(dx, dx + bw, seg.start, seg.end);
  }
  if (read[3]) {
    if (top && std::llabs(py + bh - s.y - s.h) <= gy) length += bw;
    if (reaches(tops, py + bh, gy))
      for (const Segment& seg : tops)
        if (std::llabs(py + bh - seg.coordinate) <= gy) length += overlap(dx, dx + bw, seg.start, seg.end);
  }
  return length;
}

double BranchingSchemeMaximalSpaces::contact_ratio(const Contact& c, const MaximalSpace& s,
                                                   Length bw, Length bh, Length px,
                                                   Length py) const {
  static constexpr bool kEverySide[4] = {true, true, true, true};
  return static_cast<double>(c.touching<true>(s, bw, bh, px, py, kEverySide)) / (2.0 * static_cast<double>(bw + bh));
}

// Inline where it is used: a remembered power costs a few instructions.
[[gnu::always_inline]] inline double BranchingSchemeMaximalSpaces::power(double base, std::uint64_t table) const {
  std::uint64_t b = 0;
  std::memcpy(&b, &base, sizeof b);
  if ((b >> 62) != 0) return std::pow(base, power_exponent_[table]);
  const std::uint64_t key = b | (table << 62);
  PowerMemo& m = power_memo_[static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> 52)];
  if (m.key == key) return m.value;
  m = PowerMemo{key, std::pow(base, power_exponent_[table])};
  return m.value;
}

double BranchingSchemeMaximalSpaces::insertion_score(const Node& node, std::int32_t block_id,
                                                     const MaximalSpace& s, Length px, Length py,
                                                     const WeightSet& ws,
                                                     const Contact& contact) const {
  const BlockFacts& b = facts_[static_cast<std::size_t>(block_id)];
  const double penalty =
      bin_.resources.empty() ? 0.0 : soft_penalty(node, library_[static_cast<std::size_t>(block_id)]);
  double profit = b.profit - penalty;
  // `weights` hands out only these two sets, whose factors were taken once per block and whose
  // powers have their tables.
  const std::size_t set = &ws == &parameters_.above ? 1 : 0;
  const double count_factor = b.count_factor[set];
  double useful =
      static_cast<double>(tables_.x.at(s.w - b.x) + b.x) *
      static_cast<double>(tables_.y.at(s.h - b.y) + b.y) /
      static_cast<double>(s.w * s.h);
  double ratio = contact_ratio(contact, s, b.x, b.y, px, py);
  // No contact scores nothing (0 to a positive power); the comparisons read it as the product.
  if (ratio == 0 && ws.contact_exponent > 0) return 0.0;
  // A base of 1 gives 1 to any power; full contact and a fully usable space are common.
  const double contact_factor = ratio == 1.0 ? 1.0 : power(ratio, power_table(set, 0));
  const double useful_factor = useful == 1.0 ? 1.0 : power(useful, power_table(set, 1));
  return contact_factor * profit * useful_factor * count_factor;
}

BranchingSchemeMaximalSpaces::NodePtr BranchingSchemeMaximalSpaces::recycled_node() {
  // A couple of the nodes handed out are looked at for every child: one the search no longer
  // holds comes back with its lists' storage, so a child seldom allocates.
  for (int k = 0; k < 2 && !handed_.empty(); ++k) {
    if (handed_cursor_ >= handed_.size()) handed_cursor_ = 0;
    NodePtr& slot = handed_[handed_cursor_];
    if (slot.use_count() != 1) {
      ++handed_cursor_;
      continue;
    }
    spare_.push_back(std::move(slot));
    slot = std::move(handed_.back());
    handed_.pop_back();
  }
  NodePtr n;
  if (spare_.empty()) {
    n = std::make_shared<Node>();
    ++nodes_made_;
  } else {
    n = std::move(spare_.back());
    spare_.pop_back();
    n->completion.clear();
    n->has_completion = false;
    n->completion_profit = 0;
    n->children.clear();
    n->next_child_pos = 0;
  }
  handed_.push_back(n);
  return n;
}

void BranchingSchemeMaximalSpaces::build_children(Node& node) {
  node.children.clear();
  rebuild_tables(node);
  const WeightSet& ws = weights(node);
  Selection sel = select_space(node);
  if (sel.space == -1) return;
  const MaximalSpace s = node.spaces[static_cast<std::size_t>(sel.space)];
  contact_data(node, s, ws, contact_);
  for (std::int32_t c : node.candidate_blocks) {
    const BlockFacts& b = facts_[static_cast<std::size_t>(c)];
    if (b.x > s.w || b.y > s.h) continue;
    Length px = sel.right ? s.x + s.w - b.x : s.x;
    Length py = sel.top ? s.y + s.h - b.y : s.y;
    node.children.push_back({{c, px, py}, insertion_score(node, c, s, px, py, ws, contact_)});
  }
  // Equal scores keep candidate order, so equal inputs give equal trees.
  std::stable_sort(node.children.begin(), node.children.end(),
                   [](const ChildInsertion& a, const ChildInsertion& b) { return a.score > b.score; });
}

bool BranchingSchemeMaximalSpaces::make_child(const Node& parent, Node& child, std::size_t pos) {
  // The child's placement is the completion's first step, over its columns; the child keeps the
  // state that step leaves.
  const Insertion& first = parent.children[pos].insertion;
  // A completion is the same greedy steps from the same state over the same tables: the best-scored
  // child, when it is the parent's own first step, completes as the rest of the parent's
  // completion, and only its placement is applied.
  const Insertion* from = parent.completion.empty() ? nullptr : parent.completion.data();
  const bool rest = pos == 0 && !plain_completions_ && parent.has_completion && parent.completion_whole &&
                    from != nullptr && from->block_id == first.block_id && from->x == first.x && from->y == first.y &&
                    tables_are(parent.completion_tables);
  copy_state(scratch_, parent);
  if (rest) {
    complete_greedily(scratch_, nullptr, &first, &child, true);
    child.completion.assign(parent.completion.begin() + 1, parent.completion.end());
    child.completion_profit = parent.completion_profit;
    child.completion_whole = true;
    // The ids its own steps would have taken.
    node_id_ += static_cast<std::int64_t>(parent.completion.size()) - 1;
  } else {
    child.completion_whole = complete_greedily(scratch_, &child.completion, &first, &child);
    child.completion_profit = scratch_.profit;
  }
  table_words(child.completion_tables);
  child.has_completion = true;
  return rest;
}

namespace {

// Helper threads busy for all searches at once: several searches running together share the
// cores rather than each taking one thread per core.
std::atomic<std::size_t> helper_threads_busy{0};

std::size_t take_helper_threads(std::size_t wanted) {
  static const std::size_t spare = platform::usable_cores() - 1;
  std::size_t busy = helper_threads_busy.load(std::memory_order_relaxed);
  for (;;) {
    const std::size_t granted = busy >= spare ? 0 : std::min(wanted, spare - busy);
    if (granted == 0) return 0;
    if (helper_threads_busy.compare_exchange_weak(busy, busy + granted, std::memory_order_relaxed)) return granted;
  }
}

void give_back_helper_threads(std::size_t granted) {
  if (granted != 0) helper_threads_busy.fetch_sub(granted, std::memory_order_relaxed);
}

// How long a thread spins before it blocks: a thousand pauses, some microseconds to a few tens
// of them by processor, about a child's making.
constexpr int kSpins = 1000;

inline void cpu_relax() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

}  // namespace

// One batch: the children of one expanded node, made into the given nodes.
struct BranchingSchemeMaximalSpaces::Batch {
  std::uint32_t number = 0;
  const Node* node = nullptr;
  std::size_t count = 0;
  const NodePtr* children = nullptr;
  std::int64_t* ids_used = nullptr;
};

// The children of one expanded node at a time are handed out by number. A helper that wakes
// late finds its batch's numbers gone and waits again, so the search waits only for children
// already taken, never for a helper to wake.
struct BranchingSchemeMaximalSpaces::Crew {
  std::mutex mutex;
  std::condition_variable work;  // helpers wait for a batch or the end
  std::condition_variable done;  // the search waits for a batch's last child
  // Under the mutex: the current batch, the waiting threads.
  Batch current;
  std::size_t sleepers = 0;     // helpers blocked in `work`
  bool search_waiting = false;  // the search blocked in `done`
  // Written under the mutex; read without it too, by the helpers' short spins (as is the
  // ticket's batch number): the next batch most often comes within a child's making, far sooner
  // than a blocked thread is woken.
  std::atomic<bool> ending{false};
  // The current batch's number in the high half and its next child in the low one, so that a
  // number is taken only from the batch it was read with.
  std::atomic<std::uint64_t> ticket{0};
  std::atomic<std::size_t> finished{0};
  std::vector<std::exception_ptr> failures;  // per child of the batch

  bool take(std::uint32_t b, std::size_t m, std::size_t& k) {
    std::uint64_t t = ticket.load(std::memory_order_acquire);
    for (;;) {
      if ((t >> 32) != b || (t & 0xffffffffU) >= m) return false;
      if (ticket.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel)) {
        k = static_cast<std::size_t>(t & 0xffffffffU);
        return true;
      }
    }
  }
};

void BranchingSchemeMaximalSpaces::make_children_of_batch(Crew& crew, const Batch& batch, bool own) {
  const std::size_t m = batch.count;
  bool tables = own;
  std::size_t k = 0;
  while (crew.take(batch.number, m, k)) {
    // The node is read only once a child of its batch is taken: the batch lasts until then.
    const Node& node = *batch.node;
    try {
      // The children are scored over the tables of the node they are of.
      if (!tables) {
        rebuild_tables(node);
        tables = true;
      }
      const std::int64_t before = node_id_;
      make_child(node, *batch.children[k], k);
      batch.ids_used[k] = node_id_ - before;
    } catch (...) {
      crew.failures[k] = std::current_exception();
    }
    if (crew.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == m) {
      std::lock_guard lock(crew.mutex);
      if (crew.search_waiting) crew.done.notify_all();
    }
  }
}

void BranchingSchemeMaximalSpaces::run_with_helpers(const std::function<void()>& search) {
  const std::size_t granted = take_helper_threads(helpers_.size());
  if (granted == 0) {
    search();
    return;
  }
  Crew crew;
  crew_ = &crew;
  auto helper = [&](std::size_t w) {
    BranchingSchemeMaximalSpaces& scheme = *helpers_[w];
    std::uint32_t seen = 0;
    for (;;) {
      for (int spin = 0; spin < kSpins && (crew.ticket.load(std::memory_order_acquire) >> 32) == seen &&
                         !crew.ending.load(std::memory_order_relaxed);
           ++spin) {
        cpu_relax();
      }
      Batch batch;
      {
        std::unique_lock lock(crew.mutex);
        const auto waiting = [&] { return !crew.ending && crew.current.number == seen; };
        if (waiting()) {
          ++crew.sleepers;
          crew.work.wait(lock, [&] { return !waiting(); });
          --crew.sleepers;
        }
        if (crew.ending) return;
        batch = crew.current;
        seen = batch.number;
      }
      scheme.make_children_of_batch(crew, batch, false);
    }
  };
  auto release = [&] {
    {
      std::lock_guard lock(crew.mutex);
      crew.ending = true;
    }
    crew.work.notify_all();
  };
  struct Reset {
    BranchingSchemeMaximalSpaces& s;
    std::size_t granted;
    ~Reset() {
      s.crew_ = nullptr;
      give_back_helper_threads(granted);
    }
  } reset{*this, granted};
  platform::run_with_kept_helpers(granted, helper, search, release);
}

void BranchingSchemeMaximalSpaces::prepare_children(const NodePtr& np, std::int64_t count) {
  prepared_of_ = -1;
  prepared_.clear();
  Node& node = *np;
  if (crew_ == nullptr || node.next_child_pos != 0 || count < 2) return;
  build_children(node);
  prepared_of_ = node.id;
  const std::size_t m = std::min(static_cast<std::size_t>(count), node.children.size());
  if (m < 2) return;
  // The first child is made here, in its turn; the others are shared only when making them all
  // takes longer than handing them out (the children of one node take about as long each). A
  // first child that took the rest of its parent's completion tells nothing of the others: the
  // next one is made and timed too.
  std::size_t made = 0;
  std::chrono::steady_clock::duration took{};
  for (bool rest = true; rest && made < m; ++made) {
    prepared_.push_back(recycled_node());
    const auto started = std::chrono::steady_clock::now();
    rest = make_child(node, *prepared_[made], made);
    took = std::chrono::steady_clock::now() - started;
  }
  if (made == m || took * static_cast<std::int64_t>(m - made) < share_from_) return;
  for (std::size_t k = made; k < m; ++k) prepared_.push_back(recycled_node());
  prepared_ids_used_.assign(m, 0);
  Crew& crew = *crew_;
  crew.failures.assign(m, nullptr);
  Batch batch;
  bool wake = false;
  {
    std::lock_guard lock(crew.mutex);
    batch = {crew.current.number + 1, &node, m, prepared_.data(), prepared_ids_used_.data()};
    crew.current = batch;
    crew.finished.store(made, std::memory_order_relaxed);
    crew.ticket.store((std::uint64_t{batch.number} << 32) | made, std::memory_order_release);
    wake = crew.sleepers != 0;
  }
  if (wake) crew.work.notify_all();
  // Each child takes the ids its making uses: one for itself, one per block its completion
  // places. Counted per child, they are handed out below in the children's order.
  const std::int64_t first_id = node_id_;
  make_children_of_batch(crew, batch, true);
  for (int spin = 0; spin < kSpins && crew.finished.load(std::memory_order_acquire) != m; ++spin) cpu_relax();
  if (crew.finished.load(std::memory_order_acquire) != m) {
    std::unique_lock lock(crew.mutex);
    crew.search_waiting = true;
    crew.done.wait(lock, [&] { return crew.finished.load(std::memory_order_acquire) == m; });
    crew.search_waiting = false;
  }
  node_id_ = first_id;
  for (const std::exception_ptr& failure : crew.failures) {
    if (failure) {
      prepared_of_ = -1;
      prepared_.clear();
      std::rethrow_exception(failure);
    }
  }
  for (std::size_t k = made; k < m; ++k) {
    prepared_[k]->id = node_id_;
    node_id_ += prepared_ids_used_[k];
  }
}

BranchingSchemeMaximalSpaces::NodePtr BranchingSchemeMaximalSpaces::next_child(const NodePtr& np) {
  Node& node = *np;
  const bool prepared = prepared_of_ >= 0 && prepared_of_ == node.id;
  if (node.next_child_pos == 0 && !prepared) build_children(node);
  const std::int64_t pos = node.next_child_pos++;
  if (pos >= static_cast<std::int64_t>(node.children.size())) return nullptr;
  NodePtr child;
  if (prepared && static_cast<std::size_t>(pos) < prepared_.size()) {
    child = std::move(prepared_[static_cast<std::size_t>(pos)]);
  } else {
    child = recycled_node();
    make_child(node, *child, static_cast<std::size_t>(pos));
  }
  if (child != nullptr) largest_node_ = std::max(largest_node_, node_storage(*child));
  return child;
}

namespace {

// x^k by multiplication, raised by a margin of 1e-9: for 0 < x <= 1 and an exponent e >= k it is
// at least the computed x^e.
[[gnu::always_inline]] inline double power_bound(double x, int k) {
  double r = 1.0;
  // The usual exponents' whole parts are small: those take no loop (same products, same order).
  switch (k) {
    case 0: break;
    case 1: r = x; break;
    case 2: r = x * x; break;
    case 3: r = x * x * x; break;
    case 4: r = x * x * x * x; break;
    default:
      for (int i = 0; i < k; ++i) r *= x;
  }
  return r * (1.0 + 1e-9);
}

}  // namespace

bool BranchingSchemeMaximalSpaces::contact_at_most_one(const Contact& c) {
  // On each side either the bin's edge alone or segments of pairwise disjoint spans can touch a
  // block, so no side counts more than the block's own side and no ratio exceeds 1.
  // Most sides hold at most one segment, which settles them without the pairs; the four sides
  // are read without a branch between them.
  auto side = [](bool edge, const Contact::Segments& segs) {
    const std::size_t n = segs.size();
    if (n <= 1) return n == 0 || !edge;
    if (edge || n > 8) return false;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j)
        if (segs[i].start < segs[j].end && segs[j].start < segs[i].end) return false;
    return true;
  };
  return side(c.left, c.lefts) & side(c.right, c.rights) & side(c.bottom, c.bottoms) & side(c.top, c.tops);
}

namespace {

// Per set of lane bits, the places of its set lanes first, in order, and their count.
struct PackedLanes {
  std::array<std::int32_t, 4> places{};
  std::size_t count = 0;
};
constexpr auto kPackedLanes = [] {
  std::array<PackedLanes, 16> t{};
  for (unsigned bits = 0; bits < 16; ++bits)
    for (std::int32_t j = 0; j < 4; ++j)
      if ((bits >> j) & 1U) t[bits].places[t[bits].count++] = j;
  return t;
}();

}  // namespace

bool BranchingSchemeMaximalSpaces::best_insertion_seeded(const Node& node, const MaximalSpace& s,
                                                         const Selection& sel, const WeightSet& ws, Insertion& out,
                                                         const CompletionColumns& columns) {
  // With no ratio above 1 no score exceeds its bound, and the scan in list order keeps the first
  // best score. So the candidate with the greatest bound is scored first, and the scan then
  // skips every candidate that can neither beat it nor tie it from an earlier place.
  const Contact& contact = contact_;
  const int whole_contact = static_cast<int>(std::min(ws.contact_exponent, 16.0));
  const int whole_useful = static_cast<int>(std::min(ws.useful_area_exponent, 16.0));
  const std::size_t set = &ws == &parameters_.above ? 1 : 0;
  const std::int32_t* cx = columns.x.data();
  const std::int32_t* cy = columns.y.data();
  const double* cb = columns.bound[set].data();
  const std::size_t count = node.candidate_blocks.size();
  // The places of the candidates that fit the space, in list order, four sides at a time (the
  // columns' sides and spaces lie within 32 bits); a group stores four places and keeps those
  // that fit.
  if (fitting_.size() < count + 4) fitting_.resize(count + 4);
  std::uint32_t* fits = fitting_.data();
  std::size_t fit_count = 0;
  {
    const auto w32 = static_cast<std::int32_t>(std::min<Length>(s.w, std::numeric_limits<std::int32_t>::max()));
    const auto h32 = static_cast<std::int32_t>(std::min<Length>(s.h, std::numeric_limits<std::int32_t>::max()));
    const Lanes vw = Lanes{} + w32, vh = Lanes{} + h32;
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
      Lanes x, y, packed;
      std::memcpy(&x, cx + k, sizeof x);
      std::memcpy(&y, cy + k, sizeof y);
      // A candidate fits when neither of its sides is above the space's (one compare fewer than
      // testing each for at most).
      const unsigned bits = lane_bits((x > vw) | (y > vh)) ^ 0xFU;
      std::memcpy(&packed, kPackedLanes[bits].places.data(), sizeof packed);
      packed += static_cast<std::int32_t>(k);
      std::memcpy(fits + fit_count, &packed, sizeof packed);
      fit_count += kPackedLanes[bits].count;
    }
    for (; k < count; ++k)
      if (cx[k] <= w32 && cy[k] <= h32) fits[fit_count++] = static_cast<std::uint32_t>(k);
  }
  if (fit_count == 0) return false;
  std::size_t seed_at = 0;  // the seed's place in the list
  double seed_bound = cb[fits[0]];
  for (std::size_t i = 1; i < fit_count; ++i) {
    const double v = cb[fits[i]];
    if (v > seed_bound) {
      seed_at = i;
      seed_bound = v;
    }
  }
  const std::size_t seed = fits[seed_at];
  const Length* dense_x = tables_.x.dense.empty() ? nullptr : tables_.x.dense.data();
  const Length* dense_y = tables_.y.dense.empty() ? nullptr : tables_.y.dense.data();
  const double area = static_cast<double>(s.w * s.h);
  // The sides of a candidate that fits are its own, unclamped.
  auto place = [&](std::size_t k) {
    return Insertion{node.candidate_blocks[k], sel.right ? s.x + s.w - cx[k] : s.x, sel.top ? s.y + s.h - cy[k] : s.y};
  };
  auto useful_of = [&](Length bw, Length bh) __attribute__((always_inline)) {
    const Length ux = dense_x != nullptr ? dense_x[s.w - bw] : tables_.x.at(s.w - bw);
    const Length uy = dense_y != nullptr ? dense_y[s.h - bh] : tables_.y.at(s.h - bh);
    return static_cast<double>(ux + bw) * static_cast<double>(uy + bh) / area;
  };
  // insertion_score without resources (the candidate columns are kept only then), in the same
  // operations and order.
  auto score_of = [&](std::size_t k, const Insertion& ins) {
    const Length bw = cx[k], bh = cy[k];
    const BlockFacts& b = facts_[static_cast<std::size_t>(ins.block_id)];
    const double profit = b.profit - 0.0;
    const double useful = useful_of(bw, bh);
    constexpr bool kEverySide[4] = {true, true, true, true};
    const double ratio = static_cast<double>(contact.touching<false>(s, bw, bh, ins.x, ins.y, kEverySide)) /
                         (2.0 * static_cast<double>(bw + bh));
    if (ratio == 0 && ws.contact_exponent > 0) return 0.0;
    const double contact_factor = ratio == 1.0 ? 1.0 : power(ratio, power_table(set, 0));
    const double useful_factor = useful == 1.0 ? 1.0 : power(useful, power_table(set, 1));
    return contact_factor * profit * useful_factor * b.count_factor[set];
  };
  Insertion best_ins = place(seed);
  double best = score_of(seed, best_ins);
  std::size_t best_pos = seed;
  // Which of a block's sides can touch anything, from its sides alone. Its tolerances are at most
  // those of the space (a fitting block is no larger), or 0. The side at the chosen corner lies
  // on the space's side and touches only what the space's side does; the far side touches the
  // frame's edge or a segment only when the block reaches across far enough for it: from a
  // least width (or height) on.
  const Length tx = std::max<Length>(0, static_cast<Length>(static_cast<double>(s.w) * contact.eps));
  const Length ty = std::max<Length>(0, static_cast<Length>(static_cast<double>(s.h) * contact.eps));
  constexpr Length kNever = std::numeric_limits<Length>::max();
  auto within = [](const Contact::Segments& list, Length at, Length tolerance) {
    return !list.empty() && at + tolerance >= list.lowest && at - tolerance <= list.highest;
  };
  // The corner's side: the frame's edge or segments within reach of the space's side.
  const bool near_x = sel.right ? contact.right || within(contact.rights, s.x + s.w, tx)
                                : contact.left || within(contact.lefts, s.x, tx);
  const bool near_y = sel.top ? contact.top || within(contact.tops, s.y + s.h, ty)
                              : contact.bottom || within(contact.bottoms, s.y, ty);
  // How much of the corner's side can touch: all of it along the frame's edge, else at most the
  // segments' lengths (they are disjoint, within the space's span, and the block's tolerance is
  // at most the space's).
  auto reach_of = [&](bool edge, const Contact::Segments& list) {
    if (edge) return kNever;
    Length sum = 0;
    for (const Contact::Segment& seg : list) sum += seg.end - seg.start;
    return sum;
  };
  const Length cap_x = sel.right ? reach_of(contact.right, contact.rights) : reach_of(contact.left, contact.lefts);
  const Length cap_y = sel.top ? reach_of(contact.top, contact.tops) : reach_of(contact.bottom, contact.bottoms);
  // The far side: the frame's edge within the tolerance of the space's far side, or the nearest
  // segment coordinate within it of the block's far side.
  auto far_from = [&](bool edge, const Contact::Segments& list, bool high_side, Length origin, Length extent,
                      Length tol) {
    Length least = edge ? extent - tol : kNever;
    if (!list.empty())
      least = std::min(least, high_side ? list.lowest - origin - tol : origin + extent - tol - list.highest);
    return least;
  };
  const Length far_x = sel.right ? far_from(contact.left, contact.lefts, false, s.x, s.w, tx)
                                 : far_from(contact.right, contact.rights, true, s.x, s.w, tx);
  const Length far_y = sel.top ? far_from(contact.bottom, contact.bottoms, false, s.y, s.h, ty)
                               : far_from(contact.top, contact.tops, true, s.y, s.h, ty);
  // A block reaching neither far side touches along at most its two sides at the corner, half
  // its perimeter, and its usable share is at most 1: its score is at most `short_factor` times
  // its bound (with a margin above the rounding of every product involved).
  const double short_factor = power_bound(near_x || near_y ? 0.5 : 0.0, whole_contact) * (1.0 + 2e-9);
  // A candidate other than the seed, once there is a score to beat.
  auto bounded_turn = [&](std::size_t k) __attribute__((always_inline)) {
    // Whether a score of at most v can still take the best's place.
    auto can_win = [&](double v) { return v > best || (v == best && k < best_pos); };
    // The sides of a candidate that fits are its own, unclamped.
    const Length bw = cx[k], bh = cy[k];
    if (bw < far_x && bh < far_y && short_factor * cb[k] < best) return;
    // No side touches more than its own length, so the sides that can touch bound the ratio; the
    // bounds' margins lie far above the rounding of any order of their products.
    const Length most = ((near_x ? std::min(bh, cap_x) : 0) + (bw >= far_x ? bh : 0)) +
                        ((near_y ? std::min(bw, cap_y) : 0) + (bh >= far_y ? bw : 0));
    const double denominator = 2.0 * static_cast<double>(bw + bh);
    const double contact_bound = power_bound(static_cast<double>(most) / denominator, whole_contact);
    // The usable share is at most 1, so its bound is at most the margin itself: a candidate that
    // cannot win with that is passed over before its share is looked up in the tables.
    if (!can_win(contact_bound * (1.0 + 1e-9) * cb[k])) return;
    const double useful = useful_of(bw, bh);
    const double useful_bound = power_bound(useful, whole_useful);
    if (!can_win(contact_bound * useful_bound * cb[k])) return;
    const std::int32_t c = node.candidate_blocks[k];
    const BlockFacts& b = facts_[static_cast<std::size_t>(c)];
    const double profit = b.profit;
    const double count_factor = b.count_factor[set];
    const Insertion ins{c, sel.right ? s.x + s.w - bw : s.x, sel.top ? s.y + s.h - bh : s.y};
    // As contact_ratio, reading only the sides that can touch (the others add nothing).
    const bool far_w = bw >= far_x, far_h = bh >= far_y;
    const bool read[4] = {sel.right ? far_w : near_x, sel.right ? near_x : far_w, sel.top ? far_h : near_y,
                          sel.top ? near_y : far_h};
    const double ratio = static_cast<double>(contact.touching<false>(s, bw, bh, ins.x, ins.y, read)) / denominator;
    if (ratio == 0 && ws.contact_exponent > 0) return;  // scores 0
    if (!can_win(power_bound(ratio, whole_contact) * profit * useful_bound * count_factor)) return;
    const double with_contact = (ratio == 1.0 ? 1.0 : power(ratio, power_table(set, 0))) * profit;
    if (!can_win(with_contact * useful_bound * count_factor)) return;
    const double score = with_contact * (useful == 1.0 ? 1.0 : power(useful, power_table(set, 1))) * count_factor;
    if (score > best || (score == best && k < best_pos)) {
      best = score;
      best_pos = k;
      best_ins = ins;
    }
  };
  if (best > 0) {
    // The best score only grows: every candidate takes the bounded turn, and the seed's place in
    // the list is passed over.
    for (std::size_t i = 0; i < seed_at; ++i) bounded_turn(fits[i]);
    for (std::size_t i = seed_at + 1; i < fit_count; ++i) bounded_turn(fits[i]);
  } else {
    for (std::size_t i = 0; i < fit_count; ++i) {
      const std::size_t k = fits[i];
      if (k == seed) continue;
      if (best > 0) {
        bounded_turn(k);
      } else {
        const Insertion ins = place(k);
        const double score = score_of(k, ins);
        if (score > best || (score == best && k < best_pos)) {
          best = score;
          best_pos = k;
          best_ins = ins;
        }
      }
    }
  }
  out = best_ins;
  return best > 0;
}

bool BranchingSchemeMaximalSpaces::best_insertion(const Node& node, Insertion& out,
                                                  const CompletionColumns* columns) {
  const WeightSet& ws = weights(node);
  Selection sel =
      columns != nullptr ? select_in_columns(columns->corners, effective_x_, effective_y_) : select_space(node);
  if (sel.space == -1) return false;
  const auto at = static_cast<std::size_t>(sel.space);
  const MaximalSpace s = columns != nullptr ? columns->corners.space(at) : node.spaces[at];
  if (columns != nullptr) {
    contact_data(*columns, s, ws, contact_);
  } else {
    contact_data(node, s, ws, contact_);
  }
  const Contact& contact = contact_;
  auto useful_of = [&](const BlockFacts& b) {
    return static_cast<double>(tables_.x.at(s.w - b.x) + b.x) * static_cast<double>(tables_.y.at(s.h - b.y) + b.y) /
           static_cast<double>(s.w * s.h);
  };
  // The contact ratio and the usable share are at most 1, so with exponents of at least 0 both
  // factors are at most 1 and, rounding being monotone, a score never exceeds profit × count
  // factor, nor its partial products. A candidate whose bound does not exceed the best score so
  // far cannot replace it (only a strictly larger score does), so its powers are not taken.
  const bool bounded = ws.contact_exponent >= 0 && ws.useful_area_exponent >= 0;
  const int whole_contact = static_cast<int>(std::min(ws.contact_exponent, 16.0));
  const int whole_useful = static_cast<int>(std::min(ws.useful_area_exponent, 16.0));
  const std::size_t set = &ws == &parameters_.above ? 1 : 0;
  double best = 0;
  bool found = false;
  // With the candidate columns, the sides and the bound of a candidate are read side by side in
  // candidate order (same tests, same order).
  const bool kept = columns != nullptr && columns->candidates;
  const std::int32_t* cx = kept ? columns->x.data() : nullptr;
  const std::int32_t* cy = kept ? columns->y.data() : nullptr;
  const double* cb = kept ? columns->bound[set].data() : nullptr;
  const std::size_t count = node.candidate_blocks.size();
  if (kept && bounded && contact_at_most_one(contact))
    return best_insertion_seeded(node, s, sel, ws, out, *columns);
  for (std::size_t k = 0; k < count; ++k) {
    if (kept) {
      // A clamped side still fits no space its true side does not; and without resources the
      // column bound is exactly the profit × count factor test below.
      if (cx[k] > s.w || cy[k] > s.h) continue;
      if (found && best > 0 && bounded && cb[k] <= best) continue;
    }
    const std::int32_t c = node.candidate_blocks[k];
    const BlockFacts& b = facts_[static_cast<std::size_t>(c)];
    if (b.x > s.w || b.y > s.h) continue;
    Length px = sel.right ? s.x + s.w - b.x : s.x;
    Length py = sel.top ? s.y + s.h - b.y : s.y;
    double score;
    if (found && best > 0 && bounded) {
      const double profit =
          b.profit - (bin_.resources.empty() ? 0.0 : soft_penalty(node, library_[static_cast<std::size_t>(c)]));
      const double count_factor = b.count_factor[set];
      if (!(profit > 0) || profit * count_factor <= best) continue;
      const double ratio = contact_ratio(contact, s, b.x, b.y, px, py);
      if (ratio > 1) {
        score = insertion_score(node, c, s, px, py, ws, contact);
      } else {
        if (ratio == 0 && ws.contact_exponent > 0) continue;  // scores 0
        const double useful = useful_of(b);
        // Both factors at once, each raised to the whole part of its exponent by multiplication:
        // for a base of at most 1 that is at least the power itself (with a margin far above the
        // rounding of either), so a candidate below the best on this bound is below it exactly.
        const double useful_bound = power_bound(useful, whole_useful);
        if (power_bound(ratio, whole_contact) * profit * useful_bound * count_factor <= best) continue;
        const double with_contact = (ratio == 1.0 ? 1.0 : power(ratio, power_table(set, 0))) * profit;
        if (with_contact * useful_bound * count_factor <= best) continue;
        score = with_contact * (useful == 1.0 ? 1.0 : power(useful, power_table(set, 1))) * count_factor;
      }
    } else {
      score = insertion_score(node, c, s, px, py, ws, contact);
    }
    if (!found || score > best) {
      best = score;
      out = Insertion{c, px, py};
      found = true;
    }
  }
  return found && best > 0;
}

bool BranchingSchemeMaximalSpaces::complete_greedily(Node& node, std::vector<Insertion>* added, const Insertion* first,
                                                     Node* first_state, bool first_only) {
  // The columns hold coordinates of the bin as 32-bit values; larger bins take the plain path.
  constexpr Length kColumnLimit = Length{1} << 30;
  // A completion that starts with a placement is of a child of `node` (which carries that
  // node's id): its sides are kept for the node's other children.
  const std::int64_t parent = first != nullptr ? node.id : -1;
  CompletionColumns* columns = nullptr;
  if (!plain_completions_ && effective_x_ >= 0 && effective_y_ >= 0 && effective_x_ <= kColumnLimit &&
      effective_y_ <= kColumnLimit) {
    if (!columns_) columns_ = std::make_unique<CompletionColumns>();
    columns = columns_.get();
    columns->corners.set_extent(effective_x_, effective_y_);
    columns->corners.assign(node.spaces);
    columns->candidates = bin_.resources.empty();
    // A node that has had a block placed has had its candidates tested against it; the root's
    // candidates are every block, which pass the test against it when none holds too many.
    columns->checked = !node.insertions.empty() || blocks_within_copies_;
    if (columns->candidates) {
      if (columns->stamp.size() != facts_.size() || columns->current == std::numeric_limits<std::uint32_t>::max()) {
        columns->stamp.assign(facts_.size(), 0);
        columns->position_of.assign(facts_.size(), -1);
        columns->type_stamp.assign(type_copies_.size(), 0);
        columns->type_done.assign(type_copies_.size(), 0);
        columns->current = 0;
      }
      ++columns->current;
      if (setup_x_.size() != facts_.size()) {
        // Each block's column values, taken once: every completion gathers them for its candidates.
        constexpr Length kSideLimit = std::numeric_limits<std::int32_t>::max();
        const std::size_t blocks = facts_.size();
        setup_x_.resize(blocks);
        setup_y_.resize(blocks);
        for (auto& b : setup_bound_) b.resize(blocks);
        for (std::size_t c = 0; c < blocks; ++c) {
          const BlockFacts& f = facts_[c];
          // A side beyond the range fits no space of the bin, as its clamped value does not.
          setup_x_[c] = static_cast<std::int32_t>(std::clamp<Length>(f.x, 0, kSideLimit));
          setup_y_[c] = static_cast<std::int32_t>(std::clamp<Length>(f.y, 0, kSideLimit));
          setup_least_x_ = std::min(setup_least_x_, setup_x_[c]);
          setup_least_y_ = std::min(setup_least_y_, setup_y_[c]);
          for (std::size_t w = 0; w < 2; ++w)
            setup_bound_[w][c] =
                f.profit > 0 ? f.profit * f.count_factor[w] : -std::numeric_limits<double>::infinity();
        }
      }
      const std::size_t m = node.candidate_blocks.size();
      columns->x.resize(m);
      columns->y.resize(m);
      for (auto& b : columns->bound) b.resize(m);
      const std::int32_t* list = node.candidate_blocks.data();
      std::int32_t* cx = columns->x.data();
      std::int32_t* cy = columns->y.data();
      double* b0 = columns->bound[0].data();
      double* b1 = columns->bound[1].data();
      for (std::size_t k = 0; k < m; ++k) {
        const auto c = static_cast<std::size_t>(list[k]);
        columns->stamp[c] = columns->current;
        columns->position_of[c] = static_cast<std::int32_t>(k);
        cx[k] = setup_x_[c];
        cy[k] = setup_y_[c];
        b0[k] = setup_bound_[0][c];
        b1[k] = setup_bound_[1][c];
      }
      columns->least_x = setup_least_x_;
      columns->least_y = setup_least_y_;
      columns->corners.set_block_sides(setup_x_.data(), setup_y_.data());
    } else {
      columns->corners.set_block_sides(nullptr, nullptr);
      columns->x.clear();
      columns->y.clear();
      for (auto& b : columns->bound) b.clear();
    }
  }
  if (columns != nullptr) {
    // A child of the node whose sides were kept starts from them and adds its own block; sides
    // come in the order of the insertions either way. A placement still to apply counts as the
    // child's last insertion (its block's sides are added as it is applied).
    const std::size_t before = node.insertions.size();
    const bool from_kept = parent >= 0 && parent == sides_kept_id_ && sides_kept_insertions_ == before;
    if (from_kept) {
      std::size_t at = 0;
      for (auto& side : columns->sides) {
        std::copy_n(sides_kept_n_.begin() + static_cast<std::ptrdiff_t>(at), side.counts.size(), side.counts.begin());
        at += side.counts.size();
      }
    } else {
      for (int k = 0; k < 4; ++k) columns->sides[k].reset(k < 2 ? effective_x_ : effective_y_);
      for (std::size_t k = 0; k < before; ++k) {
        const Insertion& i = node.insertions[k];
        const BlockFacts& b = facts_[static_cast<std::size_t>(i.block_id)];
        columns->add_block(i.x, i.y, b.x, b.y);
      }
      sides_kept_id_ = -1;
      if (parent >= 0) {
        sides_kept_n_.clear();
        for (const auto& side : columns->sides) sides_kept_n_.insert(sides_kept_n_.end(), side.counts.begin(), side.counts.end());
        sides_kept_id_ = parent;
        sides_kept_insertions_ = before;
      }
    }
  }
  // While the steps run, the node's spaces are those of the corners, which the column paths read:
  // its list is written out only where the state is copied and once at the end.
  if (first != nullptr) {
    apply_insertion(node, *first, columns);
    if (columns != nullptr) columns->corners.write(node.spaces);
    copy_state(*first_state, node);
    if (first_only) return true;
  }
  // Every step appends its insertion to the node's own list: the completion is that list's tail,
  // copied once at the end.
  const std::size_t placed_before = node.insertions.size();
  Insertion ins;
  bool whole = true;
  for (std::uint32_t step = 1; best_insertion(node, ins, columns); ++step) {
    apply_insertion(node, ins, columns);
    if (step % 16 == 0 && stop_ && stop_()) {
      whole = false;
      break;
    }
  }
  if (columns != nullptr) columns->corners.write(node.spaces);
  if (added != nullptr)
    added->insert(added->end(), node.insertions.begin() + static_cast<std::ptrdiff_t>(placed_before),
                  node.insertions.end());
  return whole;
}

Solution BranchingSchemeMaximalSpaces::to_solution(const NodePtr& np) {
  std::vector<Insertion> all = np->insertions;
  if (np->has_completion) {
    all.insert(all.end(), np->completion.begin(), np->completion.end());
  } else {
    // A node without a recorded completion (the root) is completed now, over its own tables.
    Node copy = *np;
    rebuild_tables(copy);
    complete_greedily(copy, nullptr);
    all = copy.insertions;
  }
  SolutionBuilder builder(instance_);
  std::int64_t bin = builder.add_bin(bin_type_id_, 1);
  for (const Insertion& ins : all) {
    for_each_block_item(instance_, library_, static_cast<std::size_t>(ins.block_id), [&](const SolutionItem& item) {
      builder.add_item(bin, item.item_type_id, Point{ins.x + item.bl_corner.x, ins.y + item.bl_corner.y},
                       item.rotate);
    });
  }
  return builder.build();
}

}  // namespace treepacker::rectangle
