#pragma once

#include <istream>
#include <ostream>

namespace ostrivel::cli {

// The three streams a command handler reads and writes: results go to `out`,
// diagnostics and usage texts to `err`. The caller owns the streams.
struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

}  // namespace ostrivel::cli
