#pragma once

// Runs a shell command (an independent checker such as python3 or bash -n) and
// captures its output.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace ostrivel::testing {

struct ShellResult {
  int status;       // the exit status, -1 when it did not run or was killed
  std::string out;  // standard output (and standard error when merged)
};

inline ShellResult shell(const std::string& command, bool mergeStderr = true) {
  ShellResult r{-1, ""};
  FILE* p = ::popen((mergeStderr ? command + " 2>&1" : command).c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// `text` in single quotes for the shell.
inline std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace ostrivel::testing
