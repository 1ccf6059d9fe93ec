// File: nesting_irregular/random_factory.hpp
//
// Sample polygon orders from a few options: one stock type sized for the parts and convex or
// concave part outlines, all drawn from one seeded 32-bit generator so equal options give an
// identical order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "nesting_irregular/model/order.hpp"

namespace nesting_irregular {

struct IrregularRandomOptions {
  std::optional<RandomFactoryPreset> preset;
  std::optional<std::uint64_t> seed;
  std::optional<std::uint64_t> stock_width;
  std::optional<std::uint64_t> stock_height;
  std::optional<std::uint64_t> part_type_count;
  std::optional<std::uint32_t> quantity_min;
  std::optional<std::uint32_t> quantity_max;
  std::optional<std::uint8_t> concave_percent;
  std::optional<std::uint64_t> minimum_part_size;
  std::optional<std::uint64_t> maximum_part_size;
};

enum class RandomPolygonErrorKind { Overflow, InvalidProject };

struct RandomPolygonError {
  RandomPolygonErrorKind kind = RandomPolygonErrorKind::Overflow;
  std::vector<std::string> messages;

  std::string message() const;
};

inline constexpr std::uint64_t kDefaultRandomSeed = 20260904;

std::expected<IrregularNestingProject, RandomPolygonError> generate_random_irregular_project(
    const IrregularRandomOptions& options);

}  // namespace nesting_irregular
