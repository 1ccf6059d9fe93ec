// File: nesting_core/model.hpp
//
// The rectangle order model and formats: every record of a rectangle order, layout result and
// job result, with their JSON readers and writers.
#pragma once

#include "nesting_core/model/diagnostics.hpp"
#include "nesting_core/model/enums.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_core/model/header.hpp"
#include "nesting_core/model/job_contents.hpp"
#include "nesting_core/model/job_result.hpp"
#include "nesting_core/model/metric_rules.hpp"
#include "nesting_core/model/project.hpp"
#include "nesting_core/model/result.hpp"
