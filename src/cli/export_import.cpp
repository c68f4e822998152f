// The export and import commands: the two halves of a migration that passes
// through a bundle file.

#include <fmt/format.h>

#include "cli/bundle_file.hpp"
#include "cli/commands.hpp"
#include "cli/dry_run.hpp"
#include "cli/flags.hpp"
#include "cli/interrupts.hpp"
#include "cli/root_lock.hpp"
#include "cli/target_guard.hpp"
#include "cli/tools.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::cli {

// Exit codes: 2 for a command line that cannot be used, 1 when the source cannot be read or the
// bundle cannot be written, 0 otherwise. Warnings in the bundle are printed but leave the result
// at 0.
int cmdExport(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("export");
  std::string& from = fs.stringFlag("from", "", "source tool (claude-code)");
  std::string& root = fs.stringFlag("root", "", "harness root (defaults per tool)");
  std::string& out = fs.stringFlag("out", "bundle.json", "output path");
  bool& includeSessions = fs.boolFlag(
      "include-sessions", false,
      "include raw session/transcript files as analytics artifacts; never loaded as instructions");
  // The parser has already printed its message or the help text to io.err, so only the exit code
  // is left to choose.
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (from.empty()) {
    io.err << "error: --from required\n";
    return 2;
  }
  const ToolEntry* tool = findTool(from);
  // A tool can be in the table without a reader; as a source it is refused just like a name the
  // table does not have.
  if (tool == nullptr || tool->reader == nullptr) {
    io.err << "error: " << unsupportedSourceMessage(from) << "\n";
    return 2;
  }
  // Session bytes stay on disk until the bundle file is written, which
  // streams them in and counts their lines on the way (each artifact's
  // "lines" and the statistics follow its content in the file).
  const std::string sourceRoot = defaultRootForTarget(from, root);
  // The root is checked before the reader runs and before the output path is touched, so a bad
  // root ends here.
  if (auto r = checkSourceRoot(sourceRoot); !r) {
    io.err << "export failed: " << r.error().message << "\n";
    return 1;
  }
  auto bundle = tool->reader(sourceRoot, includeSessions, reader::SessionContent::kOnDiskUncounted);
  if (!bundle) {
    io.err << "export failed: " << bundle.error().message << "\n";
    return 1;
  }
  std::ostream& status = statusStream(out, io);
  // The session files are read during this call, so the source root has to stay in place until it
  // returns.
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
  // The session count joins the line only when there are sessions, as in ", 2 session analytics
  // files".
  if (!b.Analytics.Sessions.empty()) {
    line += fmt::format(", {} session analytics files", b.Analytics.Sessions.size());
  }
  status << line << " \u2192 " << out << "\n";

  if (!b.Warnings.empty()) {
    io.err << "warnings:\n";
    for (const auto& w : b.Warnings) io.err << "  - " << w << "\n";
  }
  return 0;
}

}  // namespace ostrivel::cli

namespace ostrivel::cli {

// Arguments and policy are settled first, then the bundle is read, and only then is the target
// locked, guarded and written. A mistake in the earlier steps therefore returns before the target
// is locked.
int cmdImport(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("import");
  std::string& to =
      fs.stringFlag("to", "", "target tool (claude-code|codex; advanced adapters also exist)");
  std::string& root = fs.stringFlag("root", "", "target harness root");
  std::string& in = fs.stringFlag("in", "", "input bundle");
  std::string& policyText = fs.stringFlag(
      "policy", "strict",
      "strict|merge|overwrite: strict refuses to write into a non-empty, non-OSV dir; merge keeps "
      "existing files and only writes new ones; overwrite clobbers everything");
  bool& dryRun = fs.boolFlag("dry-run", false,
                             "print the list of files that WOULD be written without touching disk");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);
  // Held until the function returns. Being declared before the lock, it is destroyed after the
  // lock, so it spans the whole locked section.
  const InterruptHandlers interrupts;

  if (to.empty() || in.empty()) {
    io.err << "error: --to and --in required\n";
    return 2;
  }
  auto policy = writer::ParsePolicy(policyText);
  if (!policy) {
    io.err << "error: " << policy.error().message << "\n";
    return 2;
  }
  auto bundle = readJSON(in);
  if (!bundle) {
    io.err << "read failed: " << bundle.error().message << "\n";
    return 1;
  }
  // The lock, the guard and the closing message use this resolved root, while the write calls
  // receive `root` as typed. Both have to lead to the same directory, or the lock would cover a
  // different one from the write.
  const std::string targetRoot = defaultRootForTarget(to, root);

  const auto lock = lockWriteRoot(io, "import failed: ", targetRoot, !dryRun);
  if (!lock) return 1;
  // Taken under the lock and before the write, because writeOrUndo needs it. On failure its error
  // is itself the exit code.
  auto snapshot =
      guardAndSnapshot(*lock, to, targetRoot, *bundle, *policy, dryRun, "import failed: ", io);
  if (!snapshot) return snapshot.error();

  std::vector<writer::DryRunEntry> entries;
  writer::KeptFiles kept;
  std::vector<manifest::Degradation> degradations;
  // A dry run calls writeTarget directly and collects `entries`; a real run goes through
  // writeOrUndo with the snapshot. Both fill `kept` and `degradations`.
  if (dryRun) {
    if (auto w = writeTarget(to, *bundle, root, *policy, false, true, &entries, nullptr, nullptr,
                             {}, &kept, &degradations);
        !w) {
      io.err << "import failed: " << w.error().message << "\n";
      return 1;
    }
  } else if (const int code = writeOrUndo(to, *bundle, root, *policy, *snapshot, "import failed: ",
                                          io, nullptr, {}, &kept, &degradations);
             code != 0) {
    return code;
  }
  // Printed after either branch, since both fill `degradations`, and to io.err, which keeps it
  // apart from the file list on io.out.
  io.err << notCarriedLine(to, degradations, *bundle);

  if (dryRun) {
    printDryRun(io.out, entries, root, *policy);
    return 0;
  }
  io.out << "imported to " << to << " at " << targetRoot << " (policy=" << writer::String(*policy)
         << ")\n";
  if (!bundle->Analytics.Sessions.empty()) {
    io.out << "session analytics: " << bundle->Analytics.Sessions.size()
           << " files written under imported-analytics/" << bundle->Source.Tool << "/\n";
  }
  // The line appears only when the guard step produced a snapshot to name.
  if (snapshot->snapshot) io.out << "rollback snapshot: " << *snapshot->snapshot << "\n";
  printKeptDiffering(io.err, kept);
  return 0;
}

}  // namespace ostrivel::cli
