// The export and import commands: the two halves of a migration that passes
// through a bundle file.

#include <fmt/format.h>

#include "cli/bundle_file.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"
#include "cli/tools.hpp"

namespace ostrivel::cli {

int cmdExport(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("export");
  std::string& from = fs.stringFlag("from", "", "source tool (claude-code)");
  std::string& root = fs.stringFlag("root", "", "harness root (defaults per tool)");
  std::string& out = fs.stringFlag("out", "bundle.json", "output path");
  bool& includeSessions = fs.boolFlag(
      "include-sessions", false,
      "include raw session/transcript files as analytics artifacts; never loaded as instructions");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (from.empty()) {
    io.err << "error: --from required\n";
    return 2;
  }
  const ToolEntry* tool = findTool(from);
  if (tool == nullptr || tool->reader == nullptr) {
    io.err << "error: " << unsupportedSourceMessage(from) << "\n";
    return 2;
  }
  auto bundle = tool->reader(defaultRootForTarget(from, root), includeSessions);
  if (!bundle) {
    io.err << "export failed: " << bundle.error().message << "\n";
    return 1;
  }
  if (auto w = writeJSON(out, *bundle); !w) {
    io.err << "write failed: " << w.error().message << "\n";
    return 1;
  }

  const schema::Bundle& b = *bundle;
  std::string line = fmt::format(
      "exported {} skills, {} memories, {} agents, {} agent memories, {} commands, {} plugins, {} "
      "hooks, {} mcp servers",
      b.Skills.size(), b.Memories.size(), b.Agents.size(), b.AgentMemories.size(),
      b.Commands.size(), b.Plugins.size(), b.Hooks.size(), b.MCPServers.size());
  if (!b.Analytics.Sessions.empty()) {
    line += fmt::format(", {} session analytics files", b.Analytics.Sessions.size());
  }
  io.out << line << " \u2192 " << out << "\n";

  if (!b.Warnings.empty()) {
    io.err << "warnings:\n";
    for (const auto& w : b.Warnings) io.err << "  - " << w << "\n";
  }
  return 0;
}

}  // namespace ostrivel::cli
