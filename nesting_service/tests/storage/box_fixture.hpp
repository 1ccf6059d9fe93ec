// Small box orders and results for the box storage, service and runner tests.
#pragma once

#include <string>
#include <vector>

#include "packing_box/decoder.hpp"
#include "packing_box/model.hpp"

namespace box_fixture {

using namespace packing_box;

// `count` boxes of 400 x 300 x 200 mm (upright or turned) in one 1000 mm cube container.
inline BoxProject box_order(const std::string& id, std::uint64_t count = 2) {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = id;
  p.items.push_back(BoxItem{"a", "Box a", {400, 300, 200}, count, 1000, {BoxOrientation::xyz, BoxOrientation::yxz}});
  p.containers.push_back(ContainerType{"c", {1000, 1000, 1000}, 1, 1000000, 1000000});
  return p;
}

// The extreme-point packing of the order's identity program.
inline BoxResult decoded(const BoxProject& project) {
  auto r = decode_packing_program(project, identity_packing_program(project), PackingStop{});
  return r ? *r : BoxResult{};
}

inline BoxJobResult box_job_result(const BoxProject& project) {
  BoxJobResult r;
  r.output.project = project;
  r.output.baseline = decoded(project);
  r.output.refined = r.output.baseline;
  r.output.seed = 9;
  r.output.progress = {3, 2, 1};
  r.output.search.native_modes = {1, 0, 0, 0, 0, 2};
  r.output.search.operator_family_evaluations = {{"swap", 4}};
  return r;
}

}  // namespace box_fixture
