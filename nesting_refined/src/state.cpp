// State equality, the state fingerprint and the hashers of state and sheet maps.
#include "nesting_refined/state.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/fnv1a.hpp"
#include "remembered.hpp"

namespace nesting_refined {
namespace {

inline std::uint64_t rotl(std::uint64_t v, unsigned k) { return std::rotl(v, static_cast<int>(k)); }

inline std::uint64_t fold_sequence(std::uint64_t h, const std::vector<std::uint64_t>& seq) {
  for (std::size_t i = 0; i < seq.size(); ++i) h = platform::fnv1a_fold_word(h, rotl(seq[i], i % 63));
  return h;
}

}  // namespace

std::uint64_t directive_word(const PlacementDirective& d) {
  switch (d.tag) {
    case DirectiveTag::None: return 0;
    case DirectiveTag::PreferredSheet: return d.sheet | 0x1000000000000000ULL;
    case DirectiveTag::PreferredPosition:
      return rotl(d.sheet, 41) ^ rotl(d.gap_id, 7) ^ rotl(d.x, 17) ^ rotl(d.y, 29) ^ 0x2000000000000000ULL;
    case DirectiveTag::Adjacent:
      return (d.partner << 3) | static_cast<std::uint64_t>(d.side) | 0x3000000000000000ULL;
  }
  return 0;
}

bool physical_layouts_equal(const PhysicalLayoutHandle& a, const PhysicalLayoutHandle& b) {
  if (!a || !b) return !a && !b;
  return a == b || *a == *b;
}

bool operator==(const RefinedLayoutState& a, const RefinedLayoutState& b) {
  return physical_layouts_equal(a.physical_layout, b.physical_layout) && a.order == b.order &&
         a.rotated == b.rotated && a.decoder == b.decoder && a.stock_order == b.stock_order &&
         a.directives == b.directives;
}

void sip_write_optional_text(SipHash13& h, const std::optional<std::string>& s) {
  h.write_u64(s ? 1 : 0);
  if (s) h.write_text(*s);
}

namespace {

// The bytes of a hashed record gathered in a block and fed to the hasher a block at a time:
// the same stream as feeding them one by one, taken in whole words.
class SipBlock {
 public:
  explicit SipBlock(SipHash13& h) : h_(h) {}
  SipBlock(const SipBlock&) = delete;
  SipBlock& operator=(const SipBlock&) = delete;
  ~SipBlock() { flush(); }

  void u8(std::uint8_t v) {
    room(1);
    buf_[n_++] = v;
  }
  void u32(std::uint32_t v) {
    room(4);
    for (int b = 0; b < 4; ++b) buf_[n_++] = static_cast<unsigned char>(v >> (8 * b));
  }
  void u64(std::uint64_t v) {
    room(8);
    for (int b = 0; b < 8; ++b) buf_[n_++] = static_cast<unsigned char>(v >> (8 * b));
  }
  // The text's bytes, then one 0xFF byte.
  void text(std::string_view s) {
    if (s.size() >= kSize) {
      flush();
      h_.write(s.data(), s.size());
    } else {
      room(s.size());
      if (!s.empty()) std::memcpy(buf_ + n_, s.data(), s.size());
      n_ += s.size();
    }
    u8(0xFF);
  }
  void optional_text(const std::optional<std::string>& s) {
    u64(s ? 1 : 0);
    if (s) text(*s);
  }

 private:
  static constexpr std::size_t kSize = 1024;
  void room(std::size_t k) {
    if (n_ + k > kSize) flush();
  }
  void flush() {
    if (n_ != 0) h_.write(buf_, n_);
    n_ = 0;
  }

  SipHash13& h_;
  std::size_t n_ = 0;
  unsigned char buf_[kSize];
};

// Every field of one sheet, so equal sheets (as `==` sees them) always hash alike.
void sip_write_sheet(SipBlock& h, const nesting_core::SheetLayout& s) {
  h.u64(s.sheet_index);
  h.u32(s.stock_instance_index);
  h.text(s.stock_type_id);
  h.optional_text(s.material_id);
  h.optional_text(s.source_remnant_id);
  h.u64(s.width);
  h.u64(s.height);
  h.u64(s.placements.size());
  for (const auto& p : s.placements) {
    h.text(p.part_instance_id);
    h.text(p.part_type_id);
    h.text(p.label);
    h.u64(p.x);
    h.u64(p.y);
    h.u64(p.width);
    h.u64(p.height);
    h.u8(p.rotated ? 1 : 0);
    h.optional_text(p.order_id);
  }
}
}  // namespace

void sip_write_sheets(SipHash13& h, const PhysicalLayout& sheets) {
  SipBlock b(h);
  b.u64(sheets.size());
  for (const auto& s : sheets) sip_write_sheet(b, s);
}

// ---- identities ------------------------------------------------------------------------------

namespace {
std::uint64_t fold_decisions(const RefinedLayoutState& s) {
  std::uint64_t h = fold_sequence(platform::kFnv1aOffset, s.order);
  for (std::size_t i = 0; i < s.rotated.size(); ++i) h = platform::fnv1a_fold_word(h, 2 * i + s.rotated[i]);
  h = fold_sequence(h, s.stock_order);
  for (std::size_t i = 0; i < s.directives.size(); ++i)
    h = platform::fnv1a_fold_word(h, rotl(directive_word(s.directives[i]), i % 63));
  return h ^ (std::uint64_t{s.decoder} << 47);
}
}  // namespace

namespace {

std::uint64_t layout_identity(const PhysicalLayout& sheets) {
  SipHash13 h(0, 0);
  sip_write_sheets(h, sheets);
  return h.finish();
}

// The identities of the layouts hashed last on this thread.
std::uint64_t remembered_layout_identity(const PhysicalLayoutHandle& handle) {
  return remembered_for<64>(handle, [](const PhysicalLayout& layout) { return layout_identity(layout); });
}

}  // namespace

std::uint64_t fingerprint_rect_layout_state(const RefinedLayoutState& s) {
  if (s.physical_layout) return remembered_layout_identity(s.physical_layout);
  return fold_decisions(s);
}

std::uint64_t recomputed_rect_layout_fingerprint(const RefinedLayoutState& s) {
  if (s.physical_layout) return layout_identity(*s.physical_layout);
  return fold_decisions(s);
}

std::size_t StateHash::operator()(const RefinedLayoutState& s) const {
  // Equal states have equal layouts, so the layout's identity alone is a hash consistent with
  // equality; the decisions of a physical state follow from its layout and are left to the
  // equality test.
  const std::uint64_t h = fingerprint_rect_layout_state(s);
  return static_cast<std::size_t>((h ^ key) * 0x9E3779B97F4A7C15ULL);
}

std::size_t SheetHash::operator()(const nesting_core::SheetLayout& s) const {
  // A table hash only: the sheet's size, stock and rectangles, mixed word by word. Equal sheets
  // agree on every one of them; the table's equality test reads the rest.
  std::uint64_t h = key ^ 0x243F6A8885A308D3ULL;
  auto mix = [&h](std::uint64_t v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
  };
  mix(std::hash<std::string_view>{}(s.stock_type_id));
  mix(s.sheet_index);
  mix(s.width);
  mix(s.height);
  mix(s.placements.size());
  for (const auto& p : s.placements) {
    mix(p.x);
    mix(p.y);
    mix(p.width ^ (p.height << 32) ^ (p.height >> 32));
    mix((p.rotated ? 1 : 0) | (std::uint64_t{p.part_instance_id.size()} << 1));
  }
  return static_cast<std::size_t>(h ^ (h >> 31));
}

}  // namespace nesting_refined
