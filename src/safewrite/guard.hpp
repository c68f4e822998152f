#pragma once

// What every write into a harness root does around the write itself, so
// that it is whole or not there at all: the check before its first byte of
// what would stop it part-way (a directory it cannot write to, a link on the
// way, a disk without room), the pre-write snapshot, the journal of what the
// write changes (`base::WriteJournal`, also on disk for the next run to undo
// should this one be killed), and the undo of a write that still fails
// part-way. The caller holds the root's lock (`safewrite::lockRoot`) all the
// while.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/write_journal.hpp"
#include "rollback/snapshot.hpp"
#include "writer/policy.hpp"

namespace ostrivel::safewrite {

// A snapshot being made whole on a thread of its own (`PlannedWrite::sealLater`).
class SnapshotSeal;

// The root a guarded write goes into, and the snapshot taken of it.
struct GuardedRoot {
  std::string root;  // the target root, as the commands print it
  // nullopt: a dry run, or nothing to keep, or a snapshot still `sealing`.
  std::optional<std::string> snapshot;
  bool madeRoot = false;  // the root's lock made the root
  // The snapshot made `.kestrove`, and its rollback directory, in the root.
  bool madeKestrove = false;
  bool madeRollbackDir = false;
  // The snapshot being made whole meanwhile: `settleSnapshot` waits for it.
  std::shared_ptr<SnapshotSeal> sealing;
};

// What a write is about to do, for the check before its first byte.
struct PlannedWrite {
  writer::WritePolicy policy = writer::WritePolicy::Strict;
  // What refuses the write before anything else (the strict policy, a
  // writer's own refusal), found without writing; may be empty.
  std::function<Status()> refusals;
  // The most the write takes in a root that holds nothing yet
  // (`writer::writeSizeBound`), and in one that holds anything as well; nullopt
  // always plans it with its bytes counted.
  std::optional<std::int64_t> freshRootBound;
  // Lists every file the write would write: the dry run of the same write,
  // with the bytes of every file counted when `countBytes`, else its paths
  // (`writer::WriteOptions::CountBytes`).
  std::function<Status(std::vector<writer::DryRunEntry>&, bool countBytes)> plan;
  // Whether to take a snapshot (a write that changes nothing keeps none).
  bool snapshot = true;
  // The snapshot, once copied, is flushed, marked and named on a thread of
  // its own while the write compares what is there with what it would
  // write, which changes nothing; the write calls `settleSnapshot` before
  // its first change (`writer::WriteOptions::BeforeChange`).
  bool sealLater = false;
};

// Why a guarded write did not start; nothing was written.
struct GuardRefusal {
  Error error;
  bool snapshotFailed = false;  // told as "rollback snapshot failed: <error>"
};

// Runs the refusals, then, unless the root holds nothing yet and the disk
// surely has room (`writer::preflightEmptyRoot`), the plan and the check of
// what it lists (`writer::preflightWrite`); takes the snapshot of `root`;
// and checks that the disk has room for the write once the snapshot has
// taken its own. While the disk has room for `freshRootBound`, the plan
// lists the paths alone; the bytes are counted, in a second plan, only once
// it has not. A snapshot taken for a write that is then refused is
// removed again, with the directories it made. An interrupting signal noted
// by then (`base::noted`) refuses with `base::interruptedError`. `madeRoot`:
// the root's lock made the root.
[[nodiscard]] std::expected<GuardedRoot, GuardRefusal> guardWrite(const std::string& root,
                                                                  bool madeRoot,
                                                                  const PlannedWrite& planned);

// Waits for the snapshot `guarded` is still sealing, if any, which then
// names it (`snapshot`). Errors: why it could not be made whole; it is gone
// then, and the write must not start (the refusal told as "rollback snapshot
// failed: <error>", after `removeSnapshotDirs`).
[[nodiscard]] Status settleSnapshot(GuardedRoot& guarded);

// Removes the rollback directory and `.kestrove` where the snapshot made
// them and they are empty: for a write stopped before its first change.
void removeSnapshotDirs(const GuardedRoot& guarded);

// Keeps `journal` on disk in the guarded root from its first change on.
void keepJournal(base::WriteJournal& journal, const GuardedRoot& guarded);

// Ends a write that is whole: removes its journal and, with
// `dropSnapshot`, its snapshot and the directories the snapshot made (a
// write that keeps nothing to roll back to). Errors: what removing failed.
[[nodiscard]] Status finishWrite(const GuardedRoot& guarded, base::WriteJournal& journal,
                                 bool dropSnapshot);

// What `undoFailedWrite` did.
struct UndoReport {
  Result<rollback::UndoCounts> undone;  // the error when the undo failed
  bool snapshotRemoved = false;
};

// Undoes a write that failed part-way from its journal and the snapshot
// (`rollback::undoWrite`), then removes the snapshot, the journal and the
// directories they made; when the undo fails, the snapshot stays for the
// user to restore by hand and the journal goes (a later run is not held
// up).
[[nodiscard]] UndoReport undoFailedWrite(const GuardedRoot& guarded, base::WriteJournal& journal);

// The one line that tells the undo, without its line feed; `stop` is what
// ended the write ("undone" for a failure, "interrupted by SIGINT"):
// "<stop>: removed the N files this run wrote and put back the M it
// replaced; <root> is as it was[, and its snapshot was removed]", or
// "[<signal stop>; ]undo failed: <error>; <root> is left part-written[;
// restore it with: ostrivel rollback --root <root> --snapshot <snapshot>]".
[[nodiscard]] std::string undoLine(const GuardedRoot& guarded, const UndoReport& report,
                                   std::string_view stop = "undone");

}  // namespace ostrivel::safewrite
