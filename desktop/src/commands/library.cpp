// Health, the rectangle project commands and the project library of every workspace.
#include <filesystem>

#include "handlers.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_service/storage/deletion.hpp"
#include "nesting_service/storage/project_metadata.hpp"
#include "nesting_service/storage/project_rows.hpp"
#include "nesting_service/wire/requests.hpp"
#include "platform/json_writer.hpp"

namespace desktop::commands {

namespace storage = nesting_service::storage;
namespace wire = nesting_service::wire;

// Answers the health query and the project library commands as JSON text. Each library handler
// takes the shared state from the context, decodes its arguments, makes one storage call on the
// state's database and turns the outcome into a reply. The handlers with a `family` argument pass
// it on to storage to choose the workspace, while the listing and loading handlers work on
// rectangle projects alone. Failures leave as plain message text on the error side of the reply.
// The health query reads the state and the file system and does not use the database.
Reply health(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  const CommandState& s = **state;
  bool rectangle = false;
  // With no path set the flag stays false. Otherwise the file is looked up on every call, so the
  // answer follows a file that appears or vanishes while the program runs; the other two
  // availability flags are copied from the state.
  if (s.tree_packer_rectangle) {
    std::error_code ec;
    // The overload with an error code does not throw for a missing or unreadable path, which here
    // simply counts as not available. Links are followed, so a link to a regular file counts and a
    // directory does not.
    const auto status = std::filesystem::status(*s.tree_packer_rectangle, ec);
    rectangle = !ec && std::filesystem::is_regular_file(status);
  }
  std::string out;
  platform::JsonWriter w(out);
  w.begin_object();
  w.key("tree_packer_rectangle_available");
  w.boolean(rectangle);
  w.key("box_solver_workers");
  w.u64(s.box_solver_workers);
  w.key("tree_packer_box_available");
  w.boolean(s.tree_packer_box_available);
  w.key("status");
  w.string("ok");
  w.key("solver_workers");
  w.u64(s.solver_workers);
  w.key("irregular_solver_workers");
  w.u64(s.irregular_solver_workers);
  w.key("tree_packer_irregular_available");
  w.boolean(s.tree_packer_irregular_available);
  w.end_object();
  return out;
}

Reply list_projects(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  return wire::respond_projects(outcome(storage::list_rectangle_projects((*state)->database)));
}

Reply get_project(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  auto loaded = storage::load_rectangle_project((*state)->database, *id);
  // Two layers are unwrapped in turn: the outer one holds a storage failure, the inner one is
  // empty when no project has this id. Keeping them apart lets the page tell a broken read from an
  // unknown id.
  if (!loaded) return std::unexpected(service_error_message(storage::ServiceError::from_storage(loaded.error())));
  if (!*loaded) return std::unexpected(service_error_message(storage::ServiceError::project_not_found(*id)));
  return wire::respond_project(std::move(**loaded));
}

Reply delete_saved_project(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(family, args.record<wire::ProjectFamily>("family"));
  BRIVANE_ARGUMENT(id, args.text("id"));
  auto done = storage::delete_project_with_jobs((*state)->database, *family, *id);
  // This error is already in the form service_error_message takes, unlike the one in get_project,
  // which needs from_storage first.
  if (!done) return std::unexpected(service_error_message(done.error()));
  return null_reply();
}

Reply project_page(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(family, args.record<wire::ProjectFamily>("family"));
  BRIVANE_ARGUMENT(query, args.record<wire::ProjectQuery>("query"));
  return wire::respond_project_page(outcome(storage::load_project_page((*state)->database, *family, *query)));
}

Reply project_metadata(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(family, args.record<wire::ProjectFamily>("family"));
  BRIVANE_ARGUMENT(id, args.text("id"));
  return wire::respond_project_summary(outcome(storage::load_project_metadata((*state)->database, *family, *id)));
}

Reply update_project_metadata(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(family, args.record<wire::ProjectFamily>("family"));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(change, args.record<wire::ProjectMetadataChange>("change"));
  // Answers with the same summary form as project_metadata, so a caller can read both replies
  // alike.
  return wire::respond_project_summary(
      outcome(storage::update_project_metadata_row((*state)->database, *family, *id, *change)));
}

}  // namespace desktop::commands
