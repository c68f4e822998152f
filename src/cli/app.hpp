#pragma once

// The command-line front end: one command word picks one handler, which gets
// the remaining arguments and returns the process's exit code.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/io.hpp"

namespace ostrivel::cli {

// The process entry: runs `run` on argv[1..] with the standard streams and
// flushes them before returning the exit code.
int runMain(int argc, char** argv);

// Dispatches on the first of `args` (the arguments after the program name):
// nothing or an unknown word writes the usage text to `io.err` and returns 2;
// a help word writes it and returns 0; a version word writes the version line
// to `io.out` and returns 0; a command word returns what its handler returns.
int run(const std::vector<std::string>& args, Io& io);

// The usage text, without a final newline.
[[nodiscard]] std::string_view usageText();

// Writes the usage text and one newline to `err`.
void usage(std::ostream& err);

// "ostrivel <version> (schema <id>, <compiler> <compiler version> linux/amd64)\n".
[[nodiscard]] std::string versionLine();

}  // namespace ostrivel::cli
