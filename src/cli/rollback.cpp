// The `rollback` command: shows or carries out the restore of a harness root
// from one of its snapshots.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "base/write_journal.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"
#include "cli/root_lock.hpp"
#include "rollback/plan.hpp"
#include "rollback/snapshot.hpp"

namespace ostrivel::cli {
namespace {

void printPlanText(std::ostream& out, const rollback::RollbackPlan& plan) {
  out << "Rollback preview: no files changed. Later target files listed as remove will be "
         "deleted.\n"
         "Point-in-time inspection; files may change before restore. Local paths are not a "
         "private support report.\n";
  for (const rollback::RollbackChange& c : plan.Changes) {
    out << c.Action << " " << c.Kind << " " << base::quote(c.Path) << "\n";
  }
  const auto count = [&](const char* action) { return plan.Counts.at(action); };
  out << plan.Changes.size() << " entries: create=" << count("create")
      << " replace=" << count("replace") << " remove=" << count("remove")
      << " unchanged=" << count("unchanged") << ".\n"
      << "Unchanged describes content only; restore rewrites snapshot files. Excluded: "
         ".kestrove/, .tmp/, plugins/cache/.\n";
}

}  // namespace

int cmdRollback(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("rollback");
  const std::string& root = fs.stringFlag("root", "", "target harness root to restore");
  const std::string& snapshot =
      fs.stringFlag("snapshot", "", "snapshot directory created by ostrivel import/migrate");
  const bool& dryRun = fs.boolFlag(
      "dry-run", false, "inspect create/replace/remove operations without changing files");
  const bool& json =
      fs.boolFlag("json", false, "emit the local dry-run plan as JSON; requires --dry-run");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (root.empty() || snapshot.empty()) {
    io.err << "error: --root and --snapshot required\n";
    return 2;
  }
  if (json && !dryRun) {
    io.err << "error: --json requires --dry-run\n";
    return 2;
  }

  if (dryRun) {
    auto plan = rollback::planRollback(root, snapshot);
    if (!plan) {
      io.err << "rollback preview failed: " << plan.error().message << "\n";
      return 1;
    }
    if (json) {
      io.out << rollback::encodeRollbackPlan(*plan) << "\n";
      io.out.flush();
      if (!io.out) {
        io.err << "rollback preview output failed: write error\n";
        return 1;
      }
      return 0;
    }
    printPlanText(io.out, *plan);
    return 0;
  }

  // A write into the root killed part-way is undone first, so that the
  // restore never runs over a half-written root unknowingly; its snapshot
  // stays when it is the one to restore from.
  RootLockOptions locking;
  locking.create = false;
  locking.keepSnapshot = base::absPath(base::cleanPath(snapshot)).value_or(snapshot);
  locking.recoveryMayFail = true;
  const auto lock = lockWriteRoot(io, "rollback failed: ", root, true, locking);
  if (!lock) return 1;
  // A restore removes whatever the snapshot does not hold, so a wrong
  // --snapshot would empty the root. The root is kept first, in a snapshot of
  // its own, so that every rollback can itself be rolled back. That snapshot
  // holds the files by hard link: it needs no room for their contents, so a
  // rollback still works on a disk that a failed write has just filled.
  bool snapshotFailed = false;
  const auto keepCurrent = [&](const rollback::RollbackPlan&) -> Status {
    auto taken = rollback::snapshotRootLinked(root);
    if (!taken) {
      snapshotFailed = true;
      return std::unexpected(taken.error());
    }
    if (*taken) io.err << "rollback snapshot: " << **taken << "\n";
    return {};
  };
  if (auto restored = rollback::restoreSnapshot(root, snapshot, keepCurrent); !restored) {
    io.err << (snapshotFailed ? "rollback snapshot failed: " : "rollback failed: ")
           << restored.error().message << "\n";
    return 1;
  }
  // The journal of a killed write whose undo failed: the restore has put
  // the root back instead.
  if (auto r = base::removeJournal(root); !r) io.err << "warning: " << r.error().message << "\n";
  io.out << "restored files from " << snapshot << " into " << root << "\n";
  return 0;
}

}  // namespace ostrivel::cli
