// Seeded random records round-trip through text and through value trees unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "nesting_service/wire.hpp"
#include "platform/json.hpp"

namespace wire = nesting_service::wire;

namespace {

// All draws advance one engine, so a record depends on the seed and on each draw made before it.
// Inserting a draw changes the records that follow.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}
  std::uint64_t u64() {
    // Zero and the largest value each take a quarter of the draws, since a uniform 64-bit draw
    // would practically never hit them.
    switch (rng_() % 4) {
      case 0: return 0;
      case 1: return 18446744073709551615u;
      default: return rng_();
    }
  }
  bool flip() { return rng_() % 2 == 0; }
  template <class E>
  E pick(int count) {
    // Valid only for enumerations numbered 0 to count - 1; a count of 3 gives 0, 1 or 2.
    return static_cast<E>(rng_() % static_cast<std::uint64_t>(count));
  }
  // Texts with quotes, backslashes, control characters and non-ASCII letters.
  std::string text() {
    // Letters outside ASCII are whole pieces, so no text can contain a cut encoding sequence.
    static const char* pieces[] = {"a", "\"", "\\", "\n", "\x01", "\x1f", "/", "\u017e", "\u00e9", "job-", " ", "\t"};
    std::string s;
    // Between 0 and 5 pieces, so empty texts occur too.
    const auto n = rng_() % 6;
    for (std::uint64_t i = 0; i < n; ++i) s += pieces[rng_() % 12];
    return s;
  }
  template <class T>
  std::optional<T> maybe(T v) {
    return flip() ? std::optional<T>(std::move(v)) : std::nullopt;
  }

 private:
  std::mt19937_64 rng_;
};

// T needs equality besides its readers and writers. A failed ASSERT leaves only this helper; the
// calling test goes on with its next record.
template <class T>
void expect_round_trips(const T& record) {
  const std::string text = platform::to_json_text(record);
  auto from_text = platform::read_json<T>(text);
  ASSERT_TRUE(from_text) << from_text.error().message() << "\n" << text;
  EXPECT_EQ(*from_text, record) << text;
  auto from_tree = platform::read_json_value<T>(platform::to_json_value(record));
  ASSERT_TRUE(from_tree) << from_tree.error().message();
  EXPECT_EQ(*from_tree, record);
  // Writing the copy again must give the same bytes, which also catches differences that equality
  // overlooks.
  EXPECT_EQ(platform::to_json_text(*from_text), text);
}

TEST(RoundTrip, RandomRecords) {
  Gen g(20261215);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    // Braced initializers are evaluated left to right, so the order of the draws is fixed.
    wire::JobSnapshot s{g.text(), g.text(), g.pick<wire::JobStatus>(6), g.pick<wire::SolveProfile>(3), g.u64(),
                        {g.pick<wire::WasteObjective>(2), g.u64(), g.u64()}, {}, g.u64(), g.maybe(g.u64()),
                        g.maybe(g.u64()), g.u64(), g.u64(), g.flip(), g.maybe(g.text())};
    if (g.flip()) s.remnant_ids = {g.text(), g.text()};
    expect_round_trips(s);

    wire::JobEvent e{g.text(), g.u64(), g.pick<wire::JobEventKind>(7), g.pick<wire::JobStatus>(6), g.u64(), g.u64(),
                     g.u64(), g.text()};
    expect_round_trips(e);

    platform::JsonValue project = platform::JsonValue::object();
    project[g.text()] = g.u64();
    // No piece starts with "z", so this key cannot collide with the one above.
    project["z" + g.text()] = platform::JsonValue::array({g.text(), -5, 2.5, nullptr, g.flip()});
    wire::RunContext c{g.pick<wire::ProjectFamily>(3), project, g.text(), g.maybe(g.u64())};
    expect_round_trips(c);

    wire::SelectedRun r{g.pick<wire::ProjectFamily>(3), g.pick<wire::SolveProfile>(3), g.u64(),
                        g.pick<wire::SelectedAlgorithm>(5), project, platform::JsonValue(g.text()),
                        g.maybe(project), g.u64(), g.u64(), g.maybe(platform::JsonValue(g.u64()))};
    expect_round_trips(r);

    // The cast keeps the low 32 bits, so the largest draw becomes 4294967295 and zero stays zero.
    wire::Remnant m{g.text(), g.text(), g.u64(), g.u64(), static_cast<std::uint32_t>(g.u64()),
                    g.pick<wire::GrainDirection>(3), project};
    expect_round_trips(m);

    expect_round_trips(wire::RunHistoryPage{{{s, g.text(), g.maybe(g.u64()), g.flip(), g.maybe(g.text())}}, g.u64()});
    expect_round_trips(wire::Validation{g.flip(), {g.text()}});
  }
}

}  // namespace
