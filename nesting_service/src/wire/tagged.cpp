// The expectation text of tagged enumerations read as arrays with surplus elements.
#include "nesting_service/wire/tagged.hpp"

namespace nesting_service::wire {

std::string elements_in_sequence_text(std::size_t k) {
  return std::to_string(k) + (k == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace nesting_service::wire
