#include <iostream>

#include "solvertools/parameters.hpp"

namespace solvertools {

ComposeStream::ComposeStream(const std::vector<std::ostream*>& streams, bool to_stdout,
                             bool to_stderr, const std::string& file_path)
    : std::ostream(nullptr) {
  for (std::ostream* s : streams) {
    if (s != nullptr) buffer_.add(s->rdbuf());
  }
  if (to_stdout) buffer_.add(std::cout.rdbuf());
  if (to_stderr) buffer_.add(std::cerr.rdbuf());
  if (!file_path.empty()) {
    // A file that cannot be opened is left out; the other targets still receive the text.
    file_.open(file_path, std::ios::out | std::ios::trunc);
    if (file_.is_open()) buffer_.add(file_.rdbuf());
  }
  rdbuf(&buffer_);
}

}  // namespace solvertools
