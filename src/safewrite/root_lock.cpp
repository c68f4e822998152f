#include "safewrite/root_lock.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/fs.hpp"
#include "base/path.hpp"
#include "base/write_journal.hpp"
#include "rollback/snapshot.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::safewrite {

// How long a run waits for a root another run is writing.
constexpr std::chrono::milliseconds kLockWait{10'000};

RootLock::~RootLock() {
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0) break;  // not empty: something was written
  }
}

struct RootLocker {
  static void hold(RootLock& lock, base::FileLock held) { lock.lock_ = std::move(held); }

  // Makes `abs` and its missing ancestors (0755, less the umask), noting
  // those made in `lock`.
  static Status make(RootLock& lock, const std::string& abs) {
    std::vector<std::string> missing;
    for (std::string at = abs;; at = base::dirName(at)) {
      struct stat st {};
      if (::stat(at.c_str(), &st) == 0) break;
      if (errno != ENOENT) return fail(base::pathError("lock", abs, errno));
      missing.push_back(at);
      if (base::dirName(at) == at) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (::mkdir(it->c_str(), 0755) == 0) {
        lock.made_.push_back(*it);
      } else if (errno != EEXIST) {
        return fail(base::pathError("mkdir", *it, errno));
      }
    }
    return {};
  }

  // Undoes the write of a killed run that `abs` holds the journal of; the
  // lines to tell go to `lines`. False when the run must stop.
  static bool recover(std::vector<std::string>& lines, RootLock& lock, const std::string& abs,
                      const RootLockOptions& options) {
    // What killed runs left beside a write: snapshots cut short, and
    // staged files (of a write, or of an undo or a restore).
    rollback::removeCutShortSnapshotsOf(abs, options.keepSnapshot);
    auto found = base::readJournal(abs);
    if (found && !*found) {
      writer::clearStaging(abs);
      return true;
    }
    std::optional<std::string> snapshot;
    if (found && !(*found)->before.snapshotName.empty()) {
      snapshot =
          base::joinPath({abs, std::string(rollback::kRollbackDir), (*found)->before.snapshotName});
    }
    Result<rollback::UndoCounts> undone =
        found ? rollback::undoWrite(abs, snapshot, (*found)->entries)
              : std::unexpected(found.error());
    // What the killed run, or a killed undo, left staged.
    writer::clearStaging(abs);
    if (!undone) {
      std::string line = "an earlier run writing " + abs +
                         " was killed part-way, and undoing it failed: " + undone.error().message +
                         "; " + abs + " is left part-written";
      if (snapshot)
        line += "; restore it with: ostrivel rollback --root " + abs + " --snapshot " + *snapshot;
      lines.push_back(std::move(line));
      return options.recoveryMayFail;
    }
    const base::WriteJournal::Before& before = (*found)->before;
    // The snapshot goes before the journal, so that a kill in between
    // leaves the journal to try again.
    struct stat st {};
    if (snapshot && base::cleanPath(*snapshot) != base::cleanPath(options.keepSnapshot) &&
        ::lstat(snapshot->c_str(), &st) == 0) {
      if (auto d = rollback::discardSnapshot(abs, *snapshot, false, false); !d) {
        lines.push_back("warning: the snapshot " + *snapshot +
                        " of the write undone stays: " + d.error().message);
      }
    }
    if (auto r = base::removeJournal(abs); !r) {
      lines.push_back("an earlier run writing " + abs +
                      " was killed part-way: " + r.error().message);
      return false;
    }
    const std::string kestrove = base::joinPath(abs, ".kestrove");
    if (before.madeRollbackDir) ::rmdir(base::joinPath(abs, rollback::kRollbackDir).c_str());
    if (before.madeKestrove) ::rmdir(kestrove.c_str());
    if (before.madeRoot && lock.made_.empty()) lock.made_.push_back(abs);
    lines.push_back(fmt::format(
        "an earlier run writing {} was killed part-way: removed the {} file{} it wrote and put "
        "back the {} it replaced; {} is as it was",
        abs, undone->removed, undone->removed == 1 ? "" : "s", undone->restored, abs));
    return true;
  }
};

LockedRoot lockRoot(const std::string& dir, const RootLockOptions& options) {
  LockedRoot out;
  RootLock lock;
  const auto refuse = [&](const Error& e) {
    out.refusal = e;
    return std::move(out);
  };
  if (dir.find('\0') != std::string::npos) {
    out.lock = std::move(lock);
    return out;
  }
  const auto abs = base::absPath(base::cleanPath(dir));
  if (!abs) return refuse(abs.error());
  struct stat st {};
  if (!options.create && ::stat(abs->c_str(), &st) != 0) {
    out.lock = std::move(lock);
    return out;
  }
  // A root that the run we waited for made and removed again (it wrote
  // nothing) is made once more.
  for (int attempt = 0;; ++attempt) {
    if (options.create) {
      if (auto m = RootLocker::make(lock, *abs); !m) return refuse(m.error());
    }
    auto held = base::FileLock::acquireDir(*abs, "target root " + *abs, kLockWait);
    if (held) {
      RootLocker::hold(lock, std::move(*held));
      break;
    }
    if (!options.create || attempt == 100 || ::stat(abs->c_str(), &st) == 0 || errno != ENOENT) {
      return refuse(held.error());
    }
  }
  if (options.recover && !RootLocker::recover(out.lines, lock, *abs, options)) return out;
  out.lock = std::move(lock);
  return out;
}

}  // namespace ostrivel::safewrite
