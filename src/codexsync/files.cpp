#include "codexsync/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"
#include "base/path.hpp"

namespace ostrivel::codexsync {

namespace {

int openAtRetry(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The error of a failed no-follow open of `name` in `dir`.
Error openError(int dir, const std::string& name, const std::string& full, int err) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return Error("refusing to follow symbolic link " + full);
  }
  return base::pathError("open", full, err);
}

}  // namespace

Result<Fd> openUserDir(const std::string& path) {
  Fd fd(openAtRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return Fd();
    return fail(base::pathError("open", path, errno));
  }
  return fd;
}

Result<std::optional<OpenFile>> openBelow(int dirFd, const std::string& dirPath,
                                          std::string_view rel) {
  const auto elems = base::splitPathElements(rel);
  if (elems.empty()) return fail(base::pathError("open", dirPath, EISDIR));
  Fd held;  // the directory opened last, when it is not `dirFd`
  int at = dirFd;
  std::string walked;
  for (std::size_t i = 0; i < elems.size(); ++i) {
    const std::string name(elems[i]);
    if (!walked.empty()) walked += '/';
    walked += name;
    const std::string full = base::joinPath(dirPath, walked);
    const bool last = i + 1 == elems.size();
    const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                           : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd next(openAtRetry(at, name.c_str(), flags));
    if (!next.valid()) {
      const int err = errno;
      if (err == ENOENT) return std::nullopt;
      return fail(openError(at, name, full, err));
    }
    if (!last) {
      held = std::move(next);
      at = held.get();
      continue;
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return fail(base::pathError("stat", full, errno));
    if (!S_ISREG(st.st_mode)) return fail("read " + full + ": not a regular file");
    OpenFile file;
    file.fd = std::move(next);
    file.size = st.st_size;
    file.mode = st.st_mode & 07777;
    return file;
  }
  return std::nullopt;  // not reached: the last element returns above
}

Result<std::string> readOpenFile(const OpenFile& file, const std::string& path,
                                 std::int64_t maxBytes) {
  std::string data;
  const std::int64_t want = maxBytes >= 0 && file.size > maxBytes ? maxBytes + 1 : file.size;
  data.reserve(static_cast<std::size_t>(want));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(file.fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(base::pathError("read", path, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (maxBytes >= 0 && static_cast<std::int64_t>(data.size()) > maxBytes) {
      return fail("read " + path + ": larger than " + std::to_string(maxBytes) + " bytes");
    }
  }
  return data;
}

}  // namespace ostrivel::codexsync
