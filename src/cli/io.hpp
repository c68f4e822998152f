#pragma once

#include <unistd.h>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "base/fs.hpp"

namespace ostrivel::cli {

// The three streams a command handler reads and writes: results go to `out`,
// diagnostics and usage texts to `err`. The caller owns the streams.
struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// The stream for what a command says about a result it writes to the file
// `path`: standard error when `path` is standard output itself
// (--out /dev/stdout, or the file standard output is redirected to), so that
// only the result goes down a pipe; `io.out` otherwise. Asked before the
// write, which may replace the file at `path`.
inline std::ostream& statusStream(const std::string& path, Io& io) {
  return base::namesOpenFile(path, STDOUT_FILENO) ? io.err : io.out;
}

// Writes a "  warning: <error>" line to `io.err` for each of `errors`: the
// partial failures of a source that succeeded, so none is dropped unseen.
inline void printPartialErrors(const std::vector<std::string>& errors, Io& io) {
  for (const auto& e : errors) io.err << "  warning: " << e << "\n";
}

}  // namespace ostrivel::cli
