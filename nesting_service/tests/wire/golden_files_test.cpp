// Golden texts of the wire records (tests/data/wire): each reads, writes back byte for byte, and
// survives the trip through a value tree.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "nesting_service/wire.hpp"
#include "platform/json.hpp"

namespace wire = nesting_service::wire;

namespace {

std::string load(const std::string& name) {
  // Binary mode keeps line ends as stored, which the byte comparison needs. A file that cannot be
  // opened gives an empty string, not an error.
  std::ifstream in(std::string(BRIVANE_TEST_DATA_DIR) + "/wire/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads `text` as T, returns the rewritten text; checks the value-tree round trip on the way.
template <class T>
std::string round_trip(const std::string& text) {
  auto record = platform::read_json<T>(text);
  // Failures come back as text, so the caller's comparison with the golden text prints the cause.
  if (!record) return "refused: " + record.error().message();
  auto via_tree = platform::read_json_value<T>(platform::to_json_value(*record));
  if (!via_tree) return "tree refused: " + via_tree.error().message();
  if (!(*via_tree == *record)) return "tree round trip changed the record";
  return platform::to_json_text(*record);
}

TEST(GoldenFiles, EveryRecordWritesBackItsText) {
  struct Row {
    const char* file;
    std::function<std::string(const std::string&)> trip;
  };
  const Row rows[] = {
      {"job_snapshot.json", round_trip<wire::JobSnapshot>},
      {"run_context.json", round_trip<wire::RunContext>},
      {"selected_run.json", round_trip<wire::SelectedRun>},
      {"run_history_page.json", round_trip<wire::RunHistoryPage>},
      {"validation.json", round_trip<wire::Validation>},
      {"remnant.json", round_trip<wire::Remnant>},
      {"job_event.json", round_trip<wire::JobEvent>},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string golden = load(row.file);
    // Catches a missing file before the comparison. Being an ASSERT, it ends the test, so later
    // rows do not run.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(row.trip(golden), golden);
  }
}

TEST(GoldenFiles, SnapshotAsAValueTreeHasSortedKeys) {
  auto snapshot = wire::read_job_snapshot_json(load("job_snapshot.json"));
  ASSERT_TRUE(snapshot);
  // The value tree orders members by key, so decoder_evaluations comes first, while the record's
  // own text starts with id.
  const std::string sorted = platform::json_value_text(platform::to_json_value(*snapshot));
  // With start position 0, rfind can match at the beginning only, which makes this a prefix test.
  EXPECT_EQ(sorted.rfind(R"({"decoder_evaluations":184467,"error":null,"feasible_evaluations":9021,)", 0), 0u);
  // Reading must not depend on member order: the sorted tree still gives an equal record.
  auto from_tree = wire::read_job_snapshot_value(platform::to_json_value(*snapshot));
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(*from_tree, *snapshot);
}

}  // namespace
