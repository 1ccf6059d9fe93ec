// The JSON value reader: any text either reads into a tree or is refused with a positioned
// message. A tree written back reads to an equal tree, and the skipping reader (used for unknown
// members) agrees with it on what is well-formed.
//
// Byte mutations alone leave nearly every input refused by the first few characters, so the
// tree mutator of the other targets changes values of readable inputs too (one in ten mutations
// stays a byte mutation, which keeps the syntax paths covered).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "json_mutator.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_value.hpp"

namespace {

using brivane_fuzz::require;
using brivane_fuzz::Stages;

enum Stage : std::size_t { kInput, kRead, kSkipped };

}  // namespace

BRIVANE_FUZZ_JSON_MUTATOR("")

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Stages& s = Stages::get();
  s.name(kInput, "input");
  s.name(kRead, "read");
  s.name(kSkipped, "skipped");
  Stages::print_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Stages::get().reach(kInput);
  const std::string_view text = brivane_fuzz::as_text(data, size);

  platform::JsonReader skipper(text);
  auto skipped = skipper.skip_value();
  if (skipped) skipped = skipper.finish();
  if (skipped) Stages::get().reach(kSkipped);

  auto tree = platform::parse_json_value(text, {platform::kMaxOutsideDocumentBytes});
  if (!tree) {
    require(!tree.error().message().empty(), "refusal without a message");
    // The skipping reader has no depth bound and, like the readers of unknown members it
    // serves, takes a number's syntax without its range; any other refusal it must share.
    const platform::JsonErrc code = tree.error().code;
    if (code != platform::JsonErrc::recursion_limit_exceeded && code != platform::JsonErrc::document_too_large &&
        code != platform::JsonErrc::number_out_of_range) {
      require(!skipped, "skipping reader accepts a text the value reader refuses", tree.error().message());
    }
    return 0;
  }
  Stages::get().reach(kRead);
  brivane_fuzz::keep_deep_input(data, size);
  require(skipped.has_value(), "skipping reader refuses a text the value reader accepts",
          skipped ? std::string_view{} : std::string_view(skipped.error().message()));

  const std::string written = platform::json_value_text(*tree);
  auto again = platform::parse_json_value(written);
  require(again.has_value(), "written tree does not read back", written);
  require(*again == *tree, "written tree reads back different", written);
  require(platform::json_value_text(*again) == written, "writing is not stable", written);
  (void)platform::describe_json_value(*tree);
  return 0;
}
