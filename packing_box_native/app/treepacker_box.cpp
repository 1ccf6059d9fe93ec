// treepacker_box: packs one box order given as items and bins CSV files and writes the best
// packing found as a certificate CSV ("TYPE,ID,COPIES,BIN,X,Y,Z,LX,LY,LZ,ROTATION"), rewriting it
// (aside, then renamed) each time a better one is found, so a reader never sees a half-written
// file. It starts from extreme-point packings, then widens the native box tree search step by
// step: up to the profile's queue size within a fixed work budget (not-anytime), or until shortly
// before "--time-limit" seconds have passed (anytime), when it ends by itself. Every box stands
// on the floor or fully on boxes below it: the files do not say the order's support rule, and a
// full base holds under every rule. The files do not say how many containers are worth opening
// either: no packing uses more containers than there are boxes. Exit 0 when finished; a message
// on standard error and exit 2 on bad input, 1 on a failure.
//
//   treepacker_box --items items.csv --bins bins.csv --objective variable-sized-bin-packing
//     --certificate certificate.csv --optimization-mode anytime --time-limit 3
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "packing_box/decoder.hpp"
#include "packing_box/memory.hpp"
#include "packing_box/validate.hpp"
#include "packing_box_native/driver.hpp"
#include "platform/saturating.hpp"
#include "platform/write_log.hpp"
#include "treepacker/decimal.hpp"

namespace {

using namespace packing_box;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct BadInput {
  std::string message;
};

struct Options {
  std::string items;
  std::string bins;
  std::string certificate;
  std::string mode = "not-anytime";
  std::uint64_t time_limit = 0;
  std::uint64_t queue_size = 64;
  std::int64_t verbosity = 0;
};

std::uint64_t parse_count(const std::string& text, const std::string& what) {
  const auto v = treepacker::parse_unsigned_decimal(text);
  if (!v) throw BadInput{what + ": \"" + text + "\" is not an unsigned integer"};
  return *v;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (!flag.starts_with("--")) throw BadInput{"unexpected argument \"" + flag + "\""};
    if (i + 1 >= argc) throw BadInput{flag + " needs a value"};
    const std::string value = argv[i + 1];
    if (flag == "--items") o.items = value;
    else if (flag == "--bins") o.bins = value;
    else if (flag == "--certificate") o.certificate = value;
    else if (flag == "--optimization-mode") o.mode = value;
    else if (flag == "--time-limit") o.time_limit = parse_count(value, flag);
    else if (flag == "--not-anytime-tree-search-queue-size") o.queue_size = parse_count(value, flag);
    else if (flag == "--verbosity-level") o.verbosity = static_cast<std::int64_t>(std::min<std::uint64_t>(parse_count(value, flag), 9));
    else if (flag == "--memory-limit" || flag.starts_with("--not-anytime-")) (void)parse_count(value, flag);
    // The objective and the tree-search switch follow from the bins file here.
    else if (flag != "--objective" && flag != "--use-tree-search") throw BadInput{"unknown option " + flag};
  }
  if (o.items.empty() || o.bins.empty() || o.certificate.empty()) {
    throw BadInput{"--items, --bins and --certificate are required"};
  }
  if (o.mode != "anytime" && o.mode != "not-anytime") throw BadInput{"unknown optimization mode " + o.mode};
  return o;
}

// The rows of a CSV file as named columns: row[k] is the value under header[k].
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::size_t column(const std::string& name, const std::string& file) const {
    auto it = std::find(header.begin(), header.end(), name);
    if (it == header.end()) throw BadInput{file + ": no column " + name};
    return static_cast<std::size_t>(it - header.begin());
  }
};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, ',')) {
    while (!cell.empty() && (cell.back() == '\r' || cell.back() == ' ')) cell.pop_back();
    while (!cell.empty() && cell.front() == ' ') cell.erase(cell.begin());
    out.push_back(cell);
  }
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

Table read_table(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BadInput{path + ": cannot be opened"};
  Table t;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \r\t") == std::string::npos) continue;
    auto cells = split(line);
    if (t.header.empty()) {
      t.header = std::move(cells);
    } else {
      if (cells.size() != t.header.size()) throw BadInput{path + ": a row has " + std::to_string(cells.size()) + " cells"};
      t.rows.push_back(std::move(cells));
    }
  }
  if (t.header.empty()) throw BadInput{path + ": empty file"};
  return t;
}

std::string type_id(char kind, std::size_t index) { return std::string(1, kind) + std::to_string(index); }

