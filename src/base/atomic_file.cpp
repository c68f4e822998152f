#include "base/atomic_file.hpp"

#include "base/fs.hpp"
#include "base/temp_name.hpp"
#include "base/text_sink.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <thread>

namespace ostrivel::base {
namespace {

// The kernel's own limit on the links one lookup follows.
constexpr int kMaxLinkHops = 40;

// Writes a file's content into `fd`; errors name `path`.
using Body = std::function<Status(int fd, const std::string& path)>;

Body wholeContent(std::string_view content) {
  return [content](int fd, const std::string& path) -> Status {
    if (const int err = writeAll(fd, content); err != 0) return fail(pathError("write", path, err));
    return {};
  };
}

// Bytes after which a streamed file's writeback is started.
constexpr std::int64_t kWritebackStep = 8 << 20;

Body streamedContent(const std::function<Status(TextSink&)>& produce) {
  return [&produce](int fd, const std::string& path) -> Status {
    std::int64_t written = 0;
    std::int64_t queued = 0;  // bytes whose writeback has been started
    TextSink sink([&](std::string_view piece) -> Status {
      if (const int err = writeAll(fd, piece); err != 0) return fail(pathError("write", path, err));
      written += static_cast<std::int64_t>(piece.size());
      // The disk gets the bytes while the rest is produced, so the flush
      // before the rename has little left to wait for. A hint: a pipe or a
      // device refuses it, which changes nothing.
      if (written - queued >= kWritebackStep) {
        (void)::sync_file_range(fd, queued, written - queued, SYNC_FILE_RANGE_WRITE);
        queued = written;
      }
      return {};
    });
    TRY(produce(sink));
    return sink.finish();
  };
}

mode_t currentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

void syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename already happened
  ::close(fd);
}

// The directory part of `path`: "." for a bare name, "/" for a name in "/".
std::string dirOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool onProcfs(const std::string& dir) {
  struct statfs sf {};
  return ::statfs(dir.c_str(), &sf) == 0 && sf.f_type == PROC_SUPER_MAGIC;
}

Result<std::string> readLink(const std::string& path) {
  std::string buf(256, '\0');
  while (true) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(pathError("readlink", path, errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Opens the special file at `path` for writing without creating it and
// without blocking in the open: a named pipe with no reader yet is tried
// again until one comes or `readerWait` is over. The descriptor is blocking.
Result<int> openSpecialForWriting(const std::string& path, std::chrono::milliseconds readerWait) {
  const auto deadline = std::chrono::steady_clock::now() + readerWait;
  std::chrono::milliseconds pause{1};
  while (true) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      // Writes wait for a slow reader, as they would from a shell.
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(pathError("open", path, err));
      }
      return fd;
    }
    const int err = errno;
    if (err == EINTR) continue;
    struct stat st {};
    // ENXIO from a pipe means nobody reads it yet; from a socket, never.
    if (err != ENXIO || ::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
      return fail(pathError("open", path, err));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fail("open " + path + ": no reader on the named pipe");
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

// Writes into what `path` names without replacing it: a pipe, a device, or
// the file behind a kernel link such as /dev/stdout.
Status writeInto(const std::string& path, const Body& body, std::chrono::milliseconds readerWait) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail(pathError("open", path, EISDIR));
  }
  TRY_ASSIGN(const int fd, openSpecialForWriting(path, readerWait));
  auto abandon = [&](std::string_view op, int err) {
    ::close(fd);
    return fail(pathError(op, path, err));
  };
  // Decided on what was opened, not on what was there a moment before. Only a
  // regular file has old bytes to drop and new ones to make durable.
  if (::fstat(fd, &st) != 0) return abandon("stat", errno);
  const bool regular = S_ISREG(st.st_mode);
  if (regular && ::ftruncate(fd, 0) != 0) return abandon("truncate", errno);
  if (Status s = body(fd, path); !s) {
    ::close(fd);
    return s;
  }
  if (regular && ::fsync(fd) != 0) return abandon("sync", errno);
  if (::close(fd) != 0) return fail(pathError("close", path, errno));
  return {};
}

// The descriptor of this process that `path`, a link in a procfs directory
// `dir`, stands for (/proc/self/fd/1, /dev/fd/1, /dev/stdout's target), or -1
// when it stands for something else.
int ownDescriptor(const std::string& dir, const std::string& path) {
  const auto real = realPath(dir);
  if (!real) return -1;
  const std::string self = "/proc/" + std::to_string(::getpid());
  const std::string_view d = *real;
  const bool ours = d == self + "/fd" || (d.starts_with(self + "/task/") && d.ends_with("/fd"));
  if (!ours) return -1;
  const std::string_view name = std::string_view(path).substr(path.find_last_of('/') + 1);
  int fd = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
  if (ec != std::errc() || end != name.data() + name.size() || fd < 0) return -1;
  return fd;
}

// Writes into a descriptor this process already has open, sharing its offset
// and flags, so output that follows on the same descriptor (the command's
// result line on standard output) comes after the content, not over it.
Status writeIntoDescriptor(int own, const std::string& path, const Body& body) {
  const int fd = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(pathError("open", path, errno));
  Status s = body(fd, path);
  ::close(fd);
  return s;
}

// `writeFileAtomic` with the content that `body` writes.
Status replaceAtomically(const std::string& path, mode_t mode, const Body& body) {
  const auto slash = path.find_last_of('/');
  const std::string dir = dirOf(path);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return fail(pathError("open", path, EISDIR));

  mode_t finalMode = mode & ~currentUmask();
  struct stat st {};
  bool keepOwner = false;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(pathError("open", path, EISDIR));
    if (S_ISREG(st.st_mode)) {
      finalMode = st.st_mode & 07777;
      keepOwner = st.st_uid != ::geteuid() || st.st_gid != ::getegid();
    }
  }

  // The temporary file is named as ours, with this run's pid: one a killed
  // run left is told from the user's files and from a live run's, and goes
  // with the next write into the same directory.
  removeStaleTempFilesIn(dir);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir + "/" + nextTempName();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(pathError("open", path, errno));

  auto abandon = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(pathError(op, path, err));
  };
  // Best effort, and before the mode: a change of owner clears set-id bits,
  // and only root may give a file away.
  if (keepOwner) (void)!::fchown(fd, st.st_uid, st.st_gid);
  if (::fchmod(fd, finalMode) != 0) return abandon("chmod", errno);
  if (Status s = body(fd, path); !s) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return s;
  }
  if (::fsync(fd) != 0) return abandon("sync", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(pathError("close", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(pathError("rename", path, err));
  }
  syncDirectory(dir);
  return {};
}

// Writes `body` into what `path` names, by the rules of `writeOutputFile`.
Status writeOutput(const std::string& path, mode_t mode, std::chrono::milliseconds readerWait,
                   const Body& body) {
  std::string at = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(pathError("lstat", at, errno));
      return replaceAtomically(at, mode, body);
    }
    if (S_ISREG(st.st_mode)) return replaceAtomically(at, mode, body);
    if (S_ISDIR(st.st_mode)) return fail(pathError("open", at, EISDIR));
    if (!S_ISLNK(st.st_mode)) return writeInto(at, body, readerWait);

    const std::string dir = dirOf(at);
    // /proc/self/fd/N and its kind name an open file, not a path: only the
    // kernel can follow them. One of our own descriptors is written as it is.
    if (onProcfs(dir)) {
      if (const int own = ownDescriptor(dir, at); own >= 0) {
        return writeIntoDescriptor(own, path, body);
      }
      return writeInto(at, body, readerWait);
    }
    if (hops == kMaxLinkHops) return fail(pathError("open", path, ELOOP));
    // The link text is used in place (not moved out of the result): g++ 12
    // reports a false "maybe uninitialized" for the moved-out form in
    // optimised builds.
    const Result<std::string> target = readLink(at);
    if (!target) return std::unexpected(target.error());
    // Not cleaned: ".." after a linked directory is the kernel's to resolve.
    if (target->starts_with('/') || at.find('/') == std::string::npos) {
      at = *target;
    } else {
      at = (dir == "/" ? dir : dir + "/") + *target;
    }
  }
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  return replaceAtomically(path, mode, wholeContent(content));
}

Status writeOutputFile(const std::string& path, std::string_view content, mode_t mode,
                       std::chrono::milliseconds readerWait) {
  return writeOutput(path, mode, readerWait, wholeContent(content));
}

Status writeOutputStream(const std::string& path, const std::function<Status(TextSink&)>& produce,
                         mode_t mode, std::chrono::milliseconds readerWait) {
  return writeOutput(path, mode, readerWait, streamedContent(produce));
}

}  // namespace ostrivel::base
