// File: desktop/arguments.hpp
//
// The arguments of one command call, read by key. The payload is split once into its top-level
// members (each kept as its JSON text); each argument is then read from its own text by the
// record layer's one-pass reader, so a key given twice, at the top or inside a record, is
// refused as records refuse it. The failure texts are the command layer's (`wire::ArgumentError`):
//   "command <command> missing required key <key>"
//   "command <command> expected a value for key <key> but the IPC call used a bytes payload"
//   "invalid args `<key>` for command `<command>`: <reason>"
//
//   auto args = desktop::CommandArguments::parse("get_project", body, true);
//   auto id = args->text("id");                    // ArgumentResult<std::string>
//   auto query = args->record<ProjectQuery>("query");
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_service/wire/args.hpp"
#include "platform/json.hpp"
#include "platform/json_value.hpp"

namespace desktop {

using nesting_service::wire::ArgumentError;
using nesting_service::wire::ArgumentResult;

// The prefix of a channel argument's text.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// desktop::CommandArguments
class CommandArguments {
 public:
  // Splits the payload. A JSON payload that is not well-formed JSON fails with the reader's
  // message; a raw-bytes payload (json false) is kept as such, and every value read of it fails.
  // The members are views of `body`, which must outlive the arguments.
  static std::expected<CommandArguments, std::string> parse(std::string_view command, std::string_view body,
                                                            bool json);

  [[nodiscard]] std::string_view command() const { return command_; }

  // Required arguments.
  [[nodiscard]] ArgumentResult<std::string> text(std::string_view key) const;
  [[nodiscard]] ArgumentResult<std::uint64_t> u64(std::string_view key) const;
  // A seed: at most 2^53 - 1, so that the page can send it back unchanged.
  [[nodiscard]] ArgumentResult<std::uint64_t> seed(std::string_view key) const;
  // The id of the page's event channel: "__CHANNEL__:<id>" or the bare id.
  [[nodiscard]] ArgumentResult<std::string> channel(std::string_view key) const;
  template <platform::JsonCodable T>
  [[nodiscard]] ArgumentResult<T> record(std::string_view key, platform::JsonReadLimits limits = {}) const {
    return read_with<T>(key, [limits](std::string_view text) { return platform::read_json<T>(text, limits); });
  }
  // A required argument read by `reader` from its JSON text.
  template <class T, class Reader>
  [[nodiscard]] ArgumentResult<T> read_with(std::string_view key, Reader reader) const {
    auto member = locate(key);
    if (!member) return std::unexpected(std::move(member.error()));
    if (*member == nullptr) return std::unexpected(error(ArgumentError::Kind::missing_key, key));
    auto value = reader((*member)->text);
    if (!value) {
      return std::unexpected(
          error(ArgumentError::Kind::unreadable, key, length_error<T>((*member)->text, std::move(value.error()))));
    }
    return std::move(*value);
  }

  // Optional arguments: absent, null, or a payload that is no object give none.
  [[nodiscard]] ArgumentResult<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  [[nodiscard]] ArgumentResult<std::optional<bool>> optional_bool(std::string_view key) const;

 private:
  // The one-pass reader refuses a record given as an over-long array at its first surplus
  // element ("trailing characters"); the refusal names the array's length, which only the
  // whole array shows, so the tree reader, which counts it, words that refusal.
  template <class T>
  static platform::JsonError length_error(std::string_view text, platform::JsonError first) {
    if constexpr (platform::JsonCodable<T>) {
      if (first.code != platform::JsonErrc::trailing_characters) return first;
      auto tree = platform::parse_json_value(text);
      if (!tree) return first;
      auto again = platform::read_json_value<T>(std::move(*tree));
      if (!again && again.error().code == platform::JsonErrc::invalid_length) return std::move(again.error());
    }
    return first;
  }

  struct Member {
    std::string key;
    std::string_view text;
    bool repeated = false;
  };

  // The member (null when absent or the payload is no object), or the raw-bytes refusal; a
  // repeated key is refused as a duplicate field.
  [[nodiscard]] ArgumentResult<const Member*> locate(std::string_view key) const;
  [[nodiscard]] ArgumentError error(ArgumentError::Kind kind, std::string_view key,
                                    platform::JsonError reader_error = {}) const;

  std::string command_;
  bool bytes_ = false;
  std::vector<Member> members_;
};

}  // namespace desktop
