/*
 * Opens files below a directory and reads them under a size limit, judging each by its open
 * descriptor and not by its path alone. `openDir` gives the directory's descriptor, `openFileIn`
 * turns a relative path into a `DirFile`, and `readDirFile` or `dirFileSource` then takes the
 * bytes from it. Both readers advance the descriptor's own file offset, so one `DirFile` serves
 * one full read. A missing file or directory comes back as an empty value and not as an error.
 */
#include "base/dir_read.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/path.hpp"

namespace ostrivel::base {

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
  // The `errno` of the open does not single out a link: O_NOFOLLOW alone gives ELOOP, but with
  // O_DIRECTORY a link gives ENOTDIR, as a plain file does. So the name is looked at again, and
  // `err` is passed in because this call may overwrite `errno`.
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return Error("refusing to follow symbolic link " + full);
  }
  return pathError("open", full, err);
}

// A pipe gives "x: a named pipe, not a regular file"; mode 0 gives "x: not a regular file", where
// the suffix would say the same twice.
Error notRegular(const std::string& path, std::uint32_t mode) {
  const std::string_view what = fileTypeName(mode);
  return Error(
      fmt::format("{}: {}{}", path, what, what.starts_with("not") ? "" : ", not a regular file"));
}

Error tooLarge(const std::string& path, std::int64_t size, std::int64_t maxBytes) {
  return Error(path + ": " + overLimitText(size, maxBytes));
}

// Names no size, since reading stops at the limit and the full length is unknown.
Error grewTooLarge(const std::string& path, std::int64_t maxBytes) {
  return Error(fmt::format("{}: over the {} limit", path, sizeLimitText(maxBytes)));
}

