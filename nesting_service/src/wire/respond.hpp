// A command's outcome as its reply: the record's JSON text, or the outcome's error text.
#pragma once

#include <utility>

#include "nesting_service/wire/replies.hpp"
#include "platform/json.hpp"

namespace nesting_service::wire::detail {

template <class T>
Reply respond_with(Outcome<T>&& outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return platform::to_json_text(*outcome);
}

}  // namespace nesting_service::wire::detail
