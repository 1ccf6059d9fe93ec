// The calculation history of a workspace and the input copy of one calculation.
#include "handlers.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "nesting_service/storage/run_history.hpp"
#include "nesting_service/wire/requests.hpp"

namespace desktop::commands {

namespace storage = nesting_service::storage;
namespace wire = nesting_service::wire;

// Reads the database directly, so history is available whether or not a job service is running.
// `family` is read before `query`, and a failure in the first hides one in the second.
Reply run_history(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(family, args.record<wire::ProjectFamily>("family"));
  BRIVANE_ARGUMENT(query, args.record<wire::RunQuery>("query"));
  return wire::respond_run_history(outcome(storage::load_run_history_page((*state)->database, *family, *query)));
}

// The lookup takes the family together with the id, so the caller has to name the workspace the
// calculation belongs to. A storage error reaches the reply as its display text through `outcome`.
Reply run_context(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(family, args.record<wire::ProjectFamily>("family"));
  BRIVANE_ARGUMENT(id, args.text("id"));
  return wire::respond_run_context(outcome(storage::load_run_context((*state)->database, *family, *id)));
}

}  // namespace desktop::commands
