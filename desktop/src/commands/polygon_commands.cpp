// The polygon workspace's commands: its orders (get, save, list), the review of an imported
// shape document, random orders, and the submission of its jobs (get, cancel, result and watch:
// job_commands.hpp).
#include "job_commands.hpp"
#include "nesting_geometry/import.hpp"
#include "nesting_irregular/formats.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_service/jobs/irregular_service.hpp"
#include "nesting_service/storage/irregular_rows.hpp"
#include "nesting_service/wire/args.hpp"
#include "nesting_service/wire/irregular.hpp"
#include "nesting_service/wire/polygon_import.hpp"
#include "platform/json.hpp"
#include "platform/json_value.hpp"

namespace desktop::commands {

namespace storage = nesting_service::storage;
namespace wire = nesting_service::wire;
namespace jobs = nesting_service::jobs;
namespace ni = nesting_irregular;
using platform::JsonError;
using platform::JsonResult;
using platform::JsonValue;

namespace {

// The order of "save_irregular_project". A generator seed the page could not hold exactly is
// refused as job seeds are, so the order the page shows and saves again is the one stored.
JsonResult<ni::IrregularNestingProject> read_polygon_project(std::string_view text) {
  auto order = ni::read_irregular_project_json(text, {platform::kMaxOutsideDocumentBytes});
  if (order && order->random_factory && order->random_factory->seed > wire::kMaxSeed) {
    return std::unexpected(JsonError::invalid_value(platform::describe_found_u64(order->random_factory->seed),
                                                    wire::SeedCodec::expected));
  }
  return order;
}

// The member `key` of `object` read as T; absent (and, when `null_is_absent`, null) gives none.
template <class T>
JsonResult<std::optional<T>> option(JsonValue& object, std::string_view key, bool null_is_absent) {
  auto it = object.find(std::string(key));
  if (it == object.end()) return std::optional<T>();
  if (null_is_absent && it->is_null()) return std::optional<T>();
  auto value = platform::read_json_value<T>(std::move(*it));
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

// The options of "generate_irregular_random_project": every key optional, unknown keys ignored;
// `preset` and `seed` refuse null, the sizes and counts take null as not given.
JsonResult<ni::IrregularRandomOptions> read_random_options(std::string_view text) {
  auto tree = platform::parse_json_value(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (!tree->is_object()) {
    return std::unexpected(JsonError::invalid_type(platform::describe_json_value(*tree), "struct IrregularRandomOptions"));
  }
  ni::IrregularRandomOptions o;
  JsonError failure;
  bool failed = false;
  auto take = [&]<class T>(std::optional<T>& out, std::string_view key, bool null_is_absent) {
    if (failed) return;
    auto value = option<T>(*tree, key, null_is_absent);
    if (!value) {
      failure = std::move(value.error());
      failed = true;
      return;
    }
    out = std::move(*value);
  };
  take(o.preset, "preset", false);
  take(o.seed, "seed", false);
  take(o.stock_width, "stock_width", true);
  take(o.stock_height, "stock_height", true);
  take(o.part_type_count, "part_type_count", true);
  take(o.quantity_min, "quantity_min", true);
  take(o.quantity_max, "quantity_max", true);
  take(o.concave_percent, "concave_percent", true);
  take(o.minimum_part_size, "minimum_part_size", true);
  take(o.maximum_part_size, "maximum_part_size", true);
  if (failed) return std::unexpected(std::move(failure));
  return o;
}

}  // namespace

Reply get_irregular_project(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(id, args.text("id"));
  BRIVANE_ARGUMENT(service, job_service_of<PolygonJobs>(**state));
  return wire::respond_irregular_project(outcome(jobs::irregular_service_get_project(**service, *id)));
}

Reply save_irregular_project(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(project, args.read_with<ni::IrregularNestingProject>("project", read_polygon_project));
  // `create` true: an order imported or made under a new id never replaces a stored one of the
  // same id; replacing is the page's explicit choice (absent or false).
  BRIVANE_ARGUMENT(create, args.optional_bool("create"));
  BRIVANE_ARGUMENT(service, job_service_of<PolygonJobs>(**state));
  const auto mode = create->value_or(false) ? jobs::ProjectSaveMode::create_only
                                            : jobs::ProjectSaveMode::create_or_replace;
  if (auto saved = jobs::irregular_service_save_project(**service, *project, mode); !saved) {
    return std::unexpected(service_error_message(saved.error()));
  }
  return wire::respond_irregular_project(std::move(*project));
}

Reply list_irregular_projects(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(state, state_of(args, context));
  auto listing = storage::list_irregular_project_rows((*state)->database);
  if (!listing) return std::unexpected(service_error_message(storage::ServiceError::from_storage(listing.error())));
  // A whole list or none: a row that cannot be read is named rather than left out unseen.
  if (!listing->unreadable.empty()) {
    const auto& bad = listing->unreadable.front();
    return std::unexpected(service_error_message(storage::ServiceError::from_storage(
        storage::StorageError::serialization("stored polygon project " + bad.id + ": " + bad.error.message()))));
  }
  return wire::respond_irregular_projects(std::move(listing->projects));
}

Reply review_irregular_import(const CommandArguments& args, const CommandContext&) {
  BRIVANE_ARGUMENT(request, args.record<nesting_geometry::GeometryImportReviewRequest>("request"));
  auto review = nesting_geometry::import_polygon_document(*request);
  if (!review) return std::unexpected(nesting_geometry::fmt_geometry_import_error(review.error()));
  return wire::geometry_import_review_json(*review);
}

Reply generate_irregular_random_project(const CommandArguments& args, const CommandContext&) {
  BRIVANE_ARGUMENT(options, args.read_with<ni::IrregularRandomOptions>("options", read_random_options));
  auto order = ni::generate_random_irregular_project(*options);
  if (!order) return std::unexpected(order.error().message());
  return wire::respond_irregular_project(std::move(*order));
}

Reply submit_irregular_job(const CommandArguments& args, const CommandContext& context) {
  BRIVANE_ARGUMENT(time_limit, args.optional_u64("timeLimitSeconds"));
  BRIVANE_ARGUMENT(state, state_of(args, context));
  BRIVANE_ARGUMENT(project_id, args.text("projectId"));
  BRIVANE_ARGUMENT(profile, args.record<wire::SolveProfile>("profile"));
  BRIVANE_ARGUMENT(seed, args.seed("seed"));
  BRIVANE_ARGUMENT(service, job_service_of<PolygonJobs>(**state));
  jobs::IrregularSubmitRequest request{std::move(*project_id), *profile, *seed, time_limit->value_or(0)};
  return wire::respond_job(outcome(jobs::irregular_service_submit(**service, request)));
}

}  // namespace desktop::commands
