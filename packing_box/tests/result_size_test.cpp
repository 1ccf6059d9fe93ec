// The count of a box job's stored result holds for what its writers write: the refined job's
// stored row and one packing as a value tree (a selected run's), for decoded packings, packings
// that leave every box out and external packings whose check names boxes it finds unsupported,
// whatever the ids and labels hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/formats.hpp"
#include "packing_box/metrics.hpp"
#include "packing_box/result_size.hpp"
#include "platform/json.hpp"

namespace box_bound_test {

using namespace box_test;

// A refined job's result holding the decoder's `packing` as baseline and refined packing, and the
// external solver's `external`.
BoxJobResult holding(const BoxProject& project, const BoxResult& packing, const BoxResult& external) {
  BoxJobResult j;
  j.output.project = project;
  j.output.baseline = packing;
  j.output.refined = packing;
  j.output.refined.algorithm = "refined_" + packing.algorithm;
  BoxExternalRun run;
  run.result = external;
  run.upstream_commit = std::string(40, 'f');
  run.executable_sha256 = std::string(64, 'e');
  run.certificate_sha256 = std::string(64, 'c');
  run.support_semantics = "post-validated by the desktop base-support checker";
  j.tree_packer = std::move(run);
  return j;
}

// Item and container types of long escaped ids and labels, more boxes than the containers take.
BoxProject long_texts_order(std::string_view id_text, std::string_view label_text) {
  BoxProject p = two_box_order();
  p.id = std::string(id_text.substr(0, 90));
  p.support = {SupportMode::partial_base, 75};
  p.items.clear();
  p.containers.clear();
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    p.items.push_back(BoxItem{std::string(id_text.substr(0, 96 - n.size())) + n,
                              std::string(label_text.substr(0, 256 - n.size())) + n,
                              {100u + 10u * i, 120, 90},
                              40,
                              100,
                              {BoxOrientation::xyz, BoxOrientation::yxz, BoxOrientation::zyx}});
    p.containers.push_back(container_type(std::string(id_text.substr(0, 96 - n.size())) + n, {400, 300 + 50u * i, 300}, 1));
  }
  return p;
}

TEST(BoxStoredResultBound, HoldsForDecodedEmptyAndUnsupportedPackings) {
  // Printable ids of 96 bytes and labels of 256: quotes, backslashes and non-ASCII.
  std::string id_text;
  while (id_text.size() < 96) id_text += std::string("\"\\") + "\xC5\xBE" + "\xE2\x82\xAC" + "\xF0\x9F\x98\x80" + "x";
  std::string label_text;
  while (label_text.size() < 256) label_text += std::string("\"\\<&") + "\xC5\xBE" + "\xE2\x82\xAC" + "\xF0\x9F\x98\x80" + "y";
  BoxProject one_type = two_box_order();
  one_type.items[0] = box_type("a", {100, 100, 100}, 300, 10);
  BoxProject a_container_a_box = two_box_order(std::nullopt);
  a_container_a_box.items[0] = box_type("big", {900, 900, 900}, 30, 10);
  a_container_a_box.containers[0].quantity = 40;
  // A layer of 5,000 small boxes under the partial-base rule in a container whose id is 96
  // quotes: each box the check finds unsupported costs an error of some 300 bytes. (Not decoded:
  // that would take seconds.)
  BoxProject one_layer = two_box_order();
  one_layer.support = {SupportMode::partial_base, 60};
  one_layer.items[0] = box_type("s", {10, 10, 10}, 5000, 10);
  one_layer.containers[0] = container_type(std::string(96, '"'), {1000, 500, 100}, 2);
  struct Row {
    const char* name;
    BoxProject project;
    bool decode = true;
  };
  const std::vector<Row> rows = {
      {"one type in one container", one_type},
      {"a container a box", a_container_a_box},
      {"long escaped ids and labels, boxes left out", long_texts_order(id_text, label_text)},
      {"a layer of small boxes in a container of a long escaped id", one_layer, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::uint64_t bound = stored_job_result_bound(row.project);
    const std::uint64_t decoder_tree = packing_text_bound(row.project, platform::RecordForm::objects, PackingSource::decoder);
    const std::uint64_t external_tree =
        packing_text_bound(row.project, platform::RecordForm::objects, PackingSource::external);
    std::vector<BoxResult> packings = {nothing_packed(row.project)};
    if (row.decode) {
      auto decoded = decode_packing_program(row.project, identity_packing_program(row.project), PackingStop{});
      ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
      ASSERT_TRUE(decoded->validation.valid);
      packings.push_back(std::move(*decoded));
    }
    std::vector<BoxResult> external = packings;
    external.push_back(unsupported_layer(row.project));
    const auto& errors = external.back().validation.errors;
    EXPECT_FALSE(errors.empty());
    for (const auto& e : errors) EXPECT_NE(e.find("support"), std::string::npos) << e;
    std::uint64_t largest_stored = 0;
    std::uint64_t largest_tree = 0;
    for (const auto& packing : packings) {
      for (const auto& by_solver : external) {
        SCOPED_TRACE(packing.algorithm + " with " + by_solver.algorithm);
        const std::string stored = write_box_job_result_stored_json(holding(row.project, packing, by_solver));
        EXPECT_LE(stored.size(), bound);
        largest_stored = std::max<std::uint64_t>(largest_stored, stored.size());
      }
      const std::uint64_t tree = platform::json_value_text(box_result_to_json_value(packing)).size();
      EXPECT_LE(tree, decoder_tree);
      largest_tree = std::max(largest_tree, tree);
    }
    for (const auto& by_solver : external) {
      EXPECT_LE(platform::json_value_text(box_result_to_json_value(by_solver)).size(), external_tree)
          << by_solver.validation.errors.size();
    }
    // Not so loose that orders the store could hold are refused.
    EXPECT_LE(bound, 4 * largest_stored + (std::uint64_t{2} << 20));
    EXPECT_LE(decoder_tree, 4 * largest_tree + (std::uint64_t{1} << 20));
  }
}

}  // namespace box_bound_test
