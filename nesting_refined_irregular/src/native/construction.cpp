// The native construction: a synchronous sequential search, one background sequential search
// thread and a pool of tree-search workers, all ended and joined before it returns. Reports are
// held until every worker is joined and then taken in worker order, and the three sources are
// concatenated in a fixed order, so the queue never depends on which thread finished first.
#include "nesting_refined_irregular/native/construction.hpp"

#include <algorithm>

#include "nesting_refined_irregular/native/search.hpp"
#include "nesting_refined_irregular/solve_settings.hpp"
#include "platform/solver_priority.hpp"
#include "platform/thread_start.hpp"

namespace nesting_refined_irregular {

namespace {

// True once the shared stop test holds. The construction asks it between steps and between entries
// of a result, so a stop lets the entry in hand finish and then skips the rest.
bool stop_test(const NativeIrregularProblem& problem) { return native_stop_requested(problem); }

// Starts `body` on a plain thread at the solver priority that raises `finished` when it ends and
// `abnormal` when it ended by an exception. A thread that cannot be started (or no memory for its
// flags) gives none, which the caller counts as a failed search.
template <class Body>
std::optional<NativeThread> start_native_thread(Body body) {
  // Both flags are allocated before the thread starts, because the thread body takes copies of
  // their pointers. If the allocation throws, nothing has started and there is nothing to join.
  NativeThread t;
  try {
    t.finished = std::make_shared<std::atomic<bool>>(false);
    t.abnormal = std::make_shared<std::atomic<bool>>(false);
  } catch (...) {
    return std::nullopt;
  }
  // The lambda shares ownership of the flags with the handle, so they stay alive for whichever of
  // the two lasts longer.
  auto started = platform::start_thread([body = std::move(body), finished = t.finished, abnormal = t.abnormal]() mutable {
    platform::enter_solver_priority();
    // An exception that left a thread's function would end the process through std::terminate, so
    // it is caught here and kept as a flag for `join` to read.
    try {
      body();
    } catch (...) {
      abnormal->store(true);
    }
    // Stored last, after the body and `abnormal`. The release pairs with the acquire loads in the
    // drain and collect functions, so whoever sees `finished` also sees what the thread wrote
    // before it.
    finished->store(true, std::memory_order_release);
  });
  if (!started) return std::nullopt;
  t.thread = std::move(*started);
  return t;
}

// Joins the thread; true when it ended abnormally.
bool join(NativeThread& t) {
  // The joinable test lets a handle whose thread is already joined pass through. `abnormal` is
  // read after the join, when the body can no longer change it.
  if (t.thread.joinable()) t.thread.join();
  return t.abnormal->load();
}

// The solutions of a sequential result, last first, as states; the stop test runs before every
// entry but the first.
std::vector<NativeState> sequential_result_states(const NativeIrregularProblem& problem,
                                                  NativeSequentialResult& result) {
  // With three entries and a stop already holding, the third is converted and the loop then ends,
  // so a stopped search still hands over one state if that entry converts.
  std::vector<NativeState> out;
  bool first = true;
  for (auto it = result.candidates.rbegin(); it != result.candidates.rend(); ++it) {
    if (!first && stop_test(problem)) break;
    first = false;
    // An entry that gives no state is skipped without counting a failure. The entries are moved
    // from, so the candidates of `result` must not be read after this call, while its other fields
    // stay usable.
    if (auto s = native_state_from_sequential_entry(problem, std::move(*it))) out.push_back(std::move(*s));
  }
  return out;
}

// The complete nodes of the reports (in worker order), last node of a report first.
std::vector<NativeState> report_states(const NativeIrregularProblem& problem, std::vector<NativeWorkerReport>& reports) {
  // Reports arrive in the order the workers send them. Sorting by worker index removes that
  // dependence on timing, and the stable sort keeps several reports of one worker in arrival
  // order.
  std::stable_sort(reports.begin(), reports.end(),
                   [](const auto& a, const auto& b) { return a.worker_index < b.worker_index; });
  std::vector<NativeState> out;
  for (auto& report : reports) {
    // A report without an outcome is a failed search: it raises the failure count and counts as an
    // evaluation that gave nothing, and its stats are not merged.
    if (!report.outcome) {
      problem.native_search_failures.fetch_add(1);
      problem.local->count_native_evaluation(false);
      continue;
    }
    merge_native_search_stats(problem, report.stats);
    auto& nodes = *report.outcome;
    // Remembers the size before this report, so that the evaluation below counts as successful
    // just when this report itself added a state, not an earlier one.
    const std::size_t before = out.size();
    bool first = true;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      if (!first && stop_test(problem)) break;  // the rest are released with the report
      first = false;
      // A node is complete when its depth equals the number of instances. The sign is tested first
      // because a negative depth cast to unsigned would become a huge number.
      if (it->depth() >= 0 && static_cast<std::uint64_t>(it->depth()) == problem.instance_count)
        if (auto s = native_state_from_node(problem, *it)) out.push_back(std::move(*s));
    }
    // Frees the nodes of this report before the next one is converted, so the node lists of all
    // workers shrink one by one while the states grow.
    nodes.clear();
    problem.local->count_native_evaluation(out.size() > before);
  }
  return out;
}

// Takes `from` by value, so a caller can pass a temporary or move a vector in. The order is kept,
// which the fixed order of sources relies on.
void append(std::vector<NativeState>& to, std::vector<NativeState> from) {
  for (auto& s : from) to.push_back(std::move(s));
}

}  // namespace

