// The central hub's `sync` words: hub status, pull and push through the hub,
// the low-level export-hub, plan-hub and apply-hub, the auto-sync recipe, and
// the side-by-side inspect of the hub's tools.

#include "cli/sync_hub.hpp"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "cli/bundle_file.hpp"
#include "cli/flags.hpp"
#include "cli/root_lock.hpp"
#include "cli/target_guard.hpp"
#include "harnesssync/auto_sync.hpp"
#include "harnesssync/hub.hpp"
#include "harnesssync/local_state.hpp"
#include "harnesssync/plan.hpp"
#include "harnesssync/targets.hpp"
#include "rollback/snapshot.hpp"
#include "writer/policy.hpp"

namespace ostrivel::cli {
namespace {

namespace hs = harnesssync;

// Moves harness content from a source tool into a central hub directory and from there into target
// tools. The handlers parse flags, settle the hub path and call harnesssync, then print text or
// JSON. Those that write to the hub or read it for a push hold its lock; status, plans and
// inspection take none. Push, apply-hub and auto run share applyHarnessHub, which adds the target
// root's lock, so the order is hub first, root second. Auto run chains a pull and one push per
// target from a stored recipe.
constexpr std::string_view kHubHelp = "central sync hub directory";
constexpr std::string_view kRepoHelp = "use <repo>/.ostrivel/harness-sync as the central hub";
constexpr std::string_view kPolicyHelp =
    "merge|overwrite: merge refuses conflicts; overwrite replaces conflicting generated files";
constexpr std::string_view kScrubOrgHelp =
    "optional org/company name to scrub before writing the hub bundle";
constexpr std::string_view kBlocklistHelp = "newline-delimited additional terms to scrub";
constexpr std::string_view kKeepTermsHelp = "newline-delimited terms to preserve during scrub";

// Puts the space between context and message itself, so contexts passed here end in a colon. The
// guard and lockWriteRoot calls in applyHarnessHub take a prefix that already ends in a space,
// hence the `failed + " "` there.
void failLine(Io& io, std::string_view context, const Error& e) {
  io.err << context << " " << e.message << "\n";
}

// Prints one record as two-space indented JSON and a newline.
int emitJson(Io& io, const std::function<Status(base::JsonWriter&)>& encode) {
  // The record is built in memory first, so an encoder that fails halfway leaves nothing on
  // standard output, only the error line and exit code 1. The returned value is the command's exit
  // code, which lets callers return this call directly.
  std::string out;
  base::JsonWriter w(out);
  if (auto st = encode(w); !st) {
    io.err << "error: " << st.error().message << "\n";
    return 1;
  }
  out.push_back('\n');
  io.out << out;
  io.out.flush();
  return 0;
}

Result<std::string> expandUserPath(std::string_view path) {
  return hs::cleanAbsPath(path);
}

// Both texts are trimmed before they are compared, so a --hub of blanks counts as not given and
// may stand beside --repo. With --repo " /w/app " the path becomes /w/app before RepoHubDir
// derives the hub from it. Without --repo the hub text goes to ResolveHubDir even when empty,
// which leaves the default to that function.
Result<std::string> resolveSyncHubPath(std::string_view hub, std::string_view repo) {
  const std::string_view h = base::trimSpace(hub);
  const std::string_view r = base::trimSpace(repo);
  if (!h.empty() && !r.empty()) return fail("use --hub or --repo, not both");
  if (!r.empty()) {
    TRY_ASSIGN(std::string root, expandUserPath(r));
    return hs::RepoHubDir(root);
  }
  return hs::ResolveHubDir(h);
}

// Ends without a newline, since the callers place it after their own prefix and close the line
// themselves.
void printCountsLine(std::ostream& out, const hs::Counts& c) {
  out << fmt::format(
      "instructions={} memories={} skills={} agents={} commands={} plugins={} hooks={} mcp={}",
      c.Instructions, c.Memories, c.Skills, c.Agents, c.Commands, c.Plugins, c.Hooks, c.MCPServers);
}

void printHubManifestSummary(std::ostream& out, const hs::HubManifest& m) {
  out << "counts: ";
  printCountsLine(out, m.Counts);
  out << "\n";
  // The scrub record is optional in a manifest. The line is left out when there is none, which
  // differs from a scrub that found nothing and prints zeros.
  if (m.Scrub) {
    out << fmt::format("scrub: {} findings, {} redactions, {} dropped\n", m.Scrub->Findings,
                       m.Scrub->Redactions, m.Scrub->Dropped);
  }
}

// Branch, head and dirty appear only when they have something to say, so a clean detached state
// may show the repository root alone. The "none detected" line is reached from printHubStatus;
// printGitIfRepo filters that case out beforehand.
void printGitStatus(std::ostream& out, const hs::GitStatus& g) {
  if (!g.IsGit) {
    out << "git: none detected for hub path\n";
    return;
  }
  out << "git: " << g.RepoRoot;
  if (!g.Branch.empty()) out << " branch=" << g.Branch;
  if (!g.Head.empty()) out << " head=" << g.Head;
  if (g.Dirty) out << " dirty=true";
  out << "\n"
      << "git remote actions: not performed by Ostrivel; commit or push with your own Git "
         "workflow.\n";
}

void printAutoStatus(std::ostream& out, std::string_view hub, const hs::AutoConfig& cfg) {
  // A disabled recipe stops here, so a source or targets still present in the configuration are
  // not shown as if they were in force.
  if (!cfg.Enabled) {
    out << "auto sync: disabled (hub=" << hub << ")\n";
    return;
  }
  out << "auto sync: enabled (hub=" << hub << " policy=" << cfg.Policy << ")\n";
  out << "source: " << cfg.Source.Tool << " " << cfg.Source.Root << "\n";
  for (const auto& t : cfg.Targets) out << "target: " << t.Tool << " " << t.Root << "\n";
  if (cfg.Scrub.HasScrub) {
    out << "scrub: enabled (terms=" << cfg.Scrub.TermsCount << ")\n";
  } else {
    out << "scrub: off\n";
  }
}

void printHubStatus(std::ostream& out, const hs::HubStatus& st) {
  out << "Central sync hub: " << st.HubDir << "\n";
  // Both conditions are needed: the manifest is dereferenced below, and an existing hub without
  // one is reported as missing its bundle. The auto-sync and git lines follow in either case.
  if (st.Exists && st.Manifest) {
    out << "bundle: ready (" << st.Manifest->Version << " from " << st.Manifest->Source.Tool
        << ")\n";
    printHubManifestSummary(out, *st.Manifest);
  } else {
    out << "bundle: missing\n";
  }
  printAutoStatus(out, st.HubDir, st.AutoSync);
  printGitStatus(out, st.Git);
}

// Works on ASCII letters alone and independently of the locale: "skip" becomes "SKIP", while
// digits, hyphens and UTF-8 bytes stay as they are.
std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Used for previews and, after a write, for the plan inside the apply report, so both read alike.
// The widths are minimums: an action shorter than 8 characters is padded, a longer class or size
// widens its row. Warnings come last and do not affect the exit code.
void printHarnessSyncPlan(std::ostream& out, const hs::Plan& p) {
  out << "Local harness sync plan: " << p.Source.Tool << " \u2192 " << p.Target.Tool << " ("
      << p.Target.Root << ")\n";
  out << fmt::format("writes={} skips={} conflicts={} generated={}\n", p.Writes, p.Skips,
                     p.Conflicts, p.Generated);
  for (const auto& e : p.Entries) {
    out << fmt::format("  {:<8} {:<20} {:>8} B  {}", upperAscii(e.Action), e.Class, e.Bytes,
                       e.Path);
    if (!e.Reason.empty()) out << " (" << e.Reason << ")";
    out << "\n";
  }
  for (const auto& w : p.Warnings) out << "  WARNING  " << w << "\n";
}

// Wording that lets one routine speak for several commands. With {"sync push", "plan-push",
// "push"} and 2 conflicts the message reads "sync push failed: 2 conflicts; run sync plan-push,
// then rerun push with --policy overwrite after review". The views must outlive the call; the
// callers pass literals.
struct PushWords {
  std::string_view command;   // "sync push", "sync auto run", "sync apply-hub"
  std::string_view planWord;  // the plan command the conflicts message names
  std::string_view rerunWord;
};

// The report and snapshot mean something only while exitCode is still -1. Callers test `exitCode
// >= 0` first, so a new failure path has to set the code before returning, or it would pass for a
// finished apply.
struct PushOutcome {
  int exitCode = -1;  // -1: applied; else the code to end with
  hs::ApplyReport report;
  std::string snapshot;  // empty when none was taken
};

// The hub's lock for the time of a write; on failure the message is printed
// and nullopt returned.
std::optional<base::FileLock> lockHub(Io& io, std::string_view context, const std::string& hub) {
  auto lock = hs::LockHub(hub);
  if (!lock) {
    failLine(io, context, lock.error());
    return std::nullopt;
  }
  // The lock is moved out of the Result into the optional, so ownership passes to the caller. The
  // hub stays locked for as long as the caller keeps that optional or until it calls reset().
  return std::move(*lock);
}

// Plans, refuses conflicts under merge, snapshots the target root and
// applies, holding the target root's lock throughout, so that no other run
// writes between the plan and the apply; on a failure the message is printed
// and `exitCode` set. The caller holds the hub's lock.
PushOutcome applyHarnessHub(Io& io, const PushWords& words, const std::string& hub,
                            std::string_view tool, std::string_view rootFlag,
                            std::string_view policyText) {
  PushOutcome o;
  // The policy is settled before a lock is taken or a path resolved, so a mistyped one ends with 2
  // and touches nothing. Strict parses as a valid policy but is turned down here, because these
  // commands offer merge and overwrite only.
  auto policy = writer::ParsePolicy(policyText);
  if (!policy) {
    io.err << "error: " << policy.error().message << "\n";
    o.exitCode = 2;
    return o;
  }
  if (*policy == writer::WritePolicy::Strict) {
    io.err << "error: " << words.command << " supports --policy merge or overwrite\n";
    o.exitCode = 2;
    return o;
  }
  const std::string failed = std::string(words.command) + " failed:";
  std::string root(rootFlag);
  // The default is looked up here rather than left to PlanHub, because the lock below needs the
  // actual root before planning starts.
  if (root.empty()) {
    auto def = hs::DefaultRoot(tool);
    if (!def) {
      failLine(io, failed, def.error());
      o.exitCode = 1;
      return o;
    }
    root = *def;
  }
  auto absRoot = hs::cleanAbsPath(root);
  if (!absRoot) {
    failLine(io, failed, absRoot.error());
    o.exitCode = 1;
    return o;
  }
  // The lock is asked for by the cleaned absolute path, not by the text the user typed. It comes
  // before PlanHub, so the conflicts counted below describe a root that other holders of this lock
  // cannot be changing meanwhile.
  const auto rootLock = lockWriteRoot(io, failed + " ", *absRoot);
  if (!rootLock) {
    o.exitCode = 1;
    return o;
  }
  auto plan = hs::PlanHub(hub, tool, root);
  if (!plan) {
    failLine(io, failed, plan.error());
    o.exitCode = 1;
    return o;
  }
  // Under merge a single conflict stops the whole push, including files that could be written
  // without one. With 5 writes and 1 conflict nothing is written and the code is 1; under
  // overwrite the same plan goes on to the apply.
  if (plan->Conflicts > 0 && *policy != writer::WritePolicy::Overwrite) {
    io.err << fmt::format(
        "{} {} conflicts; run sync {}, then rerun {} with --policy overwrite after review\n",
        failed, plan->Conflicts, words.planWord, words.rerunWord);
    // Each file kept because someone changed it since our last write.
    for (const auto& e : plan->Entries) {
      if (e.Action == "conflict") io.err << "  conflict: " << e.Path << " (" << e.Reason << ")\n";
    }
    o.exitCode = 1;
    return o;
  }
  // The check before the first byte, and the snapshot, are of the plan the
  // apply writes.
  PlannedWriteGuard guard;
  // ApplyHub calls this with the plan it is about to carry out, which need not be the object
  // planned above, so the count is taken afresh. With 3 writes and 2 conflicts it is 5 under
  // overwrite and 3 under merge; with 0 writes and 2 conflicts, merge gives 0 and the guard is
  // told there is nothing to write.
  const auto check = [&](const hs::Plan& planned) {
    const std::int64_t writes =
        planned.Writes + (*policy == writer::WritePolicy::Overwrite ? planned.Conflicts : 0);
    return guard.check(*rootLock, planned.Target.Root, *policy, hs::plannedWrites(planned),
                       writes > 0, failed + " ", io);
  };
  // The root comes from the finished plan rather than from the flag, so the apply goes to the
  // place that was planned. The journal is handed to the apply here and to endGuardedWrite
  // afterwards.
  auto report = hs::ApplyHub(hub, tool, plan->Target.Root, *policy, check, &guard.journal);
  // A refusal already carries its exit code and is returned without another line. If there is
  // neither a refusal nor a guarded write, the apply is taken to have stopped before the check,
  // and its own error explains why.
  if (guard.refused) {
    o.exitCode = *guard.refused;
    return o;
  }
  if (!guard.guarded) {
    failLine(io, failed, report.error());
    o.exitCode = 1;
    return o;
  }
  // A guarded write is closed on success and failure alike, with the apply's error passed as a
  // Status. Moving the report out below relies on a failed Status having produced a nonzero code
  // here.
  if (const int code = endGuardedWrite(*guard.guarded, guard.journal,
                                       report ? Status() : Status(std::unexpected(report.error())),
                                       failed + " ", io);
      code != 0) {
    o.exitCode = code;
    return o;
  }
  // An absent snapshot leaves the string empty, which callers take to mean that there is no
  // snapshot line to print. exitCode is left at -1 on this path.
  if (guard.guarded->snapshot) o.snapshot = *guard.guarded->snapshot;
  o.report = std::move(*report);
  return o;
}

struct TermLists {
  std::vector<std::string> blocklist, keep;
};

// The blocklist is read first, and a failure there returns before the keep file is looked at, so
// the user sees one error at a time.
Result<TermLists> readTermLists(const std::string& blocklist, const std::string& keep) {
  TermLists t;
  TRY_ASSIGN(t.blocklist, readLinesIfSet(blocklist));
  TRY_ASSIGN(t.keep, readLinesIfSet(keep));
  return t;
}

// A git query of the status that was killed at its deadline, on standard
// error.
void warnGitTimeout(Io& io, const hs::GitStatus& g) {
  // Goes to standard error so that JSON on standard output stays parseable. A timeout is a warning
  // only and leaves the exit code alone.
  if (!g.TimedOut.empty()) io.err << "warning: " << g.TimedOut << "\n";
}

// The git lines after a pull, only when the hub lies in a work tree. Only the
// git state is asked for: the hub just written is not read back. The caller
// has let go of the hub's lock: git may take its time.
void printGitIfRepo(Io& io, const std::string& hub) {
  // A failed query is dropped silently: the pull or run before it has already succeeded, and
  // missing git lines should not turn that into an error.
  auto git = hs::DetectGitStatus(hub);
  if (!git) return;
  warnGitTimeout(io, *git);
  if (git->IsGit) printGitStatus(io.out, *git);
}

}  // namespace

int cmdSyncHub(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("sync hub");
  const std::string& hub = fs.stringFlag("hub", "",
                                         "central sync hub directory (default: "
                                         "~/.ostrivel/harness-sync/current or OSTRIVEL_SYNC_HUB)");
  const std::string& repo = fs.stringFlag("repo", "", std::string(kRepoHelp));
  const bool& json = fs.boolFlag("json", false, "emit JSON status");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  // A path that cannot be settled counts as wrong usage and returns 2, while a hub that cannot be
  // read returns 1. A hub without a bundle is neither: it is shown as missing and returns 0.
  auto dir = resolveSyncHubPath(hub, repo);
  if (!dir) {
    failLine(io, "sync hub failed:", dir.error());
    return 2;
  }
  auto st = hs::HubInfo(*dir);
  if (!st) {
    failLine(io, "sync hub failed:", st.error());
    return 1;
  }
  warnGitTimeout(io, st->Git);
  // The lambda borrows the local status by reference. That holds because emitJson runs it before
  // returning and does not keep it.
  if (json) return emitJson(io, [&](base::JsonWriter& w) { return hs::encodeHubStatus(w, *st); });
  printHubStatus(io.out, *st);
  return 0;
}

int cmdSyncPull(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("sync pull");
  const std::string& from =
      fs.stringFlag("from", "", "source harness tool: claude-code|codex|cursor");
  const std::string& root = fs.stringFlag("root", "", "source harness root (defaults per tool)");
  const std::string& hub = fs.stringFlag("hub", "", std::string(kHubHelp));
  const std::string& repo = fs.stringFlag("repo", "", std::string(kRepoHelp));
  const std::string& org = fs.stringFlag("scrub-org", "", std::string(kScrubOrgHelp));
  const std::string& blocklist = fs.stringFlag("blocklist", "", std::string(kBlocklistHelp));
  const std::string& keep = fs.stringFlag("keep-terms", "", std::string(kKeepTermsHelp));
  const bool& json = fs.boolFlag("json", false, "emit JSON manifest");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (from.empty()) {
    io.err << "error: --from required\n";
    return 2;
  }
  auto dir = resolveSyncHubPath(hub, repo);
  if (!dir) {
    failLine(io, "sync pull failed:", dir.error());
    return 2;
  }
  // The term files are read before the hub is locked, so an unreadable one fails early and does
  // not make other runs wait.
  auto terms = readTermLists(blocklist, keep);
  if (!terms) {
    failLine(io, "sync pull failed:", terms.error());
    return 1;
  }
  auto lock = lockHub(io, "sync pull failed:", *dir);
  if (!lock) return 1;
  auto m = hs::ExportHub(from, root, *dir, org, terms->blocklist, terms->keep);
  if (!m) {
    failLine(io, "sync pull failed:", m.error());
    return 1;
  }
  // JSON output ends the command here, without the git lines, and the lock is released when the
  // function returns. The text path gives it up explicitly on the next line, because
  // printGitIfRepo may be slow.
  if (json) return emitJson(io, [&](base::JsonWriter& w) { return hs::encodeHubManifest(w, *m); });
  lock.reset();
  io.out << "pulled " << m->Source.Tool << " harness into central sync hub: " << *dir << "\n";
  printHubManifestSummary(io.out, *m);
  printGitIfRepo(io, *dir);
  io.out << "next: run `ostrivel sync plan-push --to <tool>` before writing to a target.\n";
  return 0;
}

int cmdSyncPlanPush(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("sync plan-push");
  const std::string& to = fs.stringFlag("to", "", "target harness tool: claude-code|codex|cursor");
  const std::string& root = fs.stringFlag("root", "", "target harness root (defaults per tool)");
  const std::string& hub = fs.stringFlag("hub", "", std::string(kHubHelp));
  const std::string& repo = fs.stringFlag("repo", "", std::string(kRepoHelp));
  const bool& json = fs.boolFlag("json", false, "emit JSON plan");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (to.empty()) {
    io.err << "error: --to required\n";
    return 2;
  }
  auto dir = resolveSyncHubPath(hub, repo);
  if (!dir) {
    failLine(io, "sync plan-push failed:", dir.error());
    return 2;
  }
  // A preview without the hub's lock. Push does not reuse this result but plans again under its
  // locks, so its counts can differ if the hub or target changed in between.
  auto plan = hs::PlanHub(*dir, to, root);
  if (!plan) {
    failLine(io, "sync plan-push failed:", plan.error());
    return 1;
  }
  if (json) {
    // encodePlan reports no failure of its own, so the lambda names Status as its return type and
    // returns an empty one to fit emitJson.
    return emitJson(io, [&](base::JsonWriter& w) -> Status {
      hs::encodePlan(w, *plan);
      return {};
    });
  }
  printHarnessSyncPlan(io.out, *plan);
  if (plan->Conflicts > 0) {
    io.out << "\nconflicts are not applied by default. Re-run push with --policy overwrite only "
              "after reviewing the plan.\n";
  }
  return 0;
}

int cmdSyncPush(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("sync push");
  const std::string& to = fs.stringFlag("to", "", "target harness tool: claude-code|codex|cursor");
  const std::string& root = fs.stringFlag("root", "", "target harness root (defaults per tool)");
  const std::string& hub = fs.stringFlag("hub", "", std::string(kHubHelp));
  const std::string& repo = fs.stringFlag("repo", "", std::string(kRepoHelp));
  const std::string& policy = fs.stringFlag("policy", "merge", std::string(kPolicyHelp));
  const bool& json = fs.boolFlag("json", false, "emit JSON apply report");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (to.empty()) {
    io.err << "error: --to required\n";
    return 2;
  }
  auto dir = resolveSyncHubPath(hub, repo);
  if (!dir) {
    failLine(io, "sync push failed:", dir.error());
    return 2;
  }
  // Held across the whole apply, so another run that takes this lock cannot replace the bundle
  // while it is being planned and written out. applyHarnessHub takes the root's lock second; new
  // code should keep that order, since the reverse could leave two runs waiting for each other.
  auto lock = lockHub(io, "sync push failed:", *dir);
  if (!lock) return 1;
  PushOutcome o = applyHarnessHub(io, {"sync push", "plan-push", "push"}, *dir, to, root, policy);
  if (o.exitCode >= 0) return o.exitCode;
  if (json) {
    return emitJson(io, [&](base::JsonWriter& w) -> Status {
      // The report is nested under its own key because the snapshot path is not part of
      // ApplyReport; it comes from the guard by way of PushOutcome.
      w.beginObject();
      w.key("report");
      hs::encodeApplyReport(w, o.report);
      w.stringMember("rollback_snapshot", o.snapshot);
      w.endObject();
      return {};
    });
  }
  printHarnessSyncPlan(io.out, o.report.Plan);
  io.out << "\napplied " << o.report.Applied << " generated files to " << o.report.Plan.Target.Root
         << "\n";
  if (!o.snapshot.empty()) io.out << "rollback snapshot: " << o.snapshot << "\n";
  return 0;
}

int cmdSyncExportHub(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("sync export-hub");
  const std::string& from =
      fs.stringFlag("from", "", "source harness tool: claude-code|codex|cursor");
  const std::string& root = fs.stringFlag("root", "", "source harness root (defaults per tool)");
  const std::string& out = fs.stringFlag("out", "", "output directory for local harness sync hub");
  const std::string& org = fs.stringFlag("scrub-org", "", std::string(kScrubOrgHelp));
  const std::string& blocklist = fs.stringFlag("blocklist", "", std::string(kBlocklistHelp));
  const std::string& keep = fs.stringFlag("keep-terms", "", std::string(kKeepTermsHelp));
  const bool& json = fs.boolFlag("json", false, "emit JSON manifest");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (from.empty() || out.empty()) {
    io.err << "error: --from and --out required\n";
    return 2;
  }
  auto terms = readTermLists(blocklist, keep);
  if (!terms) {
    failLine(io, "sync export-hub failed:", terms.error());
    return 1;
  }
  // The export writes to an explicitly named directory and takes no --hub or --repo. The lock and
  // the export both use the resolved path, while the closing message repeats the path as typed.
  auto outDir = hs::ResolveHubDir(out);
  if (!outDir) {
    failLine(io, "sync export-hub failed:", outDir.error());
    return 1;
  }
  auto lock = lockHub(io, "sync export-hub failed:", *outDir);
  if (!lock) return 1;
  auto m = hs::ExportHub(from, root, *outDir, org, terms->blocklist, terms->keep);
  if (!m) {
    failLine(io, "sync export-hub failed:", m.error());
    return 1;
  }
  if (json) return emitJson(io, [&](base::JsonWriter& w) { return hs::encodeHubManifest(w, *m); });
  io.out << "exported local harness sync hub: " << m->Source.Tool << " \u2192 " << out << "\n";
  printHubManifestSummary(io.out, *m);
  io.out << "wrote ostrivel-harness-sync.json and bundle.json\n"
         << "next: run `ostrivel sync plan-hub --in <hub> --to codex --root <target>` before "
            "applying.\n";
  return 0;
}

int cmdSyncPlanHub(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("sync plan-hub");
  const std::string& in = fs.stringFlag("in", "", "local harness sync hub directory");
  const std::string& to = fs.stringFlag("to", "", "target harness tool: claude-code|codex|cursor");
  const std::string& root = fs.stringFlag("root", "", "target harness root (defaults per tool)");
  const bool& json = fs.boolFlag("json", false, "emit JSON plan");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (in.empty() || to.empty()) {
    io.err << "error: --in and --to required\n";
    return 2;
  }
  // The directory goes to PlanHub as given, since no lock is taken that would need a resolved
  // path. As with plan-push, conflicts still return 0.
  auto plan = hs::PlanHub(in, to, root);
  if (!plan) {
    failLine(io, "sync plan-hub failed:", plan.error());
    return 1;
  }
  if (json) {
    return emitJson(io, [&](base::JsonWriter& w) -> Status {
      hs::encodePlan(w, *plan);
      return {};
    });
  }
  printHarnessSyncPlan(io.out, *plan);
  if (plan->Conflicts > 0) {
    io.out << "\nconflicts are not applied by default. Re-run apply-hub with --policy overwrite "
              "only after reviewing the plan.\n";
  }
  return 0;
}

int cmdSyncApplyHub(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("sync apply-hub");
  const std::string& in = fs.stringFlag("in", "", "local harness sync hub directory");
  const std::string& to = fs.stringFlag("to", "", "target harness tool: claude-code|codex|cursor");
  const std::string& root = fs.stringFlag("root", "", "target harness root (defaults per tool)");
  const std::string& policy = fs.stringFlag("policy", "merge", std::string(kPolicyHelp));
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (in.empty() || to.empty()) {
    io.err << "error: --in and --to required\n";
    return 2;
  }
  // Resolved before locking, so that the lock and the apply refer to the same directory.
  auto inDir = hs::ResolveHubDir(in);
  if (!inDir) {
    failLine(io, "sync apply-hub failed:", inDir.error());
    return 1;
  }
  auto lock = lockHub(io, "sync apply-hub failed:", *inDir);
  if (!lock) return 1;
  // The same routine as push, with words that send the user to plan-hub and apply-hub when
  // conflicts stop it.
  PushOutcome o =
      applyHarnessHub(io, {"sync apply-hub", "plan-hub", "apply-hub"}, *inDir, to, root, policy);
  if (o.exitCode >= 0) return o.exitCode;
  printHarnessSyncPlan(io.out, o.report.Plan);
  io.out << "\napplied " << o.report.Applied << " generated files to " << o.report.Plan.Target.Root
         << "\n";
  if (!o.snapshot.empty()) io.out << "rollback snapshot: " << o.snapshot << "\n";
  return 0;
}

namespace {

// Registers the three flags that the auto words share. The members are references to the flag
// values, so the object has to be built before parse() runs, be read only afterwards and not
// outlive its FlagSet.
struct AutoFlags {
  explicit AutoFlags(FlagSet& fs, std::string_view jsonHelp)
      : hub(fs.stringFlag("hub", "", std::string(kHubHelp))),
        repo(fs.stringFlag("repo", "", std::string(kRepoHelp))),
        json(fs.boolFlag("json", false, std::string(jsonHelp))) {}
  const std::string& hub;
  const std::string& repo;
  const bool& json;
};

int autoStatus(const std::vector<std::string>& args, Io& io) {
  constexpr std::string_view kContext = "sync auto status failed:";
  FlagSet fs("sync auto status");
  AutoFlags f(fs, "emit JSON status");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);
  auto dir = resolveSyncHubPath(f.hub, f.repo);
  if (!dir) {
    failLine(io, kContext, dir.error());
    return 2;
  }
  // Reads the full hub status although only the recipe is shown, which is why a git timeout can be
  // warned about here too. The JSON form holds the recipe alone, not the whole status.
  auto st = hs::HubInfo(*dir);
  if (!st) {
    failLine(io, kContext, st.error());
    return 1;
  }
  warnGitTimeout(io, st->Git);
  if (f.json) {
    return emitJson(io, [&](base::JsonWriter& w) { return hs::encodeAutoConfig(w, st->AutoSync); });
  }
  printAutoStatus(io.out, *dir, st->AutoSync);
  return 0;
}

int autoEnable(const std::vector<std::string>& args, Io& io) {
  constexpr std::string_view kContext = "sync auto enable failed:";
  FlagSet fs("sync auto enable");
  AutoFlags f(fs, "emit JSON config");
  const std::string& from =
      fs.stringFlag("from", "", "source harness tool: claude-code|codex|cursor");
  const std::string& root = fs.stringFlag("root", "", "source harness root (defaults per tool)");
  const std::string& to =
      fs.stringFlag("to", "", "comma-separated target harness tools: claude-code,codex,cursor");
  const std::string& roots = fs.stringFlag(
      "roots", "",
      "comma-separated target root overrides: claude-code=/path,codex=/path,cursor=/path");
  const std::string& policy = fs.stringFlag("policy", "merge", std::string(kPolicyHelp));
  const std::string& org = fs.stringFlag("scrub-org", "", std::string(kScrubOrgHelp));
  const std::string& blocklist = fs.stringFlag("blocklist", "", std::string(kBlocklistHelp));
  const std::string& keep = fs.stringFlag("keep-terms", "", std::string(kKeepTermsHelp));
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (from.empty() || to.empty()) {
    io.err << "error: --from and --to required\n";
    return 2;
  }
  auto dir = resolveSyncHubPath(f.hub, f.repo);
  if (!dir) {
    failLine(io, kContext, dir.error());
    return 2;
  }
  // Targets, root overrides and term files are all checked before the lock, so a typing mistake
  // leaves the stored recipe as it was. Bad lists return 2 as wrong usage; an unreadable term file
  // returns 1.
  auto targets = hs::ParseTargets(to);
  if (!targets) {
    failLine(io, kContext, targets.error());
    return 2;
  }
  auto overrides = hs::ParseRootOverrides(roots);
  if (!overrides) {
    failLine(io, kContext, overrides.error());
    return 2;
  }
  auto terms = readTermLists(blocklist, keep);
  if (!terms) {
    failLine(io, kContext, terms.error());
    return 1;
  }
  auto lock = lockHub(io, kContext, *dir);
  if (!lock) return 1;
  // Only the recipe is set up here; no pull or push follows until `sync auto run`. The policy is
  // passed on as text, and applyHarnessHub parses the recipe's policy again for each target of a
  // run.
  auto cfg = hs::EnableAutoConfig(*dir, from, root, *targets, *overrides, policy, org,
                                  terms->blocklist, terms->keep);
  if (!cfg) {
    failLine(io, kContext, cfg.error());
    return 1;
  }
  if (f.json)
    return emitJson(io, [&](base::JsonWriter& w) { return hs::encodeAutoConfig(w, *cfg); });
  io.out << "auto sync enabled\n";
  printAutoStatus(io.out, *dir, *cfg);
  io.out << "run now with `ostrivel sync auto run`.\n";
  return 0;
}

int autoDisable(const std::vector<std::string>& args, Io& io) {
  constexpr std::string_view kContext = "sync auto disable failed:";
  FlagSet fs("sync auto disable");
  AutoFlags f(fs, "emit JSON config");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);
  auto dir = resolveSyncHubPath(f.hub, f.repo);
  if (!dir) {
    failLine(io, kContext, dir.error());
    return 2;
  }
  // Changing the recipe takes the same lock as a run, so disabling waits for, or fails against, a
  // run in progress and does not alter the recipe underneath it.
  auto lock = lockHub(io, kContext, *dir);
  if (!lock) return 1;
  auto cfg = hs::DisableAutoConfig(*dir);
  if (!cfg) {
    failLine(io, kContext, cfg.error());
    return 1;
  }
  if (f.json)
    return emitJson(io, [&](base::JsonWriter& w) { return hs::encodeAutoConfig(w, *cfg); });
  io.out << "auto sync disabled\n";
  printAutoStatus(io.out, *dir, *cfg);
  return 0;
}

