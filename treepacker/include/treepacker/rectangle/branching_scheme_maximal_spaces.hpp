// File: treepacker/rectangle/branching_scheme_maximal_spaces.hpp
//
// The one-bin knapsack scheme: a node fills the first bin of the instance with blocks of that bin
// type's library and keeps the maximal free rectangles left. Children place one block in one
// chosen space and are scored by the profit of a greedy completion, which `better` compares.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "treepacker/rectangle/blocks.hpp"
#include "treepacker/rectangle/branching_scheme.hpp"
#include "treepacker/rectangle/instance.hpp"
#include "treepacker/rectangle/solution.hpp"

namespace treepacker::rectangle {

class BranchingSchemeMaximalSpaces {
 public:
  struct WeightSet {
    double contact_exponent = 0;
    double useful_area_exponent = 0;
    double item_count_exponent = 0;
    double contact_tolerance = 0;
  };
  struct Parameters {
    WeightSet below;  // while the fill ratio is below the threshold
    WeightSet above;
    double fill_threshold = 0;
    // The nine values in storage order.
    static Parameters from_values(const std::array<double, 9>& v) {
      return Parameters{{v[0], v[1], v[2], v[3]}, {v[4], v[5], v[6], v[7]}, v[8]};
    }
  };
  static constexpr std::array<double, 9> kDefaultWeights = {3.7015, 2.6631, 0.3968, 0.0139, 2.0934,
                                                            1.4609, 0.4732, 0.0366, 0.674};

  struct MaximalSpace {
    Length x = 0;
    Length y = 0;
    Length w = 0;
    Length h = 0;
  };
  struct Insertion {
    std::int32_t block_id = -1;
    Length x = 0;
    Length y = 0;
  };
  struct ChildInsertion {
    Insertion insertion;
    double score = 0;
  };

  struct Node {
    std::int64_t id = -1;
    std::vector<Insertion> insertions;
    std::vector<MaximalSpace> spaces;
    std::vector<std::int32_t> item_copies;
    Area item_area = 0;
    double weight = 0;
    std::vector<double> resource_usage;
    std::int32_t number_of_items = 0;
    double profit = 0;
    std::vector<std::int32_t> candidate_blocks;
    double completion_profit = 0;
    // The greedy completion scored into completion_profit, kept so that the solution built from
    // this node is exactly the one whose value was reported.
    std::vector<Insertion> completion;
    bool has_completion = false;
    // The completion ran until no block fitted (no stop cut it short), over the length tables
    // whose reachable sets are these words (both axes', empty when one is kept sparse): its
    // first child, when that is its first placement, completes as the rest of it over the same
    // tables.
    bool completion_whole = false;
    std::vector<std::uint64_t> completion_tables;
    std::vector<ChildInsertion> children;
    std::int64_t next_child_pos = 0;
  };
  using NodePtr = std::shared_ptr<Node>;

  // at(L) of an axis: the largest sum of item extents along that axis not above L. A short axis
  // keeps a table by length; a long one keeps its reachable sums (so memory and time follow the
  // items, not the size of the sheet), and with more sums than kMaxSparseSums it keeps none and
  // counts every length as reachable.
  struct LengthTables {
    static constexpr Length kMaxDenseLength = Length{1} << 20;
    static constexpr std::size_t kMaxSparseSums = std::size_t{1} << 12;
    struct Axis {
      std::vector<Length> dense;  // by length, when the axis is short
      std::vector<Length> sums;   // increasing, when it is long
      bool every_length = false;  // long, with too many sums to keep
      Length at(Length l) const {
        if (!dense.empty()) return dense[static_cast<std::size_t>(l)];
        if (every_length) return l;
        auto it = std::upper_bound(sums.begin(), sums.end(), l);
        return it == sums.begin() ? 0 : *(it - 1);
      }
    };
    Axis x;
    Axis y;
  };
  // Tables over every copy of every item type.
  static LengthTables reduced_length_tables(const Instance& instance);

  BranchingSchemeMaximalSpaces(const Instance& instance, const std::vector<BlockLibrary>& blocks,
                               const LengthTables& tables, const Parameters& parameters);
  ~BranchingSchemeMaximalSpaces();
  BranchingSchemeMaximalSpaces(const BranchingSchemeMaximalSpaces&) = delete;
  BranchingSchemeMaximalSpaces& operator=(const BranchingSchemeMaximalSpaces&) = delete;

