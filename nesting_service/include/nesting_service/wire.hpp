// File: nesting_service/wire.hpp
//
// The shared service wire formats: the enumeration texts, the job records (snapshot, run
// context, selected run, history page), the progress event, the shared result records, the
// library and history requests, the inventory remnant, the command-argument readers and the
// command layer's replies, those of the polygon workspace included.
#pragma once

#include "nesting_service/wire/args.hpp"
#include "nesting_service/wire/enums.hpp"
#include "nesting_service/wire/irregular.hpp"
#include "nesting_service/wire/job_event.hpp"
#include "nesting_service/wire/job_records.hpp"
#include "nesting_service/wire/remnant.hpp"
#include "nesting_service/wire/replies.hpp"
#include "nesting_service/wire/requests.hpp"
#include "nesting_service/wire/result_records.hpp"
#include "nesting_service/wire/storage_debug.hpp"
