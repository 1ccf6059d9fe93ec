// treepacker_irregular: nests one polygon order given as an irregular instance JSON document and
// writes the best layout found as a certificate JSON ({"bins":[{"id","copies","items":[{"id",
// "angle","mirror","x","y"}]}]}), rewriting it (aside, then renamed) each time a better one is
// found, so a reader never sees a half-written file. Its first layout is the contact decoder's
// (the selected baseline's budgets: 20000 candidates, 4000 intersection tests) on the order the
// instance describes, which with the runner's "source_order" member (the guard added to the
// spacings, the smallest reusable size) is the selected baseline's layout itself; then the
// polygon tree search runs a portfolio of guides and directions with widening beams up to the
// tree-search queue size, then the sequential value correction with the knapsack queue size and
// iteration count. Every layout is read back as the runner reads it (onto whole units, checked
// against the order's spacings) and written only when it ranks above the one written: fewer
// unplaced parts, lower material cost, fewer sheets, larger reusable rectangle. The search's work is bounded: all its beams and the value correction together
// expand at most 256 times the square root of the queue size nodes (quick 2048, standard 4096,
// strong 8192), and what its searches hold at once by the polygon solvers' share of the geometry
// allowance ("--search-memory-bytes" gives another): a search that reaches it ends as at the
// deadline. "--time-limit" ends the search a little before that many seconds. Where
// the tree search's layouts may fall between whole units, it searches with every spacing a
// little wider, so the reader's rounding keeps them. The seed chooses where the portfolio
// starts. On SIGTERM the search stops at its next check and the program ends as if finished.
// Where the tree search cannot take the instance (a spacing far wider than the bin), the layouts
// written before stand and the program ends as finished.
// Exit 0 when finished; a message on standard error and exit 2 on bad input, 1 on a failure.
//
//   treepacker_irregular --input input.json --output output.json --certificate certificate.json
//     --seed 42 --verbosity-level 0 --optimization-mode not-anytime
//     --not-anytime-tree-search-queue-size 64 [...]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/treepacker.hpp"
#include "nesting_irregular/working_set.hpp"
#include "platform/int128.hpp"
#include "platform/json_value.hpp"
#include "platform/write_log.hpp"
#include "treepacker/decimal.hpp"
#include "treepacker_geometry/poly_native.h"