  // A stop test the greedy completions read every few insertions, so that a search asked to end
  // does not first finish the completion of a large order; a completion cut short scores what it
  // placed. Unset, completions always run to their end.
  void set_stop(std::function<bool()> stop) { stop_ = std::move(stop); }

  // At most what the nodes this scheme has made hold: as many as it made, each at the most any
  // child handed out held. The search's history keeps every node it queued, and each keeps its
  // blocks and greedy completion: on a sheet of 140,000 parts a node held 775 KB, and a search's
  // nodes grew past 8 GB. A search reads this to end, as at its deadline, within a budget.
  std::uint64_t nodes_memory() const { return nodes_made_ * largest_node_; }

  const Instance& instance() const { return instance_; }
  const BlockLibrary& library() const { return library_; }
  Length effective_x() const { return effective_x_; }
  Length effective_y() const { return effective_y_; }

  // Schemes built from the same instance, blocks, tables and parameters as this one, which
  // complete the children of an expanded node alongside it, one thread each, while a search
  // runs in run_with_helpers. A child's completion depends only on the child, so the children
  // and their scores are those made one at a time; each helper keeps its own work storage.
  // Each helper's stop test must be safe to call from its thread.
  void set_helpers(std::vector<std::unique_ptr<BranchingSchemeMaximalSpaces>> helpers) {
    helpers_ = std::move(helpers);
  }
  // Runs `search` (a search over this scheme) with the helpers on threads beside it, as many
  // as the machine's cores spare from the other searches running then.
  void run_with_helpers(const std::function<void()>& search);
  // The least time a node's children would take made one by one for them to be shared with the
  // helpers (estimated from the first child); 0 shares every node's.
  void set_sharing_threshold(std::chrono::nanoseconds least) { share_from_ = least; }
  NodePtr root();
  // Makes the first `count` children of a node not yet expanded at once, for the next_child
  // calls that follow; outside run_with_helpers, or for fewer than two children, it leaves them
  // to those calls.
  void prepare_children(const NodePtr& node, std::int64_t count);
  NodePtr next_child(const NodePtr& node);
  bool children_exhausted(const NodePtr& node) const {
    return node->next_child_pos > 0 &&
           node->next_child_pos >= static_cast<std::int64_t>(node->children.size());
  }
  bool leaf(const NodePtr& node) const { return node->number_of_items == instance_.number_of_items(); }
  bool better(const NodePtr& a, const NodePtr& b) const;
  bool bound(const NodePtr& a, const NodePtr& b) const;
  bool operator()(const NodePtr& a, const NodePtr& b) const;
  bool dominates(const NodePtr& a, const NodePtr& b) const { return a->profit >= b->profit; }
  std::string display(const NodePtr& node) const;
  Solution to_solution(const NodePtr& node);

  struct NodeHasher {
    std::size_t operator()(const NodePtr& node) const {
      return static_cast<std::size_t>(hash_item_copies(node->item_copies));
    }
    bool operator()(const NodePtr& a, const NodePtr& b) const {
      return a->item_copies == b->item_copies;
    }
  };

  // Exposed for tests: the space rule and the update of the free rectangles.
  static void update_spaces(std::vector<MaximalSpace>& spaces, const MaximalSpace& placed);
  struct Selection {
    std::int64_t space = -1;
    bool right = false;
    bool top = false;
  };
  Selection select_space(const Node& node) const;
  // For tests: completions without their columns (contacts from every placed block, every
  // candidate scanned in list order), which must give the same layouts.
  void set_plain_completions(bool plain) { plain_completions_ = plain; }
  // For tests: the length tables the children of a node with these placed copies are scored
  // over, as the scheme keeps them from one expanded node to the next; and the same built anew.
  const LengthTables& tables_for(const std::vector<std::int32_t>& item_copies);
  static LengthTables plain_tables_for(const Instance& instance, const std::vector<std::int32_t>& item_copies);
  // For tests: the edges touching the space s among blocks of the library at `placed` (anywhere
  // in the bin, overlapping or not) at a contact tolerance, found from a completion's side
  // buckets (first) and by the scan over every placed block (second). Per side (left, right,
  // bottom, top): whether the frame's edge touches, the segments (start, end, coordinate) in the
  // order found, and their least and greatest coordinate.
  struct ContactSides {
    std::array<bool, 4> edges{};
    std::array<std::vector<std::array<Length, 3>>, 4> segments;
    std::array<Length, 4> lowest{};
    std::array<Length, 4> highest{};
  };
  std::pair<ContactSides, ContactSides> contacts_both_ways(const std::vector<Insertion>& placed,
                                                           const MaximalSpace& s, double tolerance) const;

