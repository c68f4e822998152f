#include "cli/target_guard.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/interrupt.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/write_journal.hpp"
#include "cli/interrupts.hpp"
#include "cli/tools.hpp"
#include "rollback/snapshot.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::cli {
namespace {

// The bundle's values of free JSON (settings, plugin manifests) go back out
// indented, into files of the target and into bundle files; one nested deeper
// than the encoder writes is refused here, before the snapshot, for every
// target alike.
Status checkNesting(const schema::Bundle& bundle) {
  const auto check = [](std::string_view field, const schema::JsonValue& v) -> Status {
    if (base::jsonDepth(v) <= base::kMaxIndentedJsonDepth) return {};
    return fail(fmt::format("bundle field {}: value nested deeper than {} levels", field,
                            base::kMaxIndentedJsonDepth));
  };
  TRY(check("settings.raw", bundle.Settings.Raw));
  TRY(check("settings.permissions", bundle.Settings.Permissions));
  for (const schema::Plugin& p : bundle.Plugins) TRY(check("plugins.manifest", p.Manifest));
  return {};
}

// The exit code of a run interrupted before its first byte, with its line,
// or nullopt when no signal came.
std::optional<int> stoppedBeforeWriting(Io& io) {
  const int signal = interruptSignal();
  if (signal == 0) return std::nullopt;
  io.err << "interrupted by " << signalName(signal) << ": nothing was written\n";
  return interruptExitCode(signal);
}

// Removes `dir`, one of the directories the snapshot made, when empty.
void removeIfEmpty(const std::string& root, std::string_view rel) {
  ::rmdir(base::joinPath(root, rel).c_str());
}

}  // namespace

std::expected<GuardedRoot, int> guardAndSnapshot(const RootLock& lock, std::string_view to,
                                                 const std::string& targetRoot,
                                                 const schema::Bundle& bundle,
                                                 writer::WritePolicy policy, bool dryRun,
                                                 std::string_view failPrefix, Io& io) {
  const ToolEntry* tool = findTool(to);
  if (tool == nullptr || tool->writer == nullptr) {
    io.err << failPrefix << unsupportedTargetMessage(to) << "\n";
    return std::unexpected(1);
  }
  if (auto n = checkNesting(bundle); !n) {
    io.err << failPrefix << n.error().message << "\n";
    return std::unexpected(1);
  }
  GuardedRoot guarded{targetRoot, std::nullopt, lock.madeRoot(), false, false};
  if (dryRun) return guarded;

  const auto refuse = [&](const Error& e) -> std::unexpected<int> {
    if (auto code = stoppedBeforeWriting(io)) return std::unexpected(*code);
    io.err << failPrefix << e.message << "\n";
    return std::unexpected(1);
  };
  writer::WriteOptions check;
  check.Policy = policy;
  if (auto p = writer::preflightRoot(targetRoot, check); !p) return refuse(p.error());
  if (auto c = checkTarget(to, bundle, targetRoot, policy, false); !c) return refuse(c.error());
  // Into a root that holds nothing yet only a directory it cannot write to
  // or a full disk could stop the write, and neither needs the files
  // listed: the write is planned only when the disk might not take the most
  // it could write, or the root holds something.
  const auto missing = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
  };
  guarded.madeKestrove = missing(base::joinPath(targetRoot, ".kestrove"));
  guarded.madeRollbackDir = missing(base::joinPath(targetRoot, rollback::kRollbackDir));
  auto empty = writer::preflightEmptyRoot(targetRoot, writer::writeSizeBound(bundle));
  if (!empty) return refuse(empty.error());
  if (*empty) {
    if (interruptSignal() != 0) return refuse(base::interruptedError());
    return guarded;
  }
  // The dry run of the same write lists every file it would write, so what
  // would stop it part-way is found before its first byte.
  std::vector<writer::DryRunEntry> planned;
  if (auto d = writeTarget(to, bundle, targetRoot, policy, false, true, &planned); !d) {
    return refuse(d.error());
  }
  auto room = writer::preflightWrite(targetRoot, planned, policy);
  if (!room) return refuse(room.error());

  auto snap = rollback::snapshotRoot(targetRoot);
  if (!snap) {
    if (auto code = stoppedBeforeWriting(io)) {
      // The snapshot cut short is gone; so go the directories it made.
      if (guarded.madeRollbackDir) removeIfEmpty(targetRoot, rollback::kRollbackDir);
      if (guarded.madeKestrove) removeIfEmpty(targetRoot, ".kestrove");
      return std::unexpected(*code);
    }
    io.err << "rollback snapshot failed: " << snap.error().message << "\n";
    return std::unexpected(1);
  }
  guarded.snapshot = std::move(*snap);
  // Asked once the snapshot has taken its own room.
  auto space = writer::checkFreeSpace(targetRoot, *room);
  if (!space || interruptSignal() != 0) {
    if (guarded.snapshot) {
      (void)rollback::discardSnapshot(targetRoot, *guarded.snapshot, guarded.madeRollbackDir,
                                      guarded.madeKestrove);
    }
    return refuse(space ? base::interruptedError() : space.error());
  }
  if (guarded.snapshot) io.err << "rollback snapshot: " << *guarded.snapshot << "\n";
  return guarded;
}

