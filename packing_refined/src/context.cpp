// The shared context of a solve, the cached decode and its budget, the search deadline.
#include "packing_refined/context.hpp"

#include <algorithm>

namespace packing_refined {

// Finds the number that make_box_search_context gave to this copy. A reference that is not among
// the order's copies throws BoxSolveFault, so callers such as placement_entrance_key need no check
// of their own.
std::uint64_t BoxSearchContext::copy_number(const ItemRef& r) const {
  auto it = copy_numbers.find(r);
  if (it == copy_numbers.end())
    throw BoxSolveFault("no copy of the order for item " + r.item_id + " copy " + std::to_string(r.copy_index));
  return it->second;
}

// Copy numbers run from 0 to table.size() - 1. Each is mapped through copy_types to the index of
// its item, so all copies of one item share one BoxItem.
const BoxItem& BoxSearchContext::copy_item(std::uint64_t c) const {
  if (c >= table.size()) throw BoxSolveFault("copy number beyond the order");
  return project.items[table.copy_types[c]];
}

// Hashes the numbers that define the order. Each list is preceded by its length, so entries cannot
// slide from one list into the next unnoticed. Item and container ids are not mixed in, so
// projects that differ only in ids get the same value.
std::uint64_t box_project_fingerprint(const BoxProject& project) {
  Fnv64 w;
  auto mix = [&](std::uint64_t v) { w.u64(v); };
  // Folds a small value in one xor and multiply, while mix passes a whole 64-bit word through the
  // hasher.
  auto step = [&](std::uint64_t v) { w.h = (w.h ^ v) * kMixPrime; };
  mix(project.items.size());
  for (const auto& it : project.items) {
    mix(it.dimensions.x);
    mix(it.dimensions.y);
    mix(it.dimensions.z);
    mix(it.quantity);
    mix(it.weight_grams);
    mix(it.orientations.size());
    for (auto o : it.orientations) step(static_cast<std::uint8_t>(o));
  }
  mix(project.containers.size());
  for (const auto& c : project.containers) {
    mix(c.dimensions.x);
    mix(c.dimensions.y);
    mix(c.dimensions.z);
    mix(c.quantity);
    mix(c.cost_micros);
    mix(c.max_weight_grams);
  }
  // Starts a fresh hash whose first word is the hash so far. The optional parts below go through
  // it, so a full_base project without an entrance keeps the plain hash of its items and
  // containers.
  auto restart = [&] {
    const std::uint64_t v = w.h;
    w = Fnv64{};
    mix(v);
  };
  if (project.support.mode != packing_box::SupportMode::full_base) {
    restart();
    const std::uint8_t mode = project.support.mode == packing_box::SupportMode::none ? 1 : 2;
    step(mode);
    if (project.support.mode == packing_box::SupportMode::partial_base)
      w.h = platform::fnv1a_fold_word(w.h, project.support.minimum_area_percent);
  }
  if (project.entrance) {
    restart();
    step(static_cast<std::uint8_t>(*project.entrance));
  }
  return w.h;
}

// Builds the context in a fixed order: the copy table, the fingerprint and the lowest cost are
// read from project before it is moved into the context.
std::unique_ptr<BoxSearchContext> make_box_search_context(BoxProject project, const platform::Stop& job_stop,
                                                          std::uint64_t evaluation_capacity) {
  auto ctx = std::make_unique<BoxSearchContext>();
  ctx->table = build_box_copy_table(project);
  ctx->copy_numbers.reserve(ctx->table.size());
  for (std::size_t c = 0; c < ctx->table.size(); ++c) ctx->copy_numbers.try_emplace(ctx->table.copies[c], c);
  ctx->project_fingerprint = box_project_fingerprint(project);
  if (!project.containers.empty()) {
    ctx->min_container_cost = project.containers.front().cost_micros;
    for (const auto& c : project.containers) ctx->min_container_cost = std::min(ctx->min_container_cost, c.cost_micros);
  }
  ctx->project = std::move(project);
  ctx->cancel = job_stop.cancel;
  ctx->clock = job_stop.clock;
  ctx->job_deadline = job_stop.deadline;
  // Until set_stage_deadline is called, the stage ends with the job.
  ctx->stage_deadline = job_stop.deadline;
  ctx->evaluation_capacity = std::max<std::uint64_t>(1, evaluation_capacity);
  ctx->stage_limit.store(ctx->evaluation_capacity);
  return ctx;
}

// Returns the earlier of the job and stage deadlines. If one is unset the other holds, and with
// neither there is no time limit.
std::optional<Instant> box_search_deadline(const BoxSearchContext& ctx) {
  std::optional<Instant> stage;
  {
    std::lock_guard lock(ctx.stage_deadline_mutex);
    stage = ctx.stage_deadline;
  }
  if (!ctx.job_deadline) return stage;
  if (!stage) return ctx.job_deadline;
  return std::min(*ctx.job_deadline, *stage);
}

void set_stage_deadline(BoxSearchContext& ctx, std::optional<Instant> deadline) {
  std::lock_guard lock(ctx.stage_deadline_mutex);
  ctx.stage_deadline = deadline;
}

platform::Stop box_stop(const BoxSearchContext& ctx, std::optional<Instant> deadline) {
  return platform::Stop::borrowing(ctx.cancel, deadline, ctx.clock);
}

packing_box::PackingStop box_search_stop(const BoxSearchContext& ctx) {
  return box_stop(ctx, box_search_deadline(ctx));
}

namespace {

// Steps 1 to 3 of the stop tests: latch, cancel flag, search deadline.
bool stop_tests_pass(const BoxSearchContext& ctx) {
  // A single clock reading serves both deadline tests. Only the job's deadline sets the
  // deadline_reached latch; a stage that runs out of time stops the search without marking it.
  const Instant now = ctx.clock();
  if (ctx.job_deadline && now >= *ctx.job_deadline) ctx.deadline_reached.store(1, std::memory_order_relaxed);
  if (box_stop(ctx).cancelled()) return false;
  if (auto d = box_search_deadline(ctx); d && now >= *d) return false;
  return true;
}

// Counts the decodes this thread has started, including ones the decoder then refuses or cuts
// short. Cache hits are not counted.
thread_local std::uint64_t thread_decodes = 0;

}  // namespace

std::uint64_t box_thread_decodes() { return thread_decodes; }

// Reserves nothing, so another thread may take the last evaluation after this returns true. The
// decode itself must still be admitted.
bool box_work_remains(const BoxSearchContext& ctx) {
  if (!stop_tests_pass(ctx)) return false;
  return ctx.admitted.load(std::memory_order_relaxed) < ctx.admission_limit();
}

// Admits all n evaluations or none. With a limit of 96 and 95 admitted, a request for 2 fails and
// leaves the count at 95. Testing cur >= limit first keeps limit - cur from wrapping.
bool box_admit_evaluations(const BoxSearchContext& ctx, std::uint64_t n) {
  const std::uint64_t limit = ctx.admission_limit();
  std::uint64_t cur = ctx.admitted.load(std::memory_order_relaxed);
  while (true) {
    if (cur >= limit || limit - cur < n) return false;
    // A failed exchange reloads cur, so the next turn tests the limit against the current count.
    if (ctx.admitted.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed)) return true;
  }
}

