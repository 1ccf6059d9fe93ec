// File: refined_engine/core.hpp
// The problem-independent core of the search engine: configuration and operator keys, stop
// tests and the batch gate, basins, statistics, band admission, operator budgets, guided-step
// sizing, the learning model and elite keys. Include this one header.
#pragma once

#include "refined_engine/core/band_admission.hpp"
#include "refined_engine/core/basin.hpp"
#include "refined_engine/core/config.hpp"
#include "refined_engine/core/elite.hpp"
#include "refined_engine/core/fields.hpp"
#include "refined_engine/core/identity_hash.hpp"
#include "refined_engine/core/learning.hpp"
#include "refined_engine/core/observer.hpp"
#include "refined_engine/core/operator_budget.hpp"
#include "refined_engine/core/operator_stats.hpp"
#include "refined_engine/core/ring.hpp"
#include "refined_engine/core/stats.hpp"
#include "refined_engine/core/stop.hpp"
#include "refined_engine/core/types.hpp"
#include "refined_engine/core/wide.hpp"
