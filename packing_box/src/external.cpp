// The external box solver's input files and certificate.
#include "packing_box/external.hpp"

#include <algorithm>
#include <map>

#include "packing_box/memory.hpp"
#include "packing_box/metrics.hpp"
#include "packing_box/validate.hpp"
#include "platform/saturating.hpp"

namespace packing_box {
namespace {

// Names the item columns in the order the writer emits them. The six rotation columns come last,
// in orientation code order 0 to 5, so a change here must be matched in the writer's loop.
constexpr std::string_view kItemsHeader =
    "X,Y,Z,COPIES,COPIES_MIN,WEIGHT,ROTATION_XYZ,ROTATION_YXZ,ROTATION_ZYX,ROTATION_YZX,ROTATION_XZY,ROTATION_ZXY";
constexpr std::string_view kBinsHeader = "X,Y,Z,COPIES,COST,MAXIMUM_WEIGHT";
// Fixes the eleven certificate columns. The reader addresses fields by position, so this exact
// header is what justifies reading ID at index 1 and ROTATION at index 10.
constexpr std::string_view kCertificateHeader = "TYPE,ID,COPIES,BIN,X,Y,Z,LX,LY,LZ,ROTATION";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// One ITEM row after checking. The type is an index into project.items, not an id string, and the
// origin is relative to the container.
struct Entry {
  std::size_t type;
  Dimensions origin;
  BoxOrientation orientation;
};

// One BIN row with the ITEM rows that refer to it. The copies count stands for identical
// containers, so every entry is repeated once per copy when the group is expanded.
struct Group {
  std::size_t container;
  std::uint64_t copies;
  std::vector<Entry> entries;
};

}  // namespace

// Accumulates decimal digits with overflow checks, so 18446744073709551615 is accepted and one
// more is an error. A single leading plus is dropped: "+7" gives 7, while "+" alone or an empty
// field fails. The caller must ensure that index is within fields.
PackingResult<std::uint64_t> parse_certificate_u64(const std::vector<std::string_view>& fields, std::size_t index) {
  std::string_view s = fields[index];
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return packing_error("Expected a nonnegative integer in external certificate");
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9' || __builtin_mul_overflow(v, std::uint64_t{10}, &v) ||
        __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v)) {
      return packing_error("Expected a nonnegative integer in external certificate");
    }
  }
  return v;
}

// Validates the project and checks its memory estimate before any text is built, so an order that
// is refused costs no output strings. Rows follow project order, which makes a row's position the
// numeric ID that the certificate reader later uses as an index.
PackingResult<TreePackerBoxFiles> write_treepacker_box_csv(const BoxProject& project) {
  const Validation v = validate_box_project(project);
  if (!v.valid) return packing_error(join_errors(v.errors));
  auto allowance = packing_memory_allowance();
  if (!allowance) return std::unexpected(allowance.error());
  if (auto s = check_estimate_against(project, *allowance); !s) return std::unexpected(s.error());
  TreePackerBoxFiles files;
  files.items = std::string(kItemsHeader) + "\n";
  for (const auto& item : project.items) {
    const auto& d = item.dimensions;
    // The quantity fills both COPIES and COPIES_MIN, so the minimum asked for equals the full
    // amount.
    files.items += std::to_string(d.x) + "," + std::to_string(d.y) + "," + std::to_string(d.z) + "," +
                   std::to_string(item.quantity) + "," + std::to_string(item.quantity) + "," +
                   std::to_string(item.weight_grams);
    // The loop code doubles as the enum value and the column position. An item allowing only codes
    // 0 and 2 ends in ,1,0,1,0,0,0.
    for (std::uint8_t code = 0; code < 6; ++code) {
      const bool allowed = std::find(item.orientations.begin(), item.orientations.end(),
                                     static_cast<BoxOrientation>(code)) != item.orientations.end();
      files.items += allowed ? ",1" : ",0";
    }
    files.items += "\n";
  }
  files.bins = std::string(kBinsHeader) + "\n";
  for (const auto& c : project.containers) {
    const auto& d = c.dimensions;
    files.bins += std::to_string(d.x) + "," + std::to_string(d.y) + "," + std::to_string(d.z) + "," +
                  std::to_string(c.quantity) + "," + std::to_string(c.cost_micros) + "," +
                  std::to_string(c.max_weight_grams) + "\n";
  }
  return files;
}

