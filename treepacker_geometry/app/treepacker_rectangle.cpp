// treepacker_rectangle: solves one rectangle bin-packing order given as items and bins CSV files
// and writes the best layout found as a certificate CSV, rewriting it (aside, then renamed) each
// time a better one is found, so a reader never sees a half-written file. Exit 0 when finished;
// a message on standard error and exit 2 on bad input, 1 on an internal failure.
//
//   treepacker_rectangle --items items.csv --bins bins.csv --objective bin-packing-with-leftovers
//     --certificate certificate.csv [--verbosity-level 0] [--optimization-mode not-anytime]
//     [--not-anytime-tree-search-queue-size N] [...]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "treepacker/rectangle/instance.hpp"
#include "treepacker/rectangle/solution.hpp"
#include "treepacker/sequential_value_correction.hpp"
#include "treepacker_geometry/rect_session_search.hpp"
#include "treepacker_geometry/rect_svc_bridge.hpp"

namespace {

using treepacker::Objective;
using treepacker::rectangle::Instance;
using treepacker::rectangle::InstanceBuilder;
using treepacker::rectangle::Solution;
namespace tg = treepacker_geometry;

struct BadInput {
  std::string message;
};

struct Options {
  std::string items;
  std::string bins;
  std::string objective;
  std::string certificate;
  std::int64_t verbosity = 0;
  std::int64_t queue_size = 64;
  std::int64_t knapsack_queue_size = 64;
  std::int64_t iterations = 4;
  std::int64_t maximal_spaces_queue_size = 8;
  std::int64_t knapsack_maximal_spaces_queue_size = 64;
};

std::int64_t parse_count(const std::string& text, const std::string& what, std::int64_t max) {
  std::size_t start = !text.empty() && text[0] == '+' ? 1 : 0;
  if (start == text.size()) throw BadInput{what + ": \"" + text + "\" is not an unsigned integer"};
  std::int64_t v = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') throw BadInput{what + ": \"" + text + "\" is not an unsigned integer"};
    if (v > (max - (c - '0')) / 10) throw BadInput{what + ": " + text + " is too large"};
    v = v * 10 + (c - '0');
  }
  return v;
}