 private:
  // The edges touching the selected space: the bin's sides and the placed blocks' sides.
  struct Contact {
    struct Segment {
      Length start;
      Length end;
      Length coordinate;
    };
    // One side's segments with their least and greatest coordinate, kept as segments are added
    // (an empty list has an empty range). The storage only grows, so adding is a plain store.
    class Segments {
     public:
      void clear() {
        n_ = 0;
        lowest = std::numeric_limits<Length>::max();
        highest = std::numeric_limits<Length>::min();
      }
      [[gnu::always_inline]] void push_back(const Segment& seg) {
        if (n_ == capacity_) grow();
        store_[n_++] = seg;
        lowest = std::min(lowest, seg.coordinate);
        highest = std::max(highest, seg.coordinate);
      }
      const Segment* begin() const { return store_.data(); }
      const Segment* end() const { return store_.data() + n_; }
      std::size_t size() const { return n_; }
      bool empty() const { return n_ == 0; }
      const Segment& operator[](std::size_t i) const { return store_[i]; }
      Length lowest = std::numeric_limits<Length>::max();
      Length highest = std::numeric_limits<Length>::min();

     private:
      void grow() {
        store_.resize(std::max<std::size_t>(8, 2 * store_.size()));
        capacity_ = store_.size();
      }
      std::vector<Segment> store_;
      std::size_t n_ = 0;
      // store_.size(), kept: the vector would divide its byte length at every add.
      std::size_t capacity_ = 0;
    };
    bool left = false;
    bool bottom = false;
    bool right = false;
    bool top = false;
    double eps = 0;
    Segments lefts;
    Segments rights;
    Segments bottoms;
    Segments tops;
    // The length along which a block of bw × bh at (px, py) in the space s touches the frame's
    // edges and the segments, over the sides read (left, right, bottom, top); contact_ratio's
    // sum over all four. With kRanges a side's segments are read only when the block comes
    // within reach of their range of coordinates.
    template <bool kRanges>
    Length touching(const MaximalSpace& s, Length bw, Length bh, Length px, Length py, const bool (&read)[4]) const;
  };
  // Reachable lengths 0..n as a bit set; one copy of an item adds either of its extents.
  class Reach {
   public:
    void reset(Length n);
    // False when the copy reached nothing new: more copies of the same extents reach nothing either.
    bool add_copy(Length a, Length b);
    void table(std::vector<Length>& out) const;
    // Marks of the set as it stood before every `stride`-th place of an order of the item types,
    // for a rebuild whose first types keep their copies: it starts again from the last mark
    // before the first change.
    void keep_marks(std::size_t places, std::size_t stride);
    void mark(std::size_t place);
    // Back to the last mark at or before `place`; returns the place the mark was taken before.
    std::size_t restore(std::size_t place);
    // `table` into the out vector this set filled last time, rewriting only the lengths from the
    // first word that changed since then.
    void table_since(std::vector<Length>& out);
    // The set's words, appended; and whether they are the ones at `at` (as many as the set has).
    void append_words(std::vector<std::uint64_t>& out) const;
    bool same_words(const std::uint64_t* at) const;
    std::size_t word_count() const { return words(); }

