// Splitting a command payload into its members and reading each argument from its text.
#include "desktop/arguments.hpp"

#include "desktop/channels.hpp"
#include "platform/json_reader.hpp"

namespace desktop {

using platform::JsonError;
using platform::JsonErrc;

std::expected<CommandArguments, std::string> CommandArguments::parse(std::string_view command, std::string_view body,
                                                                     bool json) {
  CommandArguments args;
  args.command_ = command;
  if (!json) {
    args.bytes_ = true;
    return args;
  }
  const std::string_view text = body;
  platform::JsonReader r(text);
  if (r.peek() == -1) return args;  // an empty body: no members
  if (r.peek() != '{') {
    if (auto s = r.skip_value(); !s) return std::unexpected(s.error().message());
    if (auto s = r.finish(); !s) return std::unexpected(s.error().message());
    return args;
  }
  if (auto s = r.enter(); !s) return std::unexpected(s.error().message());
  bool first = true;
  for (;;) {
    std::string_view key;
    auto more = r.next_key(first, key);
    if (!more) return std::unexpected(more.error().message());
    if (!*more) break;
    std::string k(key);
    if (auto s = r.object_colon(); !s) return std::unexpected(s.error().message());
    r.peek();
    const std::size_t start = r.offset();
    if (auto s = r.skip_value(); !s) return std::unexpected(s.error().message());
    const std::string_view value = text.substr(start, r.offset() - start);
    bool seen = false;
    for (auto& m : args.members_) {
      if (m.key == k) {
        m.repeated = true;
        seen = true;
      }
    }
    if (!seen) args.members_.push_back(Member{std::move(k), value, false});
  }
  r.leave();
  if (auto s = r.finish(); !s) return std::unexpected(s.error().message());
  return args;
}

ArgumentError CommandArguments::error(ArgumentError::Kind kind, std::string_view key, JsonError reader_error) const {
  return nesting_service::wire::argument_error(kind, command_, key, std::move(reader_error));
}

ArgumentResult<const CommandArguments::Member*> CommandArguments::locate(std::string_view key) const {
  if (bytes_) return std::unexpected(error(ArgumentError::Kind::bytes_payload, key));
  for (const auto& m : members_) {
    if (m.key != key) continue;
    if (m.repeated) {
      return std::unexpected(
          error(ArgumentError::Kind::unreadable, key, JsonError{JsonErrc::duplicate_field, std::string(key)}));
    }
    return &m;
  }
  return nullptr;
}

ArgumentResult<std::string> CommandArguments::text(std::string_view key) const { return record<std::string>(key); }

ArgumentResult<std::uint64_t> CommandArguments::u64(std::string_view key) const {
  return record<std::uint64_t>(key);
}

ArgumentResult<std::uint64_t> CommandArguments::seed(std::string_view key) const {
  return read_with<std::uint64_t>(key, [](std::string_view text) -> platform::JsonResult<std::uint64_t> {
    platform::JsonReader r(text);
    std::uint64_t out = 0;
    if (auto s = nesting_service::wire::SeedCodec::read(r, out); !s) return std::unexpected(std::move(s.error()));
    if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
    return out;
  });
}

ArgumentResult<std::string> CommandArguments::channel(std::string_view key) const {
  return read_with<std::string>(key, [](std::string_view text) -> platform::JsonResult<std::string> {
    auto value = platform::read_json<std::string>(text);
    std::string_view id;
    if (value) {
      id = *value;
      if (id.starts_with(kChannelPrefix)) id.remove_prefix(kChannelPrefix.size());
    }
    if (!value || !is_channel_id(id)) {
      const std::string shown = value ? *value : std::string(text);
      return std::unexpected(JsonError::check("invalid channel value `" + shown +
                                              "`, expected a string in the `__CHANNEL__:ID` format"));
    }
    return std::string(id);
  });
}

ArgumentResult<std::optional<std::uint64_t>> CommandArguments::optional_u64(std::string_view key) const {
  auto member = locate(key);
  if (!member) return std::unexpected(std::move(member.error()));
  if (*member == nullptr) return std::optional<std::uint64_t>();
  auto value = platform::read_json<std::optional<std::uint64_t>>((*member)->text);
  if (!value) return std::unexpected(error(ArgumentError::Kind::unreadable, key, std::move(value.error())));
  return *value;
}

ArgumentResult<std::optional<bool>> CommandArguments::optional_bool(std::string_view key) const {
  auto member = locate(key);
  if (!member) return std::unexpected(std::move(member.error()));
  if (*member == nullptr) return std::optional<bool>();
  auto value = platform::read_json<std::optional<bool>>((*member)->text);
  if (!value) return std::unexpected(error(ArgumentError::Kind::unreadable, key, std::move(value.error())));
  return *value;
}

}  // namespace desktop
