/*
 * Takes exclusive `flock` locks on a directory or a lock file, trying every 20 ms until a
 * deadline, and returns the locked descriptor inside a `FileLock`. The kernel ties the lock to the
 * open file, so it also ends when its holder is killed. The holder's process id serves only the
 * error message: a lock file carries it as text, while for a directory it is looked up in
 * /proc/locks.
 */
#include "base/file_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/fs.hpp"
#include "base/strings.hpp"

namespace ostrivel::base {
namespace {

// The process id the holder wrote, or empty when the file holds none.
std::string holderPid(int fd) {
  // Only one to ten digits are accepted, so "4242\n" gives "4242". A file caught between the
  // holder's truncation and its write gives an empty id.
  char buf[32];
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return "";
  const std::string_view text = trimSpace(std::string_view(buf, static_cast<std::size_t>(n)));
  if (text.empty() || text.size() > 10) return "";
  for (char c : text) {
    if (c < '0' || c > '9') return "";
  }
  return std::string(text);
}

// The process holding a flock of the file open at `fd`, as /proc/locks
// names it ("1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF", the device's
// major and minor number in hex), or empty.
std::string flockHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "";
  const std::string inode = fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev),
                                        static_cast<std::uint64_t>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    fields >> number >> kind;
    if (kind == "->") fields >> kind;  // a waiter of the lock above
    fields >> mode >> access >> pid >> where;
    if (kind == "FLOCK" && where == inode && !pid.empty() && pid != "-1") return pid;
  }
  return "";
}

Error inUse(std::string_view what, const std::string& pid) {
  return Error(std::string(what) + " is in use by another ostrivel run" +
               (pid.empty() ? "" : " (pid " + pid + ")") + "; try again when it has finished");
}

}  // namespace

Result<FileLock> FileLock::acquireDir(const std::string& dir, std::string_view what,
                                      std::chrono::milliseconds wait) {
  // Set once, so that starting over with a new directory does not lengthen the wait. A `wait` of
  // zero still makes one attempt.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return fail(pathError("lock", dir, errno));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return fail(pathError("lock", dir, errno));
      if (std::chrono::steady_clock::now() >= deadline)
        return fail(inUse(what, flockHolder(fd.get())));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still the directory at `dir`: the holder did not put another in its
    // place while we waited.
    struct stat held {};
    struct stat now {};
    if (::fstat(fd.get(), &held) == 0 && ::stat(dir.c_str(), &now) == 0 &&
        held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
      // On a mismatch `fd` closes at the end of the round, which drops the useless lock, and `dir`
      // is opened afresh.
      return FileLock(std::move(fd));
    }
  }
}

Result<FileLock> FileLock::acquire(const std::string& path, std::string_view what,
                                   std::chrono::milliseconds wait) {
  // Opened without O_TRUNC, since the lock is not held yet and the holder's id must stay readable.
  // The path is not compared again after locking, so the lock file must stay in place while runs
  // use it.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return fail(pathError("lock", path, errno));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(pathError("lock", path, errno));
    if (std::chrono::steady_clock::now() >= deadline) return fail(inUse(what, holderPid(fd.get())));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncated first because a shorter id would leave old digits behind: "99\n" over "12345\n"
  // reads "99\n45\n", which `holderPid` rejects.
  if (::ftruncate(fd.get(), 0) != 0 ||
      ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    return fail(pathError("lock", path, errno));
  }
  return FileLock(std::move(fd));
}

}  // namespace ostrivel::base
