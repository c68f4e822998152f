#pragma once

// Pre-write snapshots. Before a command writes into a harness root it copies
// what is there to <root>/.kestrove/rollback/<stamp>-<number>, inside the root
// itself, so that the `rollback` command can put the root back later.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ostrivel::cli {

struct RollbackPlan;

// Where the snapshots of a root live, relative to the root.
inline constexpr std::string_view kRollbackDir = ".kestrove/rollback";

// The places under a root that snapshots and restores leave alone, relative
// to the root: our own snapshots, scratch space, and the plugin cache that the
// assistant rebuilds by itself.
inline constexpr std::array<std::string_view, 3> kRollbackExcluded = {".kestrove", ".tmp",
                                                                      "plugins/cache"};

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
// given its bits afterwards. An existing directory is left as it is. An
// existing file gets the new content through a flushed file beside it that is
// renamed over it, so it is never seen half-written, and keeps its permission
// bits (not its other hard links). Nothing is written through a link met in
// `dest`: a link, directory or special file where a file goes fails.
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
// Returns the snapshot directory, `root` joined with its relative path (so
// relative when `root` is), or nullopt when there is nothing to keep: `root`
// does not exist, cannot be looked up, is not a directory or is empty. A root
// that is a link to a directory is snapshotted as that directory.
//
// Errors: a failed listing of `root`, a failure to create the directories
// (also when `.kestrove` or `.kestrove/rollback` is a link: the snapshot is
// never written through one) and any `copyTree` failure. A partly filled
// snapshot directory is left where it is.
[[nodiscard]] Result<std::optional<std::string>> snapshotRoot(const std::string& root);

// Called by `restoreSnapshot` once the plan stands and before anything
// changes; an error it returns ends the restore with nothing changed.
using BeforeRestore = std::function<Status(const RollbackPlan& plan)>;

// Returns `root` to the contents of `snapshot`: plans the restore with
// `planRollback` (its refusal is returned and nothing changes), calls
// `beforeChanges`, removes the entries the plan lists as "remove" (deepest
// first; a directory only when empty by then), and copies the snapshot back
// with `copyTree` and `rollbackSkip`. Every snapshot file is written again,
// unchanged ones included; an existing file keeps its mode, a new one gets
// the snapshot file's bits. Excluded paths of the root are never touched.
//
// Nothing is written or removed through a link: the root is held open from
// the start and every level below it is opened without following links. The
// root or the snapshot no longer being the directories that were planned
// fails with "target root changed after planning: %q" or "snapshot changed
// after planning: %q". A failure part-way leaves what was already done.
[[nodiscard]] Status restoreSnapshot(const std::string& root, const std::string& snapshot,
                                     const BeforeRestore& beforeChanges = {});

}  // namespace ostrivel::cli
