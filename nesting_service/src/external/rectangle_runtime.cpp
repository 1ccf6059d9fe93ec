// The external rectangle TreePacker runner: support check, group files, certificate, assembly.
#include "nesting_service/external/rectangle_runtime.hpp"

#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "nesting_core/free_rects.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validate.hpp"
#include "nesting_service/external/process_control.hpp"
#include "platform/saturating.hpp"
#include "platform/sha256.hpp"
#include "platform/utf8.hpp"
#include "platform/wall_clock.hpp"

namespace nesting_service::external {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The separator goes only between parts, so {"a", "b"} with "; " gives "a; b", one part comes back
// unchanged and an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Returns a view into the caller's text, so the result lives only as long as that text. The blank
// characters are a fixed list and do not depend on the locale.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Cells of one line, each trimmed; an empty cell after a trailing comma counts.
void split_cells(std::string_view line, std::vector<std::string_view>& cells) {
  // The caller's vector is reused for row after row. The cells are views into the line: "a, b,,c,"
  // gives "a", "b", "", "c" and "", and an empty line gives one empty cell. Quotes have no special
  // meaning, so a comma inside them still splits.
  cells.clear();
  std::size_t start = 0;
  for (;;) {
    auto comma = line.find(',', start);
    cells.push_back(trim(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

// Lines at line feeds, a carriage return before one removed; a last line without one counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Text that ends in a line feed gives no extra empty line: after "a\r\nb\n" the start equals the
  // size and the result is "a" and "b". Empty text gives no lines at all.
  while (start < text.size()) {
    auto lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

// Stock without a stated quantity counts as one sheet per part instance. That bound is enough
// because a sheet enters the layout only when it holds at least one part.
std::uint64_t availability(const nesting_core::StockSheetType& stock, std::size_t instance_count) {
  return stock.available_quantity ? *stock.available_quantity : instance_count;
}

// Returns true on overflow, and out then holds the wrapped sum, so callers test the result before
// they read out.
bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return __builtin_add_overflow(a, b, &out); }

// The members are indices into the expanded instance list. A member's position in this vector is
// also its row in the items file and the ID its ITEM row carries in the certificate.
struct MaterialGroup {
  std::optional<std::string> material;
  std::vector<std::size_t> instances;
};

// Groups with a material by ascending material text (bytewise), then the parts without one.
std::vector<MaterialGroup> material_groups(std::span<const RectPartInstance> instances) {
  // Groups draw on the same stock in turn, so their order affects the layout. With materials "b",
  // none, "a", "b" the groups are a:{2}, b:{0, 3}, then {1}. Parts without a material come last
  // because they may take any stock, while the others need their own material.
  std::map<std::string, std::vector<std::size_t>> by_material;
  std::vector<std::size_t> without;
  for (std::size_t i = 0; i < instances.size(); ++i) {
    if (instances[i].material_id) by_material[*instances[i].material_id].push_back(i);
    else without.push_back(i);
  }
  std::vector<MaterialGroup> groups;
  for (auto& [material, members] : by_material) groups.push_back({material, std::move(members)});
  if (!without.empty()) groups.push_back({std::nullopt, std::move(without)});
  return groups;
}

// Used only to extend an error message, so it never fails itself: a log that cannot be opened, or
// that holds invalid UTF-8 anywhere, gives an empty excerpt.
std::string read_log_excerpt(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !platform::is_valid_utf8(text)) return {};
  // The first 600 characters: whole UTF-8 sequences, so the excerpt stays valid text.
  std::size_t chars = 0, i = 0;
  while (i < text.size() && chars < kErrorLogExcerpt) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The whole text was validated above, so the lead byte alone gives the sequence length: 0xC3
    // starts two bytes, 0xE2 three. Stepping by whole sequences keeps the cut at a character
    // boundary.
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    i = std::min(text.size(), i + n);
    ++chars;
  }
  return text.substr(0, i);
}

}  // namespace

// ---- Support check ---------------------------------------------------------------------------

std::optional<std::string> check_treepacker_rectangle_support(const NestingProjectWire& project) {
  // An empty optional means the project can run; otherwise the text is the reason for refusal. The
  // general validation comes first, so the later checks work on a project that has already passed
  // it.
  auto report = nesting_core::validate_rectangle_project(project);
  if (!report.valid) return join(report.errors, "; ");
  if (project.machine.require_guillotine) {
    return "TreePacker rectangle does not certify guillotine cuts; select Guillotine BSSF or Refined.";
  }
  for (const auto& part : project.parts) {
    if (part.grain_direction != nesting_core::GrainDirection::none) {
      return "TreePacker rectangle currently requires parts without grain constraints; select Refined for "
             "grain-aware nesting.";
    }
  }
  // Summed in 64 bits, so quantities near the 32-bit limit cannot wrap below the limit.
  std::uint64_t instances = 0;
  for (const auto& part : project.parts) instances = platform::sat_add(instances, std::uint64_t{part.quantity});
  // The limits are inclusive. Instances count every copy of a part, because each copy becomes a
  // row of its own in the items file.
  if (instances > kMaxTreePackerInstances || project.stock.size() > kMaxTreePackerStockTypes) {
    return "TreePacker rectangle supports at most 4096 instances and 128 stock types.";
  }
  // The kerf is added because the group files carry sides enlarged by it. The saturating sum stays
  // at the 64-bit maximum instead of wrapping, so a huge side cannot pass as a small one.
  const auto too_big = [&](std::uint64_t side) {
    return platform::sat_add(side, project.kerf) > kMaxTreePackerCoordinate;
  };
  for (const auto& part : project.parts) {
    if (too_big(part.width) || too_big(part.height)) return "TreePacker rectangle coordinate limit exceeded.";
  }
  for (const auto& stock : project.stock) {
    if (too_big(stock.width) || too_big(stock.height)) return "TreePacker rectangle coordinate limit exceeded.";
  }
  return std::nullopt;
}

// ---- Certificate -----------------------------------------------------------------------------

std::optional<std::size_t> find_rectangle_column(std::span<const std::string_view> header, std::string_view name) {
  // The match is exact and case-sensitive, and the first of two equal names wins.
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return i;
  }
  return std::nullopt;
}

// Accepts decimal digits with at most one leading plus: "+12" and "012" give 12, while "", "+",
// "-1" and "1.0" give nothing. A position past the end of the row gives nothing as well.
std::optional<std::uint64_t> parse_rectangle_integer(std::span<const std::string_view> fields, std::size_t position) {
  if (position >= fields.size()) return std::nullopt;
  std::string_view f = fields[position];
  if (!f.empty() && f.front() == '+') f.remove_prefix(1);
  if (f.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : f) {
    if (c < '0' || c > '9') return std::nullopt;
    // Each digit shifts the value by ten and adds itself, so "42" goes 0, 4, 42. Both steps are
    // checked, so 18446744073709551616, one above the 64-bit maximum, is refused instead of
    // becoming 0.
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// Turns one group's certificate into sheets appended to those of earlier groups. Any malformed or
// inconsistent row rejects the whole text. Items the certificate leaves out are not an error here;
// they show up later as unplaced parts.
std::expected<ParsedRectangleCertificate, std::string> parse_treepacker_rectangle_certificate(
    const RectangleCertificateContext& context, std::string_view text) {
  const NestingProjectWire& project = *context.project;
  // Works on copies of the stock counters and sheets, so a rejected certificate leaves the context
  // as it was for the next reading.
  ParsedRectangleCertificate out{context.stock_use, context.accumulated};
  out.stock_use.resize(project.stock.size(), 0);
  auto lines = split_lines(text);
  if (lines.empty()) return std::unexpected("certificate has no line");
  std::vector<std::string_view> header;
  split_cells(lines[0], header);
  static constexpr std::string_view kColumns[] = {"TYPE", "ID", "COPIES", "BIN", "X", "Y", "LX", "LY"};
  std::size_t col[8];
  // Columns are found by name, so their order is free and additional ones are ignored. col[i]
  // holds the position of kColumns[i], which means the enum below must list the names in the same
  // order as kColumns.
  for (std::size_t i = 0; i < 8; ++i) {
    auto c = find_rectangle_column(header, kColumns[i]);
    if (!c) return std::unexpected("certificate lacks the column " + std::string(kColumns[i]));
    col[i] = *c;
  }
  enum { TYPE, ID, COPIES, BIN, X, Y, LX, LY };

  struct Bin {
    std::size_t stock = 0;
    std::vector<nesting_core::Placement> placements;
  };
  // Keyed by the certificate's bin number. The ordered map makes the sheets come out by ascending
  // bin number, whatever the order of the rows.
  std::map<std::uint64_t, Bin> bins;
  std::vector<std::uint8_t> item_seen(context.group.size(), 0);
  std::vector<std::string_view> fields;
  for (std::size_t li = 1; li < lines.size(); ++li) {
    if (trim(lines[li]).empty()) continue;
    split_cells(lines[li], fields);
    // Equal field counts ensure that every column position found in the header exists in this row;
    // the direct read of the TYPE cell below relies on it.
    if (fields.size() != header.size()) return std::unexpected("row field count differs from the header");
    auto copies = parse_rectangle_integer(fields, col[COPIES]);
    if (!copies) return std::unexpected("COPIES is not a number");
    auto bin = parse_rectangle_integer(fields, col[BIN]);
    if (!bin) return std::unexpected("BIN is not a number");
    // Each row stands for one physical sheet or one part, so a row that bundles several copies is
    // refused for both row types.
    if (*copies != 1) return std::unexpected("COPIES is not 1");
    const std::string_view type = fields[col[TYPE]];
    if (type == "BIN") {
      auto id = parse_rectangle_integer(fields, col[ID]);
      // The ID is a row position in the bins file, not a stock index. With eligible stock {0, 2},
      // ID 1 means stock type 2.
      if (!id || *id >= context.eligible.size()) return std::unexpected("BIN row names no eligible stock type");
      if (!bins.emplace(*bin, Bin{context.eligible[*id], {}}).second) return std::unexpected("bin declared twice");
    } else if (type == "ITEM") {
      auto id = parse_rectangle_integer(fields, col[ID]);
      if (!id || *id >= context.group.size()) return std::unexpected("ITEM row names no item of the group");
      // One row per instance: a second row for the same item would place one part twice.
      if (item_seen[*id]) return std::unexpected("item placed twice");
      item_seen[*id] = 1;
      const RectPartInstance& part = context.instances[context.group[*id]];
      auto lx = parse_rectangle_integer(fields, col[LX]);
      if (!lx) return std::unexpected("LX is not a number");
      auto ly = parse_rectangle_integer(fields, col[LY]);
      if (!ly) return std::unexpected("LY is not a number");
      std::uint64_t wk = 0, hk = 0;
      // The solver worked on sides enlarged by the kerf, so the extents are compared in that form.
      // A 100 by 50 part with kerf 3 must show 103 by 53, or 53 by 103 if it may rotate. A square
      // part matches the first case and is never marked as rotated.
      const bool sums_fit = !add_overflows(part.width, project.kerf, wk) && !add_overflows(part.height, project.kerf, hk);
      bool rotated = false;
      if (sums_fit && *lx == wk && *ly == hk) {
        rotated = false;
      } else if (sums_fit && part.rotation_allowed && *lx == hk && *ly == wk) {
        rotated = true;
      } else {
        return std::unexpected("item extent fits neither orientation");
      }
      // A bin must be declared before the first item that refers to it; an ITEM row ahead of its
      // BIN row rejects the certificate.
      auto it = bins.find(*bin);
      if (it == bins.end()) return std::unexpected("item names an undeclared bin");
      const auto& margins = project.stock[it->second.stock].margins;
      auto x = parse_rectangle_integer(fields, col[X]);
      if (!x) return std::unexpected("X is not a number");
      auto y = parse_rectangle_integer(fields, col[Y]);
      if (!y) return std::unexpected("Y is not a number");
      // The certificate measures from the corner of the usable area, the layout from the corner of
      // the sheet. With a left margin of 10, X 0 becomes 10.
      std::uint64_t px = 0, py = 0;
      if (add_overflows(*x, margins.left, px) || add_overflows(*y, margins.top, py)) {
        return std::unexpected("position exceeds the 64-bit range");
      }
      nesting_core::Placement p;
      p.part_instance_id = part.part_instance_id;
      p.part_type_id = part.part_type_id;
      p.label = part.label;
      p.order_id = part.order_id;
      p.x = px;
      p.y = py;
      // The placement stores the part's true size without the kerf, so the kerf share of the
      // extent remains as a gap to the right of and below the part.
      p.width = rotated ? part.height : part.width;
      p.height = rotated ? part.width : part.height;
      p.rotated = rotated;
      it->second.placements.push_back(std::move(p));
    } else {
      return std::unexpected("Unsupported native rectangle row");
    }
  }
  for (auto& [number, b] : bins) {
    // A declared bin without items takes no stock and gets no sheet.
    if (b.placements.empty()) continue;
    const auto& stock = project.stock[b.stock];
    // A reference into the result's counters, so the increment at the end of the loop counts for
    // the next bin of the same type. With 3 available and 2 used, one more sheet is accepted and
    // the one after it is refused.
    std::uint32_t& used = out.stock_use[b.stock];
    if (used >= availability(stock, context.instances.size())) return std::unexpected("stock used beyond its availability");
    SheetLayout sheet;
    // The list already holds the earlier groups' sheets, so numbering continues from them: after
    // two sheets the next index is 2.
    sheet.sheet_index = out.sheets.size();
    sheet.stock_instance_index = used;
    sheet.stock_type_id = stock.id;
    sheet.material_id = stock.material_id;
    sheet.source_remnant_id = stock.source_remnant_id;
    sheet.width = stock.width;
    sheet.height = stock.height;
    sheet.placements = std::move(b.placements);
    out.sheets.push_back(std::move(sheet));
    ++used;
  }
  return out;
}

// Serves both to judge each certificate during a run and to build the final answer, so both go
// through the same geometry check. It fails only when errors other than missing parts remain.
std::expected<SolveResultWire, std::string> build_treepacker_rectangle_result(const NestingProjectWire& project,
                                                                           std::span<const RectPartInstance> instances,
                                                                           std::span<const SheetLayout> sheets) {
  // Holds views of the ids inside the given sheets, which stay unchanged while the set is in use.
  std::set<std::string_view> placed;
  for (const auto& sheet : sheets) {
    for (const auto& p : sheet.placements) placed.insert(p.part_instance_id);
  }
  SolveResultWire result;
  result.project_id = project.id;
  result.decoder = std::string(kRectangleDecoder);
  result.sheets.assign(sheets.begin(), sheets.end());
  for (const auto& instance : instances) {
    if (!placed.contains(instance.part_instance_id)) result.unplaced_part_ids.push_back(instance.part_instance_id);
  }
  // The order matters: the metrics take the cut plans, and the validator below reads the result
  // with its sheets and unplaced list already filled in.
  result.cut_plans = nesting_core::compute_cut_plans(project, result.sheets);
  result.metrics = nesting_core::compute_solve_metrics(project, result.sheets, result.cut_plans);
  // The layout validator counts every part that is not placed as an error, but a run leaves
  // parts unplaced by design (a group without stock, a run stopped between groups, a certificate
  // that places only some), and certificates are ranked by how many they leave. So the geometry
  // is judged by the other errors; the stored report stays the validator's own, which is not
  // valid while parts are missing.
  auto report = nesting_core::validate_rectangle_layout(project, result);
  // These texts must equal the validator's messages exactly. If the wording there changes, every
  // layout with an unplaced part is rejected as bad geometry.
  std::multiset<std::string> expected_for_unplaced;
  for (const auto& id : result.unplaced_part_ids) {
    expected_for_unplaced.insert("part instance " + id + " is missing");
    expected_for_unplaced.insert("part instance " + id + " is reported as unplaced");
  }
  std::vector<std::string> geometry_errors;
  for (const auto& error : report.errors) {
    auto it = expected_for_unplaced.find(error);
    // Erasing one entry per match means each expected message excuses a single error. If part p is
    // unplaced and the report holds its two messages plus another error, only that other one
    // remains.
    if (it != expected_for_unplaced.end()) expected_for_unplaced.erase(it);
    else geometry_errors.push_back(error);
  }
  if (!geometry_errors.empty()) {
    return std::unexpected(std::string(kGeometryRejectedPrefix) + join(geometry_errors, "; "));
  }
  result.validation = std::move(report);
  return result;
}

void read_treepacker_rectangle_certificate(RectangleCertificateContext& context) {
  poll_certificate(context.certificate_path, context.last_text, [&](const std::string& text) {
    auto parsed = parse_treepacker_rectangle_certificate(context, text);
    // A certificate that does not parse, for example one only partly written, is passed over
    // without an error, and the best candidate so far stays.
    if (!parsed) return;
    auto layout = build_treepacker_rectangle_result(*context.project, context.instances, parsed->sheets);
    if (!layout || layout->metrics.placed_part_count == 0) return;
    RectangleCertificateCandidate candidate;
    candidate.unplaced_count = layout->unplaced_part_ids.size();
    candidate.material_cost = layout->metrics.material_cost_micros;
    candidate.used_sheet_count = layout->metrics.used_sheet_count;
    candidate.largest_reusable_area =
        nesting_core::compute_reusable_waste_metrics(*context.project, parsed->sheets, 0, 0).largest_reusable_rect_area;
    // The digest and the stored text come from the same string, so the text can later be written
    // back to the file and still match its recorded digest.
    candidate.certificate_digest = platform::sha256_hex(text);
    candidate.certificate_text = text;
    candidate.stock_use = std::move(parsed->stock_use);
    candidate.sheets = std::move(parsed->sheets);
    // Smaller is better in every position; the reusable area counts the other way.
    const auto key = [](const RectangleCertificateCandidate& c) {
      // The tuple compares left to right, so cost matters only between layouts that leave equally
      // many parts. The complement reverses the order: ~10 is less than ~7, so on a tie in the
      // first three the larger reusable area wins.
      return std::tuple{c.unplaced_count, c.material_cost, c.used_sheet_count, ~c.largest_reusable_area};
    };
    keep_better(context.best, std::move(candidate), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  });
}

// ---- The run ---------------------------------------------------------------------------------

std::expected<RectangleGroupFiles, std::string> write_rectangle_group_files(const NestingProjectWire& project,
                                                                          std::span<const RectPartInstance> instances,
                                                                          std::span<const std::size_t> group,
                                                                          std::span<const std::size_t> eligible,
                                                                          std::span<const std::uint32_t> stock_use) {
  // Row order is a contract with the certificate parser: row k of the items file is group[k] and
  // row k of the bins file is eligible[k], and the certificate's IDs refer back to these
  // positions.
  RectangleGroupFiles files;
  files.items = "WIDTH,HEIGHT,COPIES,ORIENTED\n";
  for (std::size_t i : group) {
    const auto& part = instances[i];
    // ORIENTED is 1 when the part must not rotate. A rotatable 100 by 50 part with kerf 3 is
    // written as "103,53,1,0".
    files.items += std::to_string(platform::sat_add(part.width, project.kerf)) + "," +
                   std::to_string(platform::sat_add(part.height, project.kerf)) + ",1," +
                   (part.rotation_allowed ? "0" : "1") + "\n";
  }
  files.bins = "WIDTH,HEIGHT,COPIES,COST\n";
  for (std::size_t s : eligible) {
    const auto& stock = project.stock[s];
    const auto& m = stock.margins;
    std::uint64_t horizontal = 0, vertical = 0;
    // Checked before the subtraction below, so the usable size cannot wrap around when the margins
    // are larger than the sheet.
    if (add_overflows(m.left, m.right, horizontal) || horizontal > stock.width ||
        add_overflows(m.top, m.bottom, vertical) || vertical > stock.height) {
      return std::unexpected(std::string(kInvalidMargins));
    }
    // Callers pass only stock types that still have sheets left, which keeps this difference from
    // wrapping.
    const std::uint64_t left = availability(stock, instances.size()) - stock_use[s];
    // The usable area also grows by one kerf, since the last part in a row needs no gap after it.
    // A 1000 wide sheet with margins of 10 on both sides and kerf 3 is written as 983, which is
    // exactly filled by two parts of 488 and 489 with one kerf between them.
    files.bins += std::to_string(platform::sat_add(stock.width - horizontal, project.kerf)) + "," +
                  std::to_string(platform::sat_add(stock.height - vertical, project.kerf)) + "," +
                  std::to_string(left < 1 ? 1 : left) + "," + std::to_string(stock.cost_micros) + "\n";
  }
  return files;
}

std::expected<RectangleRunOutput, std::string> run_treepacker_rectangle(const NestingProjectWire& project,
                                                                       const fs::path& executable,
                                                                       const fs::path& work_dir,
                                                                       nesting_core::SolveProfile profile,
                                                                       const platform::CancelFlag& cancel,
                                                                       std::optional<SteadyTime> deadline) {
  return run_treepacker_rectangle_with(storage::parse_runtime_manifest(), project, executable, work_dir, profile,
                                       cancel, deadline);
}

std::expected<RectangleRunOutput, std::string> run_treepacker_rectangle_with(
    const std::expected<storage::RuntimeManifest, std::string>& manifest, const NestingProjectWire& project,
    const fs::path& executable, const fs::path& work_dir, nesting_core::SolveProfile profile,
    const platform::CancelFlag& cancel, std::optional<SteadyTime> deadline) {
  const auto started = Clock::now();
  // The project is checked before the executable is opened or a directory is created, so a refused
  // project leaves no files behind.
  if (auto refusal = check_treepacker_rectangle_support(project)) return std::unexpected(*refusal);
  if (!manifest) return std::unexpected(manifest.error());
  // Opened, copied and sealed once: every group below launches this very copy.
  auto verified = storage::open_verified_treepacker(*manifest, storage::TreePackerKind::rectangle, executable);
  if (!verified) return std::unexpected(verified.error());

  // The directory stays after the run: its files are the run's only record.
  auto run_dir = RunDirectory::create(work_dir, "rectangle-",
                                      std::to_string(::getpid()) + "-" + std::to_string(platform::now_unix_ms()),
                                      RunDirectoryEnd::keep);
  if (!run_dir) return std::unexpected(run_dir.error().system_text());

  const auto instances = nesting_core::expand_rectangle_part_instances(project);
  const auto groups = material_groups(instances);
  // The stock counters and the sheets carry over from group to group. Both are replaced only after
  // a group has succeeded, so they describe the same set of finished groups.
  std::vector<std::uint32_t> stock_use(project.stock.size(), 0);
  std::vector<SheetLayout> accumulated;
  std::vector<std::string> digests;
  bool time_limit_reached = false;
  // One stop serves all groups, so the deadline bounds the whole run and not each group by itself.
  const auto stop = platform::Stop::borrowing(cancel, deadline);

  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (stop.requested()) break;
    const auto& group = groups[g];
    std::vector<std::size_t> eligible;
    for (std::size_t s = 0; s < project.stock.size(); ++s) {
      const auto& stock = project.stock[s];
      if (stock_use[s] >= availability(stock, instances.size())) continue;
      // A group with a material takes only stock of that same material; stock without one does not
      // match. A group without a material may use any stock that is left.
      if (group.material && stock.material_id != group.material) continue;
      eligible.push_back(s);
    }
    if (eligible.empty()) continue;  // its parts stay unplaced

    auto files = write_rectangle_group_files(project, instances, group.instances, eligible, stock_use);
    if (!files) return std::unexpected(files.error());
    const std::string n = std::to_string(g);
    // Files carry the group's index, so a group skipped for lack of stock leaves a gap in the
    // numbers.
    const fs::path items = run_dir->path() / ("items-" + n + ".csv");
    const fs::path bins = run_dir->path() / ("bins-" + n + ".csv");
    const fs::path certificate = run_dir->path() / ("certificate-" + n + ".csv");
    const fs::path error_log = run_dir->path() / ("error-" + n + ".log");
    if (auto w = write_text_file(items, files->items); !w) return std::unexpected(w.error());
    if (auto w = write_text_file(bins, files->bins); !w) return std::unexpected(w.error());

    if (auto w = write_text_file(error_log, {}); !w) return std::unexpected(w.error());
    std::vector<std::string> args{"--items", items.string(), "--bins", bins.string(), "--objective",
                                  eligible.size() == 1 ? "bin-packing-with-leftovers" : "variable-sized-bin-packing",
                                  "--certificate", certificate.string(), "--verbosity-level", "0"};
    treepacker_tuning_flags(args, profile, true);
    const ExternalRun run = external_run({executable, std::move(args), run_dir->path(), platform::ChildStream::null(),
                                          platform::ChildStream::file(error_log)},
                                         verified->executable, stop, time_limit_reached);

    // A fresh context per group starts from the state of the finished groups. It refers to the
    // project, the instances and the group's lists without owning them, and all of these outlive
    // it.
    RectangleCertificateContext context;
    context.certificate_path = certificate;
    context.stock_use = stock_use;
    context.accumulated = accumulated;
    context.project = &project;
    context.instances = instances;
    context.group = group.instances;
    context.eligible = eligible;
    // The first callback reads the certificate and updates context.best; the second tells the
    // supervisor whether there is a usable layout yet. The success branch below relies on
    // context.best being set.
    auto ended = supervise_treepacker_process(run, [&] { read_treepacker_rectangle_certificate(context); },
                                              [&] { return context.best.has_value(); });
    if (ended) {
      // The solver may have rewritten its certificate with a layout this ranking does not prefer;
      // the run's directory keeps the certificate that was taken, as its recorded digest says.
      if (read_certificate_text(certificate) != context.best->certificate_text) {
        (void)write_text_file(certificate, context.best->certificate_text);
      }
      stock_use = std::move(context.best->stock_use);
      // The chosen sheets already contain those of the earlier groups, so they replace the list;
      // appending would duplicate them.
      accumulated = std::move(context.best->sheets);
      digests.push_back(std::move(context.best->certificate_digest));
      continue;
    }
    // A stop during a later group keeps the layout of the groups before it, and the remaining
    // parts count as unplaced. Without a stop, or with no sheets yet, the failure of one group
    // ends the run with an error.
    if (!accumulated.empty() && stop.requested()) break;
    return std::unexpected(ended.error() + " " + read_log_excerpt(error_log));
  }
  // Reached with no sheets when the stop came before the first group finished, or when no group
  // had eligible stock.
  if (accumulated.empty()) return std::unexpected(std::string(kStoppedBeforeResult));
  auto layout = build_treepacker_rectangle_result(project, instances, accumulated);
  if (!layout) return std::unexpected(layout.error());

  platform::JsonValue record = platform::JsonValue::object();
  // One digest per solved group in group order; skipped groups add none.
  record["certificate_sha256"] = digests;
  record["engine"] = std::string(kRectangleDecoder);
  record["executable_sha256"] = verified->verification.executable_sha256;
  record["material_partitioning"] = std::string(kMaterialPartitioning);
  record["runtime_ms"] = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  record["runtime_target"] = verified->verification.target;
  record["time_limit_reached"] = time_limit_reached;
  if (deadline) {
    // Measured from the start of this run, so a deadline that had already passed is recorded as 0
    // and not as a negative number.
    const double seconds = *deadline > started ? std::chrono::duration<double>(*deadline - started).count() : 0.0;
    record["time_limit_seconds"] = seconds;
  } else {
    record["time_limit_seconds"] = nullptr;
  }
  record["upstream_commit"] = verified->verification.upstream_commit;
  return RectangleRunOutput{std::move(*layout), std::move(record)};
}

}  // namespace nesting_service::external

namespace nesting_service::jobs {

// Turns the allowed run time into an absolute deadline, so verification and file work count
// against it too. Callers get only the layout; the run record is dropped here.
std::expected<nesting_core::SolveResultWire, std::string> NativeGeometryRuntime::operator()(
    const nesting_core::NestingProjectWire& project, std::chrono::nanoseconds run_time,
    const platform::CancelFlag& cancel) const {
  const auto deadline = std::chrono::steady_clock::now() + run_time;
  // Uses the manifest stored in the runner if there is one, and otherwise parses it anew for the
  // call.
  auto out = manifest ? external::run_treepacker_rectangle_with(*manifest, project, executable, work_dir,
                                                                nesting_core::SolveProfile::quick, cancel, deadline)
                      : external::run_treepacker_rectangle(project, executable, work_dir,
                                                           nesting_core::SolveProfile::quick, cancel, deadline);
  if (!out) return std::unexpected(out.error());
  return std::move(out->layout);
}

std::shared_ptr<const NativeGeometryRuntime> check_treepacker_runtime_with_geometry(
    const std::filesystem::path& executable, const std::filesystem::path& work_dir) {
  return check_treepacker_runtime_with_geometry_in(storage::parse_runtime_manifest(), executable, work_dir);
}

std::shared_ptr<const NativeGeometryRuntime> check_treepacker_runtime_with_geometry_in(
    const std::expected<storage::RuntimeManifest, std::string>& manifest, const std::filesystem::path& executable,
    const std::filesystem::path& work_dir) {
  if (!manifest) return nullptr;
  // A null result means that the manifest or the executable was not accepted. This check does not
  // replace the one in each run, which opens and verifies the executable again.
  if (!storage::verify_treepacker_runtime(*manifest, storage::TreePackerKind::rectangle, executable)) return nullptr;
  auto runner = std::make_shared<NativeGeometryRuntime>();
  runner->executable = executable;
  runner->work_dir = work_dir;
  // The runner keeps its own copy, so later runs use the manifest that was checked here and do not
  // depend on the argument's lifetime.
  runner->manifest = *manifest;
  return runner;
}

}  // namespace nesting_service::jobs
