#include "safewrite/guard.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/interrupt.hpp"
#include "base/path.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::safewrite {
namespace {

// Removes `rel`, one of the directories a snapshot or journal made, when
// empty.
void removeIfEmpty(const std::string& root, std::string_view rel) {
  ::rmdir(base::joinPath(root, rel).c_str());
}

bool missing(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

class SnapshotSeal {
 public:
  explicit SnapshotSeal(rollback::PendingSnapshot pending) : pending_(std::move(pending)) {
    // The thread takes no signal: the run's handlers note them on its own.
    sigset_t all;
    sigset_t old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      thread_ = std::thread([this] { result_ = rollback::sealSnapshot(std::move(pending_)); });
    } catch (const std::system_error&) {
      // No thread to be had: sealed before the write, as it always could be.
      result_ = rollback::sealSnapshot(std::move(pending_));
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  SnapshotSeal(const SnapshotSeal&) = delete;
  SnapshotSeal& operator=(const SnapshotSeal&) = delete;
  ~SnapshotSeal() {
    if (thread_.joinable()) thread_.join();
  }

  Result<std::string>& wait() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  // Only the thread touches these until it is joined.
  rollback::PendingSnapshot pending_;
  Result<std::string> result_ = fail("snapshot not sealed");
  std::thread thread_;
};

namespace {

// Removes the journal, and its own `.kestrove` when it made it.
Status dropJournal(const GuardedRoot& guarded, base::WriteJournal& journal) {
  const Status dropped = journal.discard();
  if (journal.madeKestrove()) removeIfEmpty(guarded.root, ".kestrove");
  return dropped;
}

}  // namespace

std::expected<GuardedRoot, GuardRefusal> guardWrite(const std::string& root, bool madeRoot,
                                                    const PlannedWrite& planned) {
  GuardedRoot guarded{root, std::nullopt, madeRoot, false, false, nullptr};
  const auto refuse = [](Error e) { return std::unexpected(GuardRefusal{std::move(e), false}); };
  if (planned.refusals) {
    if (auto r = planned.refusals(); !r) return refuse(r.error());
  }
  guarded.madeKestrove = missing(base::joinPath(root, ".kestrove"));
  guarded.madeRollbackDir = missing(base::joinPath(root, rollback::kRollbackDir));
  // Into a root that holds nothing yet only a directory it cannot write to
  // or a full disk could stop the write, and neither needs the files
  // listed: the write is planned only when the disk might not take the most
  // it could write, or the root holds something.
  if (planned.freshRootBound) {
    auto empty = writer::preflightEmptyRoot(root, *planned.freshRootBound);
    if (!empty) return refuse(empty.error());
    if (*empty) {
      if (base::noted() != 0) return refuse(base::interruptedError());
      return guarded;
    }
  }
  // The dry run of the same write lists every file it would write, so what
  // would stop it part-way is found before its first byte. Its bytes matter
  // only on a disk that might not take the most the write could take: on
  // any other, the paths alone are listed, without a file rendered or read
  // twice for its size.
  const auto boundFits = [&] {
    return planned.freshRootBound &&
           writer::checkFreeSpace(root, *planned.freshRootBound).has_value();
  };
  std::vector<writer::DryRunEntry> entries;
  const bool counted = !boundFits();
  if (auto d = planned.plan(entries, counted); !d) return refuse(d.error());
  auto checked = writer::preflightWrite(root, entries, planned.policy);
  if (!checked) return refuse(checked.error());
  std::optional<std::int64_t> room;
  if (counted) room = *checked;
  // Whether the disk takes the write: surely while it takes the bound, else
  // as the plan with its bytes counted says.
  const auto roomLeft = [&]() -> Status {
    if (!room) {
      if (boundFits()) return {};
      entries.clear();
      TRY(planned.plan(entries, true));
      TRY_ASSIGN(room, writer::preflightWrite(root, entries, planned.policy));
    }
    return writer::checkFreeSpace(root, *room);
  };
  // A snapshot needs room too; a disk that cannot take the write without
  // it cannot take it with it either.
  if (auto space = roomLeft(); !space) return refuse(space.error());

  std::optional<rollback::PendingSnapshot> pending;
  if (planned.snapshot) {
    const auto snapshotFailed = [&](const Error& e) {
      // The snapshot cut short is gone; so go the directories it made.
      removeSnapshotDirs(guarded);
      if (base::noted() != 0) return refuse(base::interruptedError());
      return std::unexpected(GuardRefusal{e, true});
    };
    if (planned.sealLater) {
      auto copied = rollback::copySnapshot(root);
      if (!copied) return snapshotFailed(copied.error());
      pending = std::move(*copied);
    } else {
      auto snap = rollback::snapshotRoot(root);
      if (!snap) return snapshotFailed(snap.error());
      guarded.snapshot = std::move(*snap);
    }
  }
  // Asked again once the snapshot has taken its own room.
  auto space = roomLeft();
  if (!space || base::noted() != 0) {
    if (guarded.snapshot) {
      (void)rollback::discardSnapshot(root, *guarded.snapshot, guarded.madeRollbackDir,
                                      guarded.madeKestrove);
    }
    if (pending) {
      rollback::dropSnapshot(std::move(*pending));
      removeSnapshotDirs(guarded);
    }
    return refuse(space ? base::interruptedError() : space.error());
  }
  if (pending) guarded.sealing = std::make_shared<SnapshotSeal>(std::move(*pending));
  return guarded;
}

Status settleSnapshot(GuardedRoot& guarded) {
  if (!guarded.sealing) return {};
  const std::shared_ptr<SnapshotSeal> seal = std::move(guarded.sealing);
  guarded.sealing.reset();
  Result<std::string>& sealed = seal->wait();
  if (!sealed) return std::unexpected(sealed.error());
  guarded.snapshot = *sealed;
  return {};
}

void removeSnapshotDirs(const GuardedRoot& guarded) {
  if (guarded.madeRollbackDir) removeIfEmpty(guarded.root, rollback::kRollbackDir);
  if (guarded.madeKestrove) removeIfEmpty(guarded.root, ".kestrove");
}

void keepJournal(base::WriteJournal& journal, const GuardedRoot& guarded) {
  journal.keepOnDisk(guarded.root,
                     base::WriteJournal::Before{
                         guarded.snapshot ? base::baseName(*guarded.snapshot) : std::string(),
                         guarded.madeRoot, guarded.madeKestrove, guarded.madeRollbackDir});
}

Status finishWrite(const GuardedRoot& guarded, base::WriteJournal& journal, bool dropSnapshot) {
  Status dropped = dropJournal(guarded, journal);
  if (dropSnapshot && guarded.snapshot) {
    Status discarded = rollback::discardSnapshot(guarded.root, *guarded.snapshot,
                                                 guarded.madeRollbackDir, guarded.madeKestrove);
    if (!discarded && dropped) dropped = std::move(discarded);
  }
  return dropped;
}

UndoReport undoFailedWrite(const GuardedRoot& guarded, base::WriteJournal& journal) {
  UndoReport report{rollback::undoWrite(guarded.root, guarded.snapshot, journal.entries), false};
  if (!report.undone) {
    // The user is told how to restore by hand; a later run is not held up.
    (void)dropJournal(guarded, journal);
    return report;
  }
  // The snapshot goes before the journal that names it: a kill in between
  // leaves the journal for the next run to finish the undo.
  bool discarded = !guarded.snapshot;
  if (guarded.snapshot) {
    discarded =
        rollback::discardSnapshot(guarded.root, *guarded.snapshot, false, false).has_value();
  }
  report.snapshotRemoved = guarded.snapshot && discarded;
  (void)dropJournal(guarded, journal);
  if (discarded && guarded.madeRollbackDir) removeIfEmpty(guarded.root, rollback::kRollbackDir);
  if (discarded && (guarded.madeKestrove || journal.madeKestrove())) {
    removeIfEmpty(guarded.root, ".kestrove");
  }
  return report;
}

std::string undoLine(const GuardedRoot& guarded, const UndoReport& report, std::string_view stop) {
  if (!report.undone) {
    std::string line = stop == "undone" ? std::string() : std::string(stop) + "; ";
    line += "undo failed: " + report.undone.error().message + "; " + guarded.root +
            " is left part-written";
    if (guarded.snapshot) {
      line += "; restore it with: ostrivel rollback --root " + guarded.root + " --snapshot " +
              *guarded.snapshot;
    }
    return line;
  }
  const rollback::UndoCounts& n = *report.undone;
  return fmt::format(
      "{}: removed the {} file{} this run wrote and put back the {} it replaced; {} is as it "
      "was{}",
      stop, n.removed, n.removed == 1 ? "" : "s", n.restored, guarded.root,
      report.snapshotRemoved ? ", and its snapshot was removed" : "");
}

}  // namespace ostrivel::safewrite
