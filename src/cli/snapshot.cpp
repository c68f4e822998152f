#include "cli/snapshot.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "base/time.hpp"
#include "base/treewalk.hpp"
#include "cli/rollback_plan.hpp"

namespace ostrivel::cli {
namespace {

using base::pathError;

// Large enough that a copy that cannot use copy_file_range still moves
// hundreds of megabytes in few system calls.
constexpr std::size_t kCopyBufferBytes = 1 << 20;

// A clash needs the same second and the same 32-bit number; a handful of draws
// only guards against a random source that keeps repeating itself.
constexpr int kMaxNameDraws = 16;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes the descriptor and gives the errno of a failed close, or 0.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

std::string childPath(const std::string& parent, std::string_view name) {
  std::string out = parent;
  if (!out.ends_with('/')) out.push_back('/');
  out += name;
  return out;
}

int openAtRetry(int dirFd, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dirFd, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the directory `name` in `parentFd` without following a link there. A
// link gives "too many levels of symbolic links", which says what is in the
// way better than the "not a directory" that O_DIRECTORY answers first.
Result<Fd> openDirAt(int parentFd, const char* name, const std::string& path) {
  Fd fd(openAtRetry(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0) return fd;
  int err = errno;
  struct stat st {};
  if (err == ENOTDIR && ::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    err = ELOOP;
  }
  return std::unexpected(pathError("open", path, err));
}

// As `openDirAt`, creating the directory with `mode` (less the umask) when it
// is missing.
Result<Fd> ensureDirAt(int parentFd, const char* name, mode_t mode, const std::string& path) {
  if (::mkdirat(parentFd, name, mode) != 0 && errno != EEXIST) {
    return std::unexpected(pathError("mkdir", path, errno));
  }
  return openDirAt(parentFd, name, path);
}

Result<std::uint32_t> randomU32() {
  std::uint32_t n = 0;
  ssize_t got;
  do {
    got = ::getrandom(&n, sizeof n, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof n)) {
    return fail("getrandom: " + base::errnoText(got < 0 ? errno : EIO));
  }
  return n;
}

// Whether `path`, not followed if it is a link, is still the directory `id`
// that a plan was made for. `what` names it in the error.
Status checkSameDir(const std::string& path, const RollbackTreeId& id, std::string_view what) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(pathError("lstat", path, errno));
  if (!S_ISDIR(st.st_mode) || RollbackTreeId{st.st_dev, st.st_ino} != id) {
    return fail(fmt::format("{} changed after planning: {}", what, base::quote(path)));
  }
  return {};
}

// Removes the planned entry `change` below the open root `rootFd`. Every
// directory on the way is opened relative to its parent without following a
// link, so a link swapped in after the plan fails the removal instead of
// leading it outside the root; a link in the last place is removed itself.
Status removeEntry(int rootFd, const std::string& rootPath, const RollbackChange& change) {
  const std::vector<std::string_view> parts = base::splitPathElements(change.Path);
  if (parts.empty()) return fail("remove: empty path");
  Fd held;
  int dirFd = rootFd;
  std::string path = rootPath;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    path = childPath(path, parts[i]);
    const std::string name(parts[i]);
    TRY_ASSIGN(Fd next, openDirAt(dirFd, name.c_str(), path));
    held = std::move(next);
    dirFd = held.get();
  }
  path = childPath(path, parts.back());
  const std::string name(parts.back());
  const int flags = change.Kind == "directory" ? AT_REMOVEDIR : 0;
  if (::unlinkat(dirFd, name.c_str(), flags) != 0) return fail(pathError("remove", path, errno));
  return {};
}

// The copy behind `copyTree`: walks `source` and mirrors it below the open
// directory `destFd`, holding one open destination directory per level so
// that nothing is ever written through a path that is resolved again.
class TreeCopier {
 public:
  TreeCopier(int destFd, std::string destPath, CopySkip skip) : skip_(std::move(skip)) {
    stack_.push_back(DestDir{Fd(), destFd, std::move(destPath), 0, false});
  }