Options parse_options(int argc, char** argv) {
  Options o;
  std::map<std::string, std::int64_t*> counts = {
      {"--verbosity-level", &o.verbosity},
      {"--not-anytime-tree-search-queue-size", &o.queue_size},
      {"--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size",
       &o.knapsack_queue_size},
      {"--not-anytime-sequential-value-correction-number-of-iterations", &o.iterations},
      {"--not-anytime-tree-search-maximal-spaces-queue-size", &o.maximal_spaces_queue_size},
      {"--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size",
       &o.knapsack_maximal_spaces_queue_size},
  };
  std::map<std::string, std::string*> texts = {{"--items", &o.items},
                                               {"--bins", &o.bins},
                                               {"--objective", &o.objective},
                                               {"--certificate", &o.certificate}};
  for (int i = 1; i < argc; i += 2) {
    std::string flag = argv[i];
    if (i + 1 >= argc) throw BadInput{"missing value after " + flag};
    std::string value = argv[i + 1];
    if (auto t = texts.find(flag); t != texts.end()) {
      *t->second = value;
    } else if (auto c = counts.find(flag); c != counts.end()) {
      *c->second = parse_count(value, flag, 1'000'000'000);
    } else if (flag == "--optimization-mode") {
      if (value != "not-anytime") throw BadInput{"unsupported optimization mode \"" + value + "\""};
    } else {
      throw BadInput{"unknown argument " + flag};
    }
  }
  for (const auto& [flag, text] : texts) {
    if (text->empty()) throw BadInput{"missing " + flag};
  }
  if (o.objective != "bin-packing-with-leftovers" && o.objective != "variable-sized-bin-packing") {
    throw BadInput{"unsupported objective \"" + o.objective + "\""};
  }
  // The library's entry points accept queue sizes 1..65536.
  for (std::int64_t* q : {&o.queue_size, &o.knapsack_queue_size, &o.maximal_spaces_queue_size,
                          &o.knapsack_maximal_spaces_queue_size}) {
    *q = std::clamp<std::int64_t>(*q, 1, 65536);
  }
  o.iterations = std::max<std::int64_t>(o.iterations, 1);
  return o;
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream ss(line);
  while (std::getline(ss, cell, ',')) out.push_back(trim(cell));
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

// Rows of a CSV file with the named columns, as integers; columns are found by name.
std::vector<std::vector<std::int64_t>> read_csv(const std::string& path,
                                                const std::vector<std::string>& columns) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BadInput{"cannot read " + path};
  std::string line;
  if (!std::getline(in, line)) throw BadInput{path + ": empty file"};
  std::vector<std::string> header = split(line);
  std::vector<std::size_t> at;
  for (const std::string& c : columns) {
    auto it = std::find(header.begin(), header.end(), c);
    if (it == header.end()) throw BadInput{path + ": missing column " + c};
    at.push_back(static_cast<std::size_t>(it - header.begin()));
  }
  std::vector<std::vector<std::int64_t>> rows;
  std::size_t line_no = 1;
  while (std::getline(in, line)) {
    ++line_no;
    if (trim(line).empty()) continue;
    std::vector<std::string> fields = split(line);
    if (fields.size() != header.size()) {
      throw BadInput{path + ": line " + std::to_string(line_no) + " has " +
                     std::to_string(fields.size()) + " fields, the header " +
                     std::to_string(header.size())};
    }
    std::vector<std::int64_t> row;
    for (std::size_t k = 0; k < at.size(); ++k) {
      row.push_back(parse_count(fields[at[k]], path + ": line " + std::to_string(line_no) + " " +
                                                   columns[k],
                                (std::int64_t{1} << 62)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

struct Problem {
  // Identical rows form one item type; rows[t] are the file rows of type t, in file order.
  std::vector<std::vector<std::int64_t>> rows;
  std::vector<std::tuple<std::int64_t, std::int64_t, bool, std::int32_t>> types;  // w, h, oriented, copies
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, double>> bins;  // w, h, copies, cost
  std::int64_t row_count = 0;
  std::int64_t copy_count = 0;  // the item copies of all rows
};

Problem read_problem(const Options& o) {
  Problem p;
  auto items = read_csv(o.items, {"WIDTH", "HEIGHT", "COPIES", "ORIENTED"});
  auto bins = read_csv(o.bins, {"WIDTH", "HEIGHT", "COPIES", "COST"});
  if (items.empty()) throw BadInput{o.items + ": no items"};
  if (bins.empty()) throw BadInput{o.bins + ": no bins"};
  if (o.objective == "bin-packing-with-leftovers" && bins.size() != 1) {
    throw BadInput{"bin-packing-with-leftovers needs exactly one bin type"};
  }
  std::map<std::tuple<std::int64_t, std::int64_t, bool>, std::size_t> seen;
  std::int64_t row_id = 0;
  for (const auto& r : items) {
    if (r[0] < 1 || r[1] < 1 || r[2] < 1 || r[3] > 1) {
      throw BadInput{o.items + ": item row " + std::to_string(row_id) + " is not a valid item"};
    }
    auto key = std::tuple(r[0], r[1], r[3] == 1);
    auto [it, fresh] = seen.emplace(key, p.types.size());
    if (fresh) {
      p.types.emplace_back(r[0], r[1], r[3] == 1, 0);
      p.rows.emplace_back();
    }
    auto& type = p.types[it->second];
    for (std::int64_t c = 0; c < r[2]; ++c) {
      if (std::get<3>(type) == INT32_MAX) throw BadInput{o.items + ": too many copies"};
      ++std::get<3>(type);
      ++p.copy_count;
      p.rows[it->second].push_back(row_id);
    }
    ++row_id;
  }
  p.row_count = row_id;
  for (const auto& r : bins) {
    if (r[0] < 1 || r[1] < 1 || r[2] < 1) throw BadInput{o.bins + ": a bin row is not a valid bin"};
    p.bins.emplace_back(r[0], r[1], std::min<std::int64_t>(r[2], 1 << 20), static_cast<double>(r[3]));
  }
  return p;
}

Instance build_instance(const Problem& p, Objective objective, bool profit_is_area) {
  InstanceBuilder b;
  b.set_objective(objective);
  for (const auto& [w, h, copies, cost] : p.bins) {
    auto id = b.add_bin_type(w, h);
    b.set_bin_type_copies(id, copies);
    // A sheet without a price costs its area, so the comparison by cost stays meaningful.
    b.set_bin_type_cost(id, cost > 0 ? cost : -1);
  }
  for (const auto& [w, h, oriented, copies] : p.types) {
    auto id = b.add_item_type(w, h, oriented);
    b.set_item_type_copies(id, copies);
    if (profit_is_area) b.set_item_type_profit(id, static_cast<double>(w) * static_cast<double>(h));
  }
  return b.build();
}

// Better for the runner: more items placed, then lower cost, fewer bins, and with one bin type
// more left over. With several bin types the leftover does not count: the runner breaks that
// tie by its own measure of the free area and keeps the layout it saw first, so a layout better
// only by the leftover would be written without being taken.
struct Rank {
  std::int64_t items = 0;
  double cost = 0;
  std::int64_t bins = 0;
  double leftover = 0;
};
bool better(const Rank& a, const Rank& b, bool leftover_counts) {
  if (a.items != b.items) return a.items > b.items;
  if (a.cost != b.cost) return a.cost < b.cost;
  if (a.bins != b.bins) return a.bins < b.bins;
  return leftover_counts && a.leftover > b.leftover;
}

class Certificate {
 public:
  Certificate(const Problem& p, std::string path, bool leftover_counts, std::int64_t verbosity)
      : problem_(p), path_(std::move(path)), leftover_counts_(leftover_counts), verbosity_(verbosity) {}

  // Writes the solution when it ranks better than the one written last. With a verbosity of 2
  // or more every offer is traced on standard error with its time since the start.
  void offer(const Solution& s, const std::string& from) {
    const Rank r{s.number_of_items(), s.cost(), s.number_of_bins(), s.leftover_value()};
    const bool take = s.number_of_items() > 0 && (!written_ || better(r, best_, leftover_counts_));
    if (verbosity_ >= 2) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
      std::cerr << ms.count() << " ms " << from << ": items " << r.items << " cost " << std::fixed << r.cost
                << " bins " << r.bins
                << (take ? " written" : "") << '\n';
    }
    if (!take) return;
    write(s);
    best_ = r;
    written_ = true;
  }
  bool written() const { return written_; }
  std::int64_t best_items() const { return written_ ? best_.items : 0; }

 private:
  void write(const Solution& s) {
    std::ostringstream out;
    out << "TYPE,ID,COPIES,BIN,X,Y,LX,LY\n";
    std::vector<std::size_t> next(problem_.rows.size(), 0);
    std::int64_t bin = 0;
    for (const auto& b : s.bins()) {
      for (std::int64_t c = 0; c < b.copies; ++c, ++bin) {
        out << "BIN," << b.bin_type_id << ",1," << bin << ",0,0,0,0\n";
        for (const auto& item : b.items) {
          const auto t = static_cast<std::size_t>(item.item_type_id);
          const auto& [w, h, oriented, copies] = problem_.types[t];
          std::int64_t row = problem_.rows[t][next[t]++];
          out << "ITEM," << row << ",1," << bin << ',' << item.bl_corner.x << ',' << item.bl_corner.y
              << ',' << (item.rotate ? h : w) << ',' << (item.rotate ? w : h) << '\n';
        }
      }
    }
    std::filesystem::path target(path_);
    std::filesystem::path aside = target;
    aside += ".partial";
    {
      std::ofstream f(aside, std::ios::binary | std::ios::trunc);
      if (!f) throw std::runtime_error("cannot write " + aside.string());
      f << out.str();
      f.flush();
      if (!f) throw std::runtime_error("cannot write " + aside.string());
    }
    std::filesystem::rename(aside, target);
  }

  const Problem& problem_;
  std::string path_;
  bool leftover_counts_ = true;
  std::int64_t verbosity_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  Rank best_;
  bool written_ = false;
};

NativeSearchRequest request_for(std::int64_t queue, std::int64_t ms_queue, std::int32_t schedule) {
  NativeSearchRequest r{};
  r.mode = 0;
  r.direction = 2;
  r.queue_size = queue;
  r.maximal_spaces_queue_size = ms_queue;
  r.node_budget = 0;
  r.width_schedule = schedule;
  r.block_limit = 1000;
  return r;
}

// Places as much item area as the bins take; used when the objectives that need every item
// placed accept no layout.
void solve_partial(const Options& o, const Problem& p, const Instance& instance, Certificate& cert,
                   std::int64_t queue) {
  Instance knapsack = build_instance(p, Objective::Knapsack, true);
  tg::RectSearchContext context(knapsack);
  NativeSearchRequest r = request_for(queue, o.maximal_spaces_queue_size, 1);
  tg::rectangle_session_search(knapsack, r, nullptr, nullptr, context, nullptr);
  if (context.best.number_of_items() <= cert.best_items()) return;
  // The same placements ranked within the run's own instance (its costs and bins).
  Solution same(instance);
  for (std::int64_t b = 0; b < context.best.number_of_different_bins(); ++b) {
    same.append(context.best, b, context.best.bin(b).copies);
  }
  cert.offer(same, "partial");
}

// The work of one phase: the width of a search over whole layouts, then the value correction.
struct Phase {
  std::int64_t queue_size, knapsack_queue_size, iterations, maximal_spaces_queue_size,
      knapsack_maximal_spaces_queue_size;
};

// The phases every run works through in this order, each capped by the run's own arguments:
// a cheap complete search, then the three profiles' settings. A run stops after the phase that
// reaches its own arguments, so a larger profile does exactly the smaller one's work first and
// its certificate is never worse at any moment; it only goes on improving it.
constexpr Phase kLadder[] = {
    {4, 4, 2, 1, 4},
    {64, 64, 4, 8, 64},
    {256, 256, 16, 32, 256},
    {1024, 1024, 32, 128, 1024},
};

Phase capped(const Phase& a, const Phase& own) {
  return {std::min(a.queue_size, own.queue_size), std::min(a.knapsack_queue_size, own.knapsack_queue_size),
          std::min(a.iterations, own.iterations),
          std::min(a.maximal_spaces_queue_size, own.maximal_spaces_queue_size),
          std::min(a.knapsack_maximal_spaces_queue_size, own.knapsack_maximal_spaces_queue_size)};
}

std::string phase_name(const char* what, const Phase& ph) {
  return std::string(what) + " " + std::to_string(ph.queue_size) + "/" + std::to_string(ph.knapsack_queue_size) + "/" +
         std::to_string(ph.iterations) + "/" + std::to_string(ph.maximal_spaces_queue_size) + "/" +
         std::to_string(ph.knapsack_maximal_spaces_queue_size);
}

// The work a knapsack subproblem of the value correction may do, or 0 for no limit. A subproblem
// of small items takes the maximal-spaces search, which gives every node of its beam as many
// children as the width, each scored by a greedy completion: without a limit a width of 1024
// takes minutes per bin. It may generate the nodes of one beam of the width as deep as the bin
// holds items (twice the items of average area that cover its area, at most all of them). The
// bottom-left portfolio (larger items) expands at most that many nodes per search of its own.
std::int64_t knapsack_work_limit(const Phase& ph, const Instance& sub) {
  if (sub.objective() != Objective::Knapsack || !tg::knapsack_directions(sub, 4.0).empty()) return 0;
  const std::int64_t items = std::max<std::int64_t>(1, sub.number_of_items());
  double bin_area = 0;
  for (const auto& bt : sub.bin_types()) bin_area = std::max(bin_area, static_cast<double>(bt.x) * static_cast<double>(bt.y));
  const double mean_item_area = static_cast<double>(sub.item_area()) / static_cast<double>(items);
  std::int64_t depth = items;
  if (mean_item_area > 0) depth = std::min<std::int64_t>(items, static_cast<std::int64_t>(2 * bin_area / mean_item_area) + 1);
  return (ph.knapsack_maximal_spaces_queue_size + 1) * depth;
}

// The sequential value correction over knapsack subproblems, each within its work limit. Every
// iteration's complete construction is offered as soon as it is built, the best of all at the
// end (with several bin types it may be one found inside an iteration).
void value_correction(const Phase& ph, const Instance& instance, Certificate& cert) {
  const NativeSearchRequest search =
      request_for(ph.knapsack_queue_size, ph.knapsack_maximal_spaces_queue_size, 0);
  const std::string name = phase_name("value correction", ph);
  treepacker::SequentialValueCorrectionParameters<Solution> params;
  params.maximum_number_of_iterations = ph.iterations;
  params.verbosity_level = 0;
  params.stop_number_of_bins = 2;
  std::int64_t iteration = 0;
  params.iteration_callback = [&](const Solution& s, const std::vector<double>&, bool completed) {
    if (completed && s.number_of_items() == instance.number_of_items())
      cert.offer(s, name + " iteration " + std::to_string(iteration));
    ++iteration;
  };
  std::function<treepacker::SolutionPool<Solution>(const Instance&)> solver = [&](const Instance& sub) {
    tg::SvcContext ctx;
    ctx.request.search = search;
    ctx.request.search.node_budget = knapsack_work_limit(ph, sub);
    return tg::rectangle_svc_knapsack_subproblem(ctx, sub);
  };
  auto out = treepacker::sequential_value_correction<Instance, InstanceBuilder, Solution>(instance, solver, params);
  cert.offer(out.solution_pool.best(), name);
}

// One search over whole layouts at the phase's width, a portfolio on threads of its own.
void width_search(const Phase& ph, const Instance& instance, Certificate& cert) {
  tg::RectSearchContext context(instance);
  tg::rectangle_session_search(instance, request_for(ph.queue_size, ph.maximal_spaces_queue_size, 0), nullptr,
                               nullptr, context, nullptr);
  cert.offer(context.best, phase_name("width", ph));
}

void solve(const Options& o, const Problem& p, Certificate& cert) {
  const bool leftovers = o.objective == "bin-packing-with-leftovers";
  const Objective objective =
      leftovers ? Objective::BinPackingWithLeftovers : Objective::VariableSizedBinPacking;
  Instance instance = build_instance(p, objective, false);
  const std::int64_t all = instance.number_of_items();

  // A first layout at once: one greedy run, bin frames chosen by the scheme.
  {
    tg::RectSearchContext context(instance);
    NativeSearchRequest r = request_for(1, 1, 1);
    r.mode = 2;
    r.direction = 2;
    r.guide = 0;
    tg::rectangle_session_search(instance, r, nullptr, nullptr, context, nullptr);
    cert.offer(context.best, "greedy");
    if (cert.best_items() < all) solve_partial(o, p, instance, cert, 1);
  }

  // The ladder up to the run's own arguments; a part of a phase that is no larger than what an
  // earlier phase did is not repeated. The value correction, which finds the cheaper layouts
  // with several bin types, comes before the phase's width.
  const Phase own{o.queue_size, o.knapsack_queue_size, o.iterations, o.maximal_spaces_queue_size,
                  o.knapsack_maximal_spaces_queue_size};
  std::vector<Phase> ladder;
  for (const Phase& step : kLadder) ladder.push_back(capped(step, own));
  ladder.push_back(own);
  std::optional<Phase> done;
  for (const Phase& ph : ladder) {
    const bool correction_larger = !done || ph.knapsack_queue_size > done->knapsack_queue_size ||
                                   ph.iterations > done->iterations ||
                                   ph.knapsack_maximal_spaces_queue_size > done->knapsack_maximal_spaces_queue_size;
    const bool width_larger = !done || ph.queue_size > done->queue_size ||
                              ph.maximal_spaces_queue_size > done->maximal_spaces_queue_size;
    if (correction_larger) value_correction(ph, instance, cert);
    if (width_larger) width_search(ph, instance, cert);
    done = ph;
  }

  if (cert.best_items() < all) solve_partial(o, p, instance, cert, o.queue_size);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options = parse_options(argc, argv);
    Problem problem = read_problem(options);
    Certificate certificate(problem, options.certificate, options.objective == "bin-packing-with-leftovers",
                            options.verbosity);
    solve(options, problem, certificate);
    if (options.verbosity > 0) {
      std::cerr << "placed " << certificate.best_items() << " of " << problem.copy_count
                << " items\n";
    }
    return 0;
  } catch (const BadInput& e) {
    std::cerr << "treepacker_rectangle: " << e.message << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "treepacker_rectangle: " << e.what() << '\n';
    return 1;
  }
}
