#include "base/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "base/interrupt.hpp"
#include "base/path.hpp"
#include "base/unique_fd.hpp"

namespace ostrivel::base {

std::string errnoText(int err) {
  // strerrordesc_np does not depend on the locale, so texts stay English.
  const char* desc = ::strerrordesc_np(err);
  std::string text = desc != nullptr ? desc : "errno " + std::to_string(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

bool namesOpenFile(const std::string& path, int fd) {
  struct stat named {};
  struct stat open {};
  if (::stat(path.c_str(), &named) != 0 || ::fstat(fd, &open) != 0) return false;
  return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

Error pathError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  msg.push_back(' ');
  msg += path;
  msg += ": ";
  msg += errnoText(err);
  return Error(std::move(msg));
}

namespace {

FileType typeOf(mode_t m) {
  if (S_ISREG(m)) return FileType::Regular;
  if (S_ISDIR(m)) return FileType::Directory;
  if (S_ISLNK(m)) return FileType::Symlink;
  return FileType::Other;
}

FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  info.exists = true;
  info.type = typeOf(st.st_mode);
  info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.mtime.unixSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  info.mtime.nanos = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  info.mtime.offsetSeconds = 0;
  return info;
}

int openRetry(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads `fd` to its end into `out`, starting with room for `hint` bytes plus
// one so that a file of the expected size ends with a single extra read that
// returns 0. When `maxBytes` is not negative, stops with `tooLarge` set once
// more than `maxBytes` bytes have arrived. Returns 0, or the errno of a failed
// read.
}  // namespace

int writeAll(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int writeAllParts(int fd, std::span<const std::string_view> parts) {
  // A part is handed on whole or, once the kernel took part of it, its rest
  // alone; at most this many parts go in one call.
  constexpr std::size_t kBatch = 64;
  std::size_t next = 0;
  std::size_t skip = 0;  // bytes of parts[next] already written
  while (next < parts.size()) {
    iovec vec[kBatch];
    int count = 0;
    for (std::size_t i = next; i < parts.size() && count < static_cast<int>(kBatch); ++i) {
      const std::string_view part = i == next ? parts[i].substr(skip) : parts[i];
      if (part.empty()) continue;
      vec[count++] = iovec{const_cast<char*>(part.data()), part.size()};
    }
    if (count == 0) return 0;
    ssize_t n = ::writev(fd, vec, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    auto done = static_cast<std::size_t>(n);
    while (next < parts.size()) {
      const std::size_t left = parts[next].size() - skip;
      if (done < left) {
        skip += done;
        break;
      }
      done -= left;
      skip = 0;
      ++next;
    }
  }
  return 0;
}

void adviseLargeBuffer(char* p, std::size_t n) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (n < 4 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

namespace {

int readAll(int fd, std::int64_t hint, std::int64_t maxBytes, std::string& out, bool& tooLarge) {
  tooLarge = false;
  std::size_t cap = hint > 0 ? static_cast<std::size_t>(hint) + 1 : 4096;
  std::size_t filled = 0;
  int err = 0;
  // A read that fills the size fstat gave ends the file: no further read to
  // find the end (one system call in five for the small files of a harness).
  // What a file gains while it is read belongs to a later read of it.
  const std::size_t known = hint > 0 ? static_cast<std::size_t>(hint) : 0;
  // Grows the buffer without zero-filling it first: the bytes are about to be
  // overwritten by read(2), and session logs can be hundreds of megabytes.
  while (err == 0) {
    bool done = false;
    // A file larger than the memory left is an error of its read, never an
    // abort of the program.
    try {
      out.resize_and_overwrite(cap, [&](char* p, std::size_t n) {
        adviseLargeBuffer(p + filled, n - filled);
        while (filled < n) {
          const ssize_t got = ::read(fd, p + filled, n - filled);
          if (got < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
          }
          if (got == 0) {
            done = true;
            break;
          }
          filled += static_cast<std::size_t>(got);
          if (maxBytes >= 0 && filled > static_cast<std::size_t>(maxBytes)) {
            tooLarge = true;
            done = true;
            break;
          }
          if (filled == known) {
            done = true;
            break;
          }
        }
        return filled;
      });
    } catch (const std::bad_alloc&) {
      err = ENOMEM;
      break;
    }
    if (done) break;
    // Never room for more than one byte past the limit: a file of the
    // kernel's that slipped through, or one that grows as it is read, is cut
    // off there rather than holding twice the limit.
    cap *= 2;
    if (maxBytes >= 0) cap = std::min(cap, static_cast<std::size_t>(maxBytes) + 1);
  }
  if (err != 0) std::string().swap(out);
  return err;
}

}  // namespace

bool inKernelTree(std::string_view path) {
  for (const std::string_view tree : {"/proc", "/sys", "/dev"}) {
    if (path.starts_with(tree) && (path.size() == tree.size() || path[tree.size()] == '/')) {
      return true;
    }
  }
  return false;
}

namespace {

// What a file system is to a reader: the kernel's own, a memory file system
// (the kernel's below /proc, /sys and /dev, the user's elsewhere), or one
// that holds files on a disk.
enum class FsKind { kDisk, kKernel, kMemory };

std::optional<FsKind> fsKindOf(int fd) {
  // Not in <linux/magic.h>: configfs, fusectl and mqueue.
  constexpr std::int64_t kConfigFsMagic = 0x62656570;
  constexpr std::int64_t kFuseCtlMagic = 0x65735543;
  constexpr std::int64_t kMqueueMagic = 0x19800202;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return std::nullopt;
  switch (static_cast<std::int64_t>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case kConfigFsMagic:
    case kFuseCtlMagic:
    case kMqueueMagic:
      return FsKind::kKernel;
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case HUGETLBFS_MAGIC:
      return FsKind::kMemory;
    default:
      return FsKind::kDisk;
  }
}

}  // namespace

bool isKernelFile(int fd, const struct stat& st) {
  // A home of tens of thousands of files lies on a handful of file systems:
  // each is asked once (a device number names one mounted file system for
  // as long as it stays mounted).
  static std::mutex mu;
  static std::vector<std::pair<dev_t, FsKind>> kinds;
  std::optional<FsKind> kind;
  {
    const std::lock_guard<std::mutex> hold(mu);
    for (const auto& [dev, k] : kinds) {
      if (dev == st.st_dev) kind = k;
    }
  }
  if (!kind) {
    kind = fsKindOf(fd);
    // A file system that cannot be asked is no reason to refuse a file.
    if (!kind) return false;
    const std::lock_guard<std::mutex> hold(mu);
    if (kinds.size() < 64) kinds.emplace_back(st.st_dev, *kind);
  }
  switch (*kind) {
    case FsKind::kKernel:
      return true;
    case FsKind::kMemory: {
      // /dev itself is such a file system (devtmpfs), as are /dev/shm and the
      // ones mounted below /sys; /tmp and /run are the user's.
      const std::optional<std::string> where = pathOfFd(fd);
      return where && inKernelTree(*where);
    }
    case FsKind::kDisk:
      break;
  }
  return false;
}

bool isOutOfMemory(const Error& error) {
  static const std::string reason = ": " + errnoText(ENOMEM);
  return error.message.ends_with(reason);
}

Result<std::string> readFile(const std::string& path) {
  UniqueFd fd(openRetry(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(pathError("open", path, errno));
  struct stat st {};
  std::int64_t hint = 0;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) hint = st.st_size;
  std::string data;
  bool tooLarge = false;
  if (const int err = readAll(fd.get(), hint, -1, data, tooLarge); err != 0) {
    return std::unexpected(pathError("read", path, err));
  }
  return data;
}

Result<BoundedRead> readBoundedFile(const std::string& path, std::int64_t maxBytes,
                                    FinalLink link) {
  // O_NONBLOCK keeps a FIFO that slipped in after the caller's type check from
  // blocking the open; it has no effect on reads of a regular file.
  const int noFollow = link == FinalLink::kRefuse ? O_NOFOLLOW : 0;
  UniqueFd fd(openRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | noFollow));
  if (fd.get() < 0) return std::unexpected(pathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(pathError("stat", path, errno));
  BoundedRead read;
  if (!S_ISREG(st.st_mode)) return read;
  if (isKernelFile(fd.get(), st)) {
    read.kernelFile = true;
    return read;
  }
  if (maxBytes >= 0 && st.st_size > maxBytes) {
    read.overBytes = static_cast<std::int64_t>(st.st_size);
    return read;
  }
  FileContent content;
  content.info = infoOf(st);
  content.statBytes = static_cast<std::int64_t>(st.st_size);
  bool tooLarge = false;
  if (const int err = readAll(fd.get(), st.st_size, maxBytes, content.data, tooLarge); err != 0) {
    return std::unexpected(pathError("read", path, err));
  }
  if (tooLarge) {
    read.overBytes = static_cast<std::int64_t>(content.data.size());
    return read;
  }
  content.info.size = static_cast<std::int64_t>(content.data.size());
  read.content = std::move(content);
  return read;
}

Result<std::optional<FileContent>> readRegularFile(const std::string& path, std::int64_t maxBytes,
                                                   FinalLink link) {
  TRY_ASSIGN(BoundedRead read, readBoundedFile(path, maxBytes, link));
  return std::move(read.content);
}

Result<std::optional<FileInfo>> scanRegularFile(
    const std::string& path, const std::function<void(std::string_view)>& chunk) {
  UniqueFd fd(openRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (fd.get() < 0) return std::unexpected(pathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(pathError("stat", path, errno));
  if (!S_ISREG(st.st_mode) || isKernelFile(fd.get(), st)) return std::optional<FileInfo>();
  constexpr std::size_t kChunk = 1 << 20;
  // One buffer for every scan: it stays in the cache, and fresh pages for each
  // file would cost a page fault per 4 KiB.
  static thread_local const std::unique_ptr<char[]> buffer(new char[kChunk]);
  FileInfo info = infoOf(st);
  info.size = 0;
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer.get(), kChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(pathError("read", path, errno));
    }
    if (got == 0) break;
    chunk(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    info.size += got;
  }
  return std::optional<FileInfo>(info);
}

Result<std::optional<FileInfo>> probeRegularFile(const std::string& path) {
  UniqueFd fd(openRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (fd.get() < 0) return std::unexpected(pathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(pathError("stat", path, errno));
  if (!S_ISREG(st.st_mode) || isKernelFile(fd.get(), st)) return std::optional<FileInfo>();
  return std::optional<FileInfo>(infoOf(st));
}

Result<int> openRegularFile(const std::string& path) {
  UniqueFd fd(openRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (fd.get() < 0) return std::unexpected(pathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(pathError("stat", path, errno));
  if (!S_ISREG(st.st_mode) || isKernelFile(fd.get(), st)) {
    return std::unexpected(Error("read " + path + ": not a regular file"));
  }
  return fd.release();
}

int copyBytes(int in, int out, std::int64_t bytes, bool& readFailed) {
  readFailed = false;
  auto left = static_cast<std::size_t>(std::max<std::int64_t>(bytes, 0));
  // Any refusal or failure of the kernel copy (file systems that cannot copy
  // between these two files, a short file, a full disk) hands over to the
  // buffer, whose read and write then give the exact error.
  // In pieces, so that an interrupting signal is noticed within a long copy.
  constexpr std::size_t kPiece = std::size_t{16} << 20;
  while (left > 0) {
    if (interruption() != 0) return EINTR;
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::min(left, kPiece), 0);
    if (n <= 0 && !(n < 0 && errno == EINTR)) break;
    if (n > 0) left -= static_cast<std::size_t>(n);
  }
  std::vector<char> buffer(std::min<std::size_t>(left, 1 << 20));
  while (left > 0) {
    if (interruption() != 0) return EINTR;
    const ssize_t got = ::read(in, buffer.data(), std::min(left, buffer.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      readFailed = true;
      return errno;
    }
    if (got == 0) return 0;
    if (const int err =
            writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        err != 0) {
      return err;
    }
    left -= static_cast<std::size_t>(got);
  }
  return 0;
}

Result<FileInfo> lstatPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileInfo{};
    return std::unexpected(pathError("lstat", path, errno));
  }
  return infoOf(st);
}

Result<FileInfo> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileInfo{};
    return std::unexpected(pathError("stat", path, errno));
  }
  return infoOf(st);
}

Result<std::vector<DirEntry>> listDir(const std::string& path, bool followFinalLink) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followFinalLink ? 0 : O_NOFOLLOW);
  UniqueFd fd(openRetry(path.c_str(), flags));
  if (fd.get() < 0) return std::unexpected(pathError("open", path, errno));
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return std::unexpected(pathError("open", path, errno));
  fd.release();  // now owned by `dir`

  std::vector<DirEntry> entries;
  int err = 0;
  while (true) {
    errno = 0;
    const struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      err = errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    FileType type = FileType::Other;
    switch (e->d_type) {
      case DT_REG:
        type = FileType::Regular;
        break;
      case DT_DIR:
        type = FileType::Directory;
        break;
      case DT_LNK:
        type = FileType::Symlink;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          continue;  // gone since it was listed
        }
        type = typeOf(st.st_mode);
        break;
      }
      default:
        type = FileType::Other;
        break;
    }
    entries.push_back(DirEntry{std::string(name), type});
  }
  ::closedir(dir);
  if (err != 0) return std::unexpected(pathError("readdirent", path, err));
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

bool isWithin(std::string_view root, std::string_view path) {
  const std::string r = cleanPath(root);
  const std::string p = cleanPath(path);
  if (r == p) return true;
  if (r == "/") return isAbsPath(p);
  if (r == ".") return !isAbsPath(p) && p != ".." && !p.starts_with("../");
  return p.size() > r.size() && p.starts_with(r) && p[r.size()] == '/';
}

std::optional<std::string> pathOfFd(int fd) {
  const std::string proc = fmt::format("/proc/self/fd/{}", fd);
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(proc.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

Result<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(pathError("realpath", path, errno));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

Result<std::optional<LinkTarget>> resolveLinkWithin(std::string_view realRoot,
                                                    const std::string& link) {
  TRY_ASSIGN(std::string target, realPath(link));
  if (!isWithin(realRoot, target)) return std::optional<LinkTarget>();
  TRY_ASSIGN(FileInfo info, lstatPath(target));
  if (!info.exists) return std::unexpected(pathError("lstat", target, ENOENT));
  return std::optional<LinkTarget>(LinkTarget{std::move(target), info});
}

Result<std::int64_t> freeBytes(int fd, std::string_view path) {
  struct statvfs fsInfo {};
  if (::fstatvfs(fd, &fsInfo) != 0) return fail(pathError("statfs", path, errno));
  const auto blocks = ::geteuid() == 0 ? fsInfo.f_bfree : fsInfo.f_bavail;
  return static_cast<std::int64_t>(blocks) * static_cast<std::int64_t>(fsInfo.f_frsize);
}

}  // namespace ostrivel::base
