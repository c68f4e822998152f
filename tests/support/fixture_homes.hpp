#pragma once

// The fixture homes that tests of several modules read, by path, and the
// example home exported as a bundle by the real binary.

#include <gtest/gtest.h>

#include <string>

#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {

// The example Claude Code home shipped with the sources.
inline const std::string kExampleClaudeHome =
    std::string(OSTRIVEL_SOURCE_DIR) + "/examples/claude-home";

// The Claude Code home with something of every kind the reader knows.
inline const std::string kFullClaudeHome = std::string(OSTRIVEL_FIXTURES) + "/claude-home-full";

// The Claude Code home of the sync hub tests.
inline const std::string kHubClaudeHome = std::string(OSTRIVEL_FIXTURES) + "/hub/claude-home";

// The Codex home with something of every kind the reader knows.
inline const std::string kCodexHome = std::string(OSTRIVEL_FIXTURES) + "/codex-home";

// Exports the example home with `ostrivel export` into `dir`/b.json and
// returns its path; a failed export fails the test.
inline std::string exportExampleBundle(const TempDir& dir) {
  const std::string out = dir / "b.json";
  const RunResult r =
      runOstrivel({"export", "--from", "claude-code", "--root", kExampleClaudeHome, "--out", out});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return out;
}

}  // namespace ostrivel::testing
