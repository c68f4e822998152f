// The `sync` command: a second word picks the operation. Codex machine sync
// (inspect, export, plan, apply) carries one Codex home to another machine
// through a transfer directory; the hub words sync Claude Code, Codex and
// Cursor through a central directory.

#include "codexsync/sync.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"
#include "cli/root_lock.hpp"
#include "cli/sync_hub.hpp"
#include "cli/target_guard.hpp"
#include "cli/tools.hpp"

namespace ostrivel::cli {
namespace {

// Turns the second word of `sync` into a handler call and carries out the four Codex bundle
// operations through codexsync. cmdSync looks the word up in kSyncCommands and passes on the
// remaining arguments; the hub words go to handlers defined elsewhere. The local handlers parse
// their flags, check the required ones, call codexsync and print the result as text or, for
// inspect and plan, as JSON on request. Apply also locks the target root and has a
// PlannedWriteGuard check the plan before anything is written. A missing required flag or unknown
// word returns 2, a failed operation 1.
int cmdSyncInspect(const std::vector<std::string>& args, Io& io);
int cmdSyncExport(const std::vector<std::string>& args, Io& io);
int cmdSyncPlan(const std::vector<std::string>& args, Io& io);
int cmdSyncApply(const std::vector<std::string>& args, Io& io);

// The table below is constexpr and stands above the handler bodies, which is why the four local
// handlers are declared ahead of it. A new word needs an entry there and a mention in both
// hand-written lists in cmdSync.
struct SyncCommand {
  std::string_view word;
  // Null while the operation is not built yet: it then answers
  // "sync <word>: not available in this build yet".
  Handler handler;
};

// Matched exactly against the second word, in this order.
// clang-format off
constexpr SyncCommand kSyncCommands[] = {
    {"inspect", cmdSyncInspect},
    {"export", cmdSyncExport},
    {"plan", cmdSyncPlan},
    {"apply", cmdSyncApply},
    {"hub", cmdSyncHub},
    {"pull", cmdSyncPull},
    {"plan-push", cmdSyncPlanPush},
    {"push", cmdSyncPush},
    {"auto", cmdSyncAuto},
    {"export-hub", cmdSyncExportHub},
    {"plan-hub", cmdSyncPlanHub},
    {"apply-hub", cmdSyncApplyHub},
};
// clang-format on

// A line of `printf` formatting, for the fixed-width columns.
template <class... Args>
std::string formatLine(const char* format, Args... args) {
  // The first call only measures, and its result leaves out the terminator. A SYNC row for 5 bytes
  // measures 9 + 8 + 4 = 21, so the second call is given 22 and puts its closing zero on the
  // string's own terminator. The arguments pass through C varargs, so callers must hand over
  // c_str() and cast sizes to long long to match %lld.
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

// Changes only the bytes a to z, whatever the locale: 'w' is 119, and 119 - 97 + 65 gives 87, 'W'.
// The bytes of multi-byte UTF-8 characters fall outside that range and pass through.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void printSyncPlan(std::ostream& out, const codexsync::Plan& plan) {
  out << "Codex sync plan: " << plan.TargetRoot << "\n";
  out << "writes=" << plan.Writes << " skips=" << plan.Skips << " conflicts=" << plan.Conflicts
      << "\n";
  for (const codexsync::PlanEntry& e : plan.Entries) {
    // Only the action and size go through printf; the path is streamed, so it needs no conversion.
    // The 8 is a minimum width: a longer action is not cut but pushes its row to the right.
    out << formatLine("  %-8s %8lld B  ", upper(e.Action).c_str(), static_cast<long long>(e.Bytes))
        << e.Path;
    if (!e.Reason.empty()) out << " (" << e.Reason << ")";
    out << "\n";
  }
}

int cmdSyncInspect(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("sync inspect");
  // The flag calls return references whose values are settled by parse() further down. A copy
  // taken here would still hold the default after parsing.
  const std::string& root = fs.stringFlag("root", "", "Codex root (default: ~/.codex)");
  const std::string& targets = fs.stringFlag(
      "targets", "", "comma-separated local harness targets to inspect: claude-code,codex,cursor");
  const std::string& roots = fs.stringFlag(
      "roots", "", "comma-separated root overrides: claude-code=/path,codex=/path,cursor=/path");
  const bool& json = fs.boolFlag("json", false, "emit JSON report");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  // With --targets this is the hub's multi-tool inspection, which lands
  // with the hub.
  if (!targets.empty()) return syncInspectTargets(targets, roots, json, io);
  // Reached only without --targets. From here on --roots plays no part, just as --root is not
  // handed to the multi-tool inspection above.
  auto report = codexsync::InspectCodex(root);
  if (!report) {
    io.err << "sync inspect failed: " << report.error().message << "\n";
    return 1;
  }
  if (json) {
    io.out << codexsync::encodeInspectReport(*report) << "\n";
    return 0;
  }
  io.out << "Codex sync inspect: " << report->Root << "\n";
  io.out << "kestrove files: " << report->Files.size() << "\n";
  io.out << "blocked local/auth/session files: " << report->Blocked.size() << "\n";
  for (const codexsync::FileEntry& f : report->Files) {
    io.out << formatLine("  SYNC   %8lld B  ", static_cast<long long>(f.Bytes)) << f.Path << "\n";
  }
  for (const codexsync::BlockedEntry& b : report->Blocked) {
    io.out << "  BLOCK             " << b.Path << " (" << b.Reason << ")\n";
  }
  return 0;
}

int cmdSyncExport(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("sync export");
  const std::string& root = fs.stringFlag("root", "", "Codex root (default: ~/.codex)");
  const std::string& out = fs.stringFlag("out", "", "output directory for sanitized sync bundle");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);
  if (out.empty()) {
    io.err << "error: --out required\n";
    return 2;
  }
  auto m = codexsync::ExportCodex(root, out);
  if (!m) {
    io.err << "sync export failed: " << m.error().message << "\n";
    return 1;
  }
  io.out << "exported Codex sync bundle: " << m->Files.size() << " files → " << out << "\n";
  io.out << "blocked local/auth/session files: " << m->Blocked.size() << "\n";
  if (!m->Redactions.empty()) {
    io.out << "redactions: " << m->Redactions.size()
           << " secret-looking values replaced with <REDACTED>\n";
  }
  io.out << "next: commit/copy the bundle using your own Git, USB, rsync, or AirDrop.\n";
  return 0;
}

int cmdSyncPlan(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("sync plan");
  const std::string& in = fs.stringFlag("in", "", "sync bundle directory");
  const std::string& root = fs.stringFlag("root", "", "target Codex root (default: ~/.codex)");
  const bool& json = fs.boolFlag("json", false, "emit JSON plan");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);
  if (in.empty()) {
    io.err << "error: --in required\n";
    return 2;
  }
  auto plan = codexsync::PlanCodex(in, root);
  if (!plan) {
    io.err << "sync plan failed: " << plan.error().message << "\n";
    return 1;
  }
  if (json) {
    io.out << codexsync::encodePlan(*plan) << "\n";
    return 0;
  }
  printSyncPlan(io.out, *plan);
  // Conflicts do not change the exit code: a plan that could be worked out returns 0. A script has
  // to read the counts or the JSON, which comes without this hint.
  if (plan->Conflicts > 0) {
    io.out << "\nconflicts are not applied by default. Re-run apply with --overwrite only after "
              "reviewing the plan.\n";
  }
  return 0;
}

