// The flat entry points of the polygon tree search.
#include "treepacker_geometry/poly_native.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "treepacker/irregular/prefix_scheme.hpp"
#include "treepacker/irregular/sequential_value_correction.hpp"
#include "treepacker/shape/build_stop.hpp"

using treepacker::irregular::BranchingScheme;
using treepacker::irregular::IContext;
using treepacker::irregular::NodeStorageAccount;
using treepacker::irregular::NodeStorageAccountScope;
using treepacker::irregular::SearchState;
using NodePtr = BranchingScheme::NodePtr;

// These sizes are part of the binary interface: callers pass the records by value or in arrays, so
// a changed size would shift whatever is read after the first field that moved.
static_assert(sizeof(NativePolygonSearchRequest) == 32);
static_assert(sizeof(NativePolygonSearchStats) == 56);
static_assert(sizeof(NativePolygonPlacement) == 40);
static_assert(sizeof(NativePolygonNodeInfo) == 48);

struct NativePolygonSession {
  std::shared_ptr<IContext> context;
};

// One reference to a search node, together with the context and scheme key needed to continue from
// it. Members are destroyed in reverse order, so the node goes before the context; keep context
// declared first.
struct NativePolygonNode {
  std::shared_ptr<IContext> context;
  NodePtr node;
  // Selects the scheme inside the context. The guide is in the part above the low three bits: key
  // = guide * 8 + low part, so key 13 means guide 1 and low part 5.
  std::int32_t key = 0;
};

struct NativePolygonChildren {
  std::shared_ptr<IContext> context;
  std::int32_t key = 0;
  // A slot becomes null once tpg_poly_child_at has handed its node out. As the last member it is
  // destroyed first, while context still holds its reference.
  std::vector<NodePtr> slots;
};

struct NativePolygonCandidate {
  std::vector<NativePolygonPlacement> placements;
  std::int32_t number_of_bins = 0;
};

// The candidate list's entries are 32 bytes, as the rectangle result's first list is.
static_assert(sizeof(NativePolygonCandidate) == 32);

// Holds a share of the account rather than the account itself, so freeing this handle does not end
// an account that a session still shares.
struct NativePolygonMemoryAccount {
  std::shared_ptr<NodeStorageAccount> account;
};

struct NativePolygonResult {
  std::vector<NativePolygonCandidate> candidates;
  // Holds the prices from the latest iteration callback, not those that belong to the best
  // candidate; it stays empty if the callback never ran.
  std::vector<double> values;
  std::uint8_t flag = 0;
};

namespace {

// One text per thread, so a failure on one thread cannot overwrite what another is about to read.
// Successful calls do not clear it, so it means something only after a call has reported failure.
thread_local std::string last_error;

// Runs f and turns any exception into the failure value plus a stored text, since none may cross
// the C boundary. R is deduced from the failure argument, which is why callers pass a typed null
// pointer: a bare nullptr would deduce the wrong type.
template <class F, class R>
R guarded(F&& f, R failure) {
  try {
    return f();
  } catch (const std::exception& e) {
    last_error = e.what();
  } catch (...) {
    last_error = "unknown native polygon exception";
  }
  return failure;
}

// Every session of one solve opens the same instance text (the solve, its sync and background
// searches, each worker), and building it takes a while on outlines of many vertices (scaling,
// cleaning, inflation, rotations). A built instance never changes and is a function of its text alone, so a session whose
// text another living session was built from shares that instance: the results are the ones of a
// fresh build. Only living instances are found (the entries are weak); concurrent first openers
// each build their own, since a wait would not answer the waiter's stop.
class BuiltInstances {
 public:
  std::shared_ptr<const treepacker::irregular::Instance> find(std::string_view text) {
    std::lock_guard lock(mutex_);
    // Texts are compared byte for byte, so the same instance with other spacing counts as a
    // different one. An entry whose instance has died fails to lock and the scan goes on, because
    // a later entry may hold the same text with a living instance.
    for (const Entry& e : entries_)
      if (e.text == text)
        if (auto live = e.instance.lock()) return live;
    return nullptr;
  }