// Looks up the key as given, so the caller must pass the canonical form. The lookup does not raise
// cache_hits.
SharedBoxResult find_cached_evaluation(const BoxSearchContext& ctx, const PackingProgram& canonical) {
  std::lock_guard lock(ctx.cache_mutex);
  auto it = ctx.evaluation_cache.find(canonical);
  return it == ctx.evaluation_cache.end() ? nullptr : it->second;
}

// Stores a result that was decoded elsewhere without charging the budget. An entry already present
// is kept.
void seed_evaluation_cache(BoxSearchContext& ctx, const PackingProgram& program, SharedBoxResult result) {
  const PackingProgram key = canonical_packing_program(ctx.table, program);
  std::lock_guard lock(ctx.cache_mutex);
  ctx.evaluation_cache.try_emplace(key, std::move(result));
}

// The cache is read before any stop test, so a known program is still answered after the deadline
// or with the budget spent. A null result means stopped, out of budget or refused by the decoder.
// The cache lock is not held while decoding, so two threads may each pay for the same program.
SharedBoxResult decode_packing_program_cached(const BoxSearchContext& ctx, const PackingProgram& program) {
  PackingProgram key = canonical_packing_program(ctx.table, program);
  {
    std::lock_guard lock(ctx.cache_mutex);
    if (auto it = ctx.evaluation_cache.find(key); it != ctx.evaluation_cache.end()) {
      ctx.cache_hits.fetch_add(1, std::memory_order_relaxed);
      return it->second;
    }
  }
  // Stop tests come before admission, so an expired search takes nothing from the budget.
  if (!stop_tests_pass(ctx)) return nullptr;
  if (!box_admit_evaluations(ctx, 1)) return nullptr;
  ctx.decoder_evaluations.fetch_add(1, std::memory_order_relaxed);
  ++thread_decodes;
  auto decoded = packing_box::decode_packing_program(ctx.project, key, box_search_stop(ctx));
  if (!decoded) return nullptr;  // refused or stopped: the admitted decode stays counted
  if (decoded->complete) ctx.feasible_evaluations.fetch_add(1, std::memory_order_relaxed);
  SharedBoxResult fresh = share_box_result(std::move(*decoded));
  SharedBoxResult stored;
  {
    std::lock_guard lock(ctx.cache_mutex);
    // A thread that decoded the same program meanwhile keeps its entry: states that already hold
    // it stay known.
    stored = ctx.evaluation_cache.try_emplace(std::move(key), fresh).first->second;
  }
  // Runs on the decoding thread with the cache lock released, and only after a fresh decode
  // succeeded.
  if (ctx.progress) {
    ctx.progress(packing_box::PackingProgress{ctx.decoder_evaluations.load(std::memory_order_relaxed),
                                              ctx.feasible_evaluations.load(std::memory_order_relaxed),
                                              ctx.cache_hits.load(std::memory_order_relaxed)});
  }
  return stored;
}

}  // namespace packing_refined