// The order the two files describe, under full-base support; the entrance is the caller's
// business. Container counts above the number of boxes are cut to it.
BoxProject read_order(const Options& o) {
  static constexpr const char* kRotations[] = {"ROTATION_XYZ", "ROTATION_YXZ", "ROTATION_ZYX",
                                               "ROTATION_YZX", "ROTATION_XZY", "ROTATION_ZXY"};
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "treepacker-box";
  p.support = {SupportMode::full_base, 0};
  const Table items = read_table(o.items);
  const std::size_t ix = items.column("X", o.items), iy = items.column("Y", o.items), iz = items.column("Z", o.items),
                    ic = items.column("COPIES", o.items), iw = items.column("WEIGHT", o.items);
  for (std::size_t r = 0; r < items.rows.size(); ++r) {
    const auto& row = items.rows[r];
    BoxItem item;
    item.id = type_id('i', r);
    item.label = item.id;
    item.dimensions = {parse_count(row[ix], "X"), parse_count(row[iy], "Y"), parse_count(row[iz], "Z")};
    item.quantity = parse_count(row[ic], "COPIES");
    item.weight_grams = parse_count(row[iw], "WEIGHT");
    for (std::uint8_t code = 0; code < 6; ++code) {
      if (parse_count(row[items.column(kRotations[code], o.items)], kRotations[code]) != 0) {
        item.orientations.push_back(static_cast<BoxOrientation>(code));
      }
    }
    p.items.push_back(std::move(item));
  }
  const Table bins = read_table(o.bins);
  const std::size_t bx = bins.column("X", o.bins), by = bins.column("Y", o.bins), bz = bins.column("Z", o.bins),
                    bc = bins.column("COPIES", o.bins), bk = bins.column("COST", o.bins),
                    bw = bins.column("MAXIMUM_WEIGHT", o.bins);
  for (std::size_t r = 0; r < bins.rows.size(); ++r) {
    const auto& row = bins.rows[r];
    p.containers.push_back(ContainerType{type_id('b', r),
                                         {parse_count(row[bx], "X"), parse_count(row[by], "Y"), parse_count(row[bz], "Z")},
                                         parse_count(row[bc], "COPIES"),
                                         parse_count(row[bk], "COST"),
                                         parse_count(row[bw], "MAXIMUM_WEIGHT")});
  }
  const Validation v = validate_box_project(p);
  if (!v.valid) throw BadInput{"invalid order: " + join_errors(v.errors)};
  const std::uint64_t boxes = total_box_copies(p);
  for (auto& c : p.containers) c.quantity = std::min(c.quantity, boxes);
  return p;
}

// Smaller is better in every position: more boxes, more volume, lower cost, fewer containers,
// less unused volume. These are the runner's first keys; the later ones depend on the entrance,
// which the files do not give, so a packing is written only when it is better in these.
auto ranking(const BoxResult& r) {
  const auto& m = r.metrics;
  return std::tuple{~m.packed_items, ~m.packed_volume, m.cost_micros, m.used_containers, m.unused_volume};
}

class Certificate {
 public:
  Certificate(const BoxProject& order, fs::path path) : order_(order), path_(std::move(path)) {}

  // Writes `r` when it is the first packing or better than the one written.
  void offer(const BoxResult& r) {
    if (!r.validation.valid || r.metrics.packed_items == 0) return;
    if (best_ && !(ranking(r) < *best_)) return;
    write(r);
    best_ = ranking(r);
  }
  // Every box in one container of the cheapest type: nothing can rank higher.
  [[nodiscard]] bool unbeatable() const {
    if (!best_ || ~std::get<0>(*best_) != total_box_copies(order_) || std::get<3>(*best_) != 1) return false;
    std::uint64_t cheapest = order_.containers.front().cost_micros;
    for (const auto& c : order_.containers) cheapest = std::min(cheapest, c.cost_micros);
    return std::get<2>(*best_) == cheapest;
  }

 private:
  static std::size_t index_of(const std::string& id) { return static_cast<std::size_t>(std::stoull(id.substr(1))); }

  void write(const BoxResult& r) {
    static constexpr const char* kRotation[] = {"XYZ", "YXZ", "ZYX", "YZX", "XZY", "ZXY"};
    std::string text = "TYPE,ID,COPIES,BIN,X,Y,Z,LX,LY,LZ,ROTATION\n";
    for (std::size_t g = 0; g < r.containers.size(); ++g) {
      const PackedContainer& pc = r.containers[g];
      const std::size_t type = index_of(pc.container_id);
      const Dimensions& d = order_.containers[type].dimensions;
      text += "BIN," + std::to_string(type) + ",1," + std::to_string(g) + ",0,0,0," + std::to_string(d.x) + "," +
              std::to_string(d.y) + "," + std::to_string(d.z) + ",\n";
      for (const Placement& p : pc.placements) {
        const std::size_t item = index_of(p.item.item_id);
        const Dimensions e = rotated(order_.items[item].dimensions, p.orientation);
        text += "ITEM," + std::to_string(item) + ",1," + std::to_string(g) + "," + std::to_string(p.origin.x) + "," +
                std::to_string(p.origin.y) + "," + std::to_string(p.origin.z) + "," + std::to_string(e.x) + "," +
                std::to_string(e.y) + "," + std::to_string(e.z) + "," +
                kRotation[static_cast<std::size_t>(p.orientation)] + "\n";
      }
    }
    const fs::path aside = path_.string() + ".next";
    {
      std::ofstream out(aside, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) throw std::runtime_error("cannot write " + aside.string());
    }
    std::error_code ec;
    fs::rename(aside, path_, ec);
    if (ec) throw std::runtime_error("cannot replace " + path_.string() + ": " + ec.message());
    if (!platform::append_to_write_log(platform::kCertificateLogVariable, text)) {
      throw std::runtime_error("cannot append to the certificate log");
    }
  }