  // Keeps `built` findable; an instance of the same text that is still alive wins, so concurrent
  // openers end up sharing one.
  std::shared_ptr<const treepacker::irregular::Instance> keep(
      std::string_view text, std::shared_ptr<const treepacker::irregular::Instance> built) {
    std::lock_guard lock(mutex_);
    // Dead entries are dropped only here, so their texts stay stored until the next build is kept.
    // Dropping them also gives back the memory that a weak pointer holds on to when the instance
    // came from make_shared.
    std::erase_if(entries_, [](const Entry& e) { return e.instance.expired(); });
    // The search is repeated under the lock because another thread may have stored the same text
    // while this one was building. The caller must use the returned pointer, which may not be the
    // one it passed in.
    for (const Entry& e : entries_)
      if (e.text == text)
        if (auto live = e.instance.lock()) return live;
    // Copies the text, since the caller's view points into a buffer that need not outlive the
    // call.
    entries_.push_back({std::string(text), built});
    return built;
  }

 private:
  struct Entry {
    std::string text;
    std::weak_ptr<const treepacker::irregular::Instance> instance;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

BuiltInstances& built_instances() {
  // Constructed on first use, which the language makes safe when several threads arrive together;
  // all sessions in the process share it.
  static BuiltInstances cache;
  return cache;
}

// Accepts 0 to 0.2 with both ends included. NaN and infinities are rejected by isfinite.
bool valid_ratio(double r) { return std::isfinite(r) && r >= 0 && r <= 0.2; }

void check_request(const NativePolygonSearchRequest& r) {
  // Subtracting 1 and converting to unsigned checks both ends at once: 0 becomes the largest
  // 64-bit value and is rejected, 1 becomes 0 and passes, and 2147483647 is the last value
  // allowed. A node_budget of 0 passes, since only negative ones are refused.
  if (static_cast<std::uint64_t>(r.queue_size - 1) > 2147483646ULL || r.node_budget < 0 ||
      static_cast<std::uint64_t>(r.iteration_limit - 1) > 2147483646ULL || !valid_ratio(r.approximation_ratio))
    throw std::invalid_argument("invalid polygon search request");
}

// Builds the state for one entry-point call. The account is read from the context here, so take
// the context's mutex first: tpg_poly_session_use_memory_account changes it under that lock.
SearchState make_state(const NativePolygonSearchRequest& r, NativePolygonStopCallback stop, void* data,
                       const IContext& context) {
  SearchState s;
  s.request = {r.queue_size, r.node_budget, r.iteration_limit, r.approximation_ratio};
  s.stop_callback = stop;
  s.callback_data = data;
  s.account = context.account();
  return s;
}

// The nodes an entry point makes or drops count in their session's account, which it keeps
// alive meanwhile (the session may end with the last node it frees).
struct Counted {
  std::shared_ptr<NodeStorageAccount> account;
  NodeStorageAccountScope scope;
  explicit Counted(const IContext& context) : account(context.account_handle()), scope(account.get()) {}
};

void copy_stats(const treepacker::irregular::SearchStats& s, NativePolygonSearchStats* out) {
  out->nodes_expanded = s.nodes_expanded;
  out->queue_size = s.queue_size;
  out->completed_queue_size = s.completed_queue_size;
  out->searches = s.searches;
  out->iterations = s.iterations;
  out->stop_reason = s.stop_reason;
  out->directions_used = s.directions_used;
  out->guides_used = s.guides_used;
  out->best_bins = s.best_bins;
}

NativePolygonNodeInfo info_of(const BranchingScheme::Node& n) {
  NativePolygonNodeInfo info{};
  info.number_of_items = n.number_of_items;
  info.number_of_bins = static_cast<std::int32_t>(n.number_of_bins);
  // Stays -1 for a node without a parent, since there is no earlier state to compare with.
  info.inserted_item_type = -1;
  if (n.parent != nullptr) {
    const auto& a = n.item_number_of_copies;
    const auto& b = n.parent->item_number_of_copies;
    // Finds the inserted type as the first index where the copy counts differ from the parent's.
    // With parent counts {2, 0, 1} and node counts {2, 1, 1} the result is 1.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] != b[i]) {
        info.inserted_item_type = static_cast<std::int32_t>(i);
        break;
      }
    }
  }
  info.trapezoid_set_id = static_cast<std::int32_t>(n.trapezoid_set_id);
  info.x = n.x;
  info.y = n.y;
  return info;
}

NativePolygonCandidate candidate_of(const treepacker::irregular::Solution& solution) {
  NativePolygonCandidate c;
  std::int32_t counter = 0;
  for (const auto& bin : solution.bins()) {
    // A bin entry can stand for several equal bins, so its items are written once per copy under a
    // fresh index. Entries with 2 copies and 1 copy give bins 0, 1 and 2, and number_of_bins 3.
    for (std::int64_t k = 0; k < bin.copies; ++k) {
      for (const auto& item : bin.items) {
        NativePolygonPlacement p{};
        p.bin = counter;
        p.item_type_id = item.item_type_id;
        p.x = item.bl_corner.x;
        p.y = item.bl_corner.y;
        p.angle = item.angle;
        p.mirror = item.mirror ? 1 : 0;
        c.placements.push_back(p);
      }
      ++counter;
    }
  }
  c.number_of_bins = counter;
  return c;
}

}  // namespace

