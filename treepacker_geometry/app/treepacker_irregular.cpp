// treepacker_irregular: nests one polygon order given as an irregular instance JSON document and
// writes the best layout found as a certificate JSON ({"bins":[{"id","copies","items":[{"id",
// "angle","mirror","x","y"}]}]}), rewriting it (aside, then renamed) each time a better one is
// found, so a reader never sees a half-written file. The search runs the polygon tree search over
// a portfolio of guides and directions with widening beams up to the tree-search queue size, then
// the sequential value correction with the knapsack queue size and iteration count (within the
// beams' node count). Where its layouts may fall between whole units, it searches with every
// spacing a little wider, so the reader's rounding keeps them. The seed chooses where the
// portfolio starts. On SIGTERM the search stops at its next check and the program ends as if
// finished. Exit 0 when finished; a message on standard error and exit 2 on bad input, 1 on a
// failure.
//
//   treepacker_irregular --input input.json --output output.json --certificate certificate.json
//     --seed 42 --verbosity-level 0 --optimization-mode not-anytime
//     --not-anytime-tree-search-queue-size 64 [...]
#include <algorithm>
#include <atomic>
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
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "treepacker/decimal.hpp"
#include "treepacker_geometry/poly_native.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct BadInput {
  std::string message;
};

volatile std::sig_atomic_t g_stop = 0;

extern "C" void on_terminate(int) { g_stop = 1; }
extern "C" std::uint8_t stop_requested(void*) { return g_stop != 0 ? 1 : 0; }

