// The aligned text form of the parameter and output records, and the progress formatter's
// layout: byte-exact, since these lines are what a user reads in a message file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "solvertools/parameters.hpp"
#include "treepacker/rectangle/branching_scheme.hpp"
#include "treepacker/rectangle/solution.hpp"
#include "treepacker/solution_pool.hpp"
#include "treesearch/common.hpp"

namespace {

using namespace treepacker::rectangle;
using treepacker::Objective;

// Pins the text that parameter and output records print, and the messages a SearchFormatter writes
// from them. The record tests set a few fields and compare the result of formatted() with a
// literal; the formatter tests run start, print_header, print and end in that order and then read
// the sink, the file or the JSON. Tests that need an instance share this one: a single 10 by 10
// bin and two copies of a 2 by 5 item. Spaces count everywhere, including those after an empty
// file path.
Instance small_knapsack() {
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.set_bin_type_copies(b.add_bin_type(10, 10), 1);
  b.set_item_type_copies(b.add_item_type(2, 5, false), 2);
  return b.build();
}

// Each call prints to a fresh stream, so number formatting starts from the stream defaults and no
// state passes from one record to the next.
template <class Record>
std::string formatted(const Record& r) {
  std::ostringstream os;
  r.format(os);
  return os.str();
}

// The values start at column 22 here: the longest labels take 20 characters and two spaces follow.
// Empty paths still print their line, padded up to that column.
TEST(Format, BaseParametersDefaults) {
  solvertools::Parameters p;
  EXPECT_EQ(formatted(p),
            "Time limit:           inf\n"
            "Messages\n"
            "    Verbosity level:  1\n"
            "    Standard output:  1\n"
            "    File path:        \n"
            "    # streams:        0\n"
            "Logger\n"
            "    Has logger:       0\n"
            "    Standard error:   0\n"
            "    File path:        \n");
}

// Every field away from its default, so each line shows it prints its own field.
TEST(Format, BeamSearchParametersUseTheDerivedWidthOnEveryLine) {
  // The derived record has longer labels, so its values start at column 36: 34 characters for the
  // solution pool label plus two spaces. The inherited lines must move to that column too, instead
  // of keeping the 22 of the base record.
  treesearch::IterativeBeamSearchParameters<BranchingScheme> p;
  p.timer.time_limit = 2.5;
  p.verbosity_level = 2;
  p.messages_path = "run.log";
  p.has_logger = true;
  p.log_to_stderr = true;
  p.log_path = "run.trace";
  p.maximum_size_of_the_solution_pool = 3;
  p.maximum_number_of_nodes = 5000;
  p.growth_factor = 1.5;
  p.minimum_size_of_the_queue = 4;
  p.maximum_size_of_the_queue = 64;
  p.global_history = false;
  EXPECT_EQ(formatted(p),
            "Time limit:                         2.5\n"
            "Messages\n"
            "    Verbosity level:                2\n"
            "    Standard output:                1\n"
            "    File path:                      run.log\n"
            "    # streams:                      0\n"
            "Logger\n"
            "    Has logger:                     1\n"
            "    Standard error:                 1\n"
            "    File path:                      run.trace\n"
            "Maximum size of the solution pool:  3\n"
            "Has goal:                           0\n"
            "Has cutoff:                         0\n"
            "Maximum number of nodes:            5000\n"
            "Growth factor:                      1.5\n"
            "Minimum size of the queue:          4\n"
            "Maximum size of the queue:          64\n"
            "Global history:                     0\n");
}

// Shared by the parameter test and the formatter layout test. The 0 for standard output and the 1
// for streams reflect the setup in both, so a change to either setup has to be matched here and in
// the other test. Values start at column 37.
const char* const kBeam2ParametersText =
    "Time limit:                          inf\n"
    "Messages\n"
    "    Verbosity level:                 1\n"
    "    Standard output:                 0\n"
    "    File path:                       \n"
    "    # streams:                       1\n"
    "Logger\n"
    "    Has logger:                      0\n"
    "    Standard error:                  0\n"
    "    File path:                       \n"
    "Maximum size of the solution pool:   1\n"
    "Has goal:                            0\n"
    "Has cutoff:                          0\n"
    "Maximum number of nodes expanded:    -1\n"
    "Growth factor:                       2\n"
    "Minimum size of the queue:           1\n"
    "Maximum size of the queue:           1024\n"
    "Global history:                      1\n";

TEST(Format, BeamSearch2Parameters) {
  std::ostringstream sink;
  treesearch::IterativeBeamSearch2Parameters<BranchingScheme> p;
  p.messages_to_stdout = false;
  // The parameters hold only a pointer to the stream, which is why sink is declared before p and
  // outlives it. The text shows how many streams there are, not which.
  p.messages_streams = {&sink};
  EXPECT_EQ(formatted(p), kBeam2ParametersText);
  EXPECT_EQ(sink.str(), "");  // describing the parameters writes nothing to their targets
}

TEST(Format, SearchOutputs) {
  Instance instance = small_knapsack();
  BranchingScheme scheme(instance, BranchingScheme::Parameters{});

  // The three fields set here get different numbers, so a line that printed another one's value
  // would fail. Nothing has been searched, hence the value of 0.
  treesearch::IterativeBeamSearchOutput<BranchingScheme> o1(scheme, 1);
  o1.time = 1.25;
  o1.number_of_nodes = 77;
  o1.maximum_size_of_the_queue = 16;
  EXPECT_EQ(formatted(o1),
            "Value:                      0\n"
            "Time:                       1.25\n"
            "Number of nodes:            77\n"
            "Maximum size of the queue:  16\n");

  // The four node counters run 40, 30, 20, 10 so that swapped labels show up. The column is 37
  // here, against 28 for the output above.
  treesearch::IterativeBeamSearch2Output<BranchingScheme> o2(scheme, 1);
  o2.number_of_nodes_generated = 40;
  o2.number_of_nodes_added = 30;
  o2.number_of_nodes_processed = 20;
  o2.number_of_nodes_expanded = 10;
  o2.maximum_size_of_the_queue = 8;
  EXPECT_EQ(formatted(o2),
            "Value:                               0\n"
            "Time:                                0\n"
            "Number of nodes generated:           40\n"
            "Number of nodes added:               30\n"
            "Number of nodes processed:           20\n"
            "Number of nodes expanded:            10\n"
            "Maximum size of the queue:           8\n");

  // The base output prints the value and time lines alone; the lines in the two cases above come
  // from the derived records.
  treesearch::Output<BranchingScheme> o0(scheme, 1);
  o0.time = 3;
  EXPECT_EQ(formatted(o0),
            "Value:                        0\n"
            "Time:                         3\n");
}

TEST(Format, PackingOutputs) {
  Instance instance = small_knapsack();
  // These outputs print just the time, with the unit in the label and no value line, unlike the
  // tree search outputs.
  treepacker::Output<Solution> o(instance, 1);
  o.time = 0.25;
  EXPECT_EQ(formatted(o), "Time (s):              0.25\n");
  // Expects the same text as the plain output with the same time, so the derived record must add
  // no line of its own.
  treepacker::SequentialValueCorrectionOutput<Solution> svc(instance);
  svc.time = 0.25;
  svc.number_of_iterations = 9;  // not part of the text form
  EXPECT_EQ(formatted(svc), "Time (s):              0.25\n");
}

// A whole run's messages: banner, parameters, the table header, one progress line, the final
// statistics. Only the measured times vary; the rest is compared byte for byte.
TEST(Format, SearchFormatterLayout) {
  Instance instance = small_knapsack();
  BranchingScheme scheme(instance, BranchingScheme::Parameters{});
  std::ostringstream sink;
  treesearch::IterativeBeamSearch2Parameters<BranchingScheme> p;
  p.messages_to_stdout = false;
  p.messages_streams = {&sink};
  // Started 5 s ago, so the progress time has a known whole part.
  p.timer.start -= 5'000'000'000;
  // The formatter below reads this record and also writes to its json member, so the record is
  // declared outside the formatter's scope and checked after it.
  treesearch::IterativeBeamSearch2Output<BranchingScheme> out(scheme, 1);
  {
    treesearch::SearchFormatter<BranchingScheme, treesearch::IterativeBeamSearch2Output<BranchingScheme>>
        f(scheme, p, out);
    f.start("Iterative beam search 2");
    f.print_header();
    f.print("queue size 1");
    // Changed after the progress line and before end(), so the 3 expected in the statistics shows
    // that the formatter reads the live record, not a copy taken at construction.
    out.number_of_nodes_expanded = 3;
    f.end();
  }
  // Besides the text, the run leaves its parameters and final output in the record's JSON.
  EXPECT_EQ(out.json["Parameters"], p.to_json());
  EXPECT_EQ(out.json["Output"]["NumberOfNodesExpanded"], 3);

  const std::string text = sink.str();
  // Everything up to the progress line is fixed text, so it can be compared as one block. The
  // parameters in the middle must be identical to what formatted() gives for the same setup.
  const std::string head = std::string(
                               "======================================\n"
                               "              TreeSearch              \n"
                               "======================================\n"
                               "\n"
                               "Algorithm\n"
                               "---------\n"
                               "Iterative beam search 2\n"
                               "\n"
                               "Parameters\n"
                               "----------\n") +
                           kBeam2ParametersText +
                           "\n"
                           "       Time                           Value                         Comment\n"
                           "       ----                           -----                         -------\n";
  // Stops the test when the text is too short; otherwise the substr call that starts at
  // head.size() would throw instead of reporting a plain failure.
  ASSERT_GE(text.size(), head.size());
  EXPECT_EQ(text.substr(0, head.size()), head);

  // The progress line: time in 11 characters, fixed with 3 decimals; value and comment
  // right-aligned in 32 each.
  std::string rest = text.substr(head.size());
  std::size_t eol = rest.find('\n');
  ASSERT_NE(eol, std::string::npos);
  std::string progress = rest.substr(0, eol);
  // 75 characters in all. The fixed widths let the line be cut by position below, the measured
  // time apart from the predictable rest.
  ASSERT_EQ(progress.size(), 11u + 32u + 32u) << progress;
  // Only the decimals may vary, so the progress line has to be printed within one second of the
  // timer being set back by 5 s. A match looks like six spaces and 5.000, which fills the 11
  // characters.
  EXPECT_TRUE(std::regex_match(progress.substr(0, 11), std::regex(" *5\\.[0-9]{3}"))) << progress;
  // 31 spaces and the 0 make up the first 32 characters, 20 spaces and the 12 of the comment the
  // second.
  EXPECT_EQ(progress.substr(11),
            "                               0"
            "                    queue size 1");
  rest = rest.substr(eol + 1);

  // The final statistics use the output's own format, with the default float format again
  // (the fixed notation of the progress line does not leak into it).
  const std::string stats_head =
      "\n"
      "Final statistics\n"
      "----------------\n"
      "Value:                               0\n"
      "Time:                                ";
  ASSERT_GE(rest.size(), stats_head.size());
  EXPECT_EQ(rest.substr(0, stats_head.size()), stats_head);
  rest = rest.substr(stats_head.size());
  eol = rest.find('\n');
  ASSERT_NE(eol, std::string::npos);
  // The final time is not known in advance, so the expected text is made from out.time on a
  // default stream. A fixed notation with 3 decimals left over from the progress line would
  // normally print differently.
  std::ostringstream expected_time;
  expected_time << out.time;
  EXPECT_EQ(rest.substr(0, eol), expected_time.str());
  // Compares all that remains, so extra output after the last statistic would fail as well. Only
  // the expanded counter was changed, the others stay 0.
  EXPECT_EQ(rest.substr(eol + 1),
            "Number of nodes generated:           0\n"
            "Number of nodes added:               0\n"
            "Number of nodes processed:           0\n"
            "Number of nodes expanded:            3\n"
            "Maximum size of the queue:           0\n");
}

// The message file gets the same text as the caller's stream, and an earlier file's content is
// replaced, not appended to.
TEST(Format, MessageFileReceivesTheSameText) {
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) / "treepacker_format_messages.txt";
  // The temporary stream is closed at the end of this statement, so the old content is on disk
  // before the formatter opens the file.
  std::ofstream(path) << "old content that must go\n";
  Instance instance = small_knapsack();
  BranchingScheme scheme(instance, BranchingScheme::Parameters{});
  std::ostringstream sink;
  treesearch::IterativeBeamSearchParameters<BranchingScheme> p;
  p.messages_to_stdout = false;
  p.messages_streams = {&sink};
  p.messages_path = path.string();
  treesearch::IterativeBeamSearchOutput<BranchingScheme> out(scheme, 1);
  {
    // The inner scope destroys the formatter before the file is read back, so whatever it does on
    // destruction is done by then.
    treesearch::SearchFormatter<BranchingScheme, treesearch::IterativeBeamSearchOutput<BranchingScheme>>
        f(scheme, p, out);
    f.start("Iterative beam search");
    f.print_header();
    f.print("first");
    f.end();
  }
  // Binary mode reads the bytes as stored, without newline translation that could hide a
  // difference.
  std::ifstream in(path, std::ios::binary);
  const std::string file_text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Closed before the removal because some platforms refuse to delete an open file. The text is
  // already in memory, so the file is gone even if a check below fails.
  in.close();
  std::filesystem::remove(path);
  // Without this check two empty texts would count as equal and the test would pass with nothing
  // written.
  EXPECT_FALSE(sink.str().empty());
  EXPECT_EQ(file_text, sink.str());
}

TEST(Format, SilentRunWritesNothingButStillRecords) {
  Instance instance = small_knapsack();
  BranchingScheme scheme(instance, BranchingScheme::Parameters{});
  std::ostringstream sink;
  treesearch::IterativeBeamSearchParameters<BranchingScheme> p;
  // Verbosity 0 has to silence the run although a stream is attached; with no stream the empty
  // sink would prove nothing.
  p.verbosity_level = 0;
  p.messages_to_stdout = false;
  p.messages_streams = {&sink};
  treesearch::IterativeBeamSearchOutput<BranchingScheme> out(scheme, 1);
  treesearch::SearchFormatter<BranchingScheme, treesearch::IterativeBeamSearchOutput<BranchingScheme>>
      f(scheme, p, out);
  f.start("Iterative beam search");
  f.print_header();
  f.print("x");
  f.end();
  EXPECT_EQ(sink.str(), "");
  // Silence applies to the messages alone: start() through end() must still leave both JSON
  // entries for the caller.
  EXPECT_TRUE(out.json.contains("Parameters"));
  EXPECT_TRUE(out.json.contains("Output"));
}

}  // namespace