int writeOrUndo(std::string_view to, const schema::Bundle& bundle, std::string_view root,
                writer::WritePolicy policy, const GuardedRoot& guarded,
                std::string_view failPrefix, Io& io, base::LineFilter sessionLines,
                PrivateSources privateSources, writer::KeptFiles* kept,
                std::vector<manifest::Degradation>* degradations) {
  base::WriteJournal journal;
  // On disk as well, for the next run to undo should this one be killed.
  journal.keepOnDisk(guarded.root,
                     base::WriteJournal::Before{
                         guarded.snapshot ? base::baseName(*guarded.snapshot) : std::string(),
                         guarded.madeRoot, guarded.madeKestrove, guarded.madeRollbackDir});
  // The journal's own `.kestrove`, once the journal is gone.
  const auto dropJournal = [&] {
    const Status dropped = journal.discard();
    if (journal.madeKestrove()) removeIfEmpty(guarded.root, ".kestrove");
    return dropped;
  };
  auto w = writeTarget(to, bundle, root, policy, false, false, nullptr, std::move(sessionLines),
                       &journal, privateSources, kept, degradations);
  // A signal that came while the write ran undoes it, also when it had
  // just written its last file.
  const int signal = interruptSignal();
  if (w && signal == 0) {
    if (auto d = dropJournal(); !d) io.err << "warning: " << d.error().message << "\n";
    return 0;
  }
  if (signal == 0) io.err << failPrefix << w.error().message << "\n";
  const std::string stop =
      signal == 0 ? std::string() : "interrupted by " + std::string(signalName(signal));
  const int code = signal == 0 ? 1 : interruptExitCode(signal);
  auto undone = rollback::undoWrite(guarded.root, guarded.snapshot, journal.entries);
  if (!undone) {
    // The user is told how to restore by hand; a later run is not held up.
    (void)dropJournal();
    io.err << (signal == 0 ? "" : stop + "; ") << "undo failed: " << undone.error().message << "; "
           << guarded.root << " is left part-written";
    if (guarded.snapshot) {
      io.err << "; restore it with: ostrivel rollback --root " << guarded.root << " --snapshot "
             << *guarded.snapshot;
    }
    io.err << "\n";
    return code;
  }
  // The snapshot goes before the journal that names it: a kill in between
  // leaves the journal for the next run to finish the undo.
  bool discarded = !guarded.snapshot;
  if (guarded.snapshot) {
    discarded =
        rollback::discardSnapshot(guarded.root, *guarded.snapshot, false, false).has_value();
  }
  (void)dropJournal();
  if (discarded && guarded.madeRollbackDir) removeIfEmpty(guarded.root, rollback::kRollbackDir);
  if (discarded && (guarded.madeKestrove || journal.madeKestrove())) {
    removeIfEmpty(guarded.root, ".kestrove");
  }
  io.err << fmt::format(
      "{}: removed the {} file{} this run wrote and put back the {} it "
      "replaced; {} is as it was{}\n",
      signal == 0 ? "undone" : stop, undone->removed, undone->removed == 1 ? "" : "s",
      undone->restored, guarded.root,
      guarded.snapshot && discarded ? ", and its snapshot was removed" : "");
  return code;
}

}  // namespace ostrivel::cli