struct Options {
  std::string input;
  std::string output;
  std::string certificate;
  std::uint64_t seed = 0;
  std::int64_t verbosity = 0;
  std::int64_t queue_size = 64;
  std::int64_t knapsack_queue_size = 64;
  std::int64_t iterations = 4;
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
    } else if (flag == "--optimization-mode") {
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

// What the certificate needs of the instance: the item copies and the bins the order allows.
struct Shape {
  std::int64_t items = 0;
  std::int64_t bins = 0;
};

Shape read_shape(const json& instance) {
  Shape s;
  if (!instance.is_object() || !instance.contains("item_types") || !instance["item_types"].is_array() ||
      !instance.contains("bin_types") || !instance["bin_types"].is_array() || instance["bin_types"].size() != 1) {
    throw BadInput{"the instance needs \"item_types\" and exactly one bin type"};
  }
  for (const auto& item : instance["item_types"]) {
    const std::int64_t copies = item.value("copies", std::int64_t{1});
    if (copies < 0 || copies > INT32_MAX || s.items > INT32_MAX - copies) throw BadInput{"too many item copies"};
    s.items += copies;
  }
  s.bins = std::clamp<std::int64_t>(instance["bin_types"][0].value("copies", std::int64_t{1}), 0, INT32_MAX);
  if (s.items == 0) throw BadInput{"the instance has no items"};
  return s;
}

// Whether the search may place items off the whole-unit grid: an edge neither horizontal nor
// vertical, or a rotation that is no quarter turn.
bool off_grid(const json& instance) {
  for (const auto& item : instance["item_types"]) {
    if (!item.contains("vertices") || !item["vertices"].is_array()) return true;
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

// The instance the search runs on when its layouts may fall off the grid: every spacing a little
// wider (2 between items, 1 to the bin's edge), so that a layout moved to whole units by the
// certificate's reader still keeps the spacings the order asks for.
json widened(json instance) {
  auto& parameters = instance["parameters"];
  parameters["item_item_minimum_spacing"] = parameters.value("item_item_minimum_spacing", 0.0) + 2.0;
  auto& bin = instance["bin_types"][0];
  bin["item_bin_minimum_spacing"] = bin.value("item_bin_minimum_spacing", 0.0) + 1.0;
  return instance;
}

// Better for the runner: more items placed, then fewer bins (one bin type, so fewer bins cost
// less); equal layouts keep the one written first.
struct Rank {
  std::int64_t items = 0;
  std::int64_t bins = 0;
  bool operator<(const Rank& o) const { return std::tuple(-items, bins) < std::tuple(-o.items, o.bins); }
};

class Certificate {
 public:
  Certificate(fs::path path, Shape shape) : path_(std::move(path)), shape_(shape) {}

  // Writes the layout, cut to the bins the order allows, when it ranks above the one written.
  void offer(std::vector<NativePolygonPlacement> placements) {
    std::stable_sort(placements.begin(), placements.end(),
                     [](const NativePolygonPlacement& a, const NativePolygonPlacement& b) { return a.bin < b.bin; });
    // Bins renumbered in order of use; those past the order's sheets are dropped.
    std::vector<std::vector<const NativePolygonPlacement*>> bins;
    std::int32_t last = -1;
    for (const NativePolygonPlacement& p : placements) {
      if (p.bin != last || bins.empty()) {
        if (static_cast<std::int64_t>(bins.size()) >= shape_.bins) break;
        bins.emplace_back();
        last = p.bin;
      }
      bins.back().push_back(&p);
    }
    Rank rank{0, static_cast<std::int64_t>(bins.size())};
    for (const auto& b : bins) rank.items += static_cast<std::int64_t>(b.size());
    if (rank.items == 0 || (best_ && !(rank < *best_))) return;
    write(bins);
    best_ = rank;
  }
  [[nodiscard]] bool unbeatable() const { return best_ && best_->items == shape_.items && best_->bins <= 1; }
  [[nodiscard]] std::optional<Rank> best() const { return best_; }

 private:
  void write(const std::vector<std::vector<const NativePolygonPlacement*>>& bins) {
    json out_bins = json::array();
    for (const auto& bin : bins) {
      json items = json::array();
      for (const NativePolygonPlacement* p : bin) {
        items.push_back(json{{"id", p->item_type_id}, {"angle", p->angle}, {"mirror", p->mirror != 0},
                             {"x", p->x}, {"y", p->y}});
      }
      out_bins.push_back(json{{"id", 0}, {"copies", 1}, {"items", std::move(items)}});
    }
    const std::string text = json{{"bins", std::move(out_bins)}}.dump();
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
  }

  fs::path path_;
  Shape shape_;
  std::optional<Rank> best_;
};

// Nodes the beams expanded so far.
std::int64_t g_nodes = 0;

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
struct ResultHandle {
  NativePolygonResult* p = nullptr;
  ~ResultHandle() { tpg_poly_free_result(p); }
};

std::runtime_error native_failure(const char* what) {
  return std::runtime_error(std::string(what) + ": " + tpg_poly_last_error());
}

// Guides and directions of the portfolio: key = guide * 8 + direction. The seed picks the first.
std::vector<std::uint32_t> portfolio(std::uint64_t seed) {
  std::vector<std::uint32_t> keys;
  for (std::uint32_t guide : {0u, 1u}) {
    for (std::uint32_t direction = 0; direction < 4; ++direction) keys.push_back(guide * 8 + direction);
  }
  std::rotate(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(seed % keys.size()), keys.end());
  return keys;
}

// One beam of `width` from the root of `key`; every complete layout found is offered.
void beam(NativePolygonSession* session, std::uint32_t key, std::int64_t width, std::int32_t bin_limit,
          Certificate& certificate) {
  NodeHandle root{tpg_poly_session_root(session, key)};
  if (root.p == nullptr) throw native_failure("polygon root");
  NativePolygonSearchStats stats{};
  ChildrenHandle list{tpg_poly_candidate_search(root.p, bin_limit, NativePolygonSearchRequest{width, 0, 1, 0.0},
                                                stop_requested, nullptr, &stats, 4)};
  if (list.p == nullptr) throw native_failure("polygon candidate search");
  g_nodes += stats.nodes_expanded;
  for (std::size_t i = 0; i < tpg_poly_children_count(list.p); ++i) {
    NodeHandle child{tpg_poly_child_at(list.p, i)};
    if (child.p == nullptr) continue;
    const NativePolygonNodeInfo info = tpg_poly_node_info(nullptr, child.p);
    std::vector<NativePolygonPlacement> placements(static_cast<std::size_t>(std::max(0, info.number_of_items)));
    if (tpg_poly_node_export(child.p, placements.data(), placements.size()) != 0) throw native_failure("polygon export");
    certificate.offer(std::move(placements));
  }
}

// The sequential value correction over single-bin subproblems. Its passes cost several times the
// beams' work for the same iteration count, so it may expand at most as many nodes as the beams
// did: a run's work stays within about twice that of its beams.
void value_correction(NativePolygonSession* session, const Options& o, Certificate& certificate) {
  NativePolygonSearchStats stats{};
  ResultHandle result{tpg_poly_sequential_candidate_search(
      session, NativePolygonSearchRequest{o.knapsack_queue_size, std::max<std::int64_t>(1, g_nodes), o.iterations, 0.0},
      stop_requested, nullptr,
      &stats, 16, nullptr, 0)};
  if (result.p == nullptr) throw native_failure("polygon value correction");
  if (o.verbosity > 0) std::cerr << "value correction: " << stats.nodes_expanded << " nodes, " << stats.iterations << " iterations\n";
  for (std::size_t i = 0; i < tpg_poly_result_count(result.p); ++i) {
    std::vector<NativePolygonPlacement> placements(tpg_poly_result_placement_count(result.p, i));
    tpg_poly_result_copy_placements(result.p, i, placements.data());
    certificate.offer(std::move(placements));
  }
}

const auto g_started = std::chrono::steady_clock::now();

void progress(const Certificate& certificate, const std::string& step) {
  const auto best = certificate.best();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_started).count();
  std::cerr << ms << " ms " << g_nodes << " nodes " << step << ": " << (best ? best->items : 0) << " items in " << (best ? best->bins : 0)
            << " bins\n";
}

int run(const Options& o) {
  const std::string text = read_file(o.input);
  json instance;
  try {
    instance = json::parse(text);
  } catch (const std::exception& e) {
    throw BadInput{o.input + ": " + e.what()};
  }
  const Shape shape = read_shape(instance);
  const std::string searched = off_grid(instance) ? widened(instance).dump() : text;
  SessionHandle session{tpg_poly_new_session(searched.data(), searched.size(), 0.0)};
  if (session.p == nullptr) throw BadInput{std::string("invalid instance: ") + tpg_poly_last_error()};
  Certificate certificate(o.certificate, shape);

  // Enough bins for every layout: one the order cannot take whole is cut to its sheets.
  const auto bin_limit = static_cast<std::int32_t>(std::max(shape.items, shape.bins));
  const std::vector<std::uint32_t> keys = portfolio(o.seed);
  // A first layout at once, then ever wider beams over the whole portfolio.
  for (std::int64_t width = 1; g_stop == 0 && !certificate.unbeatable(); width = std::min(width * 4, o.queue_size)) {
    for (std::uint32_t key : keys) {
      if (g_stop != 0 || certificate.unbeatable()) break;
      beam(session.p, key, width, bin_limit, certificate);
      if (o.verbosity > 0) progress(certificate, "beam " + std::to_string(width) + " key " + std::to_string(key));
    }
    if (width >= o.queue_size) break;
  }
  if (g_stop == 0 && !certificate.unbeatable()) value_correction(session.p, o, certificate);
  if (o.verbosity > 0) progress(certificate, "value correction");

  if (!o.output.empty()) {
    const auto best = certificate.best();
    std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
    out << json{{"items", shape.items},
                {"placed_items", best ? best->items : 0},
                {"bins", best ? best->bins : 0},
                {"stopped", g_stop != 0}}
               .dump();
  }
  if (o.verbosity > 0) {
    const auto best = certificate.best();
    std::cerr << "placed " << (best ? best->items : 0) << " of " << shape.items << " items\n";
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
