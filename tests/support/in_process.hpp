#pragma once

// Runs a command line in this process, through the same entry the binary's
// main calls, with environment overrides for the time of the run. For
// property tests that run the program some hundreds of times over: starting
// the sanitized binary costs more than the work of a small home.

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace ostrivel::testing {

inline RunResult runInProcess(
    const std::vector<std::string>& args,
    const std::map<std::string, std::optional<std::string>>& envOverrides = {}) {
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, value] : envOverrides) env.push_back(std::make_unique<ScopedEnv>(name, value));
  std::istringstream in;
  std::ostringstream out, err;
  cli::Io io{in, out, err};
  const int code = cli::run(args, io);
  return RunResult{code, out.str(), err.str()};
}

}  // namespace ostrivel::testing
