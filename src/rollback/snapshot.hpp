#pragma once

// Pre-write snapshots and their restore. Before a command writes into a
// harness root it copies what is there to
// <root>/.kestrove/rollback/<stamp>-<number>, inside the root itself, so that
// the `rollback` command can put the root back later.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "base/write_journal.hpp"

namespace ostrivel::rollback {

struct RollbackPlan;

// Where the snapshots of a root live, relative to the root.
inline constexpr std::string_view kRollbackDir = ".kestrove/rollback";

// The places under a root that snapshots and restores leave alone, relative
// to the root: our own snapshots, scratch space, and the plugin cache that the
// assistant rebuilds by itself.
inline constexpr std::array<std::string_view, 3> kRollbackExcluded = {".kestrove", ".tmp",
                                                                      "plugins/cache"};

// A snapshot is whole only once this file, relative to the snapshot
// directory, holds `kSnapshotMarkText`: it is written, and flushed, after
// everything else is on disk, so a snapshot cut short (the process killed, the
// disk full) has none. It lies under the snapshot's own excluded `.kestrove`,
// so the plan never lists it and a restore never copies it into the root.
inline constexpr std::string_view kSnapshotMarkDir = ".kestrove";
inline constexpr std::string_view kSnapshotMarkName = "snapshot-complete";
inline constexpr std::string_view kSnapshotMarkText = "complete\n";

// Whether `rel`, a "/"-separated path relative to a root, is one of
// `kRollbackExcluded` or lies below one. Only those exact places are meant:
// "a/.tmp" is not excluded. The text is compared as given, not cleaned.
[[nodiscard]] bool rollbackSkip(std::string_view rel);

using CopySkip = std::function<bool(std::string_view rel)>;

// Copies the directories and regular files below `source` to the same
// relative paths below `dest`, which must be an existing directory. An entry
// for which `skip` (given the "/"-separated relative path) is true is left
// out, a directory with everything below it. Symbolic links are neither copied
// nor followed, `source` itself included; FIFOs, sockets and devices are
// passed over without being opened.
//
// New directories and files get their source's permission bits less the
// umask; a directory that the owner could not write to is filled first and
// given its bits afterwards. An existing directory keeps its bits: one of the
// user's own that the owner may not write to (0555) is made writable for the
// owner while it is filled and given its bits back when done, also when the
// copy fails. An existing file is never written in place: the new content goes
// to a flushed file beside it (named like the writer's temporary files,
// ".kestrove-tmp-<pid>-<counter>") that is renamed over it, so it is never
// seen half-written and its old inode, with any other hard link to it, stays
// as it was; the new file gets the old one's permission bits. Nothing is
// written through a link met in `dest`: a link, directory or special file
// where a file goes fails.
//
// Errors: the first failure of the walk ("open <dir>: permission denied") or
// of a copy ("mkdir <path>: ...", "open <path>: ...", "write <path>: ...");
// what was copied before it stays.
[[nodiscard]] Status copyTree(const std::string& source, const std::string& dest,
                              const CopySkip& skip);

// Takes the snapshot of `root` before a write: creates `kRollbackDir` in it
// (each missing level 0700; existing ones keep their modes), a new directory
// <UTC stamp like 20260911T142530Z>-<random unsigned 32-bit number> in that
// (0700; another number is drawn on a clash), and copies the root into it with
// `rollbackSkip`.
//
// Stale temporary files of the writer (".kestrove-tmp-<pid>-<counter>", left
// by a process that was killed) are not copied. The snapshot is filled under
// such a temporary name of this run; once everything is copied, the file
// system is flushed, the completion mark (`kSnapshotMarkName`) is written and
// flushed, and the directory is renamed to its own name. A snapshot left
// under a temporary name by a run that is over (killed) is removed
// first, the next time the root is snapshotted; one of a run still going is
// not.
//
// Returns the snapshot directory, `root` joined with its relative path (so
// relative when `root` is), or nullopt when there is nothing to keep: `root`
// does not exist, cannot be looked up, is not a directory or is empty. A root
// that is a link to a directory is snapshotted as that directory.
//
// Errors: a failed listing of `root`, a failure to create the directories
// (also when `.kestrove` or `.kestrove/rollback` is a link: the snapshot is
// never written through one), any `copyTree` failure and a failure to flush
// or mark. A snapshot that cannot be completed is removed again; should that
// fail too, it stays under its temporary name, unmarked, and the error says
// so ("<error> (the partial snapshot stays: <reason>)").
[[nodiscard]] Result<std::optional<std::string>> snapshotRoot(const std::string& root);

// A snapshot taken in two steps, for a run that reads the root meanwhile:
// `copySnapshot` copies the root, `sealSnapshot` makes the copy whole (the
// flush, the completion mark and its own name, the slow part on a large
// root). Until sealed it is a snapshot cut short, under the temporary name of
// this run. Move-only.
struct PendingSnapshot {
  base::UniqueFd rollback;   // the root's rollback directory
  base::UniqueFd dir;        // the snapshot directory
  std::string tmpName;       // its temporary name in the rollback directory
  std::string path;          // the rollback directory joined with `tmpName`
  std::string rollbackPath;  // the root joined with `kRollbackDir`
  std::string stamp;         // the UTC stamp its name will start with
};

// The steps of `snapshotRoot` up to the copy: nullopt when there is nothing
// to keep. Errors as `snapshotRoot`'s; a copy that fails is removed.
[[nodiscard]] Result<std::optional<PendingSnapshot>> copySnapshot(const std::string& root);

// The rest of `snapshotRoot`: flushes, marks and names `pending`, and returns
// its path. A snapshot that cannot be made whole is removed (errors as
// `snapshotRoot`'s). Touches nothing but the snapshot and the rollback
// directory, so it may run on a thread of its own while the root is read.
[[nodiscard]] Result<std::string> sealSnapshot(PendingSnapshot pending);

// Removes `pending`, never sealed, with everything in it. Best effort.
void dropSnapshot(PendingSnapshot pending);

// Removes the snapshots of `root` that runs now over (killed) left under
// the temporary name they were filled under, as `snapshotRoot` does first;
// `keep`, a snapshot path, is left alone. Best effort.
void removeCutShortSnapshotsOf(const std::string& root, const std::string& keep = {});

// As `snapshotRoot`, but each regular file is kept by a hard link to it
// rather than a copy, so the snapshot costs no room for file contents: this is
// the copy of the current root that a restore keeps, and a restore replaces
// files by rename, never in place, so the linked inodes keep the old contents.
// Directories are created with their own bits as in a copy. A file that cannot
// be linked (another file system below the root, too many links, a file
// system without hard links, or a file of another user that the kernel will
// not let us link) is copied instead.
//
// Errors as `snapshotRoot`.
[[nodiscard]] Result<std::optional<std::string>> snapshotRootLinked(const std::string& root);

// Whether `snapshot` carries the completion mark. Errors: "snapshot %q is not
// marked complete: it was cut short, or taken by an earlier version of
// ostrivel" when the mark is missing, is not a regular file or does not hold
// `kSnapshotMarkText`; "open <path>: ..." when it cannot be looked at.
[[nodiscard]] Status checkSnapshotMark(const std::string& snapshot);

// Called by `restoreSnapshot` once the plan stands and before anything
// changes; an error it returns ends the restore with nothing changed.
using BeforeRestore = std::function<Status(const RollbackPlan& plan)>;

// Returns `root` to the contents of `snapshot`: plans the restore with
// `planRollback` (its refusal is returned and nothing changes), checks that
// it can be carried out, calls `beforeChanges`, removes the entries the plan
// lists as "remove" (deepest first; a directory only when empty by then), and
// copies the snapshot back with `copyTree` and `rollbackSkip`. Every snapshot
// file is written again, unchanged ones included; an existing file keeps its
// mode, a new one gets the snapshot file's bits. Excluded paths of the root
// are never touched. A directory of the user's own that the owner may not
// write to is made writable while it is changed and gets its bits back.
// Each file is written whole in the root's staging directory (`.kestrove/tmp`,
// where the writer stages its own; its stale temporary files are removed
// first) and renamed into place, so a killed restore leaves no temporary
// file among the user's; only a directory on another file system than the
// staging directory gets its temporary files beside their targets. The
// staging directory is removed at the end when empty.
//
// The check refuses, before `beforeChanges` and with nothing changed, what
// would stop the restore part-way: "unwritable directory at %q: <reason>" for
// a directory to change in that is neither writable nor the user's own (or
// lies on a read-only file system), and "not enough free space in %q to
// restore: %d bytes needed, %d available" when the file system cannot take
// the snapshot's files beside the old ones (which the copy kept before a
// restore holds on to) and the snapshot lies on another file system than the
// root. On the same file system such a restore puts the files that differ in
// place by hard links to the snapshot's (which need no room; a file that was
// there keeps its bits) and leaves the unchanged ones as they are. The
// snapshot's files were all read by the plan.
//
// Nothing is written or removed through a link: the root is held open from
// the start and every level below it is opened without following links. The
// root or the snapshot no longer being the directories that were planned
// fails with "target root changed after planning: %q" or "snapshot changed
// after planning: %q". A failure part-way leaves what was already done.
[[nodiscard]] Status restoreSnapshot(const std::string& root, const std::string& snapshot,
                                     const BeforeRestore& beforeChanges = {});

// What `undoWrite` did: the files it removed and the files it put back.
struct UndoCounts {
  std::size_t removed = 0;
  std::size_t restored = 0;
};

// Undoes a write into `root` that stopped part-way, from what the write
// recorded in `journal` (paths below `root`), the newest change first: each
// file it replaced is put back from `snapshot`, which was taken of `root`
// just before the write (by hard link where the file system allows it, so
// that a disk the write filled takes it back; else by a copy renamed into
// place), and each file and directory it made is removed (a directory only
// when empty by then; the root itself when the write made it). A change
// noted with the new file's inode is undone only when that file is at the
// path (the write noted it before making it), and a directory the snapshot
// holds was there before; so an undo run again after it was cut short, or
// after a write killed between noting a change and making it, undoes
// exactly what is left. Nothing is followed through a link below the root
// or the snapshot. Not stopped by an interrupting signal. Goes on past a
// failure and returns the first: "remove <path>: ...", "put back <path>: no
// snapshot holds it", "open <path>: ..." and the like.
[[nodiscard]] Result<UndoCounts> undoWrite(const std::string& root,
                                           const std::optional<std::string>& snapshot,
                                           const std::vector<base::WriteJournal::Entry>& journal);

// Removes `snapshot`, one that `snapshotRoot` took of `root` and nothing
// needs any more (the write it was for was undone), with everything in it;
// with `removeRollbackDir` also `kRollbackDir` when that leaves it empty, and
// then with `removeKestrove` `.kestrove` when empty too (the two the snapshot
// made). Errors: "discard <snapshot>: not a snapshot of <root>", and those of
// opening and removing, links never followed.
[[nodiscard]] Status discardSnapshot(const std::string& root, const std::string& snapshot,
                                     bool removeRollbackDir, bool removeKestrove);

}  // namespace ostrivel::rollback
