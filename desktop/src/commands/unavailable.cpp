// The polygon workspace: its commands are refused until its family is built.
#include "handlers.hpp"

namespace desktop::commands {

Reply polygon_unavailable(const CommandArguments&, const CommandContext&) {
  return std::unexpected(std::string(kPolygonUnavailable));
}

}  // namespace desktop::commands