// Optional members are left out rather than written empty: a skipped run has skipped_reason but no
// pulled or applied, a full run the reverse. If an encoder fails, TRY returns with the object
// still open, which is harmless because emitJson then discards its buffer.
Status encodeRunReport(base::JsonWriter& w, const std::string& hub, const hs::AutoConfig& cfg,
                       std::string_view skipped, const hs::HubManifest* pulled,
                       const std::vector<hs::ApplyReport>& applied) {
  w.beginObject();
  w.stringMember("hub_dir", hub);
  w.key("config");
  TRY(hs::encodeAutoConfig(w, cfg));
  if (!skipped.empty()) w.stringMember("skipped_reason", skipped);
  if (pulled != nullptr) {
    w.key("pulled");
    TRY(hs::encodeHubManifest(w, *pulled));
  }
  if (!applied.empty()) {
    w.key("applied");
    w.beginArray();
    for (const auto& r : applied) hs::encodeApplyReport(w, r);
    w.endArray();
  }
  w.endObject();
  return {};
}

int autoRun(const std::vector<std::string>& args, Io& io) {
  constexpr std::string_view kContext = "sync auto run failed:";
  FlagSet fs("sync auto run");
  AutoFlags f(fs, "emit JSON run report");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);
  auto dir = resolveSyncHubPath(f.hub, f.repo);
  if (!dir) {
    failLine(io, kContext, dir.error());
    return 2;
  }
  // Shared by the two places that can find the recipe disabled. It returns 0, so a scheduled run
  // does not count as failed merely because auto sync is off.
  const auto skipped = [&](const hs::AutoConfig& off) {
    if (f.json) {
      return emitJson(io, [&](base::JsonWriter& w) {
        return encodeRunReport(w, *dir, off, "auto sync disabled", nullptr, {});
      });
    }
    io.out << "auto sync skipped: disabled\n";
    printAutoStatus(io.out, *dir, off);
    return 0;
  };
  // A disabled recipe is reported without taking the hub's lock: nothing is
  // written then.
  auto cfg = hs::ReadAutoConfig(*dir);
  if (!cfg) {
    failLine(io, kContext, cfg.error());
    return 1;
  }
  if (!cfg->Enabled) return skipped(*cfg);
  // The recipe is read again under the hub's lock, and acted on only when it
  // is the one this machine's user enabled.
  auto lock = lockHub(io, kContext, *dir);
  if (!lock) return 1;
  cfg = hs::ReadRunnableAutoConfig(*dir);
  if (!cfg) {
    failLine(io, kContext, cfg.error());
    return 1;
  }
  // Tested a second time because the first look was taken without the lock, and the recipe may
  // have been disabled before the lock was obtained.
  if (!cfg->Enabled) return skipped(*cfg);
  auto pulled = hs::ExportHub(cfg->Source.Tool, cfg->Source.Root, *dir, cfg->Scrub.Org,
                              cfg->Scrub.Blocklist, cfg->Scrub.KeepTerms);
  if (!pulled) {
    failLine(io, kContext, pulled.error());
    return 1;
  }
  std::vector<hs::ApplyReport> applied;
  std::vector<std::string> snapshots;
  // Targets are handled in recipe order and the first failure ends the run. With three targets and
  // a conflict in the second, the first stays written, the third is not touched, and the code is 1
  // with no summary of what was applied. The hub's lock stays held throughout, so the targets are
  // served from the bundle just pulled.
  for (const auto& t : cfg->Targets) {
    PushOutcome o = applyHarnessHub(io, {"sync auto run", "plan-push", "push"}, *dir, t.Tool,
                                    t.Root, cfg->Policy);
    if (o.exitCode >= 0) return o.exitCode;
    applied.push_back(std::move(o.report));
    if (!o.snapshot.empty()) snapshots.push_back(std::move(o.snapshot));
  }
  if (f.json) {
    return emitJson(io, [&](base::JsonWriter& w) -> Status {
      w.beginObject();
      w.key("rollback_snapshots");
      // With no snapshots the key is still written, as null rather than an empty array, so a
      // reader has to accept both null and a list.
      if (snapshots.empty()) {
        w.null();
      } else {
        w.beginArray();
        for (const auto& s : snapshots) w.string(s);
        w.endArray();
      }
      w.key("run");
      TRY(encodeRunReport(w, *dir, *cfg, "", &*pulled, applied));
      w.endObject();
      return {};
    });
  }
  io.out << "auto sync pulled " << pulled->Source.Tool << " into " << *dir << "\n";
  for (const auto& r : applied) {
    io.out << "applied " << r.Applied << " generated files to " << r.Plan.Target.Root << " ("
           << r.Plan.Target.Tool << ")\n";
  }
  for (const auto& s : snapshots) io.out << "rollback snapshot: " << s << "\n";
  // The lock is released before git is queried, as in cmdSyncPull, so a slow git does not hold up
  // other runs. The JSON path above returns earlier and prints no git state.
  lock.reset();
  printGitIfRepo(io, *dir);
  return 0;
}

}  // namespace