// Sorts best first, then keeps the first state of each distinct sheet list. Since the sort is
// stable, states with equal keys keep their incoming order, and of two equal layouts the one
// further ahead survives.
void order_and_dedup_native_states(std::vector<NativeState>& states) {
  if (states.size() < 2) return;
  std::stable_sort(states.begin(), states.end(), [](const NativeState& a, const NativeState& b) {
    return compare_native_candidate_keys(a.evaluation, b.evaluation) > 0;
  });
  // Each state is compared with all those kept so far, so the cost grows with the square of the
  // number of distinct layouts. With layouts A, B, A in sorted order, A and B remain.
  std::vector<NativeState> kept;
  kept.reserve(states.size());
  for (auto& s : states) {
    const bool seen = std::any_of(kept.begin(), kept.end(),
                                  [&](const NativeState& k) { return sheet_lists_equal(k.sheets(), s.sheets()); });
    if (!seen) kept.push_back(std::move(s));
  }
  states = std::move(kept);
}

// Collects messages and joins finished workers, but returns states only on the call that finds no
// worker left. Until then it returns an empty list and the messages wait in `pool.received`. The
// pool mutex is held during the wait, and released before the reports are converted.
std::vector<NativeState> drain_native_worker_pool(const NativeIrregularProblem& problem, bool wait) {
  std::vector<NativeWorkerReport> reports;
  {
    std::lock_guard lock(problem.native_worker_pool.mutex);
    NativeWorkerPool& pool = problem.native_worker_pool.value;
    if (!pool.running) return {};
    NativeWorkerReport r;
    // With `wait`, one receive may block for up to 25 ms. This paces the caller's loop, which
    // would otherwise spin, while still letting it repeat its stop test often.
    if (wait && !stop_test(problem) &&
        pool.channel->receive(r, std::chrono::milliseconds(25)) == NativeReportChannel::Receive::message)
      pool.received.push_back(std::move(r));
    while (pool.channel->receive(r, std::nullopt) == NativeReportChannel::Receive::message)
      pool.received.push_back(std::move(r));
    // A finished worker is joined and its place is filled with the last handle, so `i` stays put
    // to look at the moved one. The order of the handles is lost, which does no harm because the
    // reports are sorted by worker index later.
    for (std::size_t i = 0; i < pool.handles.size();) {
      if (!pool.handles[i].finished->load(std::memory_order_acquire)) {
        ++i;
        continue;
      }
      if (join(pool.handles[i])) problem.native_search_failures.fetch_add(1);
      pool.handles[i] = std::move(pool.handles.back());
      pool.handles.pop_back();
    }
    if (!pool.handles.empty()) return {};
    // Second read of the channel: a worker may have sent its report after the first read and
    // finished before its flag was tested. Now that all are joined, no further message can come
    // from them.
    while (pool.channel->receive(r, std::nullopt) == NativeReportChannel::Receive::message)
      pool.received.push_back(std::move(r));
    pool.channel->close_receiver();
    pool.channel.reset();
    // Marks the pool as drained, so later calls return at once and the waiting loop of the
    // construction ends. It also means the reports are handed over a single time.
    pool.running = false;
    reports.swap(pool.received);
  }
  return report_states(problem, reports);
}