namespace {

namespace fs = std::filesystem;
namespace ni = nesting_irregular;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct BadInput {
  std::string message;
};

volatile std::sig_atomic_t g_stop = 0;
std::optional<Clock::time_point> g_deadline;
// Nodes the search may still expand; the native search is asked to stop once they are spent.
std::int64_t g_nodes_left = 0;

extern "C" void on_terminate(int) { g_stop = 1; }

bool stopping() { return g_stop != 0 || (g_deadline && Clock::now() >= *g_deadline); }

extern "C" std::uint8_t stop_requested(void*) { return stopping() ? 1 : 0; }

struct Options {
  std::string input;
  std::string output;
  std::string certificate;
  std::uint64_t seed = 0;
  std::int64_t verbosity = 0;
  std::int64_t queue_size = 64;
  std::int64_t knapsack_queue_size = 64;
  std::int64_t iterations = 4;
  std::uint64_t time_limit = 0;  // seconds, 0: none
  // What its searches may hold at once (nodes and their lists), in bytes: the polygon solvers'
  // share of the geometry allowance unless "--search-memory-bytes" gives it.
  std::optional<std::uint64_t> search_memory;
};

std::uint64_t parse_count(const std::string& text, const std::string& what) {
  const auto v = treepacker::parse_unsigned_decimal(text);
  if (!v) throw BadInput{what + ": \"" + text + "\" is not an unsigned integer"};
  return *v;
}

Options parse_options(int argc, char** argv) {
  Options o;
  const std::map<std::string, std::string*> texts = {
      {"--input", &o.input}, {"--output", &o.output}, {"--certificate", &o.certificate}};
  const std::map<std::string, std::int64_t*> counts = {
      {"--verbosity-level", &o.verbosity},
      {"--not-anytime-tree-search-queue-size", &o.queue_size},
      {"--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size", &o.knapsack_queue_size},
      {"--not-anytime-sequential-value-correction-number-of-iterations", &o.iterations},
  };
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (!flag.starts_with("--")) throw BadInput{"unexpected argument \"" + flag + "\""};
    if (i + 1 >= argc) throw BadInput{flag + " needs a value"};
    const std::string value = argv[i + 1];
    if (auto t = texts.find(flag); t != texts.end()) {
      *t->second = value;
    } else if (auto c = counts.find(flag); c != counts.end()) {
      *c->second = static_cast<std::int64_t>(std::min<std::uint64_t>(parse_count(value, flag), 1'000'000'000));
    } else if (flag == "--seed") {
      o.seed = parse_count(value, flag);
    } else if (flag == "--search-memory-bytes") {
      o.search_memory = parse_count(value, flag);
    } else if (flag == "--time-limit") {
      o.time_limit = std::min<std::uint64_t>(parse_count(value, flag), 86400);
    } else if (flag == "--optimization-mode") {
      // The search is bounded by its work; "--time-limit" bounds it further.
      if (value != "not-anytime") throw BadInput{"unsupported optimization mode \"" + value + "\""};
    } else if (flag.starts_with("--not-anytime-")) {
      (void)parse_count(value, flag);  // the rectangle search's maximal-spaces sizes: no use here
    } else {
      throw BadInput{"unknown option " + flag};
    }
  }
  if (o.input.empty() || o.certificate.empty()) throw BadInput{"--input and --certificate are required"};
  // The search's entry points take beams of 1..65536 and at least one pass.
  o.queue_size = std::clamp<std::int64_t>(o.queue_size, 1, 65536);
  o.knapsack_queue_size = std::clamp<std::int64_t>(o.knapsack_queue_size, 1, 65536);
  o.iterations = std::clamp<std::int64_t>(o.iterations, 1, 1'000'000);
  return o;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BadInput{path + ": cannot be opened"};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::int64_t whole(const json& v, const char* what) {
  if (!v.is_number_integer()) throw BadInput{std::string(what) + " is not an integer"};
  return v.get<std::int64_t>();
}

std::uint64_t non_negative(const json& object, const char* key, std::uint64_t fallback) {
  if (!object.contains(key)) return fallback;
  const std::int64_t v = whole(object[key], key);
  if (v < 0) throw BadInput{std::string(key) + " is negative"};
  return static_cast<std::uint64_t>(v);
}

// Part type ids that sort as their positions, so the decoder's ties fall as in the order.
std::string part_id(std::size_t index) {
  std::string digits = std::to_string(index);
  return "item-" + std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
}

// The order the instance describes: its one bin type as a sheet without margins (the bin is the
// usable rectangle), every item type a polygon part with the rotations it allows. Where the
// runner's source order member is there, the spacings are the order's own (the instance's less
// the guard) and the smallest reusable size is the order's, so the decoder lays it out as it lays
// out the order itself and layouts are checked and ranked as the runner checks and ranks them;
// otherwise the instance's spacings stand, never narrower than the order's.
ni::IrregularNestingProject read_order(const json& instance) {
  if (!instance.is_object() || !instance.contains("item_types") || !instance["item_types"].is_array() ||
      !instance.contains("bin_types") || !instance["bin_types"].is_array() || instance["bin_types"].size() != 1) {
    throw BadInput{"the instance needs \"item_types\" and exactly one bin type"};
  }
  ni::IrregularNestingProject p;
  p.id = "treepacker-irregular";
  const json parameters = instance.value("parameters", json::object());
  p.item_item_clearance = non_negative(parameters, "item_item_minimum_spacing", 0);
  const json& bin = instance["bin_types"][0];
  p.item_boundary_clearance = non_negative(bin, "item_bin_minimum_spacing", 0);
  if (const auto source = instance.find(ni::kTreePackerSourceOrderMember); source != instance.end()) {
    if (!source->is_object()) throw BadInput{std::string(ni::kTreePackerSourceOrderMember) + " is not an object"};
    const std::uint64_t guard = non_negative(*source, "integer_grid_guard_units", 0);
    if (guard > p.item_item_clearance || guard / 2 > p.item_boundary_clearance) {
      throw BadInput{"integer_grid_guard_units exceeds the spacings"};
    }
    p.item_item_clearance -= guard;
    p.item_boundary_clearance -= guard / 2;
    p.minimum_reusable_width = non_negative(*source, "minimum_reusable_width", 0);
    p.minimum_reusable_height = non_negative(*source, "minimum_reusable_height", 0);
  }
  nesting_core::StockSheetType stock;
  stock.id = "bin-0";
  stock.width = non_negative(bin, "width", 0);
  stock.height = non_negative(bin, "height", 0);
  if (bin.contains("copies")) {
    stock.available_quantity = static_cast<std::uint32_t>(std::min<std::uint64_t>(non_negative(bin, "copies", 1), UINT32_MAX));
  }
  // A sheet without a price comes as -1 (costed by its area).
  const std::int64_t cost = bin.contains("cost") ? whole(bin["cost"], "cost") : 0;
  stock.cost_micros = cost > 0 ? static_cast<std::uint64_t>(cost) : 0;
  p.stock.push_back(std::move(stock));
  std::uint64_t copies = 0;
  for (std::size_t i = 0; i < instance["item_types"].size(); ++i) {
    const json& item = instance["item_types"][i];
    if (!item.is_object() || !item.contains("vertices") || !item["vertices"].is_array()) {
      throw BadInput{"item type " + std::to_string(i) + " has no vertices"};
    }
    ni::IrregularPartType part;
    part.id = part_id(i);
    part.label = part.id;
    const std::uint64_t q = non_negative(item, "copies", 1);
    if (q > INT32_MAX || copies + q > INT32_MAX) throw BadInput{"too many item copies"};
    copies += q;
    part.quantity = static_cast<std::uint32_t>(q);
    ni::PolygonGeometry outline;
    for (const json& v : item["vertices"]) {
      if (!v.is_object() || !v.contains("x") || !v.contains("y")) throw BadInput{"a vertex needs x and y"};
      outline.outer.push_back({whole(v["x"], "x"), whole(v["y"], "y")});
    }
    part.geometry = std::move(outline);
    const json rotations = item.value("allowed_rotations", json::array({json{{"start", 0}, {"end", 0}}}));
    for (const json& r : rotations) {
      const std::int64_t start = whole(r.value("start", json(0)), "start");
      if (whole(r.value("end", json(start)), "end") != start || start < -360 || start > 360) {
        throw BadInput{"only single angles of whole degrees are supported"};
      }
      part.allowed_orientations.push_back(
          {static_cast<std::uint16_t>(part.allowed_orientations.size()), static_cast<std::int32_t>(start * 1000)});
    }
    p.parts.push_back(std::move(part));
  }
  if (copies == 0) throw BadInput{"the instance has no items"};
  return p;
}

// Whether the tree search may place items off the whole-unit grid: an edge neither horizontal
// nor vertical, or a rotation that is no quarter turn.
bool off_grid(const json& instance) {
  for (const auto& item : instance["item_types"]) {
    const auto& v = item["vertices"];
    for (std::size_t k = 0; k < v.size(); ++k) {
      const auto& a = v[k];
      const auto& b = v[(k + 1) % v.size()];
      if (a.value("x", 0.0) != b.value("x", 0.0) && a.value("y", 0.0) != b.value("y", 0.0)) return true;
    }
    if (item.contains("allowed_rotations")) {
      for (const auto& r : item["allowed_rotations"]) {
        const double start = r.value("start", 0.0), end = r.value("end", 0.0);
        if (start != end || std::fmod(start, 90.0) != 0.0) return true;
      }
    }
  }
  return false;
}

// The instance the tree search runs on: the order's spacings, and where its layouts may fall off
// the grid every spacing a little wider (2 between items, 1 to the bin's edge), so that a layout
// moved to whole units by the certificate's reader still keeps the spacings the order asks for.
// Without the source order member the instance's spacings are the order's. The search takes
// only the format's own members.
json searched_instance(json instance, const ni::IrregularNestingProject& order) {
  const bool wider = off_grid(instance);
  const bool source = instance.erase(ni::kTreePackerSourceOrderMember) != 0;
  auto& parameters = instance["parameters"];
  auto& bin = instance["bin_types"][0];
  if (source) {
    parameters["item_item_minimum_spacing"] = order.item_item_clearance;
    bin["item_bin_minimum_spacing"] = order.item_boundary_clearance;
  }
  if (wider) {
    parameters["item_item_minimum_spacing"] = parameters.value("item_item_minimum_spacing", 0.0) + 2.0;
    bin["item_bin_minimum_spacing"] = bin.value("item_bin_minimum_spacing", 0.0) + 1.0;
  }
  return instance;
}

// The runner's ranking: smaller is better in every position.
using Rank = std::tuple<std::size_t, std::uint64_t, std::uint64_t, platform::u128>;

Rank rank_of(const ni::IrregularSolveResult& r, const ni::IrregularPackingAnalysis& a) {
  return {r.unplaced_part_ids.size(), r.metrics.material_cost_micros, r.metrics.used_sheet_count,
          platform::kU128Max - a.waste.largest_reusable_rect_area_twice};
}

class Certificate {
 public:
  Certificate(fs::path path, const ni::IrregularNestingProject& order) : path_(std::move(path)), order_(order) {}

  // Reads `certificate` back as the runner does and writes it when it ranks above the one
  // written; a layout the reader refuses is dropped.
  void offer(const json& certificate) {
    const std::string text = certificate.dump();
    auto value = platform::parse_json_value(text);
    if (!value) return;
    auto read = ni::read_treepacker_irregular_certificate(order_, *value);
    if (!read) {
      ++refused_;
      if (verbosity_ > 1) std::cerr << "refused: " << read.error().message() << "\n";
      return;
    }
    auto analysis = ni::analyze_irregular_result(order_, read->result);
    if (!analysis) return;
    const Rank rank = rank_of(read->result, *analysis);
    if (best_ && !(rank < *best_)) return;
    write(text);
    best_ = rank;
    sheets_ = read->result.metrics.used_sheet_count;
  }
  // The layout of a decode: the sheets' placements with their orientations' angles.
  void offer(const ni::IrregularSolveResult& layout) {
    if (!layout.unplaced_part_ids.empty()) return;
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < order_.parts.size(); ++i) index[order_.parts[i].id] = i;
    json bins = json::array();
    for (const auto& sheet : layout.sheets) {
      json items = json::array();
      for (const auto& pl : sheet.placements) {
        const std::size_t type = index.at(pl.part_type_id);
        std::int64_t angle = 0;
        for (const auto& o : order_.parts[type].allowed_orientations) {
          if (o.id == pl.orientation_id) angle = o.angle_mdeg / 1000;
        }
        items.push_back(json{{"id", type}, {"angle", angle}, {"mirror", false}, {"x", pl.translation.x},
                             {"y", pl.translation.y}});
      }
      bins.push_back(json{{"id", 0}, {"copies", 1}, {"items", std::move(items)}});
    }
    offer(json{{"bins", std::move(bins)}});
  }
  // A layout of the tree search, bins renumbered in order of use.
  void offer(std::vector<NativePolygonPlacement> placements) {
    std::stable_sort(placements.begin(), placements.end(),
                     [](const NativePolygonPlacement& a, const NativePolygonPlacement& b) { return a.bin < b.bin; });
    json bins = json::array();
    std::int32_t last = 0;
    for (const NativePolygonPlacement& p : placements) {
      if (bins.empty() || p.bin != last) {
        bins.push_back(json{{"id", 0}, {"copies", 1}, {"items", json::array()}});
        last = p.bin;
      }
      bins.back()["items"].push_back(
          json{{"id", p.item_type_id}, {"angle", p.angle}, {"mirror", p.mirror != 0}, {"x", p.x}, {"y", p.y}});
    }
    offer(json{{"bins", std::move(bins)}});
  }
  // Every part on one sheet: nothing can rank higher in the first three keys.
  [[nodiscard]] bool unbeatable() const { return best_ && std::get<0>(*best_) == 0 && sheets_ <= 1; }
  [[nodiscard]] bool written() const { return best_.has_value(); }
  [[nodiscard]] std::uint64_t sheets() const { return sheets_; }
  [[nodiscard]] std::uint64_t refused() const { return refused_; }
  void set_verbosity(std::int64_t v) { verbosity_ = v; }

 private:
  void write(const std::string& text) {
    fs::path aside = path_;
    aside += ".next";
    {
      std::ofstream f(aside, std::ios::binary | std::ios::trunc);
      f << text;
      f.flush();
      if (!f) throw std::runtime_error("cannot write " + aside.string());
    }
    std::error_code ec;
    fs::rename(aside, path_, ec);
    if (ec) throw std::runtime_error("cannot replace " + path_.string() + ": " + ec.message());
    if (!platform::append_to_write_log(platform::kCertificateLogVariable, text)) {
      throw std::runtime_error("cannot append to the certificate log");
    }
  }

  fs::path path_;
  const ni::IrregularNestingProject& order_;
  std::optional<Rank> best_;
  std::uint64_t sheets_ = 0;
  std::uint64_t refused_ = 0;
  std::int64_t verbosity_ = 0;
};

// Nodes the searches expanded so far.
std::int64_t g_nodes = 0;

void spend(std::int64_t nodes) {
  g_nodes += nodes;
  g_nodes_left -= std::min(g_nodes_left, nodes);
}

// Owners of the search's handles.
struct SessionHandle {
  NativePolygonSession* p = nullptr;
  ~SessionHandle() { tpg_poly_free_session(p); }
};
struct NodeHandle {
  NativePolygonNode* p = nullptr;
  ~NodeHandle() { tpg_poly_free_node(p); }
};
struct ChildrenHandle {
  NativePolygonChildren* p = nullptr;
  ~ChildrenHandle() { tpg_poly_free_children(p); }
};
struct AccountHandle {
  NativePolygonMemoryAccount* p = nullptr;
  ~AccountHandle() { tpg_poly_free_memory_account(p); }
};
struct ResultHandle {
  NativePolygonResult* p = nullptr;
  ~ResultHandle() { tpg_poly_free_result(p); }
};

// What the tree search could not do, with the library's reason; empty when it did it.
using NativeFailure = std::string;

NativeFailure native_failure(const char* what) { return std::string(what) + ": " + tpg_poly_last_error(); }

// Guides and directions of the portfolio: key = guide * 8 + direction. The seed picks the first.
std::vector<std::uint32_t> portfolio(std::uint64_t seed) {
  std::vector<std::uint32_t> keys;
  for (std::uint32_t guide : {0u, 1u}) {
    for (std::uint32_t direction = 0; direction < 4; ++direction) keys.push_back(guide * 8 + direction);
  }
  std::rotate(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(seed % keys.size()), keys.end());
  return keys;
}

// One beam of `width` from the root of `key`, within the nodes left; every complete layout found
// is offered. The search may refuse an instance the order's checks accept (a spacing far wider
// than the bin defeats its trapezoid arithmetic): the layouts offered before stand.
NativeFailure beam(NativePolygonSession* session, std::uint32_t key, std::int64_t width, std::int32_t bin_limit,
                   Certificate& certificate) {
  NodeHandle root{tpg_poly_session_root(session, key)};
  if (root.p == nullptr) return native_failure("polygon root");
  NativePolygonSearchStats stats{};
  ChildrenHandle list{tpg_poly_candidate_search(
      root.p, bin_limit, NativePolygonSearchRequest{width, g_nodes_left, 1, 0.0}, stop_requested, nullptr, &stats, 4)};
  if (list.p == nullptr) return native_failure("polygon candidate search");
  spend(stats.nodes_expanded);
  for (std::size_t i = 0; i < tpg_poly_children_count(list.p); ++i) {
    NodeHandle child{tpg_poly_child_at(list.p, i)};
    if (child.p == nullptr) continue;
    const NativePolygonNodeInfo info = tpg_poly_node_info(nullptr, child.p);
    std::vector<NativePolygonPlacement> placements(static_cast<std::size_t>(std::max(0, info.number_of_items)));
    if (tpg_poly_node_export(child.p, placements.data(), placements.size()) != 0) return native_failure("polygon export");
    certificate.offer(std::move(placements));
  }
  return {};
}

// The sequential value correction over single-bin subproblems, within the nodes left.
NativeFailure value_correction(NativePolygonSession* session, const Options& o, Certificate& certificate) {
  NativePolygonSearchStats stats{};
  ResultHandle result{tpg_poly_sequential_candidate_search(
      session, NativePolygonSearchRequest{o.knapsack_queue_size, g_nodes_left, o.iterations, 0.0}, stop_requested,
      nullptr, &stats, 16, nullptr, 0)};
  if (result.p == nullptr) return native_failure("polygon value correction");
  spend(stats.nodes_expanded);
  for (std::size_t i = 0; i < tpg_poly_result_count(result.p); ++i) {
    std::vector<NativePolygonPlacement> placements(tpg_poly_result_placement_count(result.p, i));
    tpg_poly_result_copy_placements(result.p, i, placements.data());
    certificate.offer(std::move(placements));
  }
  return {};
}

const auto g_started = Clock::now();

void progress(const Certificate& certificate, const std::string& step) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_started).count();
  std::cerr << ms << " ms " << g_nodes << " nodes " << step << ": "
            << (certificate.written() ? std::to_string(certificate.sheets()) + " sheets" : "no layout") << ", "
            << certificate.refused() << " refused\n";
}