  // With `expectedSource`, the walk's top must still be that directory (not
  // a link to it, not another one put in its place).
  Status run(const std::string& source, bool followSource,
             const RollbackTreeId* expectedSource = nullptr) {
    expectedSource_ = expectedSource;
    base::TreeVisitor visitor;
    visitor.visit = [this](const base::TreeEntry& e, const Error* err) { return visit(e, err); };
    visitor.leave = [this](const base::TreeEntry& e) { return leave(e); };
    return base::walkFileTree(source, visitor, base::TreeWalkOptions{.followRoot = followSource});
  }

 private:
  struct DestDir {
    Fd owned;  // empty for the destination root, which the caller owns
    int fd;
    std::string path;
    mode_t finalMode;
    bool chmodOnLeave;  // created writable for the owner; `finalMode` is due
  };

  Result<base::TreeStep> visit(const base::TreeEntry& e, const Error* walkError) {
    if (walkError != nullptr) return fail(*walkError);
    if (e.rel == ".") {
      if (expectedSource_ != nullptr) TRY(checkSameDir(e.path, *expectedSource_, "snapshot"));
      return base::TreeStep::Continue;
    }
    if (skip_ && skip_(e.rel)) return base::TreeStep::SkipDir;
    switch (e.type) {
      case base::FileType::Directory:
        return makeDir(e);
      case base::FileType::Regular:
        TRY(copyFile(e));
        return base::TreeStep::Continue;
      case base::FileType::Symlink:
      case base::FileType::Other:
        break;
    }
    return base::TreeStep::Continue;
  }

  Status leave(const base::TreeEntry& e) {
    if (e.rel == ".") return {};
    assert(stack_.size() > 1);
    DestDir& dir = stack_.back();
    if (dir.chmodOnLeave && ::fchmod(dir.fd, dir.finalMode) != 0) {
      return fail(pathError("chmod", dir.path, errno));
    }
    stack_.pop_back();
    return {};
  }

