// Splitting a command payload into its members and reading each argument from its text.
#include "desktop/arguments.hpp"

#include <algorithm>

#include "desktop/channels.hpp"
#include "platform/json_reader.hpp"

namespace desktop {

using platform::JsonError;
using platform::JsonErrc;

// Values are cut out of `body` as raw JSON text and stay undecoded until a getter asks for them,
// so a badly typed argument fails in its getter and not here. For `{"id":"a","seed":7}` the member
// `id` holds `"a"` with its quotes and `seed` holds `7`. Only text that cannot be walked as JSON
// makes the parse itself fail.
std::expected<CommandArguments, std::string> CommandArguments::parse(std::string_view command, std::string_view body,
                                                                     bool json) {
  CommandArguments args;
  args.command_ = command;
  // A payload that is not JSON still parses successfully. The refusal comes from `locate`, so a
  // command that reads no argument can run with it.
  if (!json) {
    args.bytes_ = true;
    return args;
  }
  const std::string_view text = body;
  platform::JsonReader r(text);
  if (r.peek() == -1) return args;  // an empty body: no members
  // Valid JSON that is not an object, such as `[1,2]`, is walked to its end and leaves no members,
  // so every later `locate` reports its key as absent.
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
    // The returned character is dropped. The call is there to bring the reader to the value before
    // `offset` is taken, so that the slice starts at the value itself.
    r.peek();
    const std::size_t start = r.offset();
    if (auto s = r.skip_value(); !s) return std::unexpected(s.error().message());
    args.members_.push_back(Member{std::move(k), text.substr(start, r.offset() - start), false});
  }
  r.leave();
  if (auto s = r.finish(); !s) return std::unexpected(s.error().message());
  // Sorted by key once (the first of equal keys first) and each key kept once, marked when it
  // repeats: linear in the members but for the sort, however many distinct keys arrive.
  std::ranges::stable_sort(args.members_, {}, &Member::key);
  // Compacts in place: the slots below `kept` hold distinct keys in sorted order. With keys a, a,
  // b the second a only marks slot 0 as repeated, b moves from slot 2 to slot 1, and the final
  // resize leaves two members.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < args.members_.size(); ++i) {
    if (kept > 0 && args.members_[kept - 1].key == args.members_[i].key) {
      // A repeated key is recorded and not refused here, so it only fails a command that asks for
      // that key.
      args.members_[kept - 1].repeated = true;
      continue;
    }
    // The guard avoids moving a member onto itself, which could leave its key in an unspecified
    // state.
    if (kept != i) args.members_[kept] = std::move(args.members_[i]);
    ++kept;
  }
  args.members_.resize(kept);
  return args;
}

// Adds the command's name to every failure, so the getters pass only the kind, the key and, where
// there is one, the reader's cause.
ArgumentError CommandArguments::error(ArgumentError::Kind kind, std::string_view key, JsonError reader_error) const {
  return nesting_service::wire::argument_error(kind, command_, key, std::move(reader_error));
}

// Has three outcomes: a pointer to the member, a null pointer when the key is absent, and an error
// for a bytes payload or a repeated key. Absence is a success here, so callers must test for null
// before dereferencing. The binary search depends on the order `parse` leaves, and the pointer
// refers into `members_`.
ArgumentResult<const CommandArguments::Member*> CommandArguments::locate(std::string_view key) const {
  if (bytes_) return std::unexpected(error(ArgumentError::Kind::bytes_payload, key));
  const auto it = std::ranges::lower_bound(members_, key, {}, [](const Member& m) { return std::string_view(m.key); });
  // The search yields the first key not less than the wanted one, so equality has to be checked:
  // looking for b among a and c lands on c.
  if (it == members_.end() || it->key != key) return nullptr;
  if (it->repeated) {
    return std::unexpected(
        error(ArgumentError::Kind::unreadable, key, JsonError{JsonErrc::duplicate_field, std::string(key)}));
  }
  return &*it;
}

ArgumentResult<std::string> CommandArguments::text(std::string_view key) const { return record<std::string>(key); }

ArgumentResult<std::uint64_t> CommandArguments::u64(std::string_view key) const {
  return record<std::uint64_t>(key);
}

// Decodes through `SeedCodec` where `u64` uses the plain integer record, so the codec decides
// which spellings of a seed are accepted.
ArgumentResult<std::uint64_t> CommandArguments::seed(std::string_view key) const {
  return read_with<std::uint64_t>(key, [](std::string_view text) -> platform::JsonResult<std::uint64_t> {
    platform::JsonReader r(text);
    std::uint64_t out = 0;
    if (auto s = nesting_service::wire::SeedCodec::read(r, out); !s) return std::unexpected(std::move(s.error()));
    if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
    return out;
  });
}

// Accepts the id with or without `kChannelPrefix` and returns it without the prefix in both cases.
ArgumentResult<std::string> CommandArguments::channel(std::string_view key) const {
  return read_with<std::string>(key, [](std::string_view text) -> platform::JsonResult<std::string> {
    auto value = platform::read_json<std::string>(text);
    std::string_view id;
    if (value) {
      id = *value;
      if (id.starts_with(kChannelPrefix)) id.remove_prefix(kChannelPrefix.size());
    }
    // The order matters: `id` is only set when the text was read as a string. The message shows
    // the decoded string if there is one and the raw JSON text otherwise, so a number appears as
    // it was sent.
    if (!value || !is_channel_id(id)) {
      const std::string shown = value ? *value : std::string(text);
      return std::unexpected(JsonError::check("invalid channel value `" + shown +
                                              "`, expected a string in the `__CHANNEL__:ID` format"));
    }
    // `id` is a view into the local `value`, so the result needs its own copy.
    return std::string(id);
  });
}

// An absent member gives an empty optional, but a member that is present and cannot be read is an
// error, never treated as absent. A repeated key fails as well.
ArgumentResult<std::optional<std::uint64_t>> CommandArguments::optional_u64(std::string_view key) const {
  auto member = locate(key);
  if (!member) return std::unexpected(std::move(member.error()));
  if (*member == nullptr) return std::optional<std::uint64_t>();
  auto value = platform::read_json<std::optional<std::uint64_t>>((*member)->text);
  if (!value) return std::unexpected(error(ArgumentError::Kind::unreadable, key, std::move(value.error())));
  return *value;
}

// Follows the same rules as `optional_u64`. The empty state is kept apart from false, and the
// caller picks the default.
ArgumentResult<std::optional<bool>> CommandArguments::optional_bool(std::string_view key) const {
  auto member = locate(key);
  if (!member) return std::unexpected(std::move(member.error()));
  if (*member == nullptr) return std::optional<bool>();
  auto value = platform::read_json<std::optional<bool>>((*member)->text);
  if (!value) return std::unexpected(error(ArgumentError::Kind::unreadable, key, std::move(value.error())));
  return *value;
}

}  // namespace desktop