// `rel` below `dirFd`, following links, when it ends inside the directory.
Result<std::optional<DirFile>> openWithin(int dirFd, const std::string& dirPath,
                                          const std::string& rel, const std::string& full) {
  // A path-only descriptor opens nothing for reading: a pipe or a device the
  // path leads to is only looked at.
  const UniqueFd where(openAtRetry(dirFd, rel.c_str(), O_PATH | O_CLOEXEC));
  if (!where.valid()) {
    // A dangling link ends here too and counts as a missing file.
    if (errno == ENOENT) return std::nullopt;
    return fail(pathError("open", full, errno));
  }
  struct stat st {};
  if (::fstat(where.get(), &st) != 0) return fail(pathError("stat", full, errno));
  if (!S_ISREG(st.st_mode)) return fail(notRegular(full, st.st_mode));
  const std::optional<std::string> realDir = pathOfFd(dirFd);
  const std::optional<std::string> real = pathOfFd(where.get());
  if (!realDir || !real || !isWithin(*realDir, *real)) {
    return fail(full + ": reached through a link that leaves " + dirPath);
  }
  // Opened again through /proc: that very file, whatever was renamed or
  // linked since it was looked at.
  const std::string proc = fmt::format("/proc/self/fd/{}", where.get());
  // A path-only descriptor cannot be read from, so a second one is needed.
  UniqueFd fd(::open(proc.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return fail(pathError("open", full, errno));
  if (isKernelFile(fd.get(), st)) return fail(notRegular(full, 0));  // fileTypeName(0)
  DirFile file;
  file.fd = std::move(fd);
  file.size = st.st_size;
  file.mode = st.st_mode & 07777;
  return file;
}

}  // namespace

Result<UniqueFd> openDir(const std::string& path) {
  UniqueFd fd(openAtRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return UniqueFd();
    return fail(pathError("open", path, errno));
  }
  return fd;
}

Result<std::optional<DirFile>> openFileIn(int dirFd, const std::string& dirPath,
                                          std::string_view rel, LinkRule links) {
  const auto elems = splitPathElements(rel);
  if (elems.empty()) return fail(pathError("open", dirPath, EISDIR));
  for (const std::string_view e : elems) {
    // Refused under both rules: ".." is a directory entry and no link, so O_NOFOLLOW would let it
    // pass.
    if (e == "..") {
      return fail("refusing path " + std::string(rel) + ": it climbs out of " + dirPath);
    }
  }
  if (links == LinkRule::kWithinDir) {
    return openWithin(dirFd, dirPath, std::string(rel), joinPath(dirPath, rel));
  }
  UniqueFd held;  // the directory opened last, when it is not `dirFd`
  int at = dirFd;
  // Grows with the walk so that an error names the element that failed: with a bad `b` in "a/b/c",
  // the message ends its path at "a/b".
  std::string walked;
  for (std::size_t i = 0; i < elems.size(); ++i) {
    const std::string name(elems[i]);
    if (!walked.empty()) walked += '/';
    walked += name;
    const std::string full = joinPath(dirPath, walked);
    const bool last = i + 1 == elems.size();
    // Non-blocking: a named pipe opens at once, and is then refused unread.
    const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                           : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd next(openAtRetry(at, name.c_str(), flags));
    if (!next.valid()) {
      const int err = errno;
      // Unlike in `openWithin`, a dangling link does not come here: the link itself fails to open
      // and is refused.
      if (err == ENOENT) return std::nullopt;
      return fail(openError(at, name, full, err));
    }
    if (!last) {
      held = std::move(next);
      // `at` only borrows the descriptor that `held` owns, so the two must change together.
      at = held.get();
      continue;
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return fail(pathError("stat", full, errno));
    if (!S_ISREG(st.st_mode)) return fail(notRegular(full, st.st_mode));
    // A file of the kernel's is no regular file to us (fileTypeName(0)).
    if (isKernelFile(next.get(), st)) return fail(notRegular(full, 0));
    DirFile file;
    file.fd = std::move(next);
    file.size = st.st_size;
    // Drops the file type bits; setuid, setgid and sticky stay.
    file.mode = st.st_mode & 07777;
    return file;
  }
  return std::nullopt;  // not reached: the last element returns above
}

Result<std::string> readDirFile(const DirFile& file, const std::string& path,
                                std::int64_t maxBytes) {
  if (maxBytes >= 0 && file.size > maxBytes) return fail(tooLarge(path, file.size, maxBytes));
  // Past this many bytes the file is over its limit.
  const std::uint64_t over = maxBytes < 0 ? std::numeric_limits<std::uint64_t>::max()
                                          : static_cast<std::uint64_t>(maxBytes) + 1;
  std::string data;
  std::size_t len = 0;
  try {
    // One byte more than its size shows the end without growing the buffer.
    data.resize(static_cast<std::size_t>(file.size < 0 ? 0 : file.size) + 1);
    while (true) {
      // Reached when the file has outgrown its first size: a 10-byte file starts with 11 bytes of
      // buffer, then gets 65536, then doubles, up to `over`. As `len` is still below `over` here,
      // the buffer really grows, and no zero-length read is mistaken for the end.
      if (len == data.size()) {
        const std::uint64_t grown =
            std::min<std::uint64_t>(std::max<std::uint64_t>(data.size() * 2, 65536), over);
        data.resize(static_cast<std::size_t>(grown));
      }
      const ssize_t n = ::read(file.fd.get(), data.data() + len, data.size() - len);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(pathError("read", path, errno));
      }
      if (n == 0) break;
      len += static_cast<std::size_t>(n);
      // A file that grows while it is read is held to the same limit.
      if (len >= over) return fail(grewTooLarge(path, maxBytes));
    }
  } catch (const std::bad_alloc&) {
    // The file's stated size alone can ask for more memory than there is, above all without a
    // limit.
    return fail(path + ": out of memory");
  }
  // Cuts off the spare room, and more if the file shrank after it was opened.
  data.resize(len);
  return data;
}

JsonSource dirFileSource(const DirFile& file, const std::string& path, std::int64_t maxBytes) {
  const int fd = file.fd.get();
  const std::int64_t size = file.size;
  std::int64_t seen = 0;
  return [fd, size, path, maxBytes, seen](char* buf, std::size_t n) mutable -> Result<std::size_t> {
    // Checked on the first call, because making the source has no way to return an error.
    if (maxBytes >= 0 && seen == 0 && size > maxBytes) return fail(tooLarge(path, size, maxBytes));
    while (true) {
      const ssize_t got = ::read(fd, buf, n);
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(pathError("read", path, errno));
      }
      seen += got;
      // The piece that crosses the limit is not handed on, though earlier ones were: with a limit
      // of 10, a piece of 8 passes and a following 4 fails at 12.
      if (maxBytes >= 0 && seen > maxBytes) return fail(grewTooLarge(path, maxBytes));
      return static_cast<std::size_t>(got);
    }
  };
}

Result<std::optional<std::string>> readFileIn(const std::string& dir, std::string_view rel,
                                              std::int64_t maxBytes, LinkRule links) {
  TRY_ASSIGN(const UniqueFd dirFd, openDir(dir));
  if (!dirFd.valid()) return std::optional<std::string>();
  TRY_ASSIGN(const std::optional<DirFile> file, openFileIn(dirFd.get(), dir, rel, links));
  if (!file) return std::optional<std::string>();
  TRY_ASSIGN(std::string data, readDirFile(*file, joinPath(dir, rel), maxBytes));
  return std::optional<std::string>(std::move(data));
}

std::string_view fileTypeName(std::uint32_t statMode) {
  const mode_t mode = static_cast<mode_t>(statMode);
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  // `notRegular` relies on this text starting with "not". A regular file's mode would end here as
  // well, so callers rule that out first.
  return "not a regular file";
}

std::string sizeLimitText(std::int64_t bytes) {
  constexpr std::int64_t kMiB = std::int64_t{1} << 20;
  constexpr std::int64_t kGiB = std::int64_t{1} << 30;
  // The larger unit is tried first, since whole GiB are whole MiB too: 2048 MiB reads "2 GiB",
  // 1536 MiB stays "1536 MiB".
  if (bytes > 0 && bytes % kGiB == 0) return fmt::format("{} GiB", bytes / kGiB);
  if (bytes > 0 && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

std::string overLimitText(std::int64_t bytes, std::int64_t maxBytes) {
  return fmt::format("{} bytes, over the {} limit", bytes, sizeLimitText(maxBytes));
}

}  // namespace ostrivel::base
