// Pinned values of the stable hashes of the layout problem (state identities, part keys, the
// instance fingerprint, move hashes, sheet pattern keys): they steer tie-breaks and identities,
// so a change to them, or to the shared hash headers, must show.
#include <gtest/gtest.h>

#include <memory>

#include "nesting_refined/moves.hpp"
#include "nesting_refined/problem.hpp"
#include "nesting_refined/sheet_search.hpp"
#include "nesting_refined/state.hpp"
#include "platform/fnv1a.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
namespace mv = nesting_refined::move;
using nr::test::part;
using nr::test::project;
using nr::test::stock;

namespace {

nesting_core::Placement placed(std::string type, std::string instance, std::uint64_t x, std::uint64_t y,
                               std::uint64_t w, std::uint64_t h, bool rotated = false) {
  nesting_core::Placement p;
  p.part_type_id = std::move(type);
  p.part_instance_id = std::move(instance);
  p.label = p.part_type_id;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.rotated = rotated;
  return p;
}

nr::PhysicalLayout two_sheets() {
  nesting_core::SheetLayout a;
  a.sheet_index = 0;
  a.stock_type_id = "S";
  a.material_id = "oak";
  a.width = 100;
  a.height = 80;
  a.placements = {placed("A", "A#1", 0, 0, 40, 30), placed("P\xc3\xa9", "P\xc3\xa9#10", 40, 0, 20, 30, true)};
  a.placements[1].order_id = "ord-7";
  nesting_core::SheetLayout b = a;
  b.sheet_index = 1;
  b.stock_instance_index = 1;
  b.material_id.reset();
  b.source_remnant_id = "R-1";
  b.placements.pop_back();
  return {a, b};
}

}  // namespace

TEST(StableHashes, StateIdentityOfAPhysicalLayoutIsPinned) {
  nr::RefinedLayoutState s;
  s.physical_layout = std::make_shared<const nr::PhysicalLayout>(two_sheets());
  EXPECT_EQ(nr::fingerprint_rect_layout_state(s), 0x5b9751573ecd715bULL);
}

TEST(StableHashes, StateIdentityOfDecisionsIsPinned) {
  nr::RefinedLayoutState s;
  s.order = {2, 0, 1, 3};
  s.rotated = {0, 1, 0, 0};
  s.stock_order = {1, 0};
  s.directives = {nr::PlacementDirective::none(), nr::PlacementDirective::none(), nr::PlacementDirective::none(),
                  nr::PlacementDirective::none()};
  s.directives[1].tag = nr::DirectiveTag::PreferredSheet;
  s.directives[1].sheet = 3;
  s.decoder = 2;
  EXPECT_EQ(nr::fingerprint_rect_layout_state(s), 0x52a22364d1bc37cfULL);
}

TEST(StableHashes, PartKeysAndInstanceFingerprintArePinned) {
  nesting_core::RectPartInstance inst;
  inst.part_type_id = "P\xc3\xa9";
  inst.width = 40;
  inst.height = 30;
  EXPECT_EQ(nr::rect_part_key(inst), 0x8bad3916f2596f57ULL);
  inst.material_id = "oak";
  EXPECT_EQ(nr::rect_part_key(inst), 0x2fb05e38d9feb320ULL);

  auto built = nr::test::build_still_problem(
      project({stock("S", 200, 200), stock("T\xff", 300, 100)}, {part("A", 40, 30, 2, true), part("B", 50, 20)}, 3),
      nullptr, nullptr, false, true, {});
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ((*built)->instance_fingerprint(), 0x9bb7f561c1b0f624ULL);
}

TEST(StableHashes, MoveHashIsFnv1aOfTheText) {
  const nr::RefinedLayoutMove moves[] = {mv::Swap{3, 7}, mv::ChangeDecoder{1},
                                         mv::EjectFromSheet{5, 2, 0, std::nullopt}};
  for (const auto& m : moves) EXPECT_EQ(nr::move_text_hash(m), platform::fnv1a(nr::move_text(m)));
  // FNV-1a 64 of "Swap { left: 3, right: 7 }", folded by hand from the definition.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char c : std::string("Swap { left: 3, right: 7 }")) h = (h ^ c) * 0x100000001b3ULL;
  EXPECT_EQ(nr::move_text_hash(mv::Swap{3, 7}), h);
  EXPECT_EQ(h, 0xfb091378624f715dULL);
}

TEST(StableHashes, SheetPatternKeysArePinned) {
  const auto sheets = two_sheets();
  EXPECT_EQ(nr::sheet_search_pattern_key(sheets[0].placements), 0x8d7aaca4a2f1695eULL);
  EXPECT_EQ(nr::layout_pattern_keys(sheets), (std::vector<std::uint64_t>{0x714607a60677746aULL, 0x8d7aaca4a2f1695eULL}));
}

namespace {

// The sheets' fields fed to the hasher one by one, in the order the state identity takes them.
void feed_field_by_field(nr::SipHash13& h, const nr::PhysicalLayout& sheets) {
  auto optional_text = [&](const std::optional<std::string>& s) {
    h.write_u64(s ? 1 : 0);
    if (s) h.write_text(*s);
  };
  h.write_u64(sheets.size());
  for (const auto& s : sheets) {
    h.write_u64(s.sheet_index);
    h.write_u32(s.stock_instance_index);
    h.write_text(s.stock_type_id);
    optional_text(s.material_id);
    optional_text(s.source_remnant_id);
    h.write_u64(s.width);
    h.write_u64(s.height);
    h.write_u64(s.placements.size());
    for (const auto& p : s.placements) {
      h.write_text(p.part_instance_id);
      h.write_text(p.part_type_id);
      h.write_text(p.label);
      h.write_u64(p.x);
      h.write_u64(p.y);
      h.write_u64(p.width);
      h.write_u64(p.height);
      h.write_u8(p.rotated ? 1 : 0);
      optional_text(p.order_id);
    }
  }
}

}  // namespace

