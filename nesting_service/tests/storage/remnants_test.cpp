// Remnant inventory, availability and reservations.
#include "nesting_service/storage/remnants.hpp"

#include "nesting_service/storage/job_rows.hpp"
#include "nesting_service/storage/project_rows.hpp"
#include "records_fixture.hpp"
#include "storage_fixture.hpp"

namespace storage_test {
namespace {

// Checks how remnant stock is reserved for a job and given back, using a database that the fixture
// fills with two steel remnants and one completed job. A test sets what the job's result consumes,
// then reserves; this adds allocation rows and sets a flag in the stored result. The listed
// availability is the stored quantity minus the active allocations, so releasing brings the units
// back. The helpers read list and flag from the database instead of the returned value, which
// shows that a change was really stored.
wire::Remnant remnant(const std::string& id, const std::string& material, std::uint32_t quantity) {
  return wire::Remnant{id, material, 300, 200, quantity, wire::GrainDirection::along_width,
                       *platform::parse_json_value(R"({"z":1,"a":"shelf"})")};
}

class RemnantTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("p"), 1));
    ASSERT_TRUE(st::save_remnant_row(db(), remnant("r1", "steel", 3), 1));
    ASSERT_TRUE(st::save_remnant_row(db(), remnant("r2", "steel", 1), 1));
    job_ = snapshot("job", "p", wire::JobStatus::completed);
    result_ = job_result("p");
    ASSERT_TRUE(st::save_rectangle_job(db(), job_, &result_, 2));
  }
  // An id that is absent from the map was left out of the list. A failed load is recorded as a
  // test failure and yields an empty map, so the calling test carries on.
  std::map<std::string, std::uint32_t> available() {
    std::map<std::string, std::uint32_t> out;
    auto list = st::list_remnants_with_availability(db());
    EXPECT_TRUE(list.has_value()) << list.error().message();
    for (const auto& r : list.value_or(std::vector<wire::Remnant>{})) out[r.id] = r.quantity;
    return out;
  }
  // Reloads the job instead of looking at result_, which the reserve and release calls do not
  // update. The job row must exist and hold a result, since both are dereferenced here.
  bool stored_flag() {
    auto row = st::load_rectangle_job(db(), "job");
    EXPECT_TRUE(row.has_value() && row->has_value());
    return (*row)->result->inventory_reserved;
  }
  // Changes only the result in memory; the stored job still holds the earlier list until a call
  // writes it.
  void consume(std::vector<nesting_core::ConsumedRemnant> list) { result_.consumed_remnants = std::move(list); }

  wire::JobSnapshot job_;
  nesting_core::SolveJobResult result_;
};

TEST_F(RemnantTest, SaveAndListOrder) {
  ASSERT_TRUE(st::save_remnant_row(db(), remnant("b2", "b", 1), 3));
  ASSERT_TRUE(st::save_remnant_row(db(), remnant("a9", "a", 1), 3));
  ASSERT_TRUE(st::save_remnant_row(db(), remnant("a1", "a", 1), 3));
  auto list = st::list_remnants_with_availability(db());
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> ids;
  for (const auto& r : *list) ids.push_back(r.id);
  // The rows saved last come first here, and b2, a9, a1 come back as a1, a9, b2, so the list is
  // sorted and does not follow the order of saving.
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "a9", "b2", "r1", "r2"}));
  EXPECT_EQ((*list)[3], remnant("r1", "steel", 3));
  // The metadata was given with z before a; it is stored with its keys in ascending order.
  EXPECT_EQ(text_scalar("SELECT metadata_json FROM remnants WHERE id='r1'"), R"({"a":"shelf","z":1})");
  EXPECT_EQ(text_scalar("SELECT grain_direction FROM remnants WHERE id='r1'"), "along_width");
}

TEST_F(RemnantTest, ReserveAndReleaseChangeAvailability) {
  consume({{"r1", 2}});
  auto reserved = st::reserve_job_remnants(db(), job_, result_, 5);
  ASSERT_TRUE(reserved.has_value()) << reserved.error().message();
  EXPECT_TRUE(reserved->inventory_reserved);
  EXPECT_TRUE(stored_flag());
  // r1 had 3 units and 2 are now reserved, which leaves 1; r2 is untouched.
  EXPECT_EQ(available(), (std::map<std::string, std::uint32_t>{{"r1", 1}, {"r2", 1}}));

  auto released = st::release_job_remnants(db(), job_, *reserved, 6);
  ASSERT_TRUE(released.has_value());
  EXPECT_FALSE(released->inventory_reserved);
  EXPECT_FALSE(stored_flag());
  EXPECT_EQ(available(), (std::map<std::string, std::uint32_t>{{"r1", 3}, {"r2", 1}}));
  // Releasing with nothing active still stores the flag.
  ASSERT_TRUE(st::release_job_remnants(db(), job_, *reserved, 7));
  EXPECT_FALSE(stored_flag());

  // Taking all 3 units removes r1 from the list instead of showing it with quantity 0.
  consume({{"r1", 3}});
  ASSERT_TRUE(st::reserve_job_remnants(db(), job_, result_, 8));
  EXPECT_EQ(available(), (std::map<std::string, std::uint32_t>{{"r2", 1}}));
}