int cmdSyncAuto(const std::vector<std::string>& args, Io& io) {
  if (args.empty()) {
    io.err << "usage: ostrivel sync auto status|enable|disable|run\n";
    return 2;
  }
  // Drops the word before handing over: `sync auto run --json` arrives here as {"run", "--json"},
  // and autoRun gets {"--json"}. The comparison is exact, so "Run" falls through to the error.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  const std::string& word = args[0];
  if (word == "status") return autoStatus(rest, io);
  if (word == "enable") return autoEnable(rest, io);
  if (word == "disable") return autoDisable(rest, io);
  if (word == "run") return autoRun(rest, io);
  io.err << "unknown sync auto command " << base::quote(word)
         << " (try: status, enable, disable, run)\n";
  return 2;
}

// Serves `sync inspect --targets`, with the tool list and root overrides still as raw text. A list
// that does not parse returns 2, a failed inspection 1.
int syncInspectTargets(std::string_view targets, std::string_view roots, bool json, Io& io) {
  constexpr std::string_view kContext = "sync inspect failed:";
  auto tools = hs::ParseTargets(targets);
  if (!tools) {
    failLine(io, kContext, tools.error());
    return 2;
  }
  auto overrides = hs::ParseRootOverrides(roots);
  if (!overrides) {
    failLine(io, kContext, overrides.error());
    return 2;
  }
  auto report = hs::Inspect(*tools, *overrides);
  if (!report) {
    failLine(io, kContext, report.error());
    return 1;
  }
  if (json) {
    return emitJson(io, [&](base::JsonWriter& w) { return hs::encodeInspectReport(w, *report); });
  }
  io.out << "Local harness sync inspect: " << report->Targets.size() << " targets\n";
  for (const auto& t : report->Targets) {
    io.out << "  " << t.Tool << "  " << t.Status << "  " << t.Root << "\n";
    // One tool's error does not end the report: its counts and warnings are skipped, the next tool
    // follows, and the command still returns 0. A script has to look at the status of each target.
    if (!t.Error.empty()) {
      io.out << "      error: " << t.Error << "\n";
      continue;
    }
    io.out << "      ";
    printCountsLine(io.out, t.Counts);
    io.out << "\n";
    for (const auto& w : t.Warnings) io.out << "      warning: " << w << "\n";
  }
  return 0;
}

}  // namespace ostrivel::cli