  const BoxProject& order_;
  fs::path path_;
  std::optional<decltype(ranking(BoxResult{}))> best_;
};

// Extreme-point packings of a few fixed programs: every rule over the given sequence and over
// the largest boxes first.
void decoder_starts(const BoxProject& order, const PackingStop& stop, Certificate& certificate) {
  PackingProgram identity = identity_packing_program(order);
  PackingProgram largest = identity;
  const auto copies = expand_box_item_copies(order);
  std::vector<std::uint64_t> volume(order.items.size());
  for (std::size_t i = 0; i < order.items.size(); ++i) {
    const auto& d = order.items[i].dimensions;
    volume[i] = d.x * d.y * d.z;
  }
  std::map<std::string, std::size_t> type_of;
  for (std::size_t i = 0; i < order.items.size(); ++i) type_of[order.items[i].id] = i;
  std::stable_sort(largest.sequence.begin(), largest.sequence.end(), [&](std::uint64_t a, std::uint64_t b) {
    return volume[type_of[copies[a].item_id]] > volume[type_of[copies[b].item_id]];
  });
  for (const PackingProgram* base : {&identity, &largest}) {
    for (std::uint8_t rule = 0; rule < 12 && !stop.requested(); ++rule) {
      PackingProgram program = *base;
      program.rule = rule;
      auto r = decode_packing_program(order, program, stop);
      if (r) certificate.offer(*r);
    }
  }
}

// The work of a not-anytime run's tree search, summed over all its beams, in face tests
// (`box_native_examined_count`: an expanded node with n uncovered faces costs (n + 1)^3 per
// allowed rotation of every box type): 2^28 times the square root of the queue size, so quick
// (64) may do 2^31, standard (256) 2^32 and strong (1024) 2^33, a few seconds each.
constexpr std::uint64_t kWorkUnit = std::uint64_t{1} << 28;

std::uint64_t work_limit(std::uint64_t queue_size) {
  std::uint64_t root = 1;
  while ((root + 1) * (root + 1) <= queue_size) ++root;
  return platform::sat_mul(root, kWorkUnit);
}

int run(const Options& o) {
  const auto started = Clock::now();
  const BoxProject order = read_order(o);
  PackingStop stop;
  const bool anytime = o.mode == "anytime" && o.time_limit > 0;
  if (anytime) {
    // The runner stops the program at the limit: the last search ends a little before it, so
    // its packing is written in time.
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(o.time_limit));
    stop.deadline = started + limit - std::min<Clock::duration>(limit / 10, std::chrono::milliseconds(250));
  }
  Certificate certificate(order, o.certificate);
  decoder_starts(order, stop, certificate);
  if (o.verbosity > 0) {
    std::cerr << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()
              << " ms: extreme-point starts done\n";
  }

  const std::uint64_t total = total_box_copies(order);
  // The native search counts boxes and containers in 32 bits.
  if (total > 2147483647) return 0;
  std::uint64_t bins = 0;
  for (const auto& c : order.containers) bins = std::min(total, bins + c.quantity);
  // Anytime runs widen until their time is up; a wider beam than this learns nothing new on
  // orders of the sizes the application sends.
  const std::uint64_t widest = anytime ? 65536 : std::clamp<std::uint64_t>(o.queue_size, 1, 65536);
  std::uint64_t left = anytime ? 0 : work_limit(widest);
  const std::int32_t modes = order.containers.size() == 1 ? 2 : 6;
  // An anytime run has no work limit (`left` 0): its deadline ends it.
  bool spent = false;
  for (std::uint64_t width = 1; width <= widest && !spent && !stop.requested() && !certificate.unbeatable();
       width *= 2) {
    for (std::int32_t mode = 0; mode < modes && !spent && !stop.requested(); ++mode) {
      NativeBoxSearchSettings settings{width, mode, std::max<std::uint64_t>(1, bins),
                                       platform::sat_mul(width, platform::sat_add(total, std::uint64_t{1})), true, left};
      auto summary = run_native_box_tree_search(order, settings, stop, [&](BoxResult r) { certificate.offer(r); });
      if (!summary) {
        std::cerr << "treepacker_box: " << summary.error().message() << "\n";
        return 1;
      }
      if (!anytime) {
        left -= std::min(left, summary->examined);
        spent = left == 0;
      }
      if (o.verbosity > 0) {
        std::cerr << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()
                  << " ms: width " << width << " mode " << mode << ": " << summary->expanded_nodes << " nodes, "
                  << summary->generated_children << " children, " << summary->support_rejections
                  << " refused for support, " << summary->examined << " face tests\n";
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse_options(argc, argv));
  } catch (const BadInput& e) {
    std::cerr << "treepacker_box: " << e.message << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "treepacker_box: " << e.what() << "\n";
    return 1;
  }
}