int cmdSyncApply(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("sync apply");
  const std::string& in = fs.stringFlag("in", "", "sync bundle directory");
  const std::string& root = fs.stringFlag("root", "", "target Codex root (default: ~/.codex)");
  const bool& overwrite =
      fs.boolFlag("overwrite", false, "overwrite conflicting target files after creating a backup");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);
  if (in.empty()) {
    io.err << "error: --in required\n";
    return 2;
  }
  constexpr std::string_view kFailed = "sync apply failed: ";
  // The lock needs a concrete path even when --root was left out, so the root is resolved first.
  // The lock lives until the function returns and so covers planning, writing and endGuardedWrite.
  const auto lock = lockWriteRoot(io, kFailed, defaultRootForTarget("codex", root));
  if (!lock) return 1;
  // The check before the first byte, and the snapshot, are of the plan the
  // apply writes.
  PlannedWriteGuard guard;
  const auto check = [&](const codexsync::Plan& plan) {
    // ApplyCodex calls this with its own plan, and the guard records the verdict for the code
    // below. The flag is true for any write or conflict, whatever --overwrite says: 0 writes and 2
    // conflicts give true.
    return guard.check(*lock, plan.TargetRoot, writer::WritePolicy::Overwrite,
                       codexsync::plannedWrites(plan), plan.Writes + plan.Conflicts > 0, kFailed,
                       io);
  };
  auto report = codexsync::ApplyCodex(in, root, overwrite, check, &guard.journal);
  // The order of these tests matters. A refusal brings its own exit code and ends here without
  // another message; if the guard recorded neither a refusal nor a guarded write, the apply is
  // taken to have failed before the check, and its error is printed.
  if (guard.refused) return *guard.refused;
  if (!guard.guarded) {
    io.err << kFailed << report.error().message << "\n";
    return 1;
  }
  // Once the write is guarded it has to be ended even when the apply failed, so the error is
  // passed on as a Status. The lines after this read *report and rely on a failed Status giving a
  // nonzero code.
  if (const int code =
          endGuardedWrite(*guard.guarded, guard.journal,
                          report ? Status() : Status(std::unexpected(report.error())), kFailed, io);
      code != 0) {
    return code;
  }
  printSyncPlan(io.out, report->Plan);
  io.out << "\napplied " << report->Applied << " files to " << report->Plan.TargetRoot << "\n";
  if (!report->BackupDir.empty()) io.out << "backup: " << report->BackupDir << "\n";
  if (guard.guarded->snapshot) io.out << "rollback snapshot: " << *guard.guarded->snapshot << "\n";
  return 0;
}

}  // namespace

int cmdSync(const std::vector<std::string>& args, Io& io) {
  if (args.empty()) {
    io.err << "usage: ostrivel sync "
              "inspect|export|plan|apply|hub|pull|plan-push|push|auto|export-hub|plan-hub|"
              "apply-hub\n";
    return 2;
  }
  const std::string& word = args.front();
  for (const SyncCommand& cmd : kSyncCommands) {
    if (word != cmd.word) continue;
    if (cmd.handler == nullptr) return notAvailable("sync " + word, io);
    // The handler gets the arguments without the word itself: `sync plan --in b` calls cmdSyncPlan
    // with {"--in", "b"}.
    return cmd.handler(std::vector<std::string>(args.begin() + 1, args.end()), io);
  }
  io.err << "unknown sync command " << base::quote(word)
         << " (try: inspect, export, plan, apply, hub, pull, plan-push, push, auto, export-hub, "
            "plan-hub, apply-hub)\n";
  return 2;
}

}  // namespace ostrivel::cli
