/*
 * Runs beam searches over rectangle packings and gathers their results in a RectSearchContext. The
 * session entry picks a maximal-spaces search, a single branching-scheme search or a portfolio of
 * such searches from the request's mode and the instance. Every run follows one path: it asks the
 * node budget for a limit, searches with an end test that watches the caller's stop and the memory
 * of its nodes, then folds its solution and counters into its context. Runs in sequence share one
 * context, so each sees the nodes already spent. Parallel runs get a context each, merged once all
 * have ended.
 */
#include "treepacker_geometry/rect_session_search.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/kept_threads.hpp"
#include "treepacker/rectangle/blocks.hpp"
#include "treepacker/rectangle/branching_scheme.hpp"
#include "treepacker/rectangle/branching_scheme_maximal_spaces.hpp"
#include "treesearch/iterative_beam_search.hpp"
#include "treesearch/iterative_beam_search_2.hpp"

namespace treepacker_geometry {

using treepacker::Objective;
using treepacker::rectangle::BlockLibrary;
using treepacker::rectangle::BranchingScheme;
using treepacker::rectangle::BranchingSchemeMaximalSpaces;

namespace {

// Skips the run and marks the budget spent when it is used up; else the run's node limit.
bool budget_allows(const NativeSearchRequest& request, RectSearchContext& context,
                   std::int64_t& limit) {
  // A budget of 0 means no budget, and the limit is then -1. Otherwise the limit is one less than
  // what remains: a budget of 100 with 40 nodes used gives 59. A context that has reached its
  // budget gets no further run.
  if (request.node_budget != 0 && context.nodes >= request.node_budget) {
    context.budget_spent = true;
    return false;
  }
  limit = request.node_budget != 0 ? request.node_budget - context.nodes - 1 : -1;
  return true;
}

// The returned test holds the context by reference, so the context must outlive every search the
// test is given to. A nonzero answer from the caller is noted in `context.stopped`, which later
// steps read to tell a stop from a normal end. With a null callback the test is always false.
std::function<bool()> stop_check(NativeStopCallback stop, void* user_data,
                                 RectSearchContext& context) {
  return [stop, user_data, &context] {
    if (stop != nullptr && stop(user_data) != 0) {
      context.stopped = true;
      return true;
    }
    return false;
  };
}

// A search's end test: the caller's stop, or its scheme's nodes holding more than
// kTreeSearchNodeMemory, which ends it as its deadline would and is noted in `over_memory`.
template <class Scheme>
std::function<bool()> stop_or_memory_check(std::function<bool()> check, const Scheme& scheme, bool& over_memory) {
  // The scheme and the flag are held by reference and must live until the search returns. The
  // caller's stop is asked first, so a stopped run ends without looking at memory. Once
  // `over_memory` is set it stays set, even if the scheme later reports less.
  return [check = std::move(check), &scheme, &over_memory] {
    if (check()) return true;
    over_memory = over_memory || scheme.nodes_memory() > kTreeSearchNodeMemory;
    return over_memory;
  };
}

// `memory_spent`: the run ended on its nodes' memory, which spends its budget as the node
// budget does.
void finish_run(const NativeSearchRequest& request, RectSearchContext& context, Solution&& found,
                std::int64_t nodes, std::int64_t queue_size, bool complete, bool memory_spent = false) {
  // Only a strictly better solution replaces the best, so on a tie the earlier run's solution
  // stays.
  if (context.best < found) context.best = std::move(found);
  context.nodes += nodes;
  context.width_started = std::max(context.width_started, queue_size);
  // A run counts as cut short only if it neither finished nor was stopped. With a budget of 100,
  // an incomplete run that brings the total to 100 marks the budget spent, while a complete run
  // reaching the same total does not.
  bool exhausted_now = !complete && !context.stopped &&
                       (memory_spent || (request.node_budget != 0 && context.nodes >= request.node_budget));
  context.budget_spent = context.budget_spent || exhausted_now;
  // The width counts as completed only when neither a stop nor a limit cut the run, whereas
  // `width_started` rises in every case. A gap between the two therefore shows that the widest
  // pass may not have ended.
  if (!context.stopped && !exhausted_now) {
    context.width_completed = std::max(context.width_completed, queue_size);
  }
  context.complete = context.complete || complete;
}

// The double remainder brings negative values into 0 to 31 as well: -1 becomes 31, and 32 shares
// bit 0 with 0. The shift is done on an unsigned value so that bit 31 can be set without signed
// overflow.
std::int32_t bit(std::int32_t value) {
  return static_cast<std::int32_t>(1U << static_cast<unsigned>(((value % 32) + 32) % 32));
}

// Runs every task; a task's failure is kept, never thrown across its thread. A parallel list
// runs on kept threads: a solve fans out here once per tree call, and threads started afresh
// each time would rebuild and trim their allocator arenas every time. With one usable core the
// threads would only take turns on it, trading each other's caches: the tasks run in order on
// the calling thread, which gives the same results, as every task has its own context.
void run_task_list(std::vector<std::function<void()>>& tasks,
                   std::vector<std::exception_ptr>& failures, bool parallel) {
  // Resetting the list gives one null entry for each task, so the caller can match a failure to
  // its task by index.
  failures.assign(tasks.size(), nullptr);
  // Each call writes only the slot of its own index, so the threads need no lock around
  // `failures`.
  auto guarded = [&](std::size_t i) {
    try {
      tasks[i]();
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  if (!parallel || tasks.size() <= 1 || platform::usable_cores() == 1) {
    for (std::size_t i = 0; i < tasks.size(); ++i) guarded(i);
    return;
  }
  // The batch has to be over when this call returns: `guarded` refers to locals of this function,
  // and the caller reads `failures` straight afterwards.
  platform::run_kept_batch(tasks.size(), guarded);
}

}  // namespace

// The order of the tests sets the precedence. A portfolio context can hold several flags at once:
// if one run was complete and another spent its budget, the status is 2, and a stop outranks both.
std::int32_t context_status(const RectSearchContext& context) {
  if (context.stopped) return 3;
  if (context.budget_spent) return 2;
  if (context.complete) return 1;
  return 0;
}

// The searches start with a queue of 1 and multiply it by this factor. For a maximum of 4096,
// schedule 0 goes from 1 straight to 4096, schedule 1 doubles at each pass, and schedule 2 goes 1,
// 64, 4096. Any other value throws.
double growth_factor_for(const NativeSearchRequest& request, std::int64_t maximum_queue_size) {
  switch (request.width_schedule) {
    case 0: return static_cast<double>(maximum_queue_size);
    case 1: return 2.0;
    case 2: return 64.0;
    default: break;
  }
  throw std::invalid_argument("invalid native width schedule");
}

// Compares the mean bin side with the mean item side and keeps a direction when the ratio is at
// most `threshold`. With a threshold of 4, bins 3000 wide and 1000 high and items averaging 300 by
// 300, the height ratio 3.3 keeps direction 0 and the width ratio 10 drops direction 1. An empty
// result is valid, and the caller then turns to the maximal-spaces search.
std::vector<std::int32_t> knapsack_directions(const Instance& instance, double threshold) {
  double n = 0;
  double item_w = 0;
  double item_h = 0;
  // Means are weighted by copies: three items 100 wide and one 500 wide average 200. The sums are
  // kept as doubles, so large copy counts cannot overflow an integer. With no item copies the
  // means are NaN, both comparisons below are false and the list stays empty.
  for (const auto& it : instance.item_types()) {
    n += it.copies;
    item_w += static_cast<double>(it.copies) * static_cast<double>(it.x);
    item_h += static_cast<double>(it.copies) * static_cast<double>(it.y);
  }
  double b = 0;
  double bin_w = 0;
  double bin_h = 0;
  for (const auto& bt : instance.bin_types()) {
    b += static_cast<double>(bt.copies);
    bin_w += static_cast<double>(bt.copies) * static_cast<double>(bt.x);
    bin_h += static_cast<double>(bt.copies) * static_cast<double>(bt.y);
  }
  std::vector<std::int32_t> out;
  double mean_item_w = item_w / n;
  double mean_item_h = item_h / n;
  double mean_bin_w = bin_w / b;
  double mean_bin_h = bin_h / b;
  if (threshold >= mean_bin_h / mean_item_h) out.push_back(0);
  if (threshold >= mean_bin_w / mean_item_w) out.push_back(1);
  return out;
}

// One thread per core, up to eight: a child's completion is short, so more threads mostly wait.
std::size_t maximal_spaces_threads() {
  return std::min<std::size_t>(platform::usable_cores(), 8);
}

void run_maximal_spaces_search(const Instance& instance, const NativeSearchRequest& request,
                               NativeStopCallback stop, void* user_data,
                               RectSearchContext& context) {
  std::int64_t limit = -1;
  // Tested before the block library is built, so a spent budget costs no set-up work.
  if (!budget_allows(request, context, limit)) return;
  std::function<bool()> check = stop_check(stop, user_data, context);
  // Only the library of the first bin's type is searched, so only that one is built.
  std::vector<BlockLibrary> libraries(static_cast<std::size_t>(instance.number_of_bin_types()));
  const auto first_type = instance.bin_type_id(0);
  // The vector has one slot for each bin type because it is indexed by type id; the other slots
  // stay empty. The stop test is passed in too, so that a stop can also be noticed while blocks
  // are being built.
  libraries[static_cast<std::size_t>(first_type)] = treepacker::rectangle::build_bin_type_blocks(
      instance, first_type, static_cast<std::int32_t>(request.block_limit), check);
  auto tables = BranchingSchemeMaximalSpaces::reduced_length_tables(instance);
  const auto weights =
      BranchingSchemeMaximalSpaces::Parameters::from_values(BranchingSchemeMaximalSpaces::kDefaultWeights);
  BranchingSchemeMaximalSpaces scheme(instance, libraries, tables, weights);
  scheme.set_stop(check);
  // The children of an expanded node are completed on several threads. The helpers' stop test
  // asks the caller only: the search's own checks mark the run stopped.
  const std::size_t threads = maximal_spaces_threads();
  if (threads > 1) {
    std::vector<std::unique_ptr<BranchingSchemeMaximalSpaces>> helpers;
    // Counting starts at 1 because the main scheme takes a share itself: 8 threads need 7 helpers.
    // Each is built from the same instance, libraries, tables and weights as the main scheme.
    for (std::size_t t = 1; t < threads; ++t) {
      helpers.push_back(std::make_unique<BranchingSchemeMaximalSpaces>(instance, libraries, tables, weights));
      // Using `check` here would let several threads write `context.stopped` at once. The caller's
      // callback itself may be called from several threads at the same time and must allow that.
      if (stop != nullptr) helpers.back()->set_stop([stop, user_data] { return stop(user_data) != 0; });
    }
    scheme.set_helpers(std::move(helpers));
  }
  treesearch::IterativeBeamSearchParameters<BranchingSchemeMaximalSpaces> p;
  p.verbosity_level = 0;
  // Nothing reads the search's JSON record.
  p.record_json = false;
  p.maximum_size_of_the_solution_pool = 1;
  p.minimum_size_of_the_queue = 1;
  p.maximum_size_of_the_queue = request.maximal_spaces_queue_size;
  p.growth_factor = growth_factor_for(request, request.maximal_spaces_queue_size);
  p.maximum_number_of_nodes = limit;
  p.global_history = true;
  bool over_memory = false;
  p.timer.end_callback = stop_or_memory_check(check, scheme, over_memory);
  // The search runs inside a callable handed to `run_with_helpers`, so its output is built in
  // place there and read once that call is back.
  std::optional<treesearch::IterativeBeamSearchOutput<BranchingSchemeMaximalSpaces>> searched;
  scheme.run_with_helpers([&] { searched.emplace(treesearch::iterative_beam_search(scheme, p)); });
  const auto& output = *searched;
  context.algorithm_mask |= 2;
  Solution found = scheme.to_solution(output.solution_pool.best());
  const auto blocks = static_cast<std::int64_t>(libraries[static_cast<std::size_t>(first_type)].size());
  context.block_library_size = std::max(context.block_library_size, blocks);
  finish_run(request, context, std::move(found), output.number_of_nodes,
             output.maximum_size_of_the_queue, output.complete, over_memory);
}

void run_scheme_search(const Instance& instance, const NativeSearchRequest& request,
                       std::int32_t direction, std::int32_t guide, NativeStopCallback stop,
                       void* user_data, RectSearchContext& context, const Solution* fixed_solution) {
  std::int64_t limit = -1;
  if (!budget_allows(request, context, limit)) return;
  BranchingScheme::Parameters sp;
  sp.guide_id = static_cast<std::int16_t>(guide);
  // Values other than 0 and 1 all select direction 2.
  sp.direction = direction == 0 ? 0 : (direction == 1 ? 1 : 2);
  sp.staircase = false;
  sp.item_dominance = 0;
  sp.group_mode = 1;
  // Null means that no items are held in place. The solution stays owned by the caller and must
  // remain valid during the search.
  sp.fixed_solution = fixed_solution;
  BranchingScheme scheme(instance, sp);
  std::function<bool()> check = stop_check(stop, user_data, context);
  scheme.set_stop(check);
  treesearch::IterativeBeamSearch2Parameters<BranchingScheme> p;
  p.verbosity_level = 0;
  p.record_json = false;
  p.maximum_size_of_the_solution_pool = 1;
  p.minimum_size_of_the_queue = 1;
  p.maximum_size_of_the_queue = request.queue_size;
  p.growth_factor = growth_factor_for(request, request.queue_size);
  p.maximum_number_of_nodes_expanded = limit;
  p.global_history = false;
  bool over_memory = false;
  p.timer.end_callback = stop_or_memory_check(check, scheme, over_memory);
  // Called on each new solution during the search. The first `kMaxCandidates` feasible ones are
  // kept in the order found and later ones are dropped, even if better; the best solution does not
  // depend on this list, since `finish_run` receives it separately.
  p.new_solution_callback = [&](const treesearch::Output<BranchingScheme>& out) {
    Solution s = scheme.to_solution(out.solution_pool.best());
    if (s.feasible() && context.candidates.size() < kMaxCandidates) {
      context.candidates.push_back(std::move(s));
    }
  };
  auto output = treesearch::iterative_beam_search_2(scheme, p);
  context.algorithm_mask |= 4;
  context.direction_mask |= bit(direction);
  context.guide_mask |= bit(guide);
  Solution found = scheme.to_solution(output.solution_pool.best());
  // The limit and the count added to the context are both in expanded nodes here, so the budget is
  // measured in one unit throughout this search.
  finish_run(request, context, std::move(found), output.number_of_nodes_expanded,
             output.maximum_size_of_the_queue, output.complete, over_memory);
}

void run_scheme_portfolio(const Instance& instance, const NativeSearchRequest& request,
                          const std::vector<std::int32_t>& directions,
                          const std::vector<std::int16_t>& guides, NativeStopCallback stop,
                          void* user_data, RectSearchContext& context,
                          const Solution* fixed_solution) {
  struct Pair {
    std::int32_t direction;
    std::int16_t guide;
  };
  std::vector<Pair> pairs;
  // Guides form the outer loop. Directions {0, 1} with guides {4, 5} give guide 4 in directions 0
  // and 1, then guide 5 in both. This order decides which run goes first and who wins a tie.
  for (std::int16_t g : guides) {
    for (std::int32_t d : directions) pairs.push_back({d, g});
  }
  // A budget needs runs in sequence on one shared context, because each run's limit depends on the
  // nodes the earlier ones used. The doubling schedule takes this path too. A stop or a spent
  // budget ends the list, but a complete run does not.
  if (request.width_schedule == 1 || request.node_budget != 0) {
    for (const Pair& pair : pairs) {
      run_scheme_search(instance, request, pair.direction, pair.guide, stop, user_data, context,
                        fixed_solution);
      if (context.stopped || context.budget_spent) return;
    }
    return;
  }
  // The vector gets its full size before any task refers to an element, so those references stay
  // valid.
  std::vector<RectSearchContext> contexts(pairs.size(), RectSearchContext(instance));
  std::vector<std::function<void()>> tasks;
  tasks.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // The index is captured by value because the tasks run after the loop has moved on; everything
    // else outlives them and is taken by reference.
    tasks.emplace_back([&, i] {
      run_scheme_search(instance, request, pairs[i].direction, pairs[i].guide, stop, user_data,
                        contexts[i], fixed_solution);
    });
  }
  std::vector<std::exception_ptr> failures;
  run_task_list(tasks, failures, true);
  // Failures are looked at only after every task has ended. The first in pair order is rethrown
  // before any merging, so the caller's context is left unchanged.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  // Merging follows pair order, not finishing order, so which thread ends first does not affect
  // ties or the list of candidates. Nodes add up, widths and library size take the maximum, and
  // masks and flags are joined.
  for (RectSearchContext& c : contexts) {
    if (context.best < c.best) context.best = c.best;
    context.nodes += c.nodes;
    context.width_started = std::max(context.width_started, c.width_started);
    context.width_completed = std::max(context.width_completed, c.width_completed);
    context.block_library_size = std::max(context.block_library_size, c.block_library_size);
    context.algorithm_mask |= c.algorithm_mask;
    context.direction_mask |= c.direction_mask;
    context.guide_mask |= c.guide_mask;
    context.complete = context.complete || c.complete;
    context.budget_spent = context.budget_spent || c.budget_spent;
    context.stopped = context.stopped || c.stopped;
    for (Solution& s : c.candidates) {
      if (context.candidates.size() >= kMaxCandidates) break;
      context.candidates.push_back(std::move(s));
    }
  }
}

// Mode 1 forces the maximal-spaces search and mode 2 a single scheme search with the request's own
// direction and guide. Any other mode chooses by objective and bins.
void rectangle_session_search(const Instance& instance, const NativeSearchRequest& request,
                              NativeStopCallback stop, void* user_data, RectSearchContext& context,
                              const Solution* fixed_solution) {
  // An unknown schedule is refused before any run starts.
  (void)growth_factor_for(request, 1);
  if (request.mode == 1) {
    if (fixed_solution != nullptr) {
      throw std::invalid_argument("maximal-spaces search cannot retain fixed items");
    }
    run_maximal_spaces_search(instance, request, stop, user_data, context);
    return;
  }
  if (request.mode == 2) {
    run_scheme_search(instance, request, request.direction, request.guide, stop, user_data, context,
                      fixed_solution);
    return;
  }
  if (instance.objective() == Objective::Knapsack) {
    std::vector<std::int32_t> directions = knapsack_directions(instance, 4.0);
    // No direction is left when the bins average more than four times the item size on both sides.
    // The maximal-spaces search then takes over, and as it cannot hold fixed items, a fixed
    // solution is refused here as in mode 1.
    if (directions.empty()) {
      if (fixed_solution != nullptr) {
        throw std::invalid_argument("maximal-spaces search cannot retain fixed items");
      }
      run_maximal_spaces_search(instance, request, stop, user_data, context);
    } else {
      run_scheme_portfolio(instance, request, directions, {4, 5}, stop, user_data, context,
                           fixed_solution);
    }
    return;
  }
  // A single bin type is tried in directions 0 and 1, which makes four runs with the two guides;
  // several types use direction 2 alone, which makes two.
  std::vector<std::int32_t> directions =
      instance.number_of_bin_types() == 1 ? std::vector<std::int32_t>{0, 1}
                                          : std::vector<std::int32_t>{2};
  run_scheme_portfolio(instance, request, directions, {0, 1}, stop, user_data, context,
                       fixed_solution);
  // The second round adds to the same context, so it can only keep or improve the best. It is
  // skipped after a stop or a spent budget, as its runs could add nothing useful.
  if (!context.stopped && !context.budget_spent && instance.number_of_bins() == 1) {
    run_scheme_portfolio(instance, request, {0, 1}, {2, 3}, stop, user_data, context,
                         fixed_solution);
  }
}

}  // namespace treepacker_geometry