  Result<base::TreeStep> makeDir(const base::TreeEntry& e) {
    struct stat src {};
    if (::fstatat(e.dirFd, e.name.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(pathError("lstat", e.path, errno));
    }
    // Replaced by something else since it was listed: treat it as what it is
    // now, which is never copied as a directory.
    if (!S_ISDIR(src.st_mode)) return base::TreeStep::SkipDir;

    const DestDir& parent = stack_.back();
    std::string path = childPath(parent.path, e.name);
    // Created with full owner rights so that it can be opened and filled even
    // when the source is read-only (0555) or locked (0000); its own bits,
    // less the umask, are set once its contents are in.
    bool created = true;
    if (::mkdirat(parent.fd, e.name.c_str(), (src.st_mode & 0777) | S_IRWXU) != 0) {
      if (errno != EEXIST) return fail(pathError("mkdir", path, errno));
      created = false;
    }
    TRY_ASSIGN(Fd fd, openDirAt(parent.fd, e.name.c_str(), path));

    mode_t finalMode = 0;
    bool chmodOnLeave = false;
    if (created) {
      struct stat made {};
      if (::fstat(fd.get(), &made) != 0) return fail(pathError("stat", path, errno));
      // `made` is the requested mode less the umask (plus a set-group-ID bit
      // inherited from the parent), so the owner bits the umask lets through
      // are those of `made` as well.
      const mode_t current = made.st_mode & 07777;
      finalMode = (current & ~S_IRWXU) | (current & src.st_mode & S_IRWXU);
      if ((current & S_IRWXU) != S_IRWXU && ::fchmod(fd.get(), current | S_IRWXU) != 0) {
        return fail(pathError("chmod", path, errno));
      }
      chmodOnLeave = finalMode != (current | S_IRWXU);
    }
    const int raw = fd.get();
    stack_.push_back(DestDir{std::move(fd), raw, std::move(path), finalMode, chmodOnLeave});
    return base::TreeStep::Continue;
  }

  Status copyFile(const base::TreeEntry& e) {
    Fd in(openAtRetry(e.dirFd, e.name.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) {
      if (errno == ELOOP) return {};  // became a link since it was listed
      return fail(pathError("open", e.path, errno));
    }
    struct stat src {};
    if (::fstat(in.get(), &src) != 0) return fail(pathError("stat", e.path, errno));
    if (!S_ISREG(src.st_mode)) return {};

    const DestDir& parent = stack_.back();
    const std::string path = childPath(parent.path, e.name);
    Fd out(openAtRetry(parent.fd, e.name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                       src.st_mode & 0777));
    if (out.get() < 0) {
      if (errno != EEXIST) return fail(pathError("open", path, errno));
      return replaceFile(in.get(), e.path, src.st_size, parent.fd, e.name, path);
    }
    TRY(copyContent(in.get(), e.path, out.get(), path, src.st_size));
    if (const int err = out.close(); err != 0) return fail(pathError("close", path, err));
    return {};
  }

  // An existing file is never rewritten in place, where a crash or a full disk
  // would leave it half old and half new: the content goes to a new file
  // beside it, is flushed, and takes the old file's place by rename, with the
  // old file's permission bits. A link, directory or special file in the way
  // is an error and stays as it is.
  Status replaceFile(int in, const std::string& inPath, off_t size, int dirFd,
                     const std::string& name, const std::string& path) {
    struct stat old {};
    if (::fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(pathError("lstat", path, errno));
    }
    if (S_ISLNK(old.st_mode)) return fail(pathError("open", path, ELOOP));
    if (S_ISDIR(old.st_mode)) return fail(pathError("open", path, EISDIR));
    if (!S_ISREG(old.st_mode)) return fail("open " + path + ": not a regular file");

    // The temporary name does not grow with `name`, which may already be
    // close to the length limit.
    std::string tmpName;
    Fd out;
    for (int draw = 1;; ++draw) {
      TRY_ASSIGN(const std::uint32_t n, randomU32());
      tmpName = fmt::format(".kestrove-tmp-{}", n);
      out = Fd(openAtRetry(dirFd, tmpName.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
      if (out.get() >= 0) break;
      if (errno != EEXIST || draw == kMaxNameDraws) return fail(pathError("open", path, errno));
    }
    const auto abandon = [&](Error err) -> Status {
      out.reset();
      ::unlinkat(dirFd, tmpName.c_str(), 0);
      return fail(std::move(err));
    };
    if (::fchmod(out.get(), old.st_mode & 07777) != 0) {
      return abandon(pathError("chmod", path, errno));
    }
    if (auto copied = copyContent(in, inPath, out.get(), path, size); !copied) {
      return abandon(copied.error());
    }
    if (::fsync(out.get()) != 0) return abandon(pathError("sync", path, errno));
    if (const int err = out.close(); err != 0) return abandon(pathError("close", path, err));
    if (::renameat(dirFd, tmpName.c_str(), dirFd, name.c_str()) != 0) {
      return abandon(pathError("rename", path, errno));
    }
    return {};
  }

  // Copies from the current offset of `in` to its end. copy_file_range keeps
  // the bytes in the kernel (and may share extents); where it is refused, or
  // fails, plain reads and writes take over from the same offsets, so a
  // failure is reported with the side it happened on.
  Status copyContent(int in, const std::string& inPath, int out, const std::string& outPath,
                     off_t size) {
    off_t copied = 0;
    while (true) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
      if (n > 0) {
        copied += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Some file systems answer 0 at once instead of refusing; the fallback
      // below finds the real end.
      if (n == 0 && (copied > 0 || size == 0)) return {};
      break;
    }

    if (!buffer_) buffer_ = std::make_unique<char[]>(kCopyBufferBytes);
    while (true) {
      const ssize_t n = ::read(in, buffer_.get(), kCopyBufferBytes);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(pathError("read", inPath, errno));
      }
      if (n == 0) return {};
      const char* p = buffer_.get();
      std::size_t left = static_cast<std::size_t>(n);
      while (left > 0) {
        const ssize_t w = ::write(out, p, left);
        if (w < 0) {
          if (errno == EINTR) continue;
          return fail(pathError("write", outPath, errno));
        }
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
  }

  CopySkip skip_;
  const RollbackTreeId* expectedSource_ = nullptr;
  std::vector<DestDir> stack_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace

bool rollbackSkip(std::string_view rel) {
  for (const std::string_view excluded : kRollbackExcluded) {
    if (rel.starts_with(excluded) &&
        (rel.size() == excluded.size() || rel[excluded.size()] == '/')) {
      return true;
    }
  }
  return false;
}

Status copyTree(const std::string& source, const std::string& dest, const CopySkip& skip) {
  Fd destFd(openAtRetry(AT_FDCWD, dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (destFd.get() < 0) return fail(pathError("open", dest, errno));
  return TreeCopier(destFd.get(), dest, skip).run(source, false);
}

Result<std::optional<std::string>> snapshotRoot(const std::string& root) {
  const auto info = base::statPath(root);
  if (!info || !info->exists || info->type != base::FileType::Directory) {
    return std::optional<std::string>();
  }
  TRY_ASSIGN(const auto entries, base::listDir(root));
  if (entries.empty()) return std::optional<std::string>();

  // Every level below the root is opened without following links, so a link
  // planted at .kestrove or .kestrove/rollback fails the snapshot instead of
  // sending the copy of the user's files somewhere outside the root.
  Fd rootFd(openAtRetry(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.get() < 0) return fail(pathError("open", root, errno));
  const std::string kestrovePath = base::joinPath(root, ".kestrove");
  TRY_ASSIGN(Fd kestrove, ensureDirAt(rootFd.get(), ".kestrove", 0700, kestrovePath));
  const std::string rollbackPath = base::joinPath(root, kRollbackDir);
  TRY_ASSIGN(Fd rollback, ensureDirAt(kestrove.get(), "rollback", 0700, rollbackPath));

  const base::CivilTime t = base::civil(base::nowUTC());
  const std::string stamp = fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", t.year, t.month, t.day,
                                        t.hour, t.minute, t.second);
  std::string name;
  std::string snapshotPath;
  for (int draw = 1;; ++draw) {
    TRY_ASSIGN(const std::uint32_t n, randomU32());
    name = fmt::format("{}-{}", stamp, n);
    snapshotPath = base::joinPath(rollbackPath, name);
    if (::mkdirat(rollback.get(), name.c_str(), 0700) == 0) break;
    if (errno != EEXIST || draw == kMaxNameDraws) {
      return fail(pathError("mkdir", snapshotPath, errno));
    }
  }
  Fd snapshot(
      openAtRetry(rollback.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (snapshot.get() < 0) return fail(pathError("open", snapshotPath, errno));

  // The root was followed above when it is a link to a directory, and the
  // snapshot directory now lies in that directory; the copy follows it too,
  // so the snapshot holds what the root shows rather than nothing.
  TRY(TreeCopier(snapshot.get(), snapshotPath, rollbackSkip).run(root, true));
  return std::optional<std::string>(std::move(snapshotPath));
}

Status restoreSnapshot(const std::string& root, const std::string& snapshot,
                       const BeforeRestore& beforeChanges) {
  TRY_ASSIGN(const RollbackPlan plan, planRollback(root, snapshot));
  if (beforeChanges) TRY(beforeChanges(plan));

  // The root is held open from here on and everything below it is reached
  // through that descriptor, so neither a link put in the root's place nor a
  // link inside it after the plan can redirect a removal or a write.
  Fd rootFd(
      openAtRetry(AT_FDCWD, plan.Root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (rootFd.get() < 0) return fail(pathError("open", plan.Root, errno));
  struct stat st {};
  if (::fstat(rootFd.get(), &st) != 0) return fail(pathError("stat", plan.Root, errno));
  if (RollbackTreeId{st.st_dev, st.st_ino} != plan.rootId) {
    return fail("target root changed after planning: " + base::quote(plan.Root));
  }
  // Checked before anything is removed: a snapshot gone or swapped now would
  // leave the root emptied and nothing to put back.
  TRY(checkSameDir(plan.Snapshot, plan.snapshotId, "snapshot"));

  for (const RollbackChange& change : plan.Changes) {
    if (change.Action != "remove") continue;
    TRY(removeEntry(rootFd.get(), plan.Root, change));
  }
  return TreeCopier(rootFd.get(), plan.Root, rollbackSkip)
      .run(plan.Snapshot, false, &plan.snapshotId);
}

}  // namespace ostrivel::cli
