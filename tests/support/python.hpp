#pragma once

// Runs a python3 script as an independent reader of what the program wrote
// and takes its standard output as JSON.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {

// Writes `script` to `name` in `dir`, runs it with python3 on `args` and
// returns its standard output parsed as JSON; a failing run or output that is
// not JSON fails the test (and gives null).
inline nlohmann::json runPythonJson(const TempDir& dir, const std::string& script,
                                    const std::vector<std::string>& args,
                                    const std::string& name = "check.py") {
  dir.write(name, script);
  std::string cmd = "python3 " + shellQuote(dir / name);
  for (const std::string& a : args) {
    // Appended in two steps: g++ 12 takes " " + a temporary for an
    // overlapping copy in Release (-Wrestrict).
    cmd += ' ';
    cmd += shellQuote(a);
  }
  const ShellResult run = shell(cmd, false);
  EXPECT_EQ(run.status, 0) << cmd;
  auto parsed = base::parseJson(run.out);
  EXPECT_TRUE(parsed) << run.out;
  return parsed ? *parsed : nlohmann::json();
}

}  // namespace ostrivel::testing
