// File: desktop/dispatcher.hpp
//
// The command layer: the one table of the page's 47 commands and the dispatcher that finds a
// command by its exact name, reads its arguments in the command's order and runs its handler.
//
//   desktop::CommandContext context{&state, hub.get()};
//   desktop::CommandAnswer answer = desktop::invoke_dispatcher({"get_project", R"({"id":"p1"})"}, context);
//   // none: unknown command; else the reply's JSON text or the failure text
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "desktop/arguments.hpp"
#include "desktop/channels.hpp"
#include "desktop/shell.hpp"
#include "desktop/state.hpp"
#include "nesting_service/wire/replies.hpp"

namespace desktop {

using nesting_service::wire::Reply;

// desktop::CommandContext: what the dispatcher hands every handler.
struct CommandContext {
  const CommandState* state = nullptr;  // null until the set-up has registered it
  ChannelHub* channels = nullptr;       // where watch commands open their senders
};

using CommandHandlerFn = Reply (*)(const CommandArguments&, const CommandContext&);

// desktop::CommandEntry: one row of the command table.
struct CommandEntry {
  std::string_view name;
  CommandHandlerFn handler;
  // Runs beside the other commands instead of one after another: a long command that touches
  // no shared state (the review of a large shape document) never holds the page up, and one
  // that reads only what never changes (health) is never held up by another.
  bool runs_apart = false;
};

// The 47 commands, ordered by name length, then name.
[[nodiscard]] std::span<const CommandEntry> command_table();
// The command of exactly this name (bytes, case-sensitive), or null; allocates nothing.
[[nodiscard]] const CommandEntry* find_command(std::string_view name);

// Whether the command of this name runs beside the others (see CommandEntry::runs_apart).
[[nodiscard]] bool command_runs_apart(std::string_view name);

// Runs one command; none when the name is not one of the 47.
[[nodiscard]] CommandAnswer invoke_dispatcher(const CommandCall& call, const CommandContext& context);
// The same in two steps: the arguments are read now, the handler runs when the returned work is
// called (the call's body must still be alive then).
[[nodiscard]] PreparedCommand prepare_dispatcher(const CommandCall& call, const CommandContext& context);

// The text of a missing application state for `command`.
[[nodiscard]] std::string state_not_managed_text(std::string_view command);

// The failure text of a payload that is not JSON.
[[nodiscard]] std::string malformed_payload_text(std::string_view command, std::string_view reason);

}  // namespace desktop
