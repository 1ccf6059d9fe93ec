// Time-limit check, admission counting, run slots and the service error texts.
#include "nesting_service/storage/admission.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace st = nesting_service::storage;

namespace {

// Exercises the time-limit check, job admission and the texts of service errors, all in memory.
// The admission tests build their own shared Admission, ask it for permits and then read its
// counters directly. A permit counts in `admitted` and under its key from admission until it is
// destroyed, and in `running` only once the wait for a run slot has given it one. Permit lifetimes
// therefore drive the tests: the end of a scope, a reset or a move stands where a job would end.
std::shared_ptr<st::Admission> make_admission(std::uint64_t capacity, std::uint64_t run_slots,
                                              std::uint64_t per_key_limit) {
  auto a = std::make_shared<st::Admission>();
  a->capacity = capacity;
  a->run_slots = run_slots;
  a->per_key_limit = per_key_limit;
  return a;
}

TEST(TimeLimit, Bounds) {
  struct Row {
    std::uint64_t seconds;
    bool accepted;
  };
  // Both ends are inclusive: 0 and 86400 pass and 86401 is the first refusal. UINT64_MAX would
  // become -1 in a signed conversion and slip under the upper bound.
  const Row rows[] = {{0, true}, {1, true}, {86400, true}, {86401, false}, {UINT64_MAX, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seconds);
    auto r = st::validate_time_limit_seconds(row.seconds);
    EXPECT_EQ(r.has_value(), row.accepted);
    if (!r) {
      EXPECT_EQ(r.error().kind, st::ServiceErrc::InvalidProject);
      EXPECT_EQ(r.error().message(), "invalid project: Time limit must be between 0 and 86400 seconds.");
    }
  }
}

TEST(Admission, RuntimeLimitAndCounting) {
  auto a = make_admission(10, 1, 5);
  // The handle's own ceiling of 60 is far below the general 86400, so 61 is refused by the handle
  // alone.
  st::AdmissionHandle h{"client", a, 60};
  auto refused = st::admit_job_with_runtime_limit(h, 61);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid project: The online host allows an explicit runtime of at most 60 seconds.");
  // A refusal hands out no permit, so a place counted here could never be given back.
  EXPECT_EQ(a->admitted, 0u);
  {
    auto p = st::admit_job_with_runtime_limit(h, 60);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(a->admitted, 1u);
    EXPECT_EQ(a->per_key.at("client"), 1u);
    // Admission alone starts nothing: the single run slot is free, yet the permit holds it only
    // after waiting for it.
    EXPECT_FALSE(p->running());
  }
  EXPECT_EQ(a->admitted, 0u);
  EXPECT_TRUE(a->per_key.empty());  // the last permit of a key removes it
}

TEST(Admission, Refusals) {
  struct Row {
    const char* name;
    std::uint64_t capacity, per_key_limit;
    bool open;
    int already_other_key;
  };
  // One reason for refusal per row. In the last, two permits of "other" fill the capacity of 2
  // while "fresh" is still below its own limit of 5. A closed admission answers with the same
  // queue-full text.
  const Row rows[] = {
      {"per-key limit 0", 10, 0, true, 0},
      {"closed", 10, 5, false, 0},
      {"at capacity with a fresh key", 2, 5, true, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto a = make_admission(row.capacity, 1, row.per_key_limit);
    // Keeps the permits alive until the row ends; dropping them early would free the places that
    // the last row needs taken.
    std::vector<st::AdmissionPermit> held;
    for (int i = 0; i < row.already_other_key; ++i) held.push_back(std::move(st::admit_job(a, "other").value()));
    // Closed only after the other permits are in, because a closed admission would refuse those as
    // well.
    a->open = row.open;
    auto r = st::admit_job(a, "fresh");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "solver queue is full; retry after a job finishes");
    EXPECT_EQ(a->admitted, static_cast<std::uint64_t>(row.already_other_key));
  }
  // With 10 places and a limit of 2 per key, the third "k" is refused although places remain, and
  // "j" still gets in.
  auto a = make_admission(10, 1, 2);
  auto p1 = st::admit_job(a, "k");
  auto p2 = st::admit_job(a, "k");
  ASSERT_TRUE(p1 && p2);
  EXPECT_FALSE(st::admit_job(a, "k").has_value());
  EXPECT_TRUE(st::admit_job(a, "j").has_value());
}

TEST(Admission, RunSlotsAndCancelledWait) {
  auto a = make_admission(10, 1, 10);
  std::atomic<bool> no_cancel{false};
  auto first = st::admit_job(a, "k").value();
  st::admission_wait_for_run_slot(first, no_cancel);
  EXPECT_TRUE(first.running());
  EXPECT_EQ(a->running, 1u);

  auto second = std::make_unique<st::AdmissionPermit>(st::admit_job(a, "k").value());
  std::atomic<bool> cancel{false};
  std::thread waiter([&] { st::admission_wait_for_run_slot(*second, cancel); });
  // The store may land before or during the wait, and both must end it. It notifies nobody, so the
  // wait has to look at the flag itself.
  cancel = true;  // no release happens: the wait must still end
  waiter.join();
  EXPECT_FALSE(second->running());
  // Destroying a permit that never ran lowers `admitted` from 2 to 1 but must leave `running` at
  // 1, since that slot belongs to `first`.
  second.reset();
  EXPECT_EQ(a->admitted, 1u);
  EXPECT_EQ(a->running, 1u);
  EXPECT_EQ(a->per_key.at("k"), 1u);

  // A released slot is taken by a waiter.
  auto third = st::admit_job(a, "k").value();
  // This thread blocks or arrives late, depending on timing. The slot frees when `gone`, which
  // takes over the permit of `first`, dies at the end of its block.
  std::thread t([&] { st::admission_wait_for_run_slot(third, no_cancel); });
  { auto gone = std::move(first); }
  t.join();
  EXPECT_TRUE(third.running());
  EXPECT_EQ(a->running, 1u);
}

TEST(ServiceErrorText, Renderings) {
  struct Row {
    st::ServiceError error;
    const char* text;
  };
  // Several project messages are joined with "; " after a single prefix, and a storage error keeps
  // its own text with no prefix added.
  const Row rows[] = {
      {st::ServiceError::invalid_project({"a"}), "invalid project: a"},
      {st::ServiceError::invalid_project({"a", "b", "c"}), "invalid project: a; b; c"},
      {st::ServiceError::project_not_found("p"), "project not found: p"},
      {st::ServiceError::with_id(st::ServiceErrc::ProjectHasUnfinishedJobs, "p"),
       "Project p has unfinished jobs. Wait for completion or stop them before deleting."},
      {st::ServiceError::with_id(st::ServiceErrc::ProjectHasReservedRemnants, "p"),
       "Project p has reserved remnants. Release the reservations before deleting."},
      {st::ServiceError::job_not_found("j"), "job not found: j"},
      {st::ServiceError::with_id(st::ServiceErrc::JobAlreadyFinished, "j"), "job is already finished: j"},
      {st::ServiceError::with_id(st::ServiceErrc::JobNotCompleted, "j"), "job is not completed: j"},
      {st::ServiceError::with_id(st::ServiceErrc::InventoryAlreadyReserved, "j"), "job inventory is already reserved: j"},
      {st::ServiceError::with_id(st::ServiceErrc::InventoryNotReserved, "j"), "job inventory is not reserved: j"},
      {st::ServiceError::queue_closed(), "solver queue is closed"},
      {st::ServiceError::queue_full(), "solver queue is full; retry after a job finishes"},
      {st::ServiceError::from_storage(st::StorageError::lock_poisoned()), "database lock was poisoned"},
      {st::ServiceError::from_storage(st::StorageError::invalid_data("x")), "invalid stored data: x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(st::service_error_display(row.error), row.text);
  }
}

}  // namespace
