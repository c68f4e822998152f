#pragma once

// A home of its own for a test of `ostrivel sync`: HOME and TMPDIR point into
// a temporary directory, and no state directory or hub from the environment
// of the test run is seen. Everything is put back when it goes.

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {

struct SyncHubHome {
  TempDir dir;
  ScopedEnv home{"HOME", dir / "home"};
  ScopedEnv state{"XDG_STATE_HOME", std::nullopt};
  ScopedEnv tmp{"TMPDIR", dir / "tmp"};
  ScopedEnv hubEnv{"OSTRIVEL_SYNC_HUB", std::nullopt};
  SyncHubHome() {
    dir.mkdir("home");
    dir.mkdir("tmp");
  }
  // A hub directory below `dir`, not made yet.
  [[nodiscard]] std::string hub() const { return dir / "hub"; }
  // Whether TMPDIR holds nothing, as after a run that cleaned up.
  [[nodiscard]] bool tmpEmpty() const { return std::filesystem::is_empty(dir / "tmp"); }
};

// The line of `path` in a printed sync plan, or "".
inline std::string planLine(const std::string& out, const std::string& path) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("  " + path + " ") != std::string::npos || line.ends_with("  " + path)) {
      return line;
    }
  }
  return "";
}

// `ostrivel sync ARGS...`.
inline RunResult runSync(std::vector<std::string> args) {
  args.insert(args.begin(), "sync");
  return runOstrivel(args);
}

}  // namespace ostrivel::testing