// The sheets are hashed a block of bytes at a time; the value must be the one of feeding each
// field in turn, whatever the lengths of the texts against the block and wherever the hasher's
// partial word stands when the sheets begin.
TEST(StableHashes, SheetsHashAsTheirFieldsFedOneByOne) {
  nr::PhysicalLayout sheets = two_sheets();
  for (std::size_t i = 0; i < 120; ++i) {
    auto p = placed("T" + std::to_string(i % 7), "T#" + std::to_string(i), i * 3, i % 11, 5 + i % 4, 9, i % 3 == 0);
    if (i % 5 == 0) p.order_id = std::string(i % 13, 'o');
    sheets[1].placements.push_back(std::move(p));
  }
  for (const std::size_t long_text : {std::size_t{0}, std::size_t{1016}, std::size_t{1023}, std::size_t{1024},
                                      std::size_t{1025}, std::size_t{3000}}) {
    SCOPED_TRACE(long_text);
    nr::PhysicalLayout s = sheets;
    s[0].placements[0].label = std::string(long_text, 'x');
    s[1].source_remnant_id = std::string(long_text / 2, 'r');
    for (unsigned lead = 0; lead < 9; ++lead) {
      SCOPED_TRACE(lead);
      nr::SipHash13 plain(7, 11), blocked(7, 11);
      for (unsigned b = 0; b < lead; ++b) {
        plain.write_u8(static_cast<std::uint8_t>(b));
        blocked.write_u8(static_cast<std::uint8_t>(b));
      }
      feed_field_by_field(plain, s);
      nr::sip_write_sheets(blocked, s);
      EXPECT_EQ(blocked.finish(), plain.finish());
    }
    nr::RefinedLayoutState st;
    st.physical_layout = std::make_shared<const nr::PhysicalLayout>(s);
    nr::SipHash13 plain(0, 0);
    feed_field_by_field(plain, s);
    EXPECT_EQ(nr::fingerprint_rect_layout_state(st), plain.finish());
  }
}

// The state identity remembers the identities of the layouts it hashed last. A layout dropped
// and followed by another, often at the same address, must get its own identity, and every
// answer must be the one computed afresh from the sheets.
TEST(StableHashes, RememberedLayoutIdentitiesMatchAFreshHash) {
  const nr::PhysicalLayout base = two_sheets();
  std::vector<nr::RefinedLayoutState> alive;
  std::uint64_t distinct_misses = 0;
  for (std::uint64_t round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    nr::PhysicalLayout sheets = base;
    sheets[0].placements[0].x = round % 37;
    sheets[1].placements[0].y = round / 37;
    nr::RefinedLayoutState s;
    // A handle made with its layout in one allocation keeps that block while any weak owner
    // lives; one made apart frees the layout itself at once, so the next layout can take its
    // address.
    if (round % 2 == 0) s.physical_layout = std::make_shared<const nr::PhysicalLayout>(std::move(sheets));
    else s.physical_layout = nr::PhysicalLayoutHandle(new nr::PhysicalLayout(std::move(sheets)));
    const std::uint64_t fresh = nr::recomputed_rect_layout_fingerprint(s);
    EXPECT_EQ(nr::fingerprint_rect_layout_state(s), fresh);
    EXPECT_EQ(nr::fingerprint_rect_layout_state(s), fresh);  // now from memory
    // A copy of the state shares the layout; an equal layout in a new handle hashes alike.
    const nr::RefinedLayoutState copy = s;
    EXPECT_EQ(nr::fingerprint_rect_layout_state(copy), fresh);
    nr::RefinedLayoutState twin;
    twin.physical_layout = std::make_shared<const nr::PhysicalLayout>(*s.physical_layout);
    EXPECT_EQ(nr::fingerprint_rect_layout_state(twin), fresh);
    if (round % 3 == 0) alive.push_back(s);  // some stay, most are dropped at once
    if (alive.size() > 40) alive.erase(alive.begin());
    for (const auto& a : alive) ASSERT_EQ(nr::fingerprint_rect_layout_state(a), nr::recomputed_rect_layout_fingerprint(a));
    distinct_misses += fresh != nr::recomputed_rect_layout_fingerprint(alive.front()) ? 1 : 0;
  }
  EXPECT_GT(distinct_misses, 0u);  // the layouts did differ from one another
  // A handle that shares an owner but points elsewhere names the other layout.
  auto owner = std::make_shared<std::pair<nr::PhysicalLayout, nr::PhysicalLayout>>(base, base);
  owner->second[0].placements[0].x = 99;
  nr::RefinedLayoutState first, second;
  first.physical_layout = nr::PhysicalLayoutHandle(owner, &owner->first);
  second.physical_layout = nr::PhysicalLayoutHandle(owner, &owner->second);
  EXPECT_EQ(nr::fingerprint_rect_layout_state(first), nr::recomputed_rect_layout_fingerprint(first));
  EXPECT_EQ(nr::fingerprint_rect_layout_state(second), nr::recomputed_rect_layout_fingerprint(second));
  EXPECT_NE(nr::fingerprint_rect_layout_state(first), nr::fingerprint_rect_layout_state(second));
}
