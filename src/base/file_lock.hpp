#pragma once

// An exclusive advisory lock (flock), held for as long as the `FileLock`
// value lives: of a lock file, into which the holder writes its process id so
// that a run that cannot get the lock can say who has it (the file itself
// stays: removing it would let a waiter lock a file already unlinked), or of
// a directory itself, which leaves no file anywhere and whose holder the
// kernel names (/proc/locks). The lock goes with the holder's descriptor, so
// a killed holder never leaves it taken.

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace ostrivel::base {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  [[nodiscard]] bool held() const { return fd_.valid(); }

  // Takes the lock on `path` (created 0600 when missing, never through a
  // symbolic link), trying again until `wait` has passed. When it stays
  // taken: "<what> is in use by another ostrivel run (pid N); try again when
  // it has finished" ("by another ostrivel run" alone when the holder's id
  // cannot be read). Other errors: "lock <path>: <reason>".
  [[nodiscard]] static Result<FileLock> acquire(const std::string& path, std::string_view what,
                                                std::chrono::milliseconds wait);

  // Takes the lock of the directory `dir` itself (a link to a directory is
  // followed, as for a harness root), trying again until `wait` has passed.
  // A directory replaced or removed while we waited (a rename over it) is
  // not the one at `dir` any more: the lock is then taken again of what
  // stands there. When it stays taken: "<what> is in use by another
  // ostrivel run (pid N); try again when it has finished", the pid left out
  // when the kernel does not name the holder. Other errors: "lock <dir>:
  // <reason>" ("not a directory", "no such file or directory").
  [[nodiscard]] static Result<FileLock> acquireDir(const std::string& dir, std::string_view what,
                                                   std::chrono::milliseconds wait);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace ostrivel::base
