// The native construction and its threads: worker messages, the background search, the pool's
// scheme keys, valid and repeatable queues with every thread joined.
#include <gtest/gtest.h>

#include "native_support.hpp"
#include "nesting_refined_irregular/native/construction.hpp"
#include "platform/thread_start.hpp"

namespace {

using namespace native_test;

// The caller keeps its own reference to the channel while the job's Sender takes the one passed
// in, so a test can still receive after the worker has returned. The job itself is moved into the
// worker, and with it the only Sender made here.
NativeWorkerJob worker_job(std::shared_ptr<NativeReportChannel> channel, std::string text) {
  NativeWorkerJob job;
  job.sender = NativeReportChannel::Sender(std::move(channel));
  job.instance_text = std::move(text);
  // Each job gets a flag of its own, so a test that raises or replaces it touches no other worker.
  job.worker_stop = std::make_shared<std::atomic<bool>>(false);
  job.queue_size = 16;
  job.scheme_key = 0;
  job.bin_limit = 3;
  return job;
}

TEST(NativeWorker, SendsOneReportOrNone) {
  const std::string text = instance_text_of(concave_order());
  {
    auto channel = std::make_shared<NativeReportChannel>();
    auto job = worker_job(channel, text);
    // With the flag raised before the start the worker sends nothing at all, not even an empty
    // report, and the receiver learns of its end only through the disconnect.
    job.worker_stop = std::make_shared<std::atomic<bool>>(true);
    native_polygon_search_worker(std::move(job));
    NativeWorkerReport r;
    EXPECT_EQ(channel->receive(r, std::nullopt), NativeReportChannel::Receive::disconnected);
  }
  {
    auto channel = std::make_shared<NativeReportChannel>();
    // A failed search still travels as a report, with the error in its outcome, so the receiver
    // can tell it from a worker that was stopped. The second receive shows that one message was
    // all.
    native_polygon_search_worker(worker_job(channel, ""));
    NativeWorkerReport r;
    ASSERT_EQ(channel->receive(r, std::nullopt), NativeReportChannel::Receive::message);
    ASSERT_FALSE(r.outcome);
    EXPECT_EQ(r.outcome.error().text, "empty native polygon instance");
    EXPECT_EQ(channel->receive(r, std::nullopt), NativeReportChannel::Receive::disconnected);
  }
  {
    auto channel = std::make_shared<NativeReportChannel>();
    auto job = worker_job(channel, text);
    job.worker_index = 5;
    native_polygon_search_worker(std::move(job));
    NativeWorkerReport r;
    ASSERT_EQ(channel->receive(r, std::nullopt), NativeReportChannel::Receive::message);
    ASSERT_TRUE(r.outcome) << r.outcome.error().text;
    EXPECT_EQ(r.worker_index, 5u);
    EXPECT_FALSE(r.outcome->empty());
    EXPECT_GT(r.stats.nodes_expanded, 0);
  }
  {
    // A receiver gone before the send: the worker still ends normally.
    auto channel = std::make_shared<NativeReportChannel>();
    // The send then has nobody to take it. The worker must treat that as an ordinary end, and a
    // later receive gives disconnected instead of the lost report.
    channel->close_receiver();
    native_polygon_search_worker(worker_job(channel, text));
    NativeWorkerReport r;
    EXPECT_EQ(channel->receive(r, std::nullopt), NativeReportChannel::Receive::disconnected);
  }
}

TEST(NativeWorker, PoolKeysBySheetLimit) {
  // Vector equality checks the order of the keys as well as the set. A limit of one sheet gives
  // eight keys, hence eight pool workers, while limits 2 and 100 share the same pair.
  EXPECT_EQ(native_pool_scheme_keys(1), (std::vector<std::int32_t>{0, 4, 1, 5, 8, 12, 9, 13}));
  EXPECT_EQ(native_pool_scheme_keys(2), (std::vector<std::int32_t>{0, 8}));
  EXPECT_EQ(native_pool_scheme_keys(100), (std::vector<std::int32_t>{0, 8}));
}

TEST(NativeBackground, OwnsItsOutputOrGivesTheText) {
  // One job serves all three calls, and a single field changes between them: first only the text
  // is missing, then nothing is wrong, then only the iteration limit is out of range. Each
  // expected text can therefore have just one cause.
  BackgroundConstructionJob job;
  job.worker_stop = std::make_shared<std::atomic<bool>>(false);
  job.queue_size = 16;
  job.iteration_limit = 1;
  EXPECT_EQ(native_polygon_candidate_thread(job).error().text, "empty native polygon instance");
  job.instance_text = instance_text_of(concave_order());
  auto r = native_polygon_candidate_thread(job);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_FALSE(r->candidates.empty());
  for (const auto& c : r->candidates) {
    // The plain sequential search copy leaves this field at 0, so the value compared here has to
    // be filled in on the background path.
    EXPECT_EQ(c.stats.best_bins, c.bin_count);  // each solution carries its own bin count
    EXPECT_EQ(c.placements.size(), 8u);
  }
  job.iteration_limit = 0;
  EXPECT_EQ(native_polygon_candidate_thread(job).error().text, "invalid polygon search request");
}

// Copies the sheet lists out under the queue's lock, so two runs can be compared after it is
// released. It takes the mutex itself and must not be called by a holder of it.
std::vector<SheetList> queued_layouts(const NativeIrregularProblem& p) {
  std::lock_guard lock(p.pending_native_states.mutex);
  std::vector<SheetList> out;
  for (const auto& s : p.pending_native_states.value) out.push_back(s.sheets());
  return out;
}

// Looks at the pool and the background slot one after the other; the inner scope releases the
// pool's mutex before the second is taken, so the two are not held together.
void expect_everything_joined(const NativeIrregularProblem& p) {
  {
    std::lock_guard lock(p.native_worker_pool.mutex);
    EXPECT_FALSE(p.native_worker_pool.value.running);
    EXPECT_TRUE(p.native_worker_pool.value.handles.empty());
    EXPECT_FALSE(p.native_worker_pool.value.channel);
  }
  std::lock_guard lock(p.background_construction.mutex);
  EXPECT_FALSE(p.background_construction.value.has_value());
}

TEST(NativeConstruction, QueuesValidLayoutsRepeatablyWithEveryThreadJoined) {
  for (auto [name, order] : std::vector<std::pair<std::string, IrregularNestingProject>>{
           {"concave", concave_order()}, {"squares", squares_order(5, 130, 60)}, {"one sheet", squares_order(4, 130, 60)}}) {
    for (std::uint8_t profile : {0, 1}) {
      SCOPED_TRACE(name + " profile " + std::to_string(profile));
      auto a = native_problem(order, profile);
      // A second problem built from the same order and profile gives an independent run to compare
      // with the first.
      auto b = native_problem(order, profile);
      // Force every source on, so the pool, the background thread and the waits all run.
      a->portfolio_flags = b->portfolio_flags = NativePortfolioFlags{true, true, false};
      run_native_construction(*a);
      run_native_construction(*b);
      expect_everything_joined(*a);
      const auto la = queued_layouts(*a);
      ASSERT_FALSE(la.empty());
      // The comparison includes the queue order, so the order in which threads happen to finish
      // must not show in the result.
      EXPECT_EQ(la, queued_layouts(*b));
      // Taken only after both queued_layouts calls, because that helper locks this same mutex for
      // the first problem.
      std::lock_guard lock(a->pending_native_states.mutex);
      const auto& q = a->pending_native_states.value;
      for (std::size_t i = 0; i < q.size(); ++i) {
        EXPECT_TRUE(nesting_irregular::validate_irregular_result(order, q[i].layout->result).valid);
        EXPECT_EQ(q[i].layout->result.metrics.placed_part_count, a->instance_count);
        if (i > 0) {
          // A positive result would rank the later entry above its predecessor; a tie gives zero
          // and is allowed.
          EXPECT_FALSE(compare_native_candidate_keys(q[i].evaluation, q[i - 1].evaluation) > 0);
        }
        // Each entry is held against all earlier ones, not just its neighbour: entry 3 is compared
        // with 0, 1 and 2.
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(q[i].sheets(), q[j].sheets());
      }
      EXPECT_EQ(a->native_search_failures.load(), 0u);
      EXPECT_EQ(a->sequential_searches.load(), 1u);  // the background search; the start is valid
    }
  }
}

TEST(NativeConstruction, OneSheetStartsEightWorkersAndAStopQueuesNothingNew) {
  auto p = native_problem(squares_order(4, 130, 60), 0);
  ASSERT_EQ(p->sheet_limit, 4u);
  // Lowering the limit from 4 to 1 selects the eight-key list of the pool.
  p->sheet_limit = 1;
  p->portfolio_flags = NativePortfolioFlags{true, false, false};  // the pool alone
  run_native_construction(*p);
  expect_everything_joined(*p);
  EXPECT_EQ(p->sequential_searches.load(), 0u);
  EXPECT_FALSE(queued_layouts(*p).empty());

  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto stopped = native_problem(concave_order(), 0, flag);
  // Raised after the problem is built, so the stop meets the construction alone, with all three
  // sources switched on.
  flag->store(true);
  stopped->portfolio_flags = NativePortfolioFlags{true, true, true};
  run_native_construction(*stopped);
  expect_everything_joined(*stopped);
  EXPECT_TRUE(queued_layouts(*stopped).empty());
}

// A worker or background search whose thread cannot be started is one failed search: the
// others run and report, and every thread started is joined.
TEST(NativeConstruction, ASearchWithoutAThreadCountsAsFailedAndTheOthersReport) {
  // The thread count does double duty: it bounds the refused positions, giving nine runs in all,
  // and the value 8 also marks the pool row when the order, the sheet limit and the expected queue
  // are chosen.
  struct Row {
    const char* name;
    NativePortfolioFlags flags;
    std::size_t threads;  // the construction's own starts
  };
  // One sheet: eight pool workers. The background search's own subproblem threads start later,
  // on its thread, so only its start is refused.
  const Row rows[] = {{"pool", NativePortfolioFlags{true, false, false}, 8},
                      {"background", NativePortfolioFlags{false, true, false}, 1}};
  for (const Row& row : rows) {
    for (std::size_t k = 1; k <= row.threads; ++k) {
      SCOPED_TRACE(std::string(row.name) + ", refused start " + std::to_string(k));
      auto p = native_problem(row.threads == 8 ? squares_order(4, 130, 60) : concave_order(), 0);
      p->sheet_limit = row.threads == 8 ? 1 : p->sheet_limit;
      p->portfolio_flags = row.flags;
      // The counter runs on across tests, so only the difference matters. A refused start counts
      // in it too: the background row expects at least 1 although its one start is refused.
      const std::size_t before = platform::thread_starts();
      platform::refuse_thread_start(k);
      run_native_construction(*p);
      // Zero switches the refusal off again, so that it cannot reach into the next round or a
      // later test.
      platform::refuse_thread_start(0);
      expect_everything_joined(*p);
      EXPECT_GE(platform::thread_starts() - before, row.threads);
      EXPECT_EQ(p->native_search_failures.load(), 1u);
      // The pool's other workers still report their layouts.
      EXPECT_EQ(queued_layouts(*p).empty(), row.threads == 1);
    }
  }
}

TEST(NativeConstruction, OrderingKeepsTheFirstOfEachLayout) {
  auto p = native_problem(squares_order(3, 130, 60), 0);
  auto one = native_state_from_layout(*p, one_square_per_sheet(*p->local));
  ASSERT_TRUE(one);
  p->portfolio_flags = NativePortfolioFlags{true, false, false};
  run_native_construction(*p);
  auto queued = take_pending_native_states(*p, 100);
  ASSERT_FALSE(queued.empty());
  // Both layouts appear twice and the worse one comes first, so the call has to reorder as well as
  // drop repeats: three sheets, one, three, one becomes one, three.
  std::vector<NativeState> mixed{*one, queued.front(), *one, queued.front()};
  order_and_dedup_native_states(mixed);
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].sheets(), queued.front().sheets());  // one sheet beats three
  EXPECT_EQ(mixed[1].sheets(), one->sheets());
  EXPECT_TRUE(take_pending_native_states(*p, 1).empty());
}

