#pragma once

// Child processes without a shell: an argument vector, the program looked up
// on PATH, each standard stream passed through, captured or sent to
// /dev/null, and an optional deadline after which the child (and everything
// it started) is killed.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace ostrivel::base {

// What one standard stream of the child is connected to.
enum class ChildStream {
  kInherit,  // the parent's own stream (the caller flushes what it buffered)
  kCapture,  // a pipe read into `ProcessResult::out` / `err` (not for stdin)
  kNull,     // /dev/null
};

struct ProcessRequest {
  // argv[0] names the program: with a "/" it is used as it stands, otherwise
  // it is looked up on PATH (`lookPath`). Must not be empty.
  std::vector<std::string> argv;
  ChildStream in = ChildStream::kNull;
  ChildStream out = ChildStream::kCapture;
  ChildStream err = ChildStream::kCapture;
  // When set, the child runs in a process group of its own, which is killed
  // (SIGKILL) once this much time has passed since the start; output read
  // until then is kept. Without a deadline the child stays in our group, so
  // an interactive child keeps the terminal.
  std::optional<std::chrono::milliseconds> deadline;
  // The child starts a session of its own, without a controlling terminal:
  // what it opens as /dev/tty (a prompt, a config that names it) fails at
  // once instead of reading the user's terminal. It leads its own process
  // group then, which a deadline kills as above.
  bool noTerminal = false;
  // When set, a child whose captured standard output grows past this many
  // bytes is killed (SIGKILL) as soon as that is read, with `outOverLimit`
  // set: what a child hands over is held in memory, and an endless output
  // must not fill it.
  std::optional<std::size_t> maxOut;
  // The child's whole environment ("NAME=value"); nullopt inherits ours.
  std::optional<std::vector<std::string>> env;
  // The child's working directory; empty keeps ours.
  std::string cwd;
};

struct ProcessResult {
  bool timedOut = false;  // killed at the deadline
  bool outOverLimit = false;  // killed past `maxOut`; `out` holds what was read
  int exitCode = -1;      // the exit status when the child exited, else -1
  int signal = 0;         // the signal that ended the child, else 0
  std::string out, err;   // captured streams (empty when not captured)

  // Exited of its own accord with status 0.
  [[nodiscard]] bool success() const { return !timedOut && exitCode == 0; }
  // "exit status 3", "signal: killed", "deadline exceeded": how the child ended.
  [[nodiscard]] std::string statusText() const;
};

// The path of the executable `name` as a shell's PATH search finds it: a name
// holding "/" is checked as it stands; otherwise each PATH element in order
// (an empty element meaning the current directory) is tried for a regular
// file with execute permission. nullopt when there is none.
[[nodiscard]] std::optional<std::string> lookPath(std::string_view name);

// Runs the child to its end (or its deadline) and gives how it ended. Errors
// only when it could not be started: `exec: "<name>": executable file not
// found in $PATH`, or "start <path>: <reason>". A child that fails is not an
// error here: the caller reads `ProcessResult`.
[[nodiscard]] Result<ProcessResult> runProcess(const ProcessRequest& request);

}  // namespace ostrivel::base
