// The outcome of an independent check of an order or a layout.
//
// The record itself sits with the result records (nesting_core/model/result.hpp), which carry it
// as `validation`; this header is the name the validators include.
#pragma once

#include "nesting_core/model/result.hpp"
