// File: refined_engine/core/operator_stats.hpp
// The statistics records of the operator tables: OperatorStats, LedgerEntry, and the keys
// (kind, move-count class, pair) under which a run files them.
#pragma once

#include <compare>
#include <cstdint>

#include "refined_engine/core/fields.hpp"
#include "refined_engine/core/types.hpp"

namespace refined_engine {

#define REFINED_ENGINE_OPERATOR_STATS_FIELDS(X) \
  X(u128, elapsed_ns)                           \
  X(std::uint64_t, applications)                \
  X(std::uint64_t, produced)                    \
  X(std::uint64_t, outcomes)                    \
  X(std::uint64_t, improved)                    \
  X(std::uint64_t, beat_reference)              \
  X(std::uint64_t, screened)                    \
  X(std::uint64_t, learned)                     \
  X(std::uint64_t, novel)                       \
  X(std::uint64_t, failures)

// refined_engine::OperatorStats
// One statistics record of the operator tables (also the pair record of elite pairings).
struct OperatorStats {
  REFINED_ENGINE_RECORD(OperatorStats, REFINED_ENGINE_OPERATOR_STATS_FIELDS)
};

#define REFINED_ENGINE_LEDGER_ENTRY_FIELDS(X) \
  X(std::uint64_t, outcomes)                  \
  X(std::uint64_t, improved)                  \
  X(std::uint64_t, beat_reference)            \
  X(std::uint64_t, screened)                  \
  X(std::uint64_t, learned)

// refined_engine::LedgerEntry
// The per-operator counters of the ledger.
struct LedgerEntry {
  REFINED_ENGINE_RECORD(LedgerEntry, REFINED_ENGINE_LEDGER_ENTRY_FIELDS)
};

// Move-count class: 0 for m ≤ 1, 1 for 2..3, 2 for 4..7, 3 for 8 or more.
[[nodiscard]] constexpr std::uint8_t move_count_class(std::uint64_t m) {
  if (m <= 1) return 0;
  if (m <= 3) return 1;
  if (m <= 7) return 2;
  return 3;
}

// refined_engine::KindClassKey
// A kind key and a move-count class, ordered by kind, then class.
struct KindClassKey {
  OperatorKey kind;
  std::uint8_t move_class = 0;
  friend constexpr bool operator==(const KindClassKey&, const KindClassKey&) = default;
  friend constexpr std::strong_ordering operator<=>(const KindClassKey&,
                                                    const KindClassKey&) = default;
};

// refined_engine::PairKey
// Two identities (source, partner), ordered by first, then second.
struct PairKey {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  friend constexpr bool operator==(const PairKey&, const PairKey&) = default;
  friend constexpr std::strong_ordering operator<=>(const PairKey&, const PairKey&) = default;
};

}  // namespace refined_engine
