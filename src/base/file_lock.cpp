#include "base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "base/fs.hpp"
#include "base/strings.hpp"

namespace ostrivel::base {
namespace {

// The process id the holder wrote, or empty when the file holds none.
std::string holderPid(int fd) {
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

}  // namespace

Result<FileLock> FileLock::acquire(const std::string& path, std::string_view what,
                                   std::chrono::milliseconds wait) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return fail(pathError("lock", path, errno));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(pathError("lock", path, errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      const std::string pid = holderPid(fd.get());
      return fail(std::string(what) + " is in use by another ostrivel run" +
                  (pid.empty() ? "" : " (pid " + pid + ")") + "; try again when it has finished");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) != 0 ||
      ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    return fail(pathError("lock", path, errno));
  }
  return FileLock(std::move(fd));
}

}  // namespace ostrivel::base