TEST(NativeConstruction, SynchronousSearchOnlyForAnInvalidStart) {
  // Quick profile, bit 1: the synchronous search's states make the background thread needless.
  auto p = native_problem(concave_order(), 0);
  // Works on a copy, since the layout is held through a shared pointer. Only its validity flag
  // changes, and that is enough to bring on the synchronous search.
  auto invalid = std::make_shared<IrregularDecodedLayout>(*p->local->initial_layout);
  invalid->result.validation.valid = false;
  p->local->initial_layout = invalid;
  p->portfolio_flags = NativePortfolioFlags{false, true, false};
  run_native_construction(*p);
  expect_everything_joined(*p);
  EXPECT_EQ(p->sequential_searches.load(), 1u);
  const auto queued = queued_layouts(*p);
  ASSERT_FALSE(queued.empty());
  EXPECT_FALSE(find_sequential_follow_up(*p, queued.front()));  // not a background state

  // When the synchronous search fails, the background thread runs with (64, 1); both failures count.
  auto broken = native_problem(concave_order(), 0);
  broken->local->initial_layout = invalid;
  broken->portfolio_flags = NativePortfolioFlags{false, true, false};
  // Replaced after the problem is built, so the setup succeeds and it is the searches that fail on
  // the text.
  broken->instance_text = "{\"objective\": 1}";
  run_native_construction(*broken);
  expect_everything_joined(*broken);
  EXPECT_EQ(broken->sequential_searches.load(), 2u);
  EXPECT_EQ(broken->native_search_failures.load(), 2u);
  EXPECT_TRUE(queued_layouts(*broken).empty());
}

