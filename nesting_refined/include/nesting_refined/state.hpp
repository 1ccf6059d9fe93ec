// File: nesting_refined/state.hpp
//
// The search point of the refined rectangle solver: the decisions from which a decoder rebuilds
// a layout (part order, turned flags, stock preference, per-part placement directives, decoder),
// or a finished physical layout that alone defines the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nesting_core/model.hpp"
#include "platform/siphash.hpp"

namespace nesting_refined {

// nesting_refined::DirectiveTag: the variants of a placement directive; the numbers are folded
// into the state fingerprint.
enum class DirectiveTag : std::uint8_t { None = 0, PreferredSheet = 1, PreferredPosition = 2, Adjacent = 3 };

// nesting_refined::Side and Axis: the side of a partner and the direction of a sheet operation.
enum class Side : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };
enum class Axis : std::uint8_t { Horizontal = 0, Vertical = 1 };

// nesting_refined::PlacementDirective: an optional placement preference of one part instance.
// Only the words of its tag are meaningful; the factories zero the others, and equality reads
// only the words of the tag.
struct PlacementDirective {
  DirectiveTag tag = DirectiveTag::None;
  std::uint64_t sheet = 0;    // PreferredSheet, PreferredPosition
  std::uint64_t gap_id = 0;   // PreferredPosition: the gap a move aimed at; not decoded
  std::uint64_t x = 0;        // PreferredPosition
  std::uint64_t y = 0;        // PreferredPosition
  std::uint64_t partner = 0;  // Adjacent: instance index
  Side side = Side::Left;     // Adjacent

  static PlacementDirective none() { return {}; }
  static PlacementDirective preferred_sheet(std::uint64_t sheet) {
    PlacementDirective d;
    d.tag = DirectiveTag::PreferredSheet;
    d.sheet = sheet;
    return d;
  }
  static PlacementDirective preferred_position(std::uint64_t sheet, std::uint64_t gap_id,
                                               std::uint64_t x, std::uint64_t y) {
    PlacementDirective d;
    d.tag = DirectiveTag::PreferredPosition;
    d.sheet = sheet;
    d.gap_id = gap_id;
    d.x = x;
    d.y = y;
    return d;
  }
  static PlacementDirective adjacent(std::uint64_t partner, Side side) {
    PlacementDirective d;
    d.tag = DirectiveTag::Adjacent;
    d.partner = partner;
    d.side = side;
    return d;
  }

  friend bool operator==(const PlacementDirective& a, const PlacementDirective& b) {
    if (a.tag != b.tag) return false;
    switch (a.tag) {
      case DirectiveTag::None: return true;
      case DirectiveTag::PreferredSheet: return a.sheet == b.sheet;
      case DirectiveTag::PreferredPosition:
        return a.sheet == b.sheet && a.gap_id == b.gap_id && a.x == b.x && a.y == b.y;
      case DirectiveTag::Adjacent: return a.partner == b.partner && a.side == b.side;
    }
    return false;
  }
};

// The 64-bit word of a directive that the state fingerprint and the element keys fold in.
std::uint64_t directive_word(const PlacementDirective& d);

// nesting_refined::PhysicalLayout: finished sheets, shared between states and never changed.
using PhysicalLayout = std::vector<nesting_core::SheetLayout>;
using PhysicalLayoutHandle = std::shared_ptr<const PhysicalLayout>;

// nesting_refined::RefinedLayoutState: one search point. Copies share the physical layout.
struct RefinedLayoutState {
  PhysicalLayoutHandle physical_layout;          // when present, the state decodes from it alone
  std::vector<std::uint64_t> order;              // instance indexes, first placed first
  std::vector<std::uint8_t> rotated;             // by instance index: 1 placed turned
  std::uint8_t decoder = 0;                      // 0 maxrects, 1 skyline, other guillotine
  std::vector<std::uint64_t> stock_order;        // stock type indexes, most preferred first
  std::vector<PlacementDirective> directives;    // by instance index

  friend bool operator==(const RefinedLayoutState& a, const RefinedLayoutState& b);
};

// Equality of physical layouts: both absent, or the same instance, or equal sheet by sheet.
bool physical_layouts_equal(const PhysicalLayoutHandle& a, const PhysicalLayoutHandle& b);

// `fingerprint_rect_layout_state`: the state identity (SipHash-1-3 of the sheets for a state
// with a physical layout, FNV-1a folding of the decisions otherwise).
std::uint64_t fingerprint_rect_layout_state(const RefinedLayoutState& state);
// The same identity computed afresh from the sheets: `fingerprint_rect_layout_state` remembers
// the identities of the layouts it hashed last.
std::uint64_t recomputed_rect_layout_fingerprint(const RefinedLayoutState& state);

// A hasher consistent with state equality, keyed per map so that no order depends on it.
struct StateHash {
  std::uint64_t key = 0;
  std::size_t operator()(const RefinedLayoutState& s) const;
};

// A hasher of sheets for the sheet-metrics cache, keyed per map.
struct SheetHash {
  std::uint64_t key = 0;
  std::size_t operator()(const nesting_core::SheetLayout& s) const;
};

// SipHash-1-3 with two 64-bit keys over a byte stream fed in pieces.
using SipHash13 = platform::SipHash13;

// An optional text: the word 1 and the text (bytes then 0xFF) when present, the word 0 when not.
void sip_write_optional_text(SipHash13& h, const std::optional<std::string>& s);

// Feeds the sheets of a layout in the fixed field order of the state fingerprint.
void sip_write_sheets(SipHash13& h, const PhysicalLayout& sheets);

}  // namespace nesting_refined