// Treats the certificate as a claim to be proved: rows are parsed into groups, groups are expanded
// into numbered containers and items, and the assembled result must then pass geometric
// validation. Any failure returns an error and no partial result.
PackingResult<BoxResult> read_treepacker_box_certificate(const BoxProject& project, std::string_view certificate) {
  const Validation v = validate_box_project(project);
  if (!v.valid) return packing_error(join_errors(v.errors));
  auto limit = check_packing_memory_estimate(project);
  if (!limit) return std::unexpected(limit.error());
  if (certificate.size() > *limit) return packing_error("External certificate exceeds the order's byte allowance");
  const std::uint64_t total = total_box_copies(project);

  // A position one past the size marks the end. Text ending in a newline therefore yields one last
  // empty line before the reader stops, and the row loop skips it as blank.
  std::size_t pos = 0;
  auto next_line = [&](std::string_view& line) {
    if (pos > certificate.size()) return false;
    const std::size_t end = certificate.find('\n', pos);
    if (end == std::string_view::npos) {
      line = certificate.substr(pos);
      pos = certificate.size() + 1;
    } else {
      line = certificate.substr(pos, end - pos);
      pos = end + 1;
    }
    return true;
  };
  std::string_view line;
  // Trimming lets a header with a carriage return or surrounding blanks match, but the column
  // names and their order must be exact.
  if (certificate.empty() || !next_line(line) || trim(line) != kCertificateHeader) {
    return packing_error("Unsupported TreePacker certificate header");
  }
  // Keyed by the certificate's BIN number, so expansion runs in ascending number order and
  // instance numbers do not depend on the order of the BIN rows.
  std::map<std::uint64_t, Group> groups;
  std::uint64_t rows = 0;
  std::uint64_t item_total = 0;
  std::vector<std::string_view> fields;
  while (next_line(line)) {
    if (trim(line).empty()) continue;
    ++rows;
    // Each item row covers at least one copy and each group needs an item, so a valid file has at
    // most two rows per copy: 3 copies allow 6 rows. The first test keeps the doubling from
    // wrapping when the total is huge.
    if (total < (std::uint64_t{1} << 63) && rows > 2 * total) return packing_error("Too many certificate rows");
    fields.clear();
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = line.find(',', start);
      fields.push_back(trim(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (fields.size() != 11) return packing_error("Malformed certificate row");
    std::uint64_t num[10] = {};
    for (const std::size_t i : {1, 2, 3}) {
      auto n = parse_certificate_u64(fields, i);
      if (!n) return std::unexpected(n.error());
      num[i] = *n;
    }
    const std::uint64_t id = num[1], copies = num[2], bin = num[3];
    // Rejects zero as well as excess, so every accepted row stands for at least one real copy and
    // the row limit above holds.
    if (copies == 0 || copies > total) return packing_error("Certificate copies exceed requested box quantities");
    for (const std::size_t i : {4, 5, 6, 7, 8, 9}) {
      auto n = parse_certificate_u64(fields, i);
      if (!n) return std::unexpected(n.error());
      num[i] = *n;
    }
    const Dimensions at{num[4], num[5], num[6]};
    const Dimensions len{num[7], num[8], num[9]};
    if (fields[0] == "BIN") {
      if (id >= project.containers.size()) return packing_error("Unknown external container type");
      const ContainerType& c = project.containers[id];
      // A container must sit at the origin with its declared size, unrotated. A repeated BIN
      // number is refused here, because emplace would otherwise keep the first group and drop the
      // second silently.
      if (at != Dimensions{0, 0, 0} || len != c.dimensions || copies > c.quantity || groups.contains(bin)) {
        return packing_error("External container mismatch");
      }
      groups.emplace(bin, Group{static_cast<std::size_t>(id), copies, {}});
    } else if (fields[0] == "ITEM") {
      // The position in this list becomes the orientation code, so the order must stay equal to
      // that of the rotation columns in the items header.
      static constexpr std::string_view kRotations[] = {"XYZ", "YXZ", "ZYX", "YZX", "XZY", "ZXY"};
      const auto* r = std::find(std::begin(kRotations), std::end(kRotations), fields[10]);
      if (r == std::end(kRotations)) return packing_error("Unknown external rotation");
      const auto orientation = static_cast<BoxOrientation>(r - std::begin(kRotations));
      if (id >= project.items.size()) return packing_error("Unknown external item type");
      const BoxItem& item = project.items[id];
      // The orientation must be allowed for the item and must also turn its dimensions into
      // exactly the stated lengths, so a row cannot resize a box.
      if (std::find(item.orientations.begin(), item.orientations.end(), orientation) == item.orientations.end() ||
          rotated(item.dimensions, orientation) != len) {
        return packing_error("External orientation/dimensions mismatch");
      }
      auto g = groups.find(bin);
      // Groups exist only once their BIN row has been read, so a BIN row has to precede its items.
      if (g == groups.end()) return packing_error("Item references missing bin group");
      if (copies != g->second.copies) return packing_error("Inconsistent group copy count");
      if (__builtin_add_overflow(item_total, copies, &item_total)) return packing_error("Certificate quantity overflow");
      if (item_total > total) return packing_error("Certificate items exceed requested box quantities");
      g->second.entries.push_back({static_cast<std::size_t>(id), at, orientation});
    } else {
      return packing_error("Unsupported certificate row type");
    }
  }
  std::vector<std::uint64_t> used_containers(project.containers.size(), 0);
  std::vector<std::uint64_t> used_items(project.items.size(), 0);
  std::vector<PackedContainer> packed;
  for (const auto& [number, g] : groups) {
    if (g.entries.empty()) return packing_error("External certificate contains an empty container group");
    const ContainerType& c = project.containers[g.container];
    // Groups of one type share its stock: with quantity 5, a group of 3 leaves 2, and a second
    // group of 3 fails. The other bound keeps the containers from outnumbering the item copies.
    if (g.copies > platform::sat_sub(c.quantity, used_containers[g.container]) ||
        g.copies > platform::sat_sub(total, static_cast<std::uint64_t>(packed.size()))) {
      return packing_error("Container availability exceeded");
    }
    for (std::uint64_t k = 0; k < g.copies; ++k) {
      // The post-increment hands out instance numbers 0, 1, 2 and so on per container type, across
      // groups.
      PackedContainer pc{c.id, used_containers[g.container]++, {}};
      pc.placements.reserve(g.entries.size());
      for (const auto& e : g.entries) {
        const BoxItem& item = project.items[e.type];
        // Checked for each placement because a group multiplies its entries: two rows of one item
        // in a group of 3 copies use 6 items.
        if (used_items[e.type] >= item.quantity) return packing_error("Item quantity exceeded");
        pc.placements.push_back({{item.id, used_items[e.type]++}, e.orientation, e.origin});
      }
      packed.push_back(std::move(pc));
    }
  }
  std::vector<ItemRef> unplaced;
  for (std::size_t i = 0; i < project.items.size(); ++i) {
    // Used instances are numbered from 0 without gaps, so the rest are simply the tail: quantity 5
    // with 3 used leaves 3 and 4 unplaced.
    for (std::uint64_t k = used_items[i]; k < project.items[i].quantity; ++k) unplaced.push_back({project.items[i].id, k});
  }
  BoxResult result = assemble_box_result(project, std::move(packed), std::move(unplaced), "treepacker_box");
  // The checks above cover counts, sizes and orientations; how boxes lie relative to each other
  // and to the container is left to this validation, whose errors reject the certificate.
  const Validation geometric = validate_box_result(project, result, false);
  if (!geometric.valid) return packing_error("External packing rejected: " + join_errors(geometric.errors));
  return result;
}

}  // namespace packing_box
