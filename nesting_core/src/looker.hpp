// The look of a long check at its caller's stop: the one looker of every long loop (a part
// examined, a box swept, an element sorted are units of its work).
#pragma once

#include "platform/look.hpp"

namespace nesting_core::detail {

using Looker = platform::Looker;

}  // namespace nesting_core::detail
