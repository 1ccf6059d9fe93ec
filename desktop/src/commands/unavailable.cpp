// The polygon and box workspaces: their commands are refused until their families are built.
#include "handlers.hpp"

namespace desktop::commands {

Reply polygon_unavailable(const CommandArguments&, const CommandContext&) {
  return std::unexpected(std::string(kPolygonUnavailable));
}

Reply box_unavailable(const CommandArguments&, const CommandContext&) {
  return std::unexpected(std::string(kBoxUnavailable));
}

}  // namespace desktop::commands