   private:
    std::size_t words() const { return words_.size() - first_; }
    Length n_ = 0;
    std::vector<std::uint64_t> words_;
    std::size_t first_ = 0;  // where the set's own words start in `words_`
    Length top_bit_ = 0;     // no bit above this one is set
    std::size_t stride_ = 0;
    std::vector<std::uint64_t> marks_;  // words() words per mark
    std::vector<Length> mark_tops_;
    std::vector<std::uint64_t> shown_;  // the words `table_since` last wrote out
  };
  static void fill_tables(const Instance& instance, const std::vector<std::int32_t>* placed, Reach& rx, Reach& ry,
                          LengthTables& out);
  // Per item type, the copies the tables count: those left, at most what spans the longest axis.
  static void table_copies(const Instance& instance, const std::vector<std::int32_t>* placed,
                           std::vector<std::int64_t>& out);
  static void copy_state(Node& to, const Node& from);
  void rebuild_tables(const Node& node);
  // The node a greedy completion works on, mirrored in columns kept beside its lists.
  struct CompletionColumns;
  void apply_insertion(Node& node, const Insertion& insertion, CompletionColumns* columns = nullptr);
  // With witnesses_alive, no candidate has left since the columns' last pruning.
  // `drops_listed`: the columns' drops are those of the placement just applied.
  void prune_spaces(Node& node, CompletionColumns* columns = nullptr, bool witnesses_alive = false,
                    bool drops_listed = false) const;
  const WeightSet& weights(const Node& node) const;
  double soft_penalty(const Node& node, const Block& block) const;
  // The sides of the frame a space touches, with empty segment lists; returns the tolerances
  // across its width and its height.
  std::pair<Length, Length> start_contact(const MaximalSpace& space, const WeightSet& ws, Contact& c) const;
  void contact_data(const Node& node, const MaximalSpace& space, const WeightSet& ws,
                    Contact& contact) const;
  void contact_data(const CompletionColumns& columns, const MaximalSpace& space, const WeightSet& ws,
                    Contact& contact) const;
  double contact_ratio(const Contact& contact, const MaximalSpace& space, Length bw, Length bh,
                       Length px, Length py) const;
  double insertion_score(const Node& node, std::int32_t block_id, const MaximalSpace& space,
                         Length px, Length py, const WeightSet& ws, const Contact& contact) const;
  bool best_insertion(const Node& node, Insertion& out, const CompletionColumns* columns = nullptr);
  static bool contact_at_most_one(const Contact& contact);
  bool best_insertion_seeded(const Node& node, const MaximalSpace& s, const Selection& sel, const WeightSet& ws,
                             Insertion& out, const CompletionColumns& columns);
  // With `first`, the node is the parent of the child that placement makes: it is applied first,
  // over the completion's columns, and the child's state is copied into `first_state`.
  // With `first_only`, it stops once that placement is applied. False when a stop cut it short.
  bool complete_greedily(Node& node, std::vector<Insertion>* added, const Insertion* first = nullptr,
                         Node* first_state = nullptr, bool first_only = false);
  // The words of the length tables' reachable sets, both axes (none when one is kept sparse).
  void table_words(std::vector<std::uint64_t>& out) const;
  bool tables_are(const std::vector<std::uint64_t>& words) const;
  void check_objective(const char* signature) const;

  const Instance& instance_;
  const BinTypeId bin_type_id_;
  const BinType& bin_;
  const BlockLibrary& library_;
  Parameters parameters_;
  LengthTables tables_;
  Length effective_x_;
  Length effective_y_;
  std::int64_t node_id_ = 0;