TEST_F(RemnantTest, ReservationIsAllOrNothing) {
  // r1 alone could be served, but r2 has 1 unit and 2 are asked for. The zero count below shows
  // that no allocation of r1 stays behind when a later remnant is refused.
  consume({{"r1", 1}, {"r2", 2}});
  auto r = st::reserve_job_remnants(db(), job_, result_, 5);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid stored data: remnant r2 has 1 units available, 2 required");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM remnant_allocations"), 0);
  EXPECT_FALSE(stored_flag());

  consume({{"r1", 1}, {"gone", 1}});
  EXPECT_EQ(st::reserve_job_remnants(db(), job_, result_, 5).error().message(),
            "invalid stored data: remnant gone no longer exists");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM remnant_allocations"), 0);

  // The ghost job was never saved. With a remnant to allocate, the call ends in a database error;
  // with an empty list there is nothing to allocate, so it gets as far as updating the job's flag
  // and reports the missing row there.
  consume({{"r1", 1}});
  auto ghost = snapshot("ghost", "p");
  EXPECT_EQ(st::reserve_job_remnants(db(), ghost, result_, 5).error().kind, st::StorageErrc::Database);
  consume({});
  EXPECT_EQ(st::reserve_job_remnants(db(), ghost, result_, 5).error().message(),
            "invalid stored data: job ghost disappeared while updating its inventory reservation");
}

// The flag records that the reservation was carried out, not that any stock is held: with nothing
// consumed it is set while no allocation row exists.
TEST_F(RemnantTest, EmptyConsumptionReservesNothingButSetsTheFlag) {
  consume({});
  auto r = st::reserve_job_remnants(db(), job_, result_, 5);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(stored_flag());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM remnant_allocations"), 0);
}

TEST_F(RemnantTest, SecondActiveAllocationOfTheSameJob) {
  consume({{"r1", 1}});
  ASSERT_TRUE(st::reserve_job_remnants(db(), job_, result_, 5));
  // One unit is taken and 2 are left, so this second request for 1 unit passes the stock check and
  // is refused by the database, as the job already holds an active allocation of r1.
  auto again = st::reserve_job_remnants(db(), job_, result_, 6);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().message().starts_with("database error: ")) << again.error().message();
  // Asking for 3 with 2 left fails in the stock check instead, which comes before the insert and
  // has its own message.
  consume({{"r1", 3}});
  EXPECT_EQ(st::reserve_job_remnants(db(), job_, result_, 6).error().message(),
            "invalid stored data: remnant r1 has 2 units available, 3 required");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM remnant_allocations"), 1);
}

TEST_F(RemnantTest, QuantityBelowReservationsGoesNegative) {
  consume({{"r1", 2}});
  ASSERT_TRUE(st::reserve_job_remnants(db(), job_, result_, 5));
  // Saving a remnant does not look at its reservations: the quantity drops to 1 while 2 units are
  // reserved, so the availability is 1 - 2 = -1. The list leaves such a remnant out, and the
  // refusal below reports the signed number.
  ASSERT_TRUE(st::save_remnant_row(db(), remnant("r1", "steel", 1), 6));
  EXPECT_EQ(available().count("r1"), 0u);
  ASSERT_TRUE(st::save_rectangle_job(db(), snapshot("job2", "p", wire::JobStatus::completed), &result_, 7));
  consume({{"r1", 1}});
  EXPECT_EQ(st::reserve_job_remnants(db(), snapshot("job2", "p"), result_, 8).error().message(),
            "invalid stored data: remnant r1 has -1 units available, 1 required");
}

TEST_F(RemnantTest, ProjectHasReservedRemnants) {
  // The function under test takes a bare connection, so the lock is taken here. It lives only as
  // long as one call of the lambda and is gone before the next reserve or release.
  auto check = [&] {
    auto locked = db().lock();
    return st::project_has_reserved_remnants(locked->connection(), "p").value();
  };
  EXPECT_FALSE(check());
  consume({{"r2", 1}});
  ASSERT_TRUE(st::reserve_job_remnants(db(), job_, result_, 5));
  EXPECT_TRUE(check());
  ASSERT_TRUE(st::release_job_remnants(db(), job_, result_, 6));
  EXPECT_FALSE(check());
}

TEST_F(RemnantTest, StoredRowsThatBreakTheRules) {
  exec("UPDATE remnants SET grain_direction='diagonal' WHERE id='r2'");
  auto grain = st::list_remnants_with_availability(db());
  ASSERT_FALSE(grain.has_value());
  EXPECT_EQ(grain.error().message(), "invalid stored data: unknown grain direction diagonal for remnant r2");
  // Each update repairs the damage of the step before and adds a new one, so every error has a
  // single cause.
  exec("UPDATE remnants SET grain_direction='none', metadata_json='{x' WHERE id='r2'");
  EXPECT_EQ(st::list_remnants_with_availability(db()).error().kind, st::StorageErrc::Serialization);
  exec("UPDATE remnants SET metadata_json='null', width=-4 WHERE id='r2'");
  EXPECT_EQ(st::list_remnants_with_availability(db()).error().kind, st::StorageErrc::Database);
  // 4294967296 is 2^32, one more than the 32-bit quantity of a remnant can hold; it is refused,
  // not cut down to 0.
  exec("UPDATE remnants SET width=4, quantity=4294967296 WHERE id='r2'");
  EXPECT_EQ(st::list_remnants_with_availability(db()).error().kind, st::StorageErrc::Database);
  auto wide = remnant("w", "m", 1);
  // This is 2^63, one above the largest signed 64-bit integer, which is the widest integer SQLite
  // stores. The save must fail instead of writing a negative width.
  wide.width = 9223372036854775808ull;
  EXPECT_EQ(st::save_remnant_row(db(), wide, 1).error().kind, st::StorageErrc::Database);
}

}  // namespace
}  // namespace storage_test
