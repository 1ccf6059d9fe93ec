// File: refined_engine/core/observer.hpp
// The caller-supplied observer of an engine call and the candidate event it receives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "refined_engine/core/types.hpp"

namespace refined_engine {

// refined_engine::CandidateEvent
// What band admission (stage 1) and outcome resolution (stage 0) tell the observer about one
// candidate. The evaluation words are borrowed for the duration of the call.
struct CandidateEvent {
  // The candidate's identity values: its admission, the admission it inherited, its pairing.
  std::optional<std::uint64_t> admission;
  std::optional<std::uint64_t> inherited_admission;
  std::optional<std::uint64_t> pairing;
  // Values the driver passes: run index, iteration, origin sequence, origin step count.
  std::uint64_t run_index = 0;
  std::uint64_t iteration = 0;
  std::uint64_t sequence = 0;
  std::uint64_t step_count = 0;
  std::uint64_t source_state_id = 0;
  // The result's evaluation words; `has_evaluation` is the marker for their absence.
  bool has_evaluation = false;
  std::span<const std::uint64_t> evaluation_words;
  std::uint64_t state_fingerprint = 0;
  std::uint64_t geometry_fingerprint = 0;
  OperatorKey operator_key;
  std::optional<OperatorKey> kind;
  std::uint64_t key_word = 0;
  std::uint8_t stage = 0;        // 1 at band admission, 0 at outcome resolution
  std::uint8_t second_code = 0;  // the candidate's status byte at outcome resolution
  bool better_than_start = false;
  bool better_than_reference = false;
  std::uint8_t first_flag = 0;    // the driver's leading flag byte
  std::uint8_t closing_flag = 0;  // the driver's closing flag byte
};

// refined_engine::EngineObserver
// A callback object shared by the caller; it is called synchronously on the run's thread.
class EngineObserver {
 public:
  virtual ~EngineObserver() = default;
  virtual void on_candidate(const CandidateEvent& event) const = 0;
};

}  // namespace refined_engine