  // The block fields the hot loops read, side by side: the library's blocks are large and hold
  // their item counts behind a pointer. The item-count factor of the score is a power that
  // depends only on the block and the weight set, so it is taken once per block.
  struct BlockFacts {
    Length x = 0;
    Length y = 0;
    double profit = 0;
    double weight = 0;
    double count_factor[2] = {0, 0};  // for the below and above weight sets
    std::uint32_t counts_begin = 0;
    std::uint32_t counts_end = 0;
    // Bit t % 64 per item type t the block holds: a block without a type's bit holds none of it.
    std::uint64_t type_bits = 0;
  };
  std::vector<BlockFacts> facts_;
  std::vector<std::pair<ItemTypeId, std::int32_t>> fact_counts_;
  std::vector<std::int32_t> type_copies_;
  // Per item type, the blocks holding it with their copies of it, most copies first (block ids
  // in one list, each type's entries from type_blocks_begin_[t] to type_blocks_begin_[t + 1]);
  // and the heaviest block's weight.
  std::vector<std::uint32_t> type_blocks_begin_;
  std::vector<std::pair<std::int32_t, std::int32_t>> type_blocks_;
  // Per item type and number of its copies left (0 up to its most in one block), where in its
  // list the blocks holding more than that end; with more left, no block holds too many.
  std::vector<std::uint32_t> type_left_begin_;
  std::vector<std::uint32_t> type_left_end_;
  std::uint32_t too_many_end(ItemTypeId t, std::int32_t left) const {
    const auto j = static_cast<std::size_t>(t);
    const std::uint32_t at = type_left_begin_[j] + static_cast<std::uint32_t>(left);
    return at < type_left_begin_[j + 1] ? type_left_end_[at] : type_blocks_begin_[j];
  }
  double max_block_weight_ = 0;
  // No block holds more copies of a type than the instance has: the root's candidates (every
  // block) pass the copy test against it, as a node's pass it against that node.
  bool blocks_within_copies_ = true;
  // Work storage kept between calls, so that expanding a node allocates only the child itself:
  // the contact edges, the node the greedy completion runs on, the length-table bit sets.
  Contact contact_;
  Node scratch_;
  std::unique_ptr<CompletionColumns> columns_;
  // Powers of the scores by base and exponent: the completions of a node's children retrace
  // much of one another's work, so most bases come back. The exponents are the four of the
  // weight sets (a contact and a usable-share one per set), so an entry keys its exponent's
  // number in the top two bits of the base, which those of a base below 2 leave clear; larger
  // and negative bases are not kept. An entry is 16 bytes, so that the memo stays in the nearest
  // caches; an empty one holds key 0 with that key's true power. Same value as std::pow, always.
  struct PowerMemo {
    std::uint64_t key = 0;
    double value = 0;
  };
  static constexpr std::size_t kPowerMemoSize = std::size_t{1} << 12;
  // The exponent's number of a weight set's factor: set 0 (below) or 1 (above), factor 0
  // (contact) or 1 (usable share).
  static constexpr std::uint64_t power_table(std::size_t set, std::size_t factor) { return 2 * set + factor; }
  mutable std::vector<PowerMemo> power_memo_;
  std::array<double, 4> power_exponent_{};
  double power(double base, std::uint64_t table) const;
  std::function<bool()> stop_;
  // Nodes handed out (the scheme holds one reference to each) and nodes free for reuse.
  NodePtr recycled_node();
  static std::uint64_t node_storage(const Node& n);
  // What `nodes_memory` reads: the nodes made, and the most storage a handed-out child held.
  std::uint64_t nodes_made_ = 0;
  std::uint64_t largest_node_ = 0;
  std::vector<NodePtr> handed_;
  std::vector<NodePtr> spare_;
  std::size_t handed_cursor_ = 0;
  Reach reach_x_;
  Reach reach_y_;
  bool plain_completions_ = false;
  // Work list of the seeded scan: the places of the candidates that fit the selected space.
  std::vector<std::uint32_t> fitting_;

  // Node side. The copies per item type `tables_` were last rebuilt from (none yet: empty), and
  // the copies of the node being rebuilt for.
  std::vector<std::int64_t> table_copies_built_;
  std::vector<std::int64_t> table_copies_want_;
  // The order the item types were added to the bit sets in, marked place by place.
  std::vector<std::uint32_t> table_order_;
  std::vector<std::uint32_t> table_order_moved_;
  // Per block, its values in the completion's candidate columns (empty until the first one).
  std::vector<std::int32_t> setup_x_;
  std::vector<std::int32_t> setup_y_;
  std::vector<double> setup_bound_[2];
  // The least of the blocks' column values along each side.
  std::int32_t setup_least_x_ = std::numeric_limits<std::int32_t>::max();
  std::int32_t setup_least_y_ = std::numeric_limits<std::int32_t>::max();
  // The placed sides of the node whose children were completed last, as counts of the side
  // buckets' entries (-1: none).
  std::int64_t sides_kept_id_ = -1;
  std::size_t sides_kept_insertions_ = 0;
  std::vector<std::uint32_t> sides_kept_n_;

  // Children made together (prepare_children): the helpers, the node they are of and the
  // children in order. A child is made on whichever scheme takes it; its id is set afterwards
  // as if the children had been made one after another.
  struct Crew;
  struct Batch;
  void build_children(Node& node);
  // True when the child took the rest of the parent's completion as its own.
  bool make_child(const Node& parent, Node& child, std::size_t pos);
  void make_children_of_batch(Crew& crew, const Batch& batch, bool own);
  std::vector<std::unique_ptr<BranchingSchemeMaximalSpaces>> helpers_;
  Crew* crew_ = nullptr;  // while run_with_helpers runs
  std::chrono::nanoseconds share_from_ = std::chrono::microseconds(20);
  std::int64_t prepared_of_ = -1;
  std::vector<NodePtr> prepared_;
  std::vector<std::int64_t> prepared_ids_used_;
};

}  // namespace treepacker::rectangle
