#pragma once

// The MCP import tool as the tests drive it: the one request line of a
// kestrove_import call, and the server's answer read as a command's result.

#include <nlohmann/json.hpp>
#include <string>

#include "support/files.hpp"
#include "support/process.hpp"

namespace ostrivel::testing {

// The tools/call line (with its line feed) that imports the bundle file
// `bundle` into the Codex root `root`, replacing what is there.
inline std::string mcpImportLine(const std::string& bundle, const std::string& root) {
  const nlohmann::json call = {{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "tools/call"},
                               {"params",
                                {{"name", "kestrove_import"},
                                 {"arguments",
                                  {{"bundle", nlohmann::json::parse(readFile(bundle))},
                                   {"target", "codex"},
                                   {"root", root},
                                   {"policy", "overwrite"}}}}}};
  return call.dump() + "\n";
}

// The result of `ostrivel mcp` given one tool call, as a command's: exit 1
// and the tool error's message (and a line feed) on standard error for an
// error answer.
inline RunResult mcpAsCommand(RunResult r) {
  if (r.exitCode != 0) return r;
  const auto reply = nlohmann::json::parse(r.out, nullptr, false);
  if (reply.is_discarded()) return {1, r.out, "not one JSON reply: " + r.out};
  if (reply.contains("error")) return {1, "", reply["error"]["message"].get<std::string>() + "\n"};
  return r;
}

}  // namespace ostrivel::testing