// All beams and the value correction of a run expand at most this many nodes together: 256
// times the square root of the tree-search queue size.
std::int64_t node_limit(std::int64_t queue_size) {
  std::int64_t root = 1;
  while ((root + 1) * (root + 1) <= queue_size) ++root;
  return 256 * root;
}

int run(const Options& o) {
  if (o.time_limit > 0) {
    // The caller may stop the program at the limit: the search ends a little before it, so the
    // last layout is written in time.
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(o.time_limit));
    g_deadline = g_started + limit - std::min<Clock::duration>(limit / 10, std::chrono::milliseconds(250));
  }
  const std::string text = read_file(o.input);
  json instance;
  try {
    instance = json::parse(text);
  } catch (const std::exception& e) {
    throw BadInput{o.input + ": " + e.what()};
  }
  const ni::IrregularNestingProject order = read_order(instance);
  Certificate certificate(o.certificate, order);
  certificate.set_verbosity(o.verbosity);

  // The selected baseline's decode first.
  auto baseline = ni::decode_irregular_baseline(order, ni::kSelectedBaselineCandidateBudget,
                                                ni::kSelectedBaselineIntersectionBudget, platform::Stop{});
  if (baseline) certificate.offer(baseline->result);
  if (o.verbosity > 0) {
    progress(certificate, baseline ? "baseline decode" : "baseline decode failed: " + baseline.error().message());
  }

  g_nodes_left = node_limit(o.queue_size);
  const std::string searched = searched_instance(instance, order).dump();
  // Declared before the session, so that it outlives every node counted in it.
  AccountHandle account{tpg_poly_new_memory_account(o.search_memory.value_or(ni::irregular_search_memory_budget()))};
  SessionHandle session{tpg_poly_new_session(searched.data(), searched.size(), 0.0)};
  if (session.p == nullptr) {
    // The decoder's layout stands when the tree search cannot take the instance.
    if (certificate.written()) return 0;
    throw BadInput{std::string("invalid instance: ") + tpg_poly_last_error()};
  }
  // A search that reaches the budget ends as at the deadline, with what it found; the next starts
  // afresh.
  if (account.p == nullptr || tpg_poly_session_use_memory_account(session.p, account.p) != 0)
    throw std::runtime_error(native_failure("polygon memory account"));
  const auto copies = static_cast<std::int32_t>(std::min<std::uint64_t>(ni::irregular_part_copy_count(order), INT32_MAX));
  const std::int32_t sheets = static_cast<std::int32_t>(std::min<std::uint64_t>(
      order.stock[0].available_quantity.value_or(static_cast<std::uint32_t>(copies)), INT32_MAX));
  // Enough bins for every layout: one the order cannot take whole is refused by the reader.
  const std::int32_t bin_limit = std::max(copies, sheets);
  std::vector<std::uint32_t> keys = portfolio(o.seed);
  auto more = [&] { return !stopping() && g_nodes_left > 0 && !certificate.unbeatable(); };
  // Ever wider beams over the whole portfolio; a guide and direction the search cannot take is
  // left out from then on.
  for (std::int64_t width = 1; more() && !keys.empty(); width = std::min(width * 4, o.queue_size)) {
    for (auto key = keys.begin(); key != keys.end() && more();) {
      const NativeFailure failed = beam(session.p, *key, width, bin_limit, certificate);
      if (o.verbosity > 0) {
        progress(certificate, "beam " + std::to_string(width) + " key " + std::to_string(*key) +
                                  (failed.empty() ? "" : " failed: " + failed));
      } else if (!failed.empty()) {
        // The run still ends well; its error log keeps why a part of the portfolio was left out.
        std::cerr << "treepacker_irregular: beam key " << *key << " left out: " << failed << "\n";
      }
      key = failed.empty() ? key + 1 : keys.erase(key);
    }
    if (width >= o.queue_size) break;
  }
  const NativeFailure failed = more() ? value_correction(session.p, o, certificate) : NativeFailure{};
  if (o.verbosity > 0) {
    progress(certificate, failed.empty() ? "value correction" : "value correction failed: " + failed);
  } else if (!failed.empty()) {
    std::cerr << "treepacker_irregular: value correction left out: " << failed << "\n";
  }

  if (!o.output.empty()) {
    std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
    out << json{{"items", copies},
                {"sheets", certificate.written() ? certificate.sheets() : 0},
                {"nodes", g_nodes},
                {"stopped", stopping()},
                {"memory_budget_stops", tpg_poly_memory_account_stops(account.p)}}
               .dump();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, on_terminate);
  try {
    return run(parse_options(argc, argv));
  } catch (const BadInput& e) {
    std::cerr << "treepacker_irregular: " << e.message << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "treepacker_irregular: " << e.what() << "\n";
    return 1;
  }
}
