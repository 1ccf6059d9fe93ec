// The native problem record: its initial values per profile, the hashes of its cache keys and
// the teardown that stops and joins whatever construction thread is still running.
#include "nesting_refined_irregular/native/problem.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

#include "nesting_irregular/prepared.hpp"
#include "nesting_irregular/treepacker.hpp"
#include "nesting_irregular/working_set.hpp"
#include "platform/saturating.hpp"
#include "platform/siphash.hpp"

namespace nesting_refined_irregular {

namespace {

// The joinable() test is needed because join() throws on a thread that never started or was
// already joined, and a throw out of the destructor below would end the process.
void join_quietly(NativeThread& t) {
  if (t.thread.joinable()) t.thread.join();
}

}  // namespace

// Prices are compared by bit pattern, which matches the hash below: 0.0 and -0.0 make different
// keys, while a NaN equals another with the same bits. Switching to == on doubles would let equal
// keys hash differently.
bool NativeSequentialCacheKey::operator==(const NativeSequentialCacheKey& other) const {
  if (bin_limit != other.bin_limit || scheme_key != other.scheme_key || instance_text != other.instance_text) return false;
  if (prices.size() != other.prices.size()) return false;
  // An empty vector may hand out a null pointer, which memcmp must not receive even for zero
  // bytes.
  return prices.empty() || std::memcmp(prices.data(), other.prices.data(), prices.size() * sizeof(double)) == 0;
}

std::size_t NativeSequentialCacheKeyHash::operator()(const NativeSequentialCacheKey& key) const {
  platform::SipHash13 h(k0, k1);
  h.write_text(key.instance_text);
  h.write_u64(key.bin_limit);
  h.write_u32(static_cast<std::uint32_t>(key.scheme_key));
  h.write_u64(key.prices.size());
  for (double p : key.prices) h.write_u64(std::bit_cast<std::uint64_t>(p));
  return static_cast<std::size_t>(h.finish());
}

// Trace nodes are equal when their raw bytes are, and the hash reads the same bytes, so the two
// must change together.
bool NativeCandidateCacheKey::operator==(const NativeCandidateCacheKey& other) const {
  if (scheme_key != other.scheme_key || trace.size() != other.trace.size()) return false;
  return trace.empty() ||
         std::memcmp(trace.data(), other.trace.data(), trace.size() * sizeof(NativePolygonNodeInfo)) == 0;
}

std::size_t NativeCandidateCacheKeyHash::operator()(const NativeCandidateCacheKey& key) const {
  platform::SipHash13 h(k0, k1);
  h.write_u32(key.scheme_key);
  h.write_u64(key.trace.size());
  if (!key.trace.empty()) h.write(key.trace.data(), key.trace.size() * sizeof(NativePolygonNodeInfo));
  return static_cast<std::size_t>(h.finish());
}

// Sheet keys are fed in stored order, so the same sheets in another order normally hash
// differently. The leading count marks where the list ends and the sheet index begins.
std::size_t ImproveTrialKeyHash::operator()(const ImproveTrialKey& key) const {
  platform::SipHash13 h(k0, k1);
  h.write_u64(key.sheet_keys.size());
  for (const auto& k : key.sheet_keys) feed_native_sheet_key(h, k);
  h.write_u64(key.sheet);
  h.write_u32(key.scheme_key);
  return static_cast<std::size_t>(h.finish());
}

// Limits and usage are copied out under one lock, so the caller gets a snapshot that later
// spending does not alter.
NativeBudgetFigures NativeIrregularProblem::budget_figures() const {
  NativeBudgetFigures f;
  std::lock_guard lock(budget.mutex);
  f.limit[kCandidateSearchWork] = budget.candidate_search_limit;
  f.limit[kSheetRepackWork] = budget.sheet_repack_limit;
  f.limit[kTransplantWork] = budget.transplant_limit;
  f.used[kCandidateSearchWork] = budget.candidate_search_used;
  f.used[kSheetRepackWork] = budget.sheet_repack_used.load();
  f.used[kTransplantWork] = budget.transplant_used.load();
  f.budget_reserve = budget.budget_reserve;
  return f;
}

// The stop flag is raised before the first join, so a thread that polls it can finish early
// instead of holding up the teardown. Joining here, in the destructor body, keeps the members
// alive until the threads have ended.
NativeIrregularProblem::~NativeIrregularProblem() {
  // A construction that ended normally joined everything; this covers a teardown by exception.
  worker_stop->store(true);
  {
    // The lock is held through the joins, so a worker must not need this mutex in order to finish.
    std::lock_guard lock(native_worker_pool.mutex);
    for (auto& t : native_worker_pool.value.handles) join_quietly(t);
    native_worker_pool.value.handles.clear();
  }
  // The record is swapped out under the lock and joined after its release, so the background
  // thread can still take that mutex on its way out.
  std::optional<NativeBackgroundConstruction> background;
  {
    std::lock_guard lock(background_construction.mutex);
    background.swap(background_construction.value);
  }
  if (background) join_quietly(background->thread);
}

bool native_path_supported(const IrregularNestingProject& project) {
  return nesting_irregular::check_treepacker_subset(project).has_value();
}

// Checks run before anything is built. The polygon problem is taken by value, so a failed call
// destroys it along with the parameter.
NativeResult<std::unique_ptr<NativeIrregularProblem>> make_native_irregular_problem(
    std::unique_ptr<IrregularRefinedProblem> local, std::string instance_text, NativeSessionHandle session,
    NativePortfolioFlags portfolio_flags, std::uint8_t profile, std::optional<Instant> native_deadline,
    std::optional<std::uint64_t> search_memory_budget) {
  if (!local) return std::unexpected(NativeBridgeError{"missing polygon problem"});
  if (!native_path_supported(local->project))
    return std::unexpected(NativeBridgeError{"order outside the native polygon subset"});
  if (!session) return std::unexpected(NativeBridgeError{"missing native polygon session"});
  const std::uint64_t n = local->n();
  // The upper bound of 2147483647 makes the narrowing to 32 bits below lossless.
  if (n == 0 || n > 0x7fffffffULL) return std::unexpected(NativeBridgeError{"native polygon instance count out of range"});
  // Profiles above 2 act as 2, which keeps the index inside the three-entry tables: profile 7
  // gives level 2.
  const std::uint8_t level = std::min<std::uint8_t>(profile, 2);

  auto p = std::make_unique<NativeIrregularProblem>();
  const IrregularNestingProject& project = local->project;
  p->instance_count = static_cast<std::uint32_t>(n);
  // One sheet per instance is the ceiling, and the first stock entry can lower it: 40 instances
  // with 12 sheets available give 12, with no quantity set 40.
  p->sheet_limit = p->instance_count;
  if (!project.stock.empty() && project.stock.front().available_quantity)
    p->sheet_limit = std::min<std::uint32_t>(p->sheet_limit, *project.stock.front().available_quantity);
  static constexpr std::uint64_t kWorkFactor[3] = {12, 48, 192};
  static constexpr std::uint64_t kQueue[3] = {64, 256, 1024};
  static constexpr std::uint64_t kIterations[3] = {4, 16, 32};
  static constexpr std::uint64_t kSideLimit[3] = {1, 2, 4};
  static constexpr std::uint64_t kReserve[3] = {1, 1, 2};
  // Small orders count as 64 instances: 10 at level 0 give 64 * 12 = 768, 100 at level 1 give
  // 4800. A product too large for 64 bits stays at the maximum.
  p->native_work_limit = platform::sat_mul<std::uint64_t>(std::max<std::uint64_t>(n, 64), kWorkFactor[level]);
  p->budget.candidate_search_limit = 4u * level + 4u;
  p->budget.sheet_repack_limit = kSideLimit[level];
  p->budget.transplant_limit = kSideLimit[level];
  p->budget.budget_reserve = kReserve[level];
  // At level 1, b is 256 and the settings become {256, 32, 256, 256, 128, 16, 16}.
  const std::uint64_t b = kQueue[level];
  p->native_search_settings = {b, b / 8, b, b, 128, 16, kIterations[level]};
  // A container's hasher is fixed when it is constructed, so each cache is replaced by an empty
  // one carrying its own pair of keys. This has to happen before any entry is stored.
  auto* const fresh_key = &platform::fresh_hash_key;
  p->budget.improve_trials.value = decltype(p->budget.improve_trials.value)(0, ImproveTrialKeyHash{fresh_key(), fresh_key()});
  p->sequential_cache.value =
      decltype(p->sequential_cache.value)(0, NativeSequentialCacheKeyHash{fresh_key(), fresh_key()});
  p->completion_contexts.value = decltype(p->completion_contexts.value)(0, SheetListHash{fresh_key(), fresh_key()});
  p->layout_cache.value = decltype(p->layout_cache.value)(0, SheetListHash{fresh_key(), fresh_key()});
  p->candidate_cache.value =
      decltype(p->candidate_cache.value)(0, NativeCandidateCacheKeyHash{fresh_key(), fresh_key()});
  p->portfolio_flags = portfolio_flags;
  p->instance_text = std::move(instance_text);
  p->search_memory_budget = search_memory_budget.value_or(nesting_irregular::irregular_search_memory_budget());
  // The account is obtained before the session is touched, so a failure here leaves the session as
  // it was.
  auto account = native_memory_account(p->search_memory_budget);
  if (!account) return std::unexpected(account.error());
  p->memory_account = std::move(*account);
  // The session is dereferenced here, so this must come before the handle is moved away.
  use_native_memory_account(*session, p->memory_account);
  p->session = std::move(session);
  p->native_deadline = native_deadline;
  // Only the pointer moves; the problem object stays in place, so the project reference taken
  // above remains valid.
  p->local = std::move(local);
  return p;
}

}  // namespace nesting_refined_irregular
