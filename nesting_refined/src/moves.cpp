// The text form of moves, their hash and the move set.
#include "nesting_refined/moves.hpp"
#include "platform/fnv1a.hpp"

#include <random>

namespace nesting_refined {
namespace {

// Writes "Name { a: 1, b: 2 }" field by field.
class Fields {
 public:
  Fields(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  Fields& u(std::string_view n, std::uint64_t v) { return key(n) += std::to_string(v), *this; }
  Fields& b(std::string_view n, bool v) { return key(n) += v ? "true" : "false", *this; }
  Fields& t(std::string_view n, std::string_view v) { return key(n) += v, *this; }
  Fields& opt(std::string_view n, const std::optional<std::uint64_t>& v) {
    std::string& o = key(n);
    if (v) {
      o += "Some(";
      o += std::to_string(*v);
      o += ")";
    } else {
      o += "None";
    }
    return *this;
  }
  std::string& raw(std::string_view n) { return key(n); }
  void done() { out_ += " }"; }

 private:
  std::string& key(std::string_view n) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += n;
    out_ += ": ";
    return out_;
  }
  std::string& out_;
  bool first_ = true;
};

std::string_view side_name(Side s) {
  switch (s) {
    case Side::Left: return "Left";
    case Side::Right: return "Right";
    case Side::Top: return "Top";
    case Side::Bottom: return "Bottom";
  }
  return "Left";
}
std::string_view axis_name(Axis a) { return a == Axis::Vertical ? "Vertical" : "Horizontal"; }
std::string_view decoder_name(std::uint8_t d) {
  switch (d) {
    case 0: return "MaxRectsBssf";
    case 1: return "SkylineBottomLeft";
    default: return "GuillotineBssf";
  }
}

void action_text(std::string& o, const GeometryAction& a) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, action::Rebuild>) {
          Fields f(o, "Rebuild");
          f.u("suffix", x.suffix);
          Fields c(f.raw("choice"), "ConstructionChoice");
          c.u("axis", x.choice.axis).b("patterns", x.choice.patterns).u("beam_width", x.choice.beam_width);
          c.b("reduce_sheets", x.choice.reduce_sheets).done();
          f.done();
        } else if constexpr (std::is_same_v<T, action::Insert>) {
          Fields(o, "Insert").u("part", x.part).u("sheet", x.sheet).u("axis", x.axis).done();
        } else {
          std::string_view name = std::is_same_v<T, action::Compact>  ? "Compact"
                                  : std::is_same_v<T, action::Repack> ? "Repack"
                                  : std::is_same_v<T, action::FreeStrip> ? "FreeStrip"
                                                                         : "Evacuate";
          Fields(o, name).u("sheet", x.sheet).u("axis", x.axis).done();
        }
      },
      a);
}

}  // namespace

std::string move_text(const RefinedLayoutMove& m) {
  std::string o;
  o.reserve(64);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, move::Geometry>) {
          o += "Geometry(";
          action_text(o, x.action);
          o += ")";
        } else if constexpr (std::is_same_v<T, move::Swap>) {
          Fields(o, "Swap").u("left", x.left).u("right", x.right).done();
        } else if constexpr (std::is_same_v<T, move::Relocate>) {
          Fields(o, "Relocate").u("from", x.from).u("to", x.to).done();
        } else if constexpr (std::is_same_v<T, move::RelocateBlock>) {
          Fields(o, "RelocateBlock").u("start", x.start).u("length", x.length).u("to", x.to).done();
        } else if constexpr (std::is_same_v<T, move::ToggleRotation>) {
          Fields(o, "ToggleRotation").u("part", x.part).done();
        } else if constexpr (std::is_same_v<T, move::Reverse>) {
          Fields(o, "Reverse").u("start", x.start).u("end", x.end).done();
        } else if constexpr (std::is_same_v<T, move::ChangeDecoder>) {
          Fields(o, "ChangeDecoder").t("decoder", decoder_name(x.decoder)).done();
        } else if constexpr (std::is_same_v<T, move::SwapStockPreference>) {
          Fields(o, "SwapStockPreference").u("left", x.left).u("right", x.right).done();
        } else if constexpr (std::is_same_v<T, move::PlaceAdjacent>) {
          Fields(o, "PlaceAdjacent").u("part", x.part).u("partner", x.partner).b("before", x.before)
              .t("side", side_name(x.side)).done();
        } else if constexpr (std::is_same_v<T, move::TargetGap>) {
          Fields(o, "TargetGap").u("part", x.part).u("target_sheet", x.target_sheet).u("gap_id", x.gap_id)
              .u("x", x.x).u("y", x.y).b("rotated", x.rotated).opt("anchor", x.anchor).done();
        } else if constexpr (std::is_same_v<T, move::EjectFromSheet>) {
          Fields(o, "EjectFromSheet").u("part", x.part).u("weak_sheet", x.weak_sheet)
              .u("target_sheet", x.target_sheet).opt("anchor", x.anchor).done();
        } else if constexpr (std::is_same_v<T, move::AlignCut>) {
          Fields(o, "AlignCut").u("part", x.part).u("partner", x.partner).t("axis", axis_name(x.axis)).done();
        } else if constexpr (std::is_same_v<T, move::RelocateContactBlock>) {
          Fields(o, "RelocateContactBlock").u("anchor", x.anchor).u("partner", x.partner)
              .u("before_part", x.before_part).done();
        } else if constexpr (std::is_same_v<T, move::EjectionChain>) {
          Fields(o, "EjectionChain").u("first", x.first).u("second", x.second)
              .u("target_sheet", x.target_sheet).opt("anchor", x.anchor).done();
        } else {
          Fields(o, "ClearDirective").u("part", x.part).done();
        }
      },
      m);
  return o;
}

std::uint64_t move_text_hash(const RefinedLayoutMove& m) { return platform::fnv1a(move_text(m)); }

std::size_t MoveHash::operator()(const RefinedLayoutMove& m) const {
  // The text covers the variant and every field, so it is a faithful key.
  return static_cast<std::size_t>((move_text_hash(m) ^ key) * 0x9E3779B97F4A7C15ULL);
}

namespace {
// Per-thread hashing keys: one device read per thread, then a splitmix step per table.
std::uint64_t next_table_key() {
  thread_local std::uint64_t state = (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}
}  // namespace

std::uint64_t random_table_key() { return next_table_key(); }

RectMoveSet::RectMoveSet() : set_(16, MoveHash{next_table_key()}) {}

bool RectMoveSet::insert(const RefinedLayoutMove& m) { return !set_.insert(m).second; }

}  // namespace nesting_refined
