#pragma once

// The lock a run holds on a harness root or an output directory for the
// time it writes there, so that two runs never write one directory at once:
// an exclusive flock of the directory itself, which every run takes whatever
// its HOME or state directory, and which leaves no file anywhere. A root that
// does not exist is made first, and removed again at the end when the run
// left it empty (refused, failed, interrupted), so a run leaves no root it
// made.
//
// Under the lock the run also finds what a run killed outright (kill -9)
// left in the middle of a write: its journal (`base::WriteJournal`) in the
// root's `.kestrove`. That write is undone first, its staged files removed,
// and one line says so; then the run goes on.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file_lock.hpp"

namespace ostrivel::safewrite {

class RootLock {
 public:
  RootLock() = default;
  RootLock(RootLock&&) noexcept = default;
  RootLock& operator=(RootLock&&) noexcept = default;
  // Removes the directories the lock made (the root, and its missing
  // ancestors), deepest first, each only when empty.
  ~RootLock();

  // Whether the root did not exist before this run (or before the killed
  // run whose write this one undid).
  [[nodiscard]] bool madeRoot() const { return !made_.empty(); }

 private:
  friend struct RootLocker;
  base::FileLock lock_;
  std::vector<std::string> made_;  // absolute, outermost first
};

struct RootLockOptions {
  // Make the root when it does not exist (rollback does not: a missing root
  // has nothing to restore into, and is then not locked).
  bool create = true;
  // Undo a killed run's write found in the root (distill's output is no
  // harness root and keeps no journal).
  bool recover = true;
  // The snapshot the undo keeps although it was the killed run's: the one
  // rollback is about to restore from.
  std::string keepSnapshot;
  // An undo that fails is reported and the run goes on (rollback, which
  // puts the root back from a snapshot of its own and then removes the
  // journal), rather than stopping it.
  bool recoveryMayFail = false;
};

// What `lockRoot` came to: the lock, or why there is none, and the lines to
// tell the user either way.
struct LockedRoot {
  std::optional<RootLock> lock;
  // Why the lock was not taken: "target root <dir> is in use by another
  // ostrivel run (pid N); try again when it has finished", "lock <dir>:
  // ...", to be told behind the caller's own prefix. Unset when the lock was
  // taken, or when the lines below say why the run stops.
  std::optional<Error> refusal;
  // Whole lines (without their line feed) about the undo of a killed run's
  // write: "an earlier run writing <dir> was killed part-way: removed the N
  // files it wrote and put back the M it replaced; <dir> is as it was", or
  // when it fails "an earlier run writing <dir> was killed part-way, and
  // undoing it failed: <error>; <dir> is left part-written[; restore it with:
  // ostrivel rollback --root <dir> --snapshot <snapshot>]", and warnings
  // ("warning: ...").
  std::vector<std::string> lines;
};

// Takes the lock of `dir` (made absolute first), waiting a while for another
// run that holds it. A `dir` holding a NUL byte is not locked (the writer
// refuses it) and gives an empty lock.
[[nodiscard]] LockedRoot lockRoot(const std::string& dir, const RootLockOptions& options = {});

}  // namespace ostrivel::safewrite