// Takes the background result once. Without `force` a thread that is still running is left alone
// and the list is empty; with `force` the join below blocks until the thread ends.
std::vector<NativeState> collect_background_construction(const NativeIrregularProblem& problem, bool force) {
  std::optional<NativeBackgroundConstruction> taken;
  {
    std::lock_guard lock(problem.background_construction.mutex);
    auto& slot = problem.background_construction.value;
    if (!slot || (!force && !slot->thread.finished->load(std::memory_order_acquire))) return {};
    // Swapping empties the slot under the lock, so no second caller can join the same thread. The
    // join and the conversion then run without holding the mutex.
    taken.swap(slot);
  }
  const bool abnormal = join(taken->thread);
  // Three ways to fail: the thread ended by an exception, it left the slot unwritten, or it wrote
  // an error. The order of the tests matters, since each dereference needs the one before it to
  // hold.
  if (abnormal || !*taken->result || !**taken->result) {
    problem.native_search_failures.fetch_add(1);
    problem.local->count_native_evaluation(false);
    return {};
  }
  NativeSequentialResult& result = ***taken->result;
  merge_native_search_stats(problem, result.stats);
  std::optional<std::string> text;
  // A follow-up move needs the problem as text, which is built for at most 64 instances. The
  // quantity of the first stock entry in the copy is set to the sheet limit, and the problem's own
  // project stays unchanged.
  if (problem.instance_count <= 64) {
    IrregularNestingProject copy = problem.project();
    if (!copy.stock.empty()) copy.stock.front().available_quantity = problem.sheet_limit;
    if (auto doc = patch_treepacker_spacing(copy)) text = json_value_to_text(*doc);
  }
  auto states = sequential_result_states(problem, result);
  problem.local->count_native_evaluation(!states.empty());
  if (text) {
    for (const auto& s : states) {
      NativeSequentialMove move;
      // The follow-up removes every sheet of its state: for a state with three sheets the list is
      // 0, 1, 2.
      for (std::uint64_t i = 0; i < s.sheets().size(); ++i) move.remove.push_back(i);
      move.instance_text = *text;
      // Copied for each state, as `result.values` is needed again for the next one. The conversion
      // above moved only the candidates out of `result`.
      move.prices = result.values;
      move.bin_limit = problem.sheet_limit;
      move.generation = 1;
      remember_sequential_follow_up(problem, s, std::move(move));
    }
  }
  return states;
}

// Hands out up to `count` states from the front, the same end the guided step takes from, and
// removes them from the queue. A shorter list means the queue ran empty.
std::vector<NativeState> take_pending_native_states(const NativeIrregularProblem& problem, std::size_t count) {
  std::vector<NativeState> out;
  std::lock_guard lock(problem.pending_native_states.mutex);
  auto& q = problem.pending_native_states.value;
  while (!q.empty() && out.size() < count) {
    out.push_back(std::move(q.front()));
    q.pop_front();
  }
  return out;
}

