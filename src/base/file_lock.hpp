#pragma once

// An exclusive advisory lock (flock) on a lock file, held for as long as the
// `FileLock` value lives. The holder writes its process id into the file, so
// that a run that cannot get the lock can say who has it. The lock goes with
// the holder's descriptor, so a killed holder never leaves it taken; the file
// itself stays (removing it would let a waiter lock a file already unlinked).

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

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace ostrivel::base
