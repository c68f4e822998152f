#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace ostrivel::cli {

// The three streams a command handler reads and writes: results go to `out`,
// diagnostics and usage texts to `err`. The caller owns the streams.
struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Writes a "  warning: <error>" line to `io.err` for each of `errors`: the
// partial failures of a source that succeeded, so none is dropped unseen.
inline void printPartialErrors(const std::vector<std::string>& errors, Io& io) {
  for (const auto& e : errors) io.err << "  warning: " << e << "\n";
}

}  // namespace ostrivel::cli
