// File: packing_box/stop.hpp
//
// packing_box::PackingStop: the stop control of every long box operation, the one stop record
// every solver shares: the cancel flag another thread sets and an optional deadline. Box loops
// call `requested()` (a set cancel wins; the clock is read only when a deadline is given).
#pragma once

#include "platform/stop.hpp"

namespace packing_box {

using PackingStop = platform::Stop;

}  // namespace packing_box
