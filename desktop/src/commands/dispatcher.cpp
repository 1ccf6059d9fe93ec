// The command table and the dispatch of one call.
#include "desktop/dispatcher.hpp"

#include <algorithm>
#include <array>

#include "handlers.hpp"
#include "job_commands.hpp"

namespace desktop {

namespace {

namespace c = commands;

// Sorted by name length, then name: a lookup compares only names of the asked length.
constexpr auto kTable = [] {
  // The size must equal the number of rows. An extra row does not compile, but a missing one
  // leaves an entry with an empty name, which sorts to the front. Rows may be written in any order
  // because they are sorted below.
  std::array<CommandEntry, 47> t{{
      // Reads only what the set-up fixed (and asks the file system), so it answers while another
      // command waits for the database.
      {"health", c::health, true},
      {"get_job", c::get_job_command<c::RectangleJobs>},
      {"list_projects", c::list_projects},
      {"get_project", c::get_project},
      {"save_project", c::save_project},
      {"delete_saved_project", c::delete_saved_project},
      {"project_page", c::project_page},
      {"project_metadata", c::project_metadata},
      {"update_project_metadata", c::update_project_metadata},
      {"run_history", c::run_history},
      {"run_context", c::run_context},
      {"submit_job", c::submit_job},
      {"cancel_job", c::cancel_job_command<c::RectangleJobs>},
      {"get_result", c::get_result_command<c::RectangleJobs>},
      {"reserve_inventory", c::reserve_inventory},
      {"release_inventory", c::release_inventory},
      {"list_remnants", c::list_remnants},
      {"save_remnant", c::save_remnant},
      {"watch_job", c::watch_job_command<c::RectangleJobs>},
      {"list_irregular_projects", c::list_irregular_projects},
      {"get_irregular_project", c::get_irregular_project},
      {"save_irregular_project", c::save_irregular_project},
      {"review_irregular_import", c::review_irregular_import, true},
      {"generate_irregular_random_project", c::generate_irregular_random_project},
      {"submit_irregular_job", c::submit_irregular_job},
      {"get_irregular_job", c::get_job_command<c::PolygonJobs>},
      {"cancel_irregular_job", c::cancel_job_command<c::PolygonJobs>},
      {"get_irregular_result", c::get_result_command<c::PolygonJobs>},
      {"watch_irregular_job", c::watch_job_command<c::PolygonJobs>},
      {"list_box_projects", c::list_box_projects},
      {"get_box_project", c::get_box_project},
      {"save_box_project", c::save_box_project},
      {"generate_box_random_project", c::generate_box_random_project},
      {"submit_box_job", c::submit_box_job},
      {"get_box_job", c::get_job_command<c::BoxJobs>},
      {"cancel_box_job", c::cancel_job_command<c::BoxJobs>},
      {"get_box_result", c::get_result_command<c::BoxJobs>},
      {"export_box_svg", c::export_box_svg},
      {"list_box_jobs", c::list_box_jobs},
      {"watch_box_job", c::watch_job_command<c::BoxJobs>},
      {"submit_selected_job", c::submit_selected_job},
      {"get_selected_job", c::get_job_command<c::SelectedJobs>},
      {"get_selected_result", c::get_result_command<c::SelectedJobs>},
      {"cancel_selected_job", c::cancel_job_command<c::SelectedJobs>},
      {"list_selected_jobs", c::list_selected_jobs},
      {"export_selected_svg", c::export_selected_svg},
      {"watch_selected_job", c::watch_job_command<c::SelectedJobs>},
  }};
  // Length decides first and the alphabet only among equals: `health` (6) comes before `get_job`
  // (7), and `cancel_job`, `get_result` and `submit_job` (10 each) follow in that order.
  std::sort(t.begin(), t.end(), [](const CommandEntry& a, const CommandEntry& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return t;
}();

// Derived from the table, so a longer command name widens the index by itself. At present it is
// 33, from `generate_irregular_random_project`.
constexpr std::size_t kLongestName = [] {
  std::size_t n = 0;
  for (const auto& e : kTable) n = std::max(n, e.name.size());
  return n;
}();

// first[len] .. first[len + 1]: the rows whose names have `len` bytes.
constexpr auto kFirstOfLength = [] {
  // The two extra slots let a lookup read `first[len + 1]` even for the longest name: with 33
  // bytes the array has 35 entries and the last index used is 34.
  std::array<std::uint8_t, kLongestName + 2> first{};
  std::size_t row = 0;
  // `row` is never reset, so one pass over the table fills the index. `first[6]` is 0, `first[7]`
  // is 1 and `first[8]` is 2. No name has 8 bytes, so `first[9]` is 2 as well and that range is
  // empty.
  for (std::size_t len = 0; len <= kLongestName + 1; ++len) {
    while (row < kTable.size() && kTable[row].name.size() < len) ++row;
    // A row number has to fit in a byte, which holds for 47 rows and up to 255.
    first[len] = static_cast<std::uint8_t>(row);
  }
  return first;
}();

}  // namespace

// The span covers static data, so it stays valid for the whole run. Its order is that of the sort,
// not that of the rows as written.
std::span<const CommandEntry> command_table() { return kTable; }

const CommandEntry* find_command(std::string_view name) {
  // Must come before the index is used, since a longer name would read past the end of
  // `kFirstOfLength`. An empty name passes and finds an empty range.
  if (name.size() > kLongestName) return nullptr;
  for (std::size_t i = kFirstOfLength[name.size()]; i < kFirstOfLength[name.size() + 1]; ++i) {
    if (kTable[i].name == name) return &kTable[i];
  }
  return nullptr;
}

// An unknown name gives false, the same answer as a known command without the flag.
bool command_runs_apart(std::string_view name) {
  const CommandEntry* entry = find_command(name);
  return entry != nullptr && entry->runs_apart;
}

std::string state_not_managed_text(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`; the application state must be registered before this command is used";
}

std::string malformed_payload_text(std::string_view command, std::string_view reason) {
  return "command " + std::string(command) + " received arguments that are not JSON: " + std::string(reason);
}

namespace {

// Handlers report expected failures through their `Reply`. This catches what is thrown, such as
// `std::bad_alloc`, and turns it into an error reply with the command's name and the exception's
// text.
CommandAnswer run_handler(const CommandEntry& entry, const CommandArguments& args, const CommandContext& context) {
  try {
    return entry.handler(args, context);
  } catch (const std::exception& e) {
    // A handler fault answers its call; the window and the other commands go on.
    return Reply(std::unexpected("command " + std::string(entry.name) + " failed: " + e.what()));
  }
}

}  // namespace

// Prepares and runs in one go on the calling thread.
CommandAnswer invoke_dispatcher(const CommandCall& call, const CommandContext& context) {
  return prepare_dispatcher(call, context)();
}

// Works in two steps: the lookup and the splitting of the payload happen now, while the handler
// runs only when the returned callable is invoked. The callable owns its arguments and its own
// copy of `context`; `entry` points into the static table and needs no owner.
PreparedCommand prepare_dispatcher(const CommandCall& call, const CommandContext& context) {
  const CommandEntry* entry = find_command(call.name);
  // An unknown command yields a default-constructed answer and not an error `Reply`, so the two
  // cases stay distinct for the caller.
  if (entry == nullptr) return [] { return CommandAnswer{}; };
  // Passes the table's name and not `call.name`, because the table's text lives as long as the
  // program, whatever becomes of the call.
  auto args = CommandArguments::parse(entry->name, call.body, call.json);
  if (!args) {
    // The message is built now and stored in the callable, since `args` is gone by the time it
    // runs.
    return [text = malformed_payload_text(entry->name, args.error())] { return CommandAnswer(Reply(std::unexpected(text))); };
  }
  return [entry, args = std::move(*args), context] { return run_handler(*entry, args, context); };
}

namespace commands {

// Makes the null check for all handlers, which is why they can dereference the returned pointer
// without a test of their own.
std::expected<const CommandState*, std::string> state_of(const CommandArguments& args, const CommandContext& context) {
  if (context.state == nullptr) return std::unexpected(state_not_managed_text(args.command()));
  return context.state;
}

}  // namespace commands

}  // namespace desktop
