#pragma once

// The rollback plan: what a restore of a harness root from one of its
// snapshots would remove, create and rewrite. Planning is strict and never
// changes the disk: it refuses any tree it cannot describe exactly (links,
// special files, files with several hard links, unreadable entries, files
// that change while they are hashed), so a restore only ever meets plain
// directories and regular files.

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace ostrivel::rollback {

// One planned operation. `Action` is "remove", "create", "replace" or
// "unchanged"; `Kind` is "directory" or "file"; `Path` is relative to both
// trees, "/"-separated.
struct RollbackChange {
  std::string Action;
  std::string Kind;
  std::string Path;
};

// Which directory a plan was made for, so that a restore can tell that the
// path now names another one. Not part of the JSON form.
struct RollbackTreeId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const RollbackTreeId&, const RollbackTreeId&) = default;
};

struct RollbackPlan {
  bool Complete = true;
  // Always the four actions, 0 when none.
  std::map<std::string, std::int64_t> Counts;
  std::vector<std::string> ExcludedPaths;
  std::int64_t SchemaVersion = 1;
  std::string Root;      // absolute, links not resolved
  std::string Snapshot;  // likewise
  bool PointInTime = true;
  // Removals first, deepest paths first; then the snapshot's paths in
  // bytewise order.
  std::vector<RollbackChange> Changes;

  RollbackTreeId rootId;
  RollbackTreeId snapshotId;
  // Room the restore takes on the root's file system: every snapshot file
  // written anew and every directory created, each rounded up to whole 4 KiB
  // blocks. Not part of the JSON form.
  std::int64_t restoreBytes = 0;
};

// One inspected entry: the lstat of the entry and, for a regular file, the
// SHA-256 of its content (all zero for a directory).
struct RollbackEntry {
  struct stat info {};
  std::array<unsigned char, 32> digest{};
  [[nodiscard]] bool isDir() const { return S_ISDIR(info.st_mode); }
};

struct RollbackTree {
  std::map<std::string, RollbackEntry> entries;  // by relative path; the top left out
  // Directories below the top that hold an excluded path: kept by a restore.
  std::set<std::string> holdsExcluded;
  RollbackTreeId top;
};

// Inspects the tree at `dir`. Errors, with the failing path quoted: "root is
// not a directory: %q" (a top that is a link included), "unsupported file
// type at %q", "unreadable entry at %q" (no read bit, or a directory without
// an execute bit; only the bits are looked at), "unsupported linked file at
// %q: file must have exactly one hard link", "file changed during inspection
// at %q", and the walk's or the system's own errors.
//
// `linkFamily` names trees (a root and the snapshots in its
// .kestrove/rollback) whose files at the same relative path may be one file:
// the copy that a restore keeps holds the root's files by hard link, and a
// restore stopped part-way leaves some of them linked. Such links do no harm,
// as a restore never writes into a file in place, so a file with n links is
// accepted when exactly n of these trees hold it at its relative path.
[[nodiscard]] Result<RollbackTree> inspectRollbackTree(
    const std::string& dir, const std::vector<std::string>& linkFamily = {});

// "file must have exactly one hard link" unless the open file `fd` has
// exactly one; a failed fstat is returned as it is.
[[nodiscard]] Status rollbackCheckSingleLink(int fd);

// Compares `root` with `snapshot` and plans the restore. Refuses, changing
// nothing: paths that cannot be made absolute or resolved; "root and snapshot
// must be different directories"; "target root cannot be inside the
// snapshot"; "a snapshot inside the target must be under an excluded path";
// a snapshot without its completion mark (`checkSnapshotMark`); "inspect
// target: ..." and "inspect snapshot: ..." around the errors of
// `inspectRollbackTree`, with the root and its snapshots as the link family;
// and "file/directory conflict at %q".
[[nodiscard]] Result<RollbackPlan> planRollback(const std::string& root,
                                                const std::string& snapshot);

// `plan` as one line of compact JSON, without the newline.
[[nodiscard]] std::string encodeRollbackPlan(const RollbackPlan& plan);

}  // namespace ostrivel::rollback
