// The readers of stored documents: a text read back from the database (a snapshot, run context,
// selected run, history page, event, remnant, validation, order, layout or job result) is
// offered to each reader. A document a reader accepts must write back to a text that reads to
// the same record, and writing that record again must give the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <concepts>
#include <type_traits>

#include "fuzz_support.hpp"
#include "json_mutator.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"
#include "nesting_service/wire.hpp"
#include "platform/json.hpp"

namespace {

namespace wire = nesting_service::wire;
using brivane_fuzz::require;
using brivane_fuzz::Stages;

// kRead is reached at most once per input, however many readers accept the text.
enum Stage : std::size_t { kInput, kRead };

// Reads `text` with `read`; an accepted record is written with `write` and checked.
template <class Read, class Write>
bool offer(std::string_view text, std::string_view name, Read read, Write write) {
  auto record = read(text);
  if (!record) {
    // A refusal is an ordinary outcome, since a text rarely fits more than a few of the record
    // types; it only has to say why.
    require(!record.error().message().empty(), "refusal without a message", name);
    return false;
  }
  // The input itself is never compared with the written text, because spacing or key order may
  // differ; the comparison starts from the first text the writer gives.
  const std::string written = write(*record);
  auto again = read(written);
  // Checked first because both later checks dereference `again`.
  require(again.has_value(), "written record does not read back", written);
  // Record types without operator== skip this comparison and rest on the text comparison below.
  // The reference is stripped because dereferencing `record` yields an lvalue reference.
  if constexpr (std::equality_comparable<std::remove_cvref_t<decltype(*record)>>) {
    require(*again == *record, "written record reads back different", name);
  }
  require(write(*again) == written, "writing a record is not stable", name);
  return true;
}

// Wraps the template call in a lambda, so that `offer` can deduce a callable type and T is fixed
// here.
template <class T>
auto record_reader() {
  return [](std::string_view text) { return platform::read_json<T>(text); };
}
template <class T>
auto record_writer() {
  return [](const T& record) { return platform::to_json_text(record); };
}

}  // namespace

BRIVANE_FUZZ_JSON_MUTATOR("")

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Stages& s = Stages::get();
  s.name(kInput, "input");
  s.name(kRead, "read by a reader");
  Stages::print_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Stages::get().reach(kInput);
  const std::string_view text = brivane_fuzz::as_text(data, size);
  bool any = false;
  // The offer is an argument, so it has run before `any` is looked at: an earlier acceptance never
  // keeps a later reader from being tried.
  auto note = [&](bool read) { any = read || any; };

  note(offer(text, "job snapshot", &wire::read_job_snapshot_json,
             [](const wire::JobSnapshot& r) { return wire::write_job_snapshot_json(r); }));
  note(offer(text, "run context", &wire::read_run_context_json,
             [](const wire::RunContext& r) { return wire::write_run_context_json(r); }));
  note(offer(text, "selected run", &wire::read_selected_run_json,
             [](const wire::SelectedRun& r) { return wire::write_selected_run_json(r); }));
  note(offer(text, "run history page", record_reader<wire::RunHistoryPage>(), record_writer<wire::RunHistoryPage>()));
  // Reader and writer need not come from the same family: here a named reader is paired with the
  // generic writer, and the round trip holds the two to one format.
  note(offer(text, "validation", &wire::read_validation_json, record_writer<wire::Validation>()));
  note(offer(text, "remnant", record_reader<wire::Remnant>(), record_writer<wire::Remnant>()));
  note(offer(text, "job event", record_reader<wire::JobEvent>(),
             [](const wire::JobEvent& r) { return wire::write_job_event_json(r); }));
  note(offer(text, "runtime manifest", record_reader<nesting_service::storage::RuntimeManifest>(),
             record_writer<nesting_service::storage::RuntimeManifest>()));
  // This reader can also be given a size bound as a second argument, so a lambda fixes the call
  // with the text alone; `offer` could not call a plain pointer to it that way.
  note(offer(
      text, "order", [](std::string_view t) { return nesting_core::read_nesting_project_json(t); },
      [](const nesting_core::NestingProjectWire& r) { return nesting_core::write_nesting_project_json(r); }));
  note(offer(
      text, "layout", [](std::string_view t) { return nesting_core::read_solve_result_json(t); },
      [](const nesting_core::SolveResultWire& r) { return nesting_core::write_solve_result_json(r); }));
  note(offer(text, "job result", &nesting_core::read_solve_job_result_json,
             [](const nesting_core::SolveJobResult& r) { return nesting_core::write_solve_job_result_json(r); }));
  note(offer(text, "validation report", &nesting_core::read_validation_report_json,
             record_writer<nesting_core::ValidationReport>()));
  // One acceptance is enough to keep the input as a deep one; texts refused by every reader are
  // not passed on.
  if (any) {
    Stages::get().reach(kRead);
    brivane_fuzz::keep_deep_input(data, size);
  }
  // Zero also for refused texts: libFuzzer may then still add them to the corpus when they reach
  // new code in a reader's error paths.
  return 0;
}