// Runs to the end on the calling thread and returns with its threads joined and the results in the
// pending queue. Failures are counted on the problem and not returned, so an empty queue is a
// normal outcome.
void run_native_construction(const NativeIrregularProblem& problem) {
  const auto& settings = problem.native_search_settings;
  const NativePortfolioFlags flags = problem.portfolio_flags;
  std::vector<NativeState> from_sync, from_pool, from_background;

  // 1. The synchronous search, only when the start is not valid.
  const bool start_valid = problem.local->initial_layout && problem.local->initial_layout->result.validation.valid;
  if (!start_valid && !stop_test(problem) && (flags.bit1 || flags.bit2)) {
    // The width of the search is 64 with `bit1`, which wins when both flags are set, and otherwise
    // `settings[4]`.
    const std::uint64_t queue = flags.bit1 ? 64 : settings[4];
    problem.sequential_searches.fetch_add(1);
    // Starts as an error, so that a result counts as a success only after a search has really
    // assigned one.
    NativeResult<NativeSequentialResult> result = std::unexpected(NativeBridgeError{});
    try {
      auto session = native_polygon_instance_with_stop(problem.instance_text, 0.05, native_problem_stop(problem));
      if (!session) {
        result = std::unexpected(session.error());
      } else {
        // The memory account is attached before the search starts, so that what the search
        // allocates can be charged to it.
        use_native_memory_account(**session, problem.memory_account);
        result = run_sequential_candidate_search(**session,
                                                 native_request(static_cast<std::int64_t>(queue), 0, 1, 0.05),
                                                 native_problem_stop(problem), 8, {});
      }
    } catch (...) {
      result = std::unexpected(NativeBridgeError{"native sequential search failed"});
    }
    if (!result) {
      problem.native_search_failures.fetch_add(1);
    } else {
      merge_native_search_stats(problem, result->stats);
      from_sync = sequential_result_states(problem, *result);
    }
    problem.local->count_native_evaluation(!from_sync.empty());
  }

  if (stop_test(problem)) {
    // 2. A stop right after the synchronous search queues its states as they came.
    std::lock_guard lock(problem.pending_native_states.mutex);
    // Comparing with the whole queue also removes repeats within `from_sync`, since each state
    // pushed is there when the next is tested. No thread has been started yet, so returning leaves
    // nothing to join.
    for (auto& s : from_sync) {
      auto& q = problem.pending_native_states.value;
      if (std::none_of(q.begin(), q.end(), [&](const NativeState& k) { return sheet_lists_equal(k.sheets(), s.sheets()); }))
        q.push_back(std::move(s));
    }
    return;
  }

  // 3. The background thread.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> background;
  const std::uint64_t b = settings[2];
  // With `bit1` and a value of 64 the synchronous search had the same width, so the thread starts
  // only if that search gave no state, or was skipped because the start was valid. `bit2` alone
  // gives the same pair in both branches, and with neither flag no thread starts.
  if (b == 64) {
    if (flags.bit1) {
      if (from_sync.empty()) background = {{64, 1}};
    } else if (flags.bit2) {
      background = {{settings[4], settings[6]}};
    }
  } else if (flags.bit1) {
    background = {{b, 1}};
  } else if (flags.bit2) {
    background = {{settings[4], settings[6]}};
  }
  if (background) {
    std::lock_guard lock(problem.background_construction.mutex);
    if (!problem.background_construction.value) {
      // Counted before the start, so a thread that cannot be started appears both as a search and
      // as a failure.
      problem.sequential_searches.fetch_add(1);
      BackgroundConstructionJob job{problem.instance_text, problem.native_deadline, problem.worker_stop,
                                    problem.stop_flag(), static_cast<std::int64_t>(background->first),
                                    static_cast<std::int64_t>(background->second), problem.memory_account};
      // The result cell is shared by the thread and the stored record. The thread writes it before
      // `finished` is raised, and it is read only after the join.
      auto slot = std::make_shared<std::optional<NativeResult<NativeSequentialResult>>>();
      auto t = start_native_thread([job = std::move(job), slot]() mutable {
        *slot = native_polygon_candidate_thread(std::move(job));
      });
      if (t) {
        problem.background_construction.value = NativeBackgroundConstruction{std::move(*t), std::move(slot)};
      } else {
        problem.native_search_failures.fetch_add(1);
      }
    }
  }

  // 4. The worker pool.
  if (flags.bit0) {
    std::lock_guard lock(problem.native_worker_pool.mutex);
    NativeWorkerPool& pool = problem.native_worker_pool.value;
    if (!pool.running) {
      pool.channel = std::make_shared<NativeReportChannel>();
      NativeReportChannel::Sender sender(pool.channel);
      const auto keys = native_pool_scheme_keys(problem.sheet_limit);
      // The index `i` goes into the job as the worker's number. A worker that cannot be started
      // leaves a gap in the numbers and the others keep theirs, so the order of the reports stays
      // tied to the keys.
      for (std::uint32_t i = 0; i < keys.size(); ++i) {
        NativeWorkerJob job{sender,
                            i,
                            problem.instance_text,
                            problem.native_deadline,
                            problem.worker_stop,
                            problem.stop_flag(),
                            static_cast<std::int64_t>(settings[0]),
                            keys[i],
                            static_cast<std::int32_t>(std::min<std::uint32_t>(problem.sheet_limit, 0x7fffffff)),
                            problem.memory_account};
        auto t = start_native_thread([job = std::move(job)]() mutable { native_polygon_search_worker(std::move(job)); });
        if (t) {
          pool.handles.push_back(std::move(*t));
        } else {
          problem.native_search_failures.fetch_add(1);
        }
      }
      pool.spawned = static_cast<std::uint32_t>(pool.handles.size());
      // Set even if no worker could be started. The last drain then still closes the channel and
      // resets the pool.
      pool.running = true;
    }
  }

  // 5. Wait until the pool is done or a stop holds.
  for (;;) {
    {
      // The lock is limited to this block because the drain below takes the same mutex, and a
      // std::mutex must not be locked twice by one thread.
      std::lock_guard lock(problem.native_worker_pool.mutex);
      const auto& pool = problem.native_worker_pool.value;
      if (!pool.running || pool.handles.empty()) break;
    }
    if (stop_test(problem)) break;
    append(from_pool, drain_native_worker_pool(problem, true));
    // Does not block. If the background thread outlasts the pool, the loop ends without it and the
    // forced call further down waits for it.
    append(from_background, collect_background_construction(problem, false));
  }

  // 6. Join whatever still runs.
  {
    std::lock_guard lock(problem.native_worker_pool.mutex);
    auto& pool = problem.native_worker_pool.value;
    if (pool.running) {
      // Reached with workers left when a stop ended the loop. Clearing the handles after the joins
      // is what lets the following drain see an empty pool and give out the reports.
      for (auto& t : pool.handles)
        if (join(t)) problem.native_search_failures.fetch_add(1);
      pool.handles.clear();
    }
  }
  append(from_pool, drain_native_worker_pool(problem, false));
  append(from_background, collect_background_construction(problem, true));

  // 7. Best first, one state per layout.
  std::vector<NativeState> states = std::move(from_sync);
  append(states, std::move(from_pool));
  append(states, std::move(from_background));
  order_and_dedup_native_states(states);

  // 8. Queue what is not queued yet.
  std::lock_guard lock(problem.pending_native_states.mutex);
  auto& q = problem.pending_native_states.value;
  for (auto& s : states)
    if (std::none_of(q.begin(), q.end(), [&](const NativeState& k) { return sheet_lists_equal(k.sheets(), s.sheets()); }))
      q.push_back(std::move(s));
}

}  // namespace nesting_refined_irregular
