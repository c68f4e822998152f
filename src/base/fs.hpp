#pragma once

// Thin wrappers over the POSIX file calls the readers need. Errors read like
// "open /home/u/.claude/CLAUDE.md: no such file or directory": the operation,
// the path as given and the system's reason in lower case.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"

namespace ostrivel::base {

// The system's text for `err`, in lower case ("permission denied").
[[nodiscard]] std::string errnoText(int err);

// "<op> <path>: <reason>", the form of every file-system error here.
[[nodiscard]] Error pathError(std::string_view op, std::string_view path, int err);

// Whether `path`, links followed, names the very file that descriptor `fd`
// is open on: /dev/stdout and /proc/self/fd/1 for 1, or the file or pipe a
// shell redirected it to. False when either cannot be looked up.
[[nodiscard]] bool namesOpenFile(const std::string& path, int fd);

enum class FileType { Regular, Directory, Symlink, Other };

struct FileInfo {
  bool exists = false;  // false only when the path does not exist (ENOENT)
  FileType type = FileType::Other;
  std::uint32_t mode = 0;  // permission bits, 07777
  std::int64_t size = 0;
  Time mtime;
};

// Reads the whole file in one pass, sized by fstat, following links. Errors:
// "open <path>: ..." or "read <path>: ..." (a directory gives
// "read <path>: is a directory").
[[nodiscard]] Result<std::string> readFile(const std::string& path);

struct FileContent {
  std::string data;
  FileInfo info;               // of the opened file itself, its size the bytes read
  std::int64_t statBytes = 0;  // the size fstat gave when the file was opened
};

// What `readRegularFile` does with a link at the last element of the path.
enum class FinalLink {
  kRefuse,  // the open fails ("too many levels of symbolic links")
  kFollow,  // the link is followed; the caller has checked (statPath) that
            // its target is a regular file, so a FIFO or a device is never
            // opened on purpose
};

// Whether the file open at `fd`, which fstat shows as a regular file, is one
// of the kernel's rather than bytes on a disk: it lies on /proc, /sys or
// another of the kernel's own file systems (debugfs, tracefs, cgroup, ...), or
// on a memory file system below /proc, /sys or /dev (/dev/shm). Such a file
// gives its size as 0 or 4096 whatever it holds, and its bytes are this
// process's own environment or memory map, or never end. The readers of
// files below never read one: to them it is no regular file. `st` is the
// file's fstat.
[[nodiscard]] bool isKernelFile(int fd, const struct stat& st);

// Whether `error` is a file operation's failure for want of memory ("read
// <path>: cannot allocate memory"), which says nothing about the file.
[[nodiscard]] bool isOutOfMemory(const Error& error);

// What `readBoundedFile` found at a path.
struct BoundedRead {
  std::optional<FileContent> content;  // the bytes, when they were read
  // Not negative when the file was left unread for its size: the size fstat
  // gave, or for a file that grew while it was read the bytes read by then.
  std::int64_t overBytes = -1;
  bool kernelFile = false;  // a regular file of the kernel's (`isKernelFile`), left unread
};

// Reads `path` only when it is a regular file that is not the kernel's
// (`isKernelFile`), never blocking on a FIFO or a device (the open is
// non-blocking, and a file that fstat does not show as regular is closed
// unread). Gives no content for anything else and, when `maxBytes` is not
// negative, for a file larger than `maxBytes` (checked before reading and
// again while reading, in case the file grows, so no read ever holds more
// than `maxBytes` and one byte). The bytes read are those fstat counts when
// the file is opened (fewer when it shrinks meanwhile); a file whose size
// fstat gives as 0 is read to its end. Type, size and mode come from fstat of
// the opened file, so they describe the bytes read (for a followed link, its
// target). Errors: "open <path>: ...", "stat <path>: ...", "read <path>: ..."
// (a read that finds no memory for the file: "cannot allocate memory").
[[nodiscard]] Result<BoundedRead> readBoundedFile(const std::string& path, std::int64_t maxBytes,
                                                  FinalLink link = FinalLink::kRefuse);

// `readBoundedFile` giving only the content: nullopt for anything that is not
// a regular file of a disk's and for a file larger than `maxBytes`.
[[nodiscard]] Result<std::optional<FileContent>> readRegularFile(
    const std::string& path, std::int64_t maxBytes = -1, FinalLink link = FinalLink::kRefuse);

// Like `readRegularFile` without a size limit, but hands the content to
// `chunk` in order, in pieces of at most 1 MiB, instead of keeping it, so a
// file of any size costs one small buffer. Gives the status of the opened file
// with `size` the number of bytes handed over, or nullopt for anything that is
// not a regular file or is the kernel's (`isKernelFile`). Errors: "open
// <path>: ...", "stat <path>: ...", "read <path>: ..." (bytes already handed
// over stay handed over).
[[nodiscard]] Result<std::optional<FileInfo>> scanRegularFile(
    const std::string& path, const std::function<void(std::string_view)>& chunk);

// What `scanRegularFile` gives without reading a byte: the file is opened
// (so one that may not be read fails here rather than later) and looked at.
// Gives the status of the opened file, or nullopt for anything that is not a
// regular file or is the kernel's (`isKernelFile`). Errors: "open <path>: ...",
// "stat <path>: ...".
[[nodiscard]] Result<std::optional<FileInfo>> probeRegularFile(const std::string& path);

// Opens `path` for reading only when it is a regular file, with the same
// safety as `readRegularFile` (no blocking on a FIFO or device, no link at the
// last element, no file of the kernel's). Gives the descriptor, which the
// caller closes. Errors: "open <path>: ..." (a link at the last element:
// "too many levels of symbolic links"), "stat <path>: ...", "read <path>: not
// a regular file".
[[nodiscard]] Result<int> openRegularFile(const std::string& path);

// Copies the first `bytes` bytes of the file open at `in` to `out` (fewer
// when it ends sooner), from the current offsets, inside the kernel where both
// files allow it and through a buffer otherwise. Returns 0, or the errno of the
// failed call with `readFailed` telling whether reading `in` failed; EINTR
// when an interrupting signal was noted (`base::interruption`), which is
// looked at every 16 MiB.
[[nodiscard]] int copyBytes(int in, int out, std::int64_t bytes, bool& readFailed);

// Status of `path` without following (lstat) or following (stat) a final
// link. A missing path is not an error: it gives `exists` false. Errors:
// "lstat <path>: ..." / "stat <path>: ...".
[[nodiscard]] Result<FileInfo> lstatPath(const std::string& path);
[[nodiscard]] Result<FileInfo> statPath(const std::string& path);

struct DirEntry {
  std::string name;
  FileType type;  // of the entry itself: a link is Symlink, whatever it points to
};

// The entries of directory `path` ("." and ".." left out), sorted bytewise by
// name. Entry types never follow links. With `followFinalLink` false, `path`
// itself must not be a link ("open <path>: too many levels of symbolic links").
// Errors: "open <path>: ..." or "readdirent <path>: ...".
[[nodiscard]] Result<std::vector<DirEntry>> listDir(const std::string& path,
                                                    bool followFinalLink = true);

// Whether `path` is `root` or lies below it, compared lexically after both are
// cleaned. Both should be absolute, or both relative.
[[nodiscard]] bool isWithin(std::string_view root, std::string_view path);

// The path the kernel gives for an open descriptor (/proc/self/fd), with
// every link resolved; nullopt when it cannot be read.
[[nodiscard]] std::optional<std::string> pathOfFd(int fd);

// Whether the absolute, resolved `path` lies below /proc, /sys or /dev, where
// the kernel's files and devices are.
[[nodiscard]] bool inKernelTree(std::string_view path);

// The absolute path with every link resolved (realpath). Error:
// "realpath <path>: ...".
[[nodiscard]] Result<std::string> realPath(const std::string& path);

struct LinkTarget {
  std::string path;  // the fully resolved target
  FileInfo info;     // status of the target (the target is not itself a link)
};

// Resolves the link `link` to its final target. Gives nullopt when the target
// lies outside `realRoot`, which must already be resolved (see `realPath`).
// A dangling or looping link is an error ("realpath <link>: ...").
[[nodiscard]] Result<std::optional<LinkTarget>> resolveLinkWithin(std::string_view realRoot,
                                                                  const std::string& link);

// Asks the kernel to back the 2 MiB-aligned interior of a large buffer with
// huge pages, so filling hundreds of megabytes takes a few hundred page faults
// instead of tens of thousands. A hint only; small buffers are left alone.
void adviseLargeBuffer(char* p, std::size_t n);

// The bytes this process may still write on the file system of the open file
// `fd`: the free blocks, without those kept for root unless it runs as root.
// `path` names it in the error "statfs <path>: <reason>".
[[nodiscard]] Result<std::int64_t> freeBytes(int fd, std::string_view path);

// `bytes` in whole 4 KiB blocks, at least one: what a file or a directory
// takes on disk on the usual file systems.
[[nodiscard]] constexpr std::int64_t blockRounded(std::int64_t bytes) {
  return std::max<std::int64_t>(1, (bytes + 4095) / 4096) * 4096;
}

// Writes all of `content` to `fd`, retrying short and interrupted writes.
// Returns 0, or the errno of the failed write.
[[nodiscard]] int writeAll(int fd, std::string_view content);

// Writes `parts` to `fd` one after the other, as few system calls as the
// kernel allows (a small file's head, body and tail go in one), retrying
// short and interrupted writes. Returns 0, or the errno of the failed write.
[[nodiscard]] int writeAllParts(int fd, std::span<const std::string_view> parts);

}  // namespace ostrivel::base