extern "C" {

NativePolygonSession* tpg_poly_new_session(const char* text, size_t length, double ratio) {
  return tpg_poly_new_session_with_stop(text, length, ratio, nullptr, nullptr, nullptr);
}

NativePolygonSession* tpg_poly_new_session_with_stop(const char* text, size_t length, double ratio,
                                                     NativePolygonStopCallback stop, void* stop_data,
                                                     int32_t* stop_reason) {
  // Cleared before anything can fail, so a null return with a reason of 0 means an error and one
  // with 2 means the build was stopped.
  if (stop_reason != nullptr) *stop_reason = 0;
  return guarded(
      [&]() -> NativePolygonSession* {
        if (text == nullptr || length == 0) throw std::invalid_argument("empty polygon instance");
        if (!valid_ratio(ratio)) throw std::invalid_argument("invalid polygon approximation ratio");
        try {
          shape::BuildStop build_stop(stop, stop_data);
          // The stop is polled before the lookup and again between reading the JSON and building,
          // and it is also handed to the build itself, the step that can take long.
          build_stop.look();
          const std::string_view key(text, length);
          // The ratio is not part of the key: it goes to the context below, so sessions with
          // different ratios can share one built instance.
          auto built = built_instances().find(key);
          if (built == nullptr) {
            // Exceptions are enabled and comments are not accepted, so malformed text throws here
            // and reaches the caller as a null session with the parser's message.
            nlohmann::json j = nlohmann::json::parse(text, text + length, nullptr, true, false);
            treepacker::irregular::InstanceBuilder builder;
            builder.read_json(std::move(j));
            build_stop.look();
            // No cache lock is held while builder.build runs; keep takes it only for the short
            // check and insertion. The instance used from here on is the one keep returns.
            built = built_instances().keep(
                key, std::make_shared<const treepacker::irregular::Instance>(builder.build(build_stop)));
          }
          auto context = std::make_shared<IContext>(std::move(built), ratio);
          return new NativePolygonSession{std::move(context)};
        } catch (const shape::BuildStopped&) {
          if (stop_reason != nullptr) *stop_reason = 2;
          throw std::runtime_error("polygon instance build stopped");
        }
      },
      static_cast<NativePolygonSession*>(nullptr));
}

void tpg_poly_free_session(NativePolygonSession* session) {
  if (session == nullptr) return;
  // Takes its own hold on the account before the delete, since this session may be the last owner
  // of the context and of the nodes that die with it.
  const Counted counted(*session->context);
  delete session;
}

NativePolygonMemoryAccount* tpg_poly_new_memory_account(uint64_t limit_bytes) {
  return guarded([&] { return new NativePolygonMemoryAccount{std::make_shared<NodeStorageAccount>(limit_bytes)}; },
                 static_cast<NativePolygonMemoryAccount*>(nullptr));
}

void tpg_poly_free_memory_account(NativePolygonMemoryAccount* account) { delete account; }

int32_t tpg_poly_session_use_memory_account(NativePolygonSession* session, const NativePolygonMemoryAccount* account) {
  if (session == nullptr) {
    last_error = "invalid polygon session";
    return -1;
  }
  // Waits for a search running on the same context, so the account does not change halfway through
  // one. A null account passes an empty pointer to the context.
  std::lock_guard lock(session->context->mutex());
  session->context->use_account(account != nullptr ? account->account : nullptr);
  return 0;
}

void tpg_poly_memory_account_charge(const NativePolygonMemoryAccount* account, int64_t bytes) {
  if (account != nullptr) account->account->add(bytes);
}

uint64_t tpg_poly_memory_account_held(const NativePolygonMemoryAccount* account) {
  return account == nullptr ? 0 : account->account->held();
}

uint64_t tpg_poly_memory_account_peak(const NativePolygonMemoryAccount* account) {
  return account == nullptr ? 0 : account->account->peak();
}

uint64_t tpg_poly_memory_account_stops(const NativePolygonMemoryAccount* account) {
  return account == nullptr ? 0 : account->account->stops();
}

int32_t tpg_poly_portfolio_flags(const NativePolygonSession* session) {
  return guarded(
      [&]() -> std::int32_t {
        if (session == nullptr) throw std::invalid_argument("invalid polygon portfolio session");
        const auto& in = session->context->instance();
        // A single bin leaves nothing to choose between, so the answer is 1 before the objective
        // is looked at.
        if (in.number_of_bins() <= 1) return 1;
        if (in.objective() != treepacker::Objective::BinPackingWithLeftovers)
          throw std::invalid_argument("unsupported polygon portfolio objective");
        // Summed as doubles and weighted by copies, so mean_area is the average over single items,
        // while mean_copies is the average over item types.
        double area = 0, copies = 0, largest = 0;
        for (const auto& it : in.item_types()) {
          area += it.copies * it.area;
          copies += it.copies;
        }
        for (const auto& bt : in.bin_types()) largest = std::max(largest, bt.area);
        const double mean_area = area / static_cast<double>(in.number_of_items());
        // Roughly how many average items fit in the largest bin by area alone. With a bin area of
        // 1000 and a mean item area of 50, r is 20.
        const double r = largest / mean_area;
        const double mean_copies = copies / static_cast<double>(in.item_types().size());
        // An instance without items gives 0 / 0, which is NaN. Comparisons with NaN are false, so
        // this flag adds the 1 explicitly and the result is 4 + 1 = 5.
        const bool unordered = std::isnan(mean_copies) || std::isnan(r);
        // Exactly one of 2 and 4 is set, and 1 is added when types have few copies compared with
        // r. For r = 20, a mean of 5 copies gives 3 and a mean of 30 gives 2; for r = 10 and a
        // mean of 5 the result is 5.
        return (r > 16 ? 2 : 4) + ((unordered || mean_copies <= r) ? 1 : 0);
      },
      std::int32_t{0});
}

NativePolygonNode* tpg_poly_session_root(NativePolygonSession* session, uint32_t key) {
  return guarded(
      [&]() -> NativePolygonNode* {
        if (session == nullptr) throw std::invalid_argument("invalid polygon session");
        // Every use of a context's schemes in these functions runs under this mutex, so calls on
        // one session, its nodes and its children wait for each other.
        std::lock_guard lock(session->context->mutex());
        const Counted counted(*session->context);
        BranchingScheme& scheme = session->context->scheme(key);
        return new NativePolygonNode{session->context, scheme.root(), static_cast<std::int32_t>(key)};
      },
      static_cast<NativePolygonNode*>(nullptr));
}

NativePolygonNode* tpg_poly_node_with_guide(const NativePolygonNode* node, uint32_t guide) {
  return guarded(
      [&]() -> NativePolygonNode* {
        if (guide > 3) throw std::invalid_argument("invalid native guide");
        if (node == nullptr) throw std::invalid_argument("invalid polygon node");
        // Replaces the guide and keeps the low three bits. Key 13 is 1 * 8 + 5, so asking for
        // guide 2 gives 2 * 8 + 5 = 21.
        const auto key = static_cast<std::uint32_t>(guide * 8 + static_cast<std::uint32_t>(node->key) % 8);
        std::lock_guard lock(node->context->mutex());
        const Counted counted(*node->context);
        // The returned scheme is not used here. Asking for it now means that an exception for this
        // key fails this call rather than a later search from the new handle.
        node->context->scheme(key);
        // Both handles share the same node, so nothing of the search path is copied and either one
        // can be freed first.
        return new NativePolygonNode{node->context, node->node, static_cast<std::int32_t>(key)};
      },
      static_cast<NativePolygonNode*>(nullptr));
}

NativePolygonNode* tpg_poly_node_prefix(const NativePolygonNode* node, int32_t depth) {
  return guarded(
      [&]() -> NativePolygonNode* {
        if (node == nullptr) throw std::invalid_argument("invalid polygon prefix depth");
        // Finds the start of the chain, whose item count need not be 0. A depth below that count
        // has no node, and without this check the second walk would follow the null parent of the
        // first node.
        const BranchingScheme::Node* root = node->node.get();
        while (root->parent != nullptr) root = root->parent.get();
        if (depth < 0 || depth > node->node->number_of_items || depth < root->number_of_items)
          throw std::invalid_argument("invalid polygon prefix depth");
        NodePtr current = node->node;
        while (current->number_of_items > depth) current = current->parent;
        return new NativePolygonNode{node->context, current, node->key};
      },
      static_cast<NativePolygonNode*>(nullptr));
}

void tpg_poly_free_node(NativePolygonNode* node) {
  if (node == nullptr) return;
  // Freeing one handle can release a long chain of parents that no other handle shares, and the
  // context with it; the account has to stay valid until the last of them is gone.
  const Counted counted(*node->context);
  delete node;
}

NativePolygonChildren* tpg_poly_candidate_search(const NativePolygonNode* node, int32_t bin_limit,
                                                 NativePolygonSearchRequest request, NativePolygonStopCallback stop,
                                                 void* stop_data, NativePolygonSearchStats* stats,
                                                 size_t child_limit) {
  return guarded(
      [&]() -> NativePolygonChildren* {
        check_request(request);
        // A child_limit of at least 1 is also what makes the slots.back() call below valid when
        // the list is full.
        if (node == nullptr || stats == nullptr || bin_limit <= 0 || child_limit < 1 || child_limit > 256)
          throw std::invalid_argument("invalid polygon candidate search");
        std::lock_guard lock(node->context->mutex());
        const Counted counted(*node->context);
        BranchingScheme& scheme = node->context->scheme(static_cast<std::uint32_t>(node->key));
        SearchState state = make_state(request, stop, stop_data, *node->context);
        // Owned by a unique_ptr until release, so an exception in the search frees the partial
        // list while the account scope is still active.
        auto list = std::make_unique<NativePolygonChildren>();
        list->context = node->context;
        list->key = node->key;
        NodePtr best = treepacker::irregular::run_prefix_search(scheme, node->node, bin_limit, state, &list->slots,
                                                                child_limit);
        if (best != nullptr && scheme.leaf(best)) {
          // A complete best node is placed last, even when that costs the last candidate found:
          // with a limit of 4 and 4 slots filled, the fourth is replaced. A best node that is not
          // a leaf is left out of the list, though its bin count is still reported.
          if (list->slots.size() >= child_limit)
            list->slots.back() = best;
          else
            list->slots.push_back(best);
        }
        state.stats.best_bins = best != nullptr ? static_cast<std::int32_t>(best->number_of_bins) : 0;
        // Statistics are written only on this path, so after a null return the caller's record
        // holds whatever it held before.
        copy_stats(state.stats, stats);
        return list.release();
      },
      static_cast<NativePolygonChildren*>(nullptr));
}

NativePolygonChildren* tpg_poly_expand_layer(const NativePolygonNode* const* nodes, size_t count, int32_t bin_limit,
                                             size_t width) {
  return guarded(
      [&]() -> NativePolygonChildren* {
        if (nodes == nullptr || count == 0 || width == 0)
          throw std::invalid_argument("empty native layer or zero width");
        const NativePolygonNode* first = nodes[0];
        if (first == nullptr) throw std::invalid_argument("incompatible native frontier states");
        std::lock_guard lock(first->context->mutex());
        const Counted counted(*first->context);
        BranchingScheme& scheme = first->context->scheme(static_cast<std::uint32_t>(first->key));
        std::vector<NodePtr> open, complete;
        for (std::size_t k = 0; k < count; ++k) {
          const NativePolygonNode* n = nodes[k];
          // All nodes must share the context, the key and the number of items: children are made
          // by one scheme and ranked against each other, which means little for nodes at different
          // depths.
          if (n == nullptr || n->context != first->context || n->key != first->key ||
              n->node->number_of_items != first->node->number_of_items)
            throw std::invalid_argument("incompatible native frontier states");
          for (NodePtr& c : scheme.children(n->node)) {
            // Children over the bin limit are dropped before ranking, so they take up no part of
            // the width.
            if (c->number_of_bins > bin_limit) continue;
            (scheme.leaf(c) ? complete : open).push_back(std::move(c));
          }
        }
        const int guide = scheme.parameters().guide_id;
        const std::size_t keep = std::min(width, open.size());
        // Only the nodes that are kept need to be in order, so the rest are left unsorted and cut
        // off by the resize. The width may exceed the number of open nodes, hence the min above.
        std::partial_sort(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(keep), open.end(),
                          [guide](const NodePtr& a, const NodePtr& b) {
                            return treepacker::irregular::guide_precedes(guide, *a, *b);
                          });
        open.resize(keep);
        auto list = std::make_unique<NativePolygonChildren>();
        list->context = first->context;
        list->key = first->key;
        list->slots = std::move(open);
        // Complete nodes follow the open ones and do not count against the width. A width of 2
        // with 5 open and 3 complete children gives 5 slots: the best 2 open ones, then the 3
        // complete ones.
        for (NodePtr& c : complete) list->slots.push_back(std::move(c));
        return list.release();
      },
      static_cast<NativePolygonChildren*>(nullptr));
}

size_t tpg_poly_children_count(const NativePolygonChildren* children) {
  // Counts slots, including those already emptied by tpg_poly_child_at, so indices stay stable
  // while a caller takes the children out one by one.
  return children == nullptr ? 0 : children->slots.size();
}

NativePolygonNode* tpg_poly_child_at(NativePolygonChildren* children, size_t index) {
  return guarded(
      [&]() -> NativePolygonNode* {
        if (children == nullptr || index >= children->slots.size() || children->slots[index] == nullptr)
          throw std::invalid_argument("invalid polygon child index");
        // Moves the node out of its slot, so each child can be taken once; a second call for the
        // same index fails. The new handle no longer depends on the list, which can be freed right
        // after.
        NodePtr node = std::move(children->slots[index]);
        children->slots[index] = nullptr;
        return new NativePolygonNode{children->context, std::move(node), children->key};
      },
      static_cast<NativePolygonNode*>(nullptr));
}

void tpg_poly_free_children(NativePolygonChildren* children) {
  if (children == nullptr) return;
  const Counted counted(*children->context);
  delete children;
}

int32_t tpg_poly_node_export(const NativePolygonNode* node, NativePolygonPlacement* buffer, size_t capacity) {
  return guarded(
      [&]() -> std::int32_t {
        if (node == nullptr) throw std::invalid_argument("invalid polygon node");
        // Checked before the lock and the conversion. A null buffer is accepted only for a node
        // without items, where nothing will be written.
        if (capacity < static_cast<std::size_t>(node->node->number_of_items) ||
            (buffer == nullptr && node->node->number_of_items > 0))
          throw std::invalid_argument("polygon buffer too small");
        std::lock_guard lock(node->context->mutex());
        const Counted counted(*node->context);
        BranchingScheme& scheme = node->context->scheme(static_cast<std::uint32_t>(node->key));
        const auto solution = scheme.to_solution(node->node);
        std::size_t written = 0;
        for (std::size_t j = 0; j < solution.bins().size(); ++j) {
          for (const auto& item : solution.bins()[j].items) {
            // Tests the real item count as it goes, so a solution that holds more items than the
            // buffer cannot write past its end.
            if (written >= capacity) throw std::runtime_error("polygon count mismatch");
            NativePolygonPlacement p{};
            p.bin = static_cast<std::int32_t>(j);
            p.item_type_id = item.item_type_id;
            p.x = item.bl_corner.x;
            p.y = item.bl_corner.y;
            p.angle = item.angle;
            p.mirror = item.mirror ? 1 : 0;
            buffer[written++] = p;
          }
        }
        // The capacity may be larger than needed, so the loop alone would not notice a wrong
        // count. On this failure the buffer already holds records that the caller must ignore.
        if (written != static_cast<std::size_t>(node->node->number_of_items))
          throw std::runtime_error("polygon count mismatch");
        return std::int32_t{0};
      },
      std::int32_t{-1});
}

// Gives the same record as the return value and through info, either of which may be ignored. A
// null node yields zeros with -1 for the item type and the trapezoid set, and is not reported as
// an error.
NativePolygonNodeInfo tpg_poly_node_info(NativePolygonNodeInfo* info, const NativePolygonNode* node) {
  NativePolygonNodeInfo out{};
  out.inserted_item_type = -1;
  out.trapezoid_set_id = -1;
  if (node != nullptr) out = info_of(*node->node);
  if (info != nullptr) *info = out;
  return out;
}

int32_t tpg_poly_node_trace(const NativePolygonNode* node, NativePolygonNodeInfo* buffer, size_t capacity) {
  return guarded(
      [&]() -> std::int32_t {
        if (node == nullptr || capacity < static_cast<std::size_t>(node->node->number_of_items) ||
            (buffer == nullptr && node->node->number_of_items > 0))
          throw std::invalid_argument("trace buffer too small");
        for (const BranchingScheme::Node* n = node->node.get(); n != nullptr && n->parent != nullptr;
             n = n->parent.get())
          buffer[n->number_of_items - 1] = info_of(*n);
        return std::int32_t{0};
      },
      std::int32_t{-1});
}

NativePolygonResult* tpg_poly_sequential_candidate_search(NativePolygonSession* session,
                                                          NativePolygonSearchRequest request,
                                                          NativePolygonStopCallback stop, void* stop_data,
                                                          NativePolygonSearchStats* stats, size_t candidate_limit,
                                                          const double* initial_values, size_t value_count) {
  return guarded(
      [&]() -> NativePolygonResult* {
        check_request(request);
        if (session == nullptr || stats == nullptr || candidate_limit < 1 || candidate_limit > 256)
          throw std::invalid_argument("invalid polygon sequential candidate search");
        IContext& context = *session->context;
        // Held for the whole correction, so other locking calls on this session wait until it has
        // finished or been stopped.
        std::lock_guard lock(context.mutex());
        const Counted counted(context);
        const auto& instance = context.instance();
        SearchState state = make_state(request, stop, stop_data, context);
        treepacker::irregular::SvcParameters parameters;
        parameters.verbosity_level = 0;
        parameters.maximum_number_of_iterations = request.iteration_limit;
        parameters.stop_number_of_bins = 2;
        // A value_count of 0 means no starting prices. Otherwise there must be one price per item
        // type, in the order of the instance's types, and they are copied before the run.
        if (value_count != 0) {
          if (initial_values == nullptr || value_count != instance.item_types().size())
            throw std::invalid_argument("invalid polygon SVC prices");
          parameters.initial_prices.assign(initial_values, initial_values + value_count);
        }
        // The correction's timer and the subproblems consult the same state, so a stop ends the
        // outer loop as well as the search inside it. The state is captured by reference and must
        // outlive the run.
        parameters.timer.end_callback = [&state] { return state.stop_test(); };
        auto result = std::make_unique<NativePolygonResult>();
        // Prices and flag are overwritten on each call, so the last iteration wins. Candidates
        // work the other way: the first feasible ones are kept, and later ones are ignored once
        // the limit is reached.
        parameters.iteration_callback = [&](const treepacker::irregular::Solution& solution,
                                            const std::vector<double>& prices, bool flag) {
          result->values = prices;
          result->flag = flag ? 1 : 0;
          if (solution.feasible() && result->candidates.size() < candidate_limit)
            result->candidates.push_back(candidate_of(solution));
        };
        auto output = treepacker::irregular::run_sequential_value_correction(
            instance,
            [&state](const treepacker::irregular::Instance& sub) {
              return treepacker::irregular::polygon_svc_subproblem(sub, state);
            },
            parameters);
        const auto& best = output.solution_pool.best();
        NativePolygonCandidate candidate = candidate_of(best);
        state.stats.iterations = output.number_of_iterations;
        // Set from the best solution even when that is infeasible and adds no candidate, so a bin
        // count here does not prove that a candidate exists.
        state.stats.best_bins = candidate.number_of_bins;
        copy_stats(state.stats, stats);
        // A feasible best solution is always the last candidate. With a limit of 3 and 3
        // candidates stored, the third is replaced; with 2 stored, the best becomes the third. It
        // may repeat one that the callback already stored.
        if (best.feasible()) {
          if (result->candidates.size() == candidate_limit)
            result->candidates.back() = candidate;
          else
            result->candidates.push_back(candidate);
        }
        return result.release();
      },
      static_cast<NativePolygonResult*>(nullptr));
}

size_t tpg_poly_result_count(const NativePolygonResult* result) {
  return result == nullptr ? 0 : result->candidates.size();
}

int32_t tpg_poly_result_bin_count(const NativePolygonResult* result, size_t index) {
  return guarded(
      [&]() -> std::int32_t {
        if (result == nullptr || index >= result->candidates.size())
          throw std::invalid_argument("invalid polygon candidate index");
        return result->candidates[index].number_of_bins;
      },
      std::int32_t{-1});
}

size_t tpg_poly_result_placement_count(const NativePolygonResult* result, size_t index) {
  if (result == nullptr || index >= result->candidates.size()) {
    // Sets the text by hand because nothing here throws. A return of 0 can also mean a candidate
    // without placements, so the index should be checked against tpg_poly_result_count.
    last_error = "invalid polygon candidate index";
    return 0;
  }
  return result->candidates[index].placements.size();
}

// Takes no capacity: the buffer must hold as many records as tpg_poly_result_placement_count gives
// for the same index. With no return value, a failure shows only in the stored text.
void tpg_poly_result_copy_placements(const NativePolygonResult* result, size_t index,
                                     NativePolygonPlacement* buffer) {
  if (result == nullptr || index >= result->candidates.size() || buffer == nullptr) {
    last_error = "invalid polygon candidate index";
    return;
  }
  const auto& p = result->candidates[index].placements;
  if (!p.empty()) std::memcpy(buffer, p.data(), p.size() * sizeof(NativePolygonPlacement));
}

size_t tpg_poly_result_value_count(const NativePolygonResult* result) {
  return result == nullptr ? 0 : result->values.size();
}

void tpg_poly_result_copy_values(const NativePolygonResult* result, double* buffer) {
  // Null arguments are ignored without storing a text. The buffer must hold
  // tpg_poly_result_value_count doubles.
  if (result == nullptr || buffer == nullptr || result->values.empty()) return;
  std::memcpy(buffer, result->values.data(), result->values.size() * sizeof(double));
}

uint8_t tpg_poly_result_flag(const NativePolygonResult* result) { return result == nullptr ? 0 : result->flag; }

// A result holds only plain copies of placements and prices, not search nodes, so it needs no
// account scope and can be freed after its session.
void tpg_poly_free_result(NativePolygonResult* result) { delete result; }

// The pointer leads into this thread's string: it is never null, but the next failure on the
// thread can change or move the text, so copy it if it has to last.
const char* tpg_poly_last_error(void) { return last_error.c_str(); }

}  // extern "C"