TEST(NativeConstruction, BackgroundStatesCarryTheirFollowUp) {
  auto p = native_problem(concave_order(), 0);
  p->portfolio_flags = NativePortfolioFlags{false, true, false};  // the background search alone
  run_native_construction(*p);
  expect_everything_joined(*p);
  std::lock_guard lock(p->pending_native_states.mutex);
  ASSERT_FALSE(p->pending_native_states.value.empty());
  for (const auto& s : p->pending_native_states.value) {
    // Copies the follow-up out while the inner lock is held, so the checks below do not depend on
    // the map. The queue's lock stays held around it, which keeps the state being looped over in
    // place.
    auto follow = [&] {
      std::lock_guard inner(p->completion_contexts.mutex);
      auto it = p->completion_contexts.value.find(s.sheets());
      return it == p->completion_contexts.value.end() ? std::optional<NativeSequentialMove>{} : it->second;
    }();
    ASSERT_TRUE(follow);
    EXPECT_EQ(follow->remove.size(), s.sheets().size());
    EXPECT_EQ(follow->generation, 1u);
    EXPECT_EQ(follow->bin_limit, p->sheet_limit);
    // One price for each of the order's three item types.
    EXPECT_EQ(follow->prices.size(), 3u);
    EXPECT_EQ(s.element_keys->size(), 1u);
    // The top byte is the tag that hash_native_node_info puts on its hashes, so the state's single
    // key is recognisable as a node hash.
    EXPECT_EQ(s.element_keys->front() >> 56, 0xC2u);
  }
}

}  // namespace
