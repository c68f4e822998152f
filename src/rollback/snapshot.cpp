#include "rollback/snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "base/temp_name.hpp"
#include "base/time.hpp"
#include "base/treewalk.hpp"
#include "base/unique_fd.hpp"
#include "rollback/plan.hpp"

namespace ostrivel::rollback {
namespace {

using base::pathError;

// Large enough that a copy that cannot use copy_file_range still moves
// hundreds of megabytes in few system calls.
constexpr std::size_t kCopyBufferBytes = 1 << 20;

// A clash needs the same second and the same 32-bit number; a handful of draws
// only guards against a random source that keeps repeating itself.
constexpr int kMaxNameDraws = 16;

using Fd = base::UniqueFd;

// Lends the owner write and search permission on one of the user's own
// directories that the owner may not change (0555, say), for as long as it is
// held, and gives the directory its own bits back when released: a restore
// puts back files below read-only directories without leaving them writable.
class OwnerAccess {
 public:
  OwnerAccess() = default;
  ~OwnerAccess() { (void)release(); }
  OwnerAccess(OwnerAccess&& other) noexcept
      : fd_(std::move(other.fd_)), bits_(other.bits_), path_(std::move(other.path_)) {}
  OwnerAccess& operator=(OwnerAccess&& other) noexcept {
    if (this != &other) {
      (void)release();
      fd_ = std::move(other.fd_);
      bits_ = other.bits_;
      path_ = std::move(other.path_);
    }
    return *this;
  }

  // Lends access on the open directory `fd` (which stays the caller's) when
  // it belongs to the user and its owner lacks write or search permission;
  // otherwise does nothing. Only one directory is held at a time: one lent
  // before is released first.
  Status lend(int fd, const std::string& path) {
    TRY(release());
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(pathError("stat", path, errno));
    const mode_t bits = st.st_mode & 07777;
    constexpr mode_t kNeeded = S_IWUSR | S_IXUSR;
    if (::geteuid() == 0 || st.st_uid != ::geteuid() || (bits & kNeeded) == kNeeded) return {};
    Fd held(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (held.get() < 0) return fail(pathError("open", path, errno));
    if (::fchmod(held.get(), bits | S_IRWXU) != 0) return fail(pathError("chmod", path, errno));
    fd_ = std::move(held);
    bits_ = bits;
    path_ = path;
    return {};
  }

  // Gives the lent directory its bits back.
  Status release() {
    if (fd_.get() < 0) return {};
    const bool ok = ::fchmod(fd_.get(), bits_) == 0;
    const int err = errno;
    fd_.reset();
    if (!ok) return fail(pathError("chmod", path_, err));
    return {};
  }

 private:
  Fd fd_;
  mode_t bits_ = 0;
  std::string path_;
};

// Errors of link() after which a file is copied instead: another file system
// below the root, a file at its link limit, a file system without hard links,
// or a file of another user under protected hard links.
bool linkFallsBackToCopy(int err) {
  return err == EXDEV || err == EMLINK || err == EPERM || err == EOPNOTSUPP;
}

// Puts the file `fromName` of the directory open at `fromDir` at `toName` in
// `toDir` by a hard link, over whatever regular file stands there: linked
// under a temporary name in the directory open at `stagingFd` (in `toDir`
// itself when that is -1 or another file system) and renamed into place, so
// the name never shows anything but the old file or the new one. It takes no
// room for the content. Returns 0, or the errno of the step that failed, with
// nothing left behind.
int linkOver(int fromDir, const std::string& fromName, int toDir, const std::string& toName,
             int stagingFd) {
  int at = stagingFd >= 0 ? stagingFd : toDir;
  for (int draw = 1;; ++draw) {
    const std::string tmp = base::nextTempName();
    if (::linkat(fromDir, fromName.c_str(), at, tmp.c_str(), 0) != 0) {
      if (errno == EEXIST && draw < 16) continue;
      if (errno == EXDEV && at != toDir) {
        at = toDir;
        continue;
      }
      return errno;
    }
    if (::renameat(at, tmp.c_str(), toDir, toName.c_str()) == 0) return 0;
    const int err = errno;
    ::unlinkat(at, tmp.c_str(), 0);
    if (err == EXDEV && at != toDir) {
      at = toDir;
      continue;
    }
    return err;
  }
}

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

// A new file of mode 0600 under a fresh temporary name (`tmp`) in the
// directory open at `at`, for the content of `path`.
Result<Fd> createTempFile(int at, std::string& tmp, const std::string& path) {
  for (int draw = 1;; ++draw) {
    tmp = base::nextTempName();
    Fd out(openAtRetry(at, tmp.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (out.get() >= 0) return out;
    if (errno != EEXIST || draw == kMaxNameDraws) return fail(pathError("open", path, errno));
  }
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
// leading it outside the root; a link in the last place is removed itself. A
// parent that refuses the removal is lent to the owner through `access`
// (which gives back the one lent before: a directory's removals come one
// after another in plan order).
Status removeEntry(int rootFd, const std::string& rootPath, const RollbackChange& change,
                   OwnerAccess& access) {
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
  const std::string parentPath = path;
  path = childPath(path, parts.back());
  const std::string name(parts.back());
  const int flags = change.Kind == "directory" ? AT_REMOVEDIR : 0;
  if (::unlinkat(dirFd, name.c_str(), flags) == 0) return {};
  if (errno != EACCES) return fail(pathError("remove", path, errno));
  TRY(access.lend(dirFd, parentPath));
  if (::unlinkat(dirFd, name.c_str(), flags) != 0) return fail(pathError("remove", path, errno));
  return {};
}

// Removes the directory `name` in `parentFd` with everything below it, for a
// snapshot of our own that could not be completed. Nothing is followed; each
// directory is made the owner's to empty first, as a copy may already have
// given one its read-only bits.
Status removeTreeAt(int parentFd, const std::string& name, const std::string& path) {
  TRY_ASSIGN(Fd dir, openDirAt(parentFd, name.c_str(), path));
  if (::fchmod(dir.get(), S_IRWXU) != 0) return fail(pathError("chmod", path, errno));
  std::vector<std::pair<std::string, bool>> children;  // name, is a directory
  {
    const int dup = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return fail(pathError("open", path, errno));
    DIR* listing = ::fdopendir(dup);
    if (listing == nullptr) {
      const int err = errno;
      ::close(dup);
      return fail(pathError("open", path, err));
    }
    errno = 0;
    while (const struct dirent* e = ::readdir(listing)) {
      const std::string_view child = e->d_name;
      if (child != "." && child != "..") children.emplace_back(child, e->d_type == DT_DIR);
      errno = 0;
    }
    const int err = errno;
    ::closedir(listing);
    if (err != 0) return fail(pathError("readdirent", path, err));
  }
  for (const auto& [child, isDir] : children) {
    const std::string childFull = childPath(path, child);
    if (isDir) {
      TRY(removeTreeAt(dir.get(), child, childFull));
    } else if (::unlinkat(dir.get(), child.c_str(), 0) != 0) {
      if (errno != EISDIR) return fail(pathError("remove", childFull, errno));
      TRY(removeTreeAt(dir.get(), child, childFull));  // the listing did not say
    }
  }
  if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) {
    return fail(pathError("remove", path, errno));
  }
  return {};
}

// Writes the completion mark into the snapshot open as `snapshotFd`, after
// flushing its file system so that the mark never outlives, through a crash,
// the contents it vouches for.
Status markComplete(int snapshotFd, const std::string& snapshotPath) {
  if (::syncfs(snapshotFd) != 0) return fail(pathError("sync", snapshotPath, errno));
  const std::string dirPath = childPath(snapshotPath, kSnapshotMarkDir);
  const std::string dirName(kSnapshotMarkDir);
  TRY_ASSIGN(Fd dir, ensureDirAt(snapshotFd, dirName.c_str(), 0700, dirPath));
  const std::string path = childPath(dirPath, kSnapshotMarkName);
  const std::string name(kSnapshotMarkName);
  Fd mark(openAtRetry(dir.get(), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (mark.get() < 0) return fail(pathError("open", path, errno));
  if (const int err = base::writeAll(mark.get(), kSnapshotMarkText); err != 0) {
    return fail(pathError("write", path, err));
  }
  if (::fsync(mark.get()) != 0) return fail(pathError("sync", path, errno));
  if (const int err = mark.close(); err != 0) return fail(pathError("close", path, err));
  if (::fsync(dir.get()) != 0) return fail(pathError("sync", dirPath, errno));
  if (::fsync(snapshotFd) != 0) return fail(pathError("sync", snapshotPath, errno));
  return {};
}

// The copy behind `copyTree`: walks `source` and mirrors it below the open
// directory `destFd`, holding one open destination directory per level so
// that nothing is ever written through a path that is resolved again.
struct CopierOptions {
  // Keep regular files by hard link instead of copying them, where the file
  // system allows it.
  bool linkFiles = false;
  // Leave out the writer's stale temporary files.
  bool skipWriterTemps = false;
  // Put each file in place by a hard link to the source, over the file that
  // is there (see `linkOver`), where the file system allows it: a restore on
  // a disk too full for copies.
  bool linkOver = false;
  // The directory open here takes each file's content first, under a
  // temporary name, and the whole file is then renamed into place, so a
  // killed copy leaves nothing beside the files it writes. -1: none, the
  // temporary files go beside their targets.
  int stagingFd = -1;
};

class TreeCopier {
 public:
  TreeCopier(int destFd, std::string destPath, CopySkip skip, CopierOptions options = {})
      : skip_(std::move(skip)), options_(options) {
    stack_.push_back(DestDir{Fd(), destFd, std::move(destPath), 0, false, OwnerAccess()});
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
    // An existing directory of the user's lent to the owner while it is
    // filled; gives its bits back when released or, if the copy fails, when
    // the copier goes.
    OwnerAccess access;
  };

  Result<base::TreeStep> visit(const base::TreeEntry& e, const Error* walkError) {
    if (walkError != nullptr) return fail(*walkError);
    if (e.rel == ".") {
      if (expectedSource_ != nullptr) TRY(checkSameDir(e.path, *expectedSource_, "snapshot"));
      DestDir& top = stack_.front();
      TRY(top.access.lend(top.fd, top.path));
      return base::TreeStep::Continue;
    }
    if (skip_ && skip_(e.rel)) return base::TreeStep::SkipDir;
    switch (e.type) {
      case base::FileType::Directory:
        return makeDir(e);
      case base::FileType::Regular:
        if (options_.skipWriterTemps && base::tempNamePid(e.name)) {
          return base::TreeStep::Continue;
        }
        // A snapshot interrupted by a signal stops between files (and within
        // a long copy); an undo or a restore holds the signal off.
        if (base::interruption() != 0) return fail(base::interruptedError());
        TRY(copyFile(e));
        return base::TreeStep::Continue;
      case base::FileType::Symlink:
      case base::FileType::Other:
        break;
    }
    return base::TreeStep::Continue;
  }

  Status leave(const base::TreeEntry& e) {
    if (e.rel == ".") return stack_.front().access.release();
    assert(stack_.size() > 1);
    DestDir& dir = stack_.back();
    if (dir.chmodOnLeave && ::fchmod(dir.fd, dir.finalMode) != 0) {
      return fail(pathError("chmod", dir.path, errno));
    }
    TRY(dir.access.release());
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
    OwnerAccess access;
    if (!created) TRY(access.lend(fd.get(), path));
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
    stack_.push_back(
        DestDir{std::move(fd), raw, std::move(path), finalMode, chmodOnLeave, std::move(access)});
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
    if (options_.linkFiles) {
      if (::linkat(e.dirFd, e.name.c_str(), parent.fd, e.name.c_str(), 0) == 0) {
        return keepIfRegular(parent.fd, e.name, path);
      }
      if (errno == ENOENT) return {};  // gone since it was listed
      if (!linkFallsBackToCopy(errno)) return fail(pathError("link", path, errno));
    }
    if (options_.linkOver) {
      TRY_ASSIGN(const bool linked,
                 linkBack(e.dirFd, e.name, src, parent.fd, options_.stagingFd, path));
      if (linked) return {};
    }
    if (options_.stagingFd >= 0) {
      TRY_ASSIGN(const bool staged, stagedCopy(in.get(), e.path, src, parent.fd, e.name, path));
      if (staged) return {};
      // Another file system (a mount below the root): the usual way, from
      // the start of the source again.
      if (::lseek(in.get(), 0, SEEK_SET) != 0) return fail(pathError("seek", e.path, errno));
    }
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

  // What was linked as `name` in `dirFd` is kept when it is a regular file;
  // one swapped for a link or a special file since it was listed is taken out
  // again, as a copy would have passed it over.
  static Status keepIfRegular(int dirFd, const std::string& name, const std::string& path) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(pathError("lstat", path, errno));
    }
    if (S_ISREG(st.st_mode)) return {};
    if (::unlinkat(dirFd, name.c_str(), 0) != 0) return fail(pathError("remove", path, errno));
    return {};
  }

  // Writes the copy of `in` into the staging directory under a temporary name
  // and renames the whole file to `name` in `dirFd`: over an existing regular
  // file, whose permission bits it takes, or as a new file with the source's
  // bits less the umask. A link, directory or special file in the way is an
  // error and stays as it is. False, with nothing left in the staging
  // directory, when `dirFd` lies on another file system than it.
  Result<bool> stagedCopy(int in, const std::string& inPath, const struct stat& src, int dirFd,
                          const std::string& name, const std::string& path) {
    const int staging = options_.stagingFd;
    struct stat dirSt {};
    struct stat stagingSt {};
    if (::fstat(dirFd, &dirSt) != 0 || ::fstat(staging, &stagingSt) != 0 ||
        dirSt.st_dev != stagingSt.st_dev) {
      return false;
    }
    struct stat old {};
    bool exists = ::fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return fail(pathError("lstat", path, errno));
    if (exists) TRY(checkReplaceable(old, path));

    std::string tmpName;
    TRY_ASSIGN(Fd out, createTempFile(staging, tmpName, path));
    const auto abandon = [&](Error err) -> Result<bool> {
      out.reset();
      ::unlinkat(staging, tmpName.c_str(), 0);
      return fail(std::move(err));
    };
    const mode_t bits = exists ? old.st_mode & 07777 : src.st_mode & 0777 & ~umask_;
    if (::fchmod(out.get(), bits) != 0) return abandon(pathError("chmod", path, errno));
    if (auto copied = copyContent(in, inPath, out.get(), path, src.st_size); !copied) {
      return abandon(copied.error());
    }
    // A replaced file is flushed before the rename, so it is never seen
    // empty after a crash; a new one, as a plain copy would be, is not.
    if (exists && ::fsync(out.get()) != 0) return abandon(pathError("sync", path, errno));
    if (const int err = out.close(); err != 0) return abandon(pathError("close", path, err));
    if (!exists &&
        ::renameat2(staging, tmpName.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (!exists && errno != EEXIST && errno != EINVAL) {
      if (errno == EXDEV) {
        ::unlinkat(staging, tmpName.c_str(), 0);
        return false;
      }
      return abandon(pathError("rename", path, errno));
    }
    if (!exists) {
      // Something came to stand at the name, or the file system cannot
      // refuse to replace: whatever is there now must be a regular file.
      if (::fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (auto ok = checkReplaceable(old, path); !ok) return abandon(ok.error());
      } else if (errno != ENOENT) {
        return abandon(pathError("lstat", path, errno));
      }
    }
    if (::renameat(staging, tmpName.c_str(), dirFd, name.c_str()) != 0) {
      if (errno == EXDEV) {
        ::unlinkat(staging, tmpName.c_str(), 0);
        return false;
      }
      return abandon(pathError("rename", path, errno));
    }
    return true;
  }

  static Status checkReplaceable(const struct stat& old, const std::string& path) {
    if (S_ISLNK(old.st_mode)) return fail(pathError("open", path, ELOOP));
    if (S_ISDIR(old.st_mode)) return fail(pathError("open", path, EISDIR));
    if (!S_ISREG(old.st_mode)) return fail("open " + path + ": not a regular file");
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
    TRY(checkReplaceable(old, path));

    // The temporary name does not grow with `name`, which may already be
    // close to the length limit.
    std::string tmpName;
    TRY_ASSIGN(Fd out, createTempFile(dirFd, tmpName, path));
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
  CopierOptions options_;

 public:
  // Puts the regular file `name` of `fromDir`, whose lstat is `src`, at the
  // same name in `toDir` by `linkOver`, over a regular file that is there,
  // which keeps its permission bits (the linked file takes them), as a copy
  // over it would. False when the file system will not link it (a copy may
  // stand in); a link, directory or special file in the way is an error.
  static Result<bool> linkBack(int fromDir, const std::string& name, const struct stat& src,
                               int toDir, int stagingFd, const std::string& path) {
    struct stat old {};
    const bool exists = ::fstatat(toDir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists) TRY(checkReplaceable(old, path));
    const int err = linkOver(fromDir, name, toDir, name, stagingFd);
    if (err != 0) {
      if (linkFallsBackToCopy(err)) return false;
      return fail(pathError("link", path, err));
    }
    if (exists && (old.st_mode & 07777) != (src.st_mode & 07777) &&
        ::fchmodat(toDir, name.c_str(), old.st_mode & 07777, 0) != 0) {
      return fail(pathError("chmod", path, errno));
    }
    return true;
  }

 private:
  // What a plain create would take away from a new file's bits.
  const mode_t umask_ = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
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

namespace {

// Removes from the rollback directory open at `rollbackFd` every snapshot
// still under the temporary name it was filled under whose run is over: cut
// short, or never named, so nobody was told where it is. One of a run still
// going, complete snapshots and anything not of ours stay. Best effort: what
// cannot be removed costs only its space.
void removeCutShortSnapshots(int rollbackFd, const std::string& rollbackPath,
                             std::string_view keep = {}) {
  std::vector<std::string> doomed;
  {
    const int dup = ::fcntl(rollbackFd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return;
    DIR* listing = ::fdopendir(dup);
    if (listing == nullptr) {
      ::close(dup);
      return;
    }
    while (const struct dirent* e = ::readdir(listing)) {
      const std::string_view entry = e->d_name;
      const std::optional<pid_t> pid = base::tempNamePid(entry);
      struct stat st {};
      if (!pid || ::fstatat(rollbackFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode) && base::tempOfEndedRun(*pid, st.st_ctim) && entry != keep) {
        doomed.emplace_back(entry);
      }
    }
    ::closedir(listing);
  }
  for (const std::string& entry : doomed) {
    (void)removeTreeAt(rollbackFd, entry, childPath(rollbackPath, entry));
  }
}

// Removes the snapshot `pending`, of no use to anybody (a restore refuses
// it) and in the way of the next write when the disk is full, and fails
// with `cause`; should the removal fail too, it stays under its temporary
// name, unmarked, and the error says so.
std::unexpected<Error> abandonSnapshot(PendingSnapshot pending, Error cause) {
  pending.dir.reset();
  if (auto removed = removeTreeAt(pending.rollback.get(), pending.tmpName, pending.path);
      !removed) {
    return std::unexpected(
        Error(cause.message + " (the partial snapshot stays: " + removed.error().message + ")"));
  }
  return std::unexpected(std::move(cause));
}

// Gives the complete snapshot `tmpName` in the rollback directory open at
// `rollbackFd` its name, <stamp>-<random unsigned 32-bit number>, never
// replacing another (a clash draws another number), and flushes the rename.
// Returns its path.
Result<std::string> nameSnapshot(int rollbackFd, const std::string& tmpName,
                                 const std::string& rollbackPath, std::string_view stamp) {
  for (int draw = 1;; ++draw) {
    TRY_ASSIGN(const std::uint32_t n, randomU32());
    const std::string name = fmt::format("{}-{}", stamp, n);
    const std::string path = base::joinPath(rollbackPath, name);
    int renamed =
        ::renameat2(rollbackFd, tmpName.c_str(), rollbackFd, name.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EINVAL) {
      // A file system that cannot refuse to replace: a rename over a
      // directory replaces only an empty one, so look first.
      struct stat st {};
      if (::fstatat(rollbackFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else {
        renamed = ::renameat(rollbackFd, tmpName.c_str(), rollbackFd, name.c_str());
      }
    }
    if (renamed == 0) {
      if (::fsync(rollbackFd) != 0) return fail(pathError("sync", rollbackPath, errno));
      return path;
    }
    if (errno != EEXIST || draw == kMaxNameDraws) return fail(pathError("rename", path, errno));
  }
}

// The copy behind `copySnapshot`, `snapshotRoot` and `snapshotRootLinked`.
Result<std::optional<PendingSnapshot>> copyRoot(const std::string& root, bool linked) {
  const auto info = base::statPath(root);
  if (!info || !info->exists || info->type != base::FileType::Directory) {
    return std::optional<PendingSnapshot>();
  }
  TRY_ASSIGN(const auto entries, base::listDir(root));
  if (entries.empty()) return std::optional<PendingSnapshot>();

  // Every level below the root is opened without following links, so a link
  // planted at .kestrove or .kestrove/rollback fails the snapshot instead of
  // sending the copy of the user's files somewhere outside the root.
  Fd rootFd(openAtRetry(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.get() < 0) return fail(pathError("open", root, errno));
  const std::string kestrovePath = base::joinPath(root, ".kestrove");
  TRY_ASSIGN(Fd kestrove, ensureDirAt(rootFd.get(), ".kestrove", 0700, kestrovePath));
  PendingSnapshot pending;
  pending.rollbackPath = base::joinPath(root, kRollbackDir);
  TRY_ASSIGN(pending.rollback, ensureDirAt(kestrove.get(), "rollback", 0700, pending.rollbackPath));

  removeCutShortSnapshots(pending.rollback.get(), pending.rollbackPath);

  const base::CivilTime t = base::civil(base::nowUTC());
  pending.stamp = fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", t.year, t.month, t.day, t.hour,
                              t.minute, t.second);
  // Filled under a temporary name of this run and given its own name only
  // once marked complete, so that a snapshot cut short by a kill is known by
  // its name, with the pid of its run, and removed by the next snapshot of
  // the root once that run is over.
  for (int draw = 1;; ++draw) {
    pending.tmpName = base::nextTempName();
    pending.path = base::joinPath(pending.rollbackPath, pending.tmpName);
    if (::mkdirat(pending.rollback.get(), pending.tmpName.c_str(), 0700) == 0) break;
    if (errno != EEXIST || draw == kMaxNameDraws) {
      return fail(pathError("mkdir", pending.path, errno));
    }
  }
  pending.dir = Fd(openAtRetry(pending.rollback.get(), pending.tmpName.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (pending.dir.get() < 0) {
    const int err = errno;
    ::unlinkat(pending.rollback.get(), pending.tmpName.c_str(), AT_REMOVEDIR);
    return fail(pathError("open", pending.path, err));
  }

  // The root was followed above when it is a link to a directory, and the
  // snapshot directory now lies in that directory; the copy follows it too,
  // so the snapshot holds what the root shows rather than nothing.
  Status taken = TreeCopier(pending.dir.get(), pending.path, rollbackSkip,
                            CopierOptions{.linkFiles = linked, .skipWriterTemps = true})
                     .run(root, true);
  if (!taken) return abandonSnapshot(std::move(pending), std::move(taken.error()));
  return std::optional<PendingSnapshot>(std::move(pending));
}

// The snapshot behind `snapshotRoot` and `snapshotRootLinked`.
Result<std::optional<std::string>> takeSnapshot(const std::string& root, bool linked) {
  TRY_ASSIGN(std::optional<PendingSnapshot> pending, copyRoot(root, linked));
  if (!pending) return std::optional<std::string>();
  TRY_ASSIGN(std::string path, sealSnapshot(std::move(*pending)));
  return std::optional<std::string>(std::move(path));
}

// What would stop the restore of `plan` into the root open as `rootFd`
// part-way, found before anything is changed: a directory to change in that
// cannot be written and is not the user's own to lend to the owner, and,
// unless the files go back by hard link (`linking`), too little room in the
// `available` bytes for the snapshot's files beside the old ones.
Status checkRestorable(int rootFd, const RollbackPlan& plan, std::int64_t available, bool linking) {
  std::set<std::string> dirs;     // relative; "" is the root
  std::set<std::string> created;  // directories the restore makes itself
  for (const RollbackChange& c : plan.Changes) {
    const auto slash = c.Path.rfind('/');
    std::string parent = slash == std::string::npos ? std::string() : c.Path.substr(0, slash);
    if (c.Action == "create" && c.Kind == "directory") created.insert(c.Path);
    if (!created.contains(parent)) dirs.insert(std::move(parent));
  }
  const uid_t self = ::geteuid();
  for (const std::string& rel : dirs) {
    const char* at = rel.empty() ? "." : rel.c_str();
    if (::faccessat(rootFd, at, W_OK | X_OK, AT_EACCESS) == 0) continue;
    const int err = errno;
    struct stat st {};
    // The owner's own directory is lent to the owner while it is changed; a
    // read-only file system or an immutable directory is not changed that way.
    if (err == EACCES && ::fstatat(rootFd, at, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == self) {
      continue;
    }
    const std::string path = rel.empty() ? plan.Root : base::joinPath(plan.Root, rel);
    return fail(
        fmt::format("unwritable directory at {}: {}", base::quote(path), base::errnoText(err)));
  }

  if (!linking && plan.restoreBytes > available) {
    return fail(fmt::format("not enough free space in {} to restore: {} bytes needed, {} available",
                            base::quote(plan.Root), plan.restoreBytes, available));
  }
  return {};
}

// The staging directory of a restore, `.kestrove/tmp` in the root, where the
// writer stages its own files: each restored file is written there and
// renamed into place whole, so a killed restore leaves its temporary file
// there rather than among the user's files, and the next restore (or write)
// removes it. One that is not a private directory of ours is not used: the
// files then go beside their targets. Removed again at the end when empty,
// with a `.kestrove` made for it.
class RestoreStaging {
 public:
  explicit RestoreStaging(int rootFd) : rootFd_(rootFd) {
    madeKestrove_ = ::mkdirat(rootFd, ".kestrove", 0700) == 0;
    kestrove_ =
        Fd(openAtRetry(rootFd, ".kestrove", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (kestrove_.get() < 0) return;
    (void)::mkdirat(kestrove_.get(), "tmp", 0700);
    Fd staging(
        openAtRetry(kestrove_.get(), "tmp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (staging.get() < 0 || ::fstat(staging.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
      return;
    }
    base::removeStaleTempFiles(staging.get());
    staging_ = std::move(staging);
  }
  RestoreStaging(const RestoreStaging&) = delete;
  RestoreStaging& operator=(const RestoreStaging&) = delete;
  ~RestoreStaging() {
    staging_.reset();
    if (kestrove_.get() < 0) return;
    ::unlinkat(kestrove_.get(), "tmp", AT_REMOVEDIR);  // only when empty
    kestrove_.reset();
    if (madeKestrove_) ::unlinkat(rootFd_, ".kestrove", AT_REMOVEDIR);
  }
  [[nodiscard]] int fd() const { return staging_.get(); }

 private:
  int rootFd_;
  bool madeKestrove_ = false;
  Fd kestrove_;
  Fd staging_;
};

}  // namespace

Result<std::optional<std::string>> snapshotRoot(const std::string& root) {
  return takeSnapshot(root, false);
}

Result<std::optional<PendingSnapshot>> copySnapshot(const std::string& root) {
  return copyRoot(root, false);
}

Result<std::string> sealSnapshot(PendingSnapshot pending) {
  Status marked = markComplete(pending.dir.get(), pending.path);
  if (!marked) return abandonSnapshot(std::move(pending), std::move(marked.error()));
  auto named =
      nameSnapshot(pending.rollback.get(), pending.tmpName, pending.rollbackPath, pending.stamp);
  if (!named) return abandonSnapshot(std::move(pending), std::move(named.error()));
  return std::move(*named);
}

void dropSnapshot(PendingSnapshot pending) {
  (void)abandonSnapshot(std::move(pending), Error(""));
}

void removeCutShortSnapshotsOf(const std::string& root, const std::string& keep) {
  Fd rootFd(openAtRetry(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.get() < 0) return;
  Fd kestrove(
      openAtRetry(rootFd.get(), ".kestrove", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (kestrove.get() < 0) return;
  Fd rollback(
      openAtRetry(kestrove.get(), "rollback", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (rollback.get() < 0) return;
  const std::string rollbackPath = base::joinPath(root, kRollbackDir);
  const std::string kept = base::dirName(base::cleanPath(keep)) == base::cleanPath(rollbackPath)
                               ? base::baseName(keep)
                               : "";
  removeCutShortSnapshots(rollback.get(), rollbackPath, kept);
}

Result<std::optional<std::string>> snapshotRootLinked(const std::string& root) {
  return takeSnapshot(root, true);
}

Status checkSnapshotMark(const std::string& snapshot) {
  const auto incomplete = [&] {
    return fail(fmt::format(
        "snapshot {} is not marked complete: it was cut short, or taken by an earlier version "
        "of ostrivel",
        base::quote(snapshot)));
  };
  const auto missing = [](int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; };
  Fd dir(openAtRetry(AT_FDCWD, snapshot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(pathError("open", snapshot, errno));
  const std::string dirName(kSnapshotMarkDir);
  Fd markDir(
      openAtRetry(dir.get(), dirName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const std::string dirPath = childPath(snapshot, kSnapshotMarkDir);
  if (markDir.get() < 0) {
    if (missing(errno)) return incomplete();
    return fail(pathError("open", dirPath, errno));
  }
  const std::string name(kSnapshotMarkName);
  const std::string path = childPath(dirPath, kSnapshotMarkName);
  Fd mark(openAtRetry(markDir.get(), name.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (mark.get() < 0) {
    if (missing(errno)) return incomplete();
    return fail(pathError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(mark.get(), &st) != 0) return fail(pathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return incomplete();
  // One byte more than the mark holds, to tell a longer file from it.
  std::string text(kSnapshotMarkText.size() + 1, '\0');
  ssize_t got;
  do {
    got = ::read(mark.get(), text.data(), text.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(pathError("read", path, errno));
  text.resize(static_cast<std::size_t>(got));
  if (text != kSnapshotMarkText) return incomplete();
  return {};
}

Status restoreSnapshot(const std::string& root, const std::string& snapshot,
                       const BeforeRestore& beforeChanges) {
  TRY_ASSIGN(const RollbackPlan plan, planRollback(root, snapshot));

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
  // A disk too full for copies of the snapshot's files (as a failed write
  // leaves it) still takes them back by hard link when the snapshot lies on
  // the root's file system: the files that differ are linked into place, the
  // unchanged ones left as they are, and no room is needed for contents.
  TRY_ASSIGN(const std::int64_t available, base::freeBytes(rootFd.get(), plan.Root));
  const bool linking =
      plan.restoreBytes > available && plan.snapshotId.device == plan.rootId.device;
  TRY(checkRestorable(rootFd.get(), plan, available, linking));
  if (beforeChanges) {
    TRY(beforeChanges(plan));
    TRY(checkSameDir(plan.Root, plan.rootId, "target root"));
  }
  // Checked before anything is removed: a snapshot gone or swapped now would
  // leave the root emptied and nothing to put back.
  TRY(checkSameDir(plan.Snapshot, plan.snapshotId, "snapshot"));

  RestoreStaging staging(rootFd.get());
  OwnerAccess lent;
  for (const RollbackChange& change : plan.Changes) {
    if (change.Action != "remove") continue;
    TRY(removeEntry(rootFd.get(), plan.Root, change, lent));
  }
  TRY(lent.release());
  std::set<std::string, std::less<>> unchanged;
  if (linking) {
    for (const RollbackChange& c : plan.Changes) {
      if (c.Action == "unchanged") unchanged.insert(c.Path);
    }
  }
  const CopySkip skip = [&unchanged](std::string_view rel) {
    return rollbackSkip(rel) || unchanged.contains(rel);
  };
  return TreeCopier(rootFd.get(), plan.Root, skip,
                    CopierOptions{.linkOver = linking, .stagingFd = staging.fd()})
      .run(plan.Snapshot, false, &plan.snapshotId);
}

namespace {

// Copies the regular file open at `in`, whose lstat is `src`, over `name` in
// `toDir` with `bits`: into a flushed temporary file in `stagingFd` (or in
// `toDir`), then renamed into place. `path` names the target in errors.
Status copyOver(int in, const struct stat& src, int toDir, const std::string& name, int stagingFd,
                mode_t bits, const std::string& path) {
  int at = stagingFd >= 0 ? stagingFd : toDir;
  while (true) {
    std::string tmp;
    TRY_ASSIGN(Fd out, createTempFile(at, tmp, path));
    bool readFailed = false;
    int err = ::fchmod(out.get(), bits) == 0 ? 0 : errno;
    if (err == 0 && ::lseek(in, 0, SEEK_SET) != 0) err = errno;
    if (err == 0) err = base::copyBytes(in, out.get(), src.st_size, readFailed);
    if (err == 0 && ::fsync(out.get()) != 0) err = errno;
    if (const int closed = out.close(); err == 0) err = closed;
    if (err == 0 && ::renameat(at, tmp.c_str(), toDir, name.c_str()) == 0) return {};
    if (err == 0) err = errno;
    ::unlinkat(at, tmp.c_str(), 0);
    if (err == EXDEV && at != toDir) {
      at = toDir;
      continue;
    }
    return fail(pathError(readFailed ? "read" : "write", path, err));
  }
}

// Opens the directories of `parts` but the last below `top` one after the
// other without following a link; `path` gets the full path of the last
// element. ENOENT on the way is returned as a missing directory (-1).
Result<Fd> openParent(int top, const std::string& topPath, std::span<const std::string_view> parts,
                      std::string& path) {
  Fd held(::fcntl(top, F_DUPFD_CLOEXEC, 0));
  if (held.get() < 0) return fail(pathError("open", topPath, errno));
  path = topPath;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    path = childPath(path, parts[i]);
    const std::string name(parts[i]);
    Fd next(openAtRetry(held.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno == ENOENT) return Fd();
      return openDirAt(held.get(), name.c_str(), path);  // the error, a link named as one
    }
    held = std::move(next);
  }
  path = childPath(path, parts.back());
  return held;
}

}  // namespace

Result<UndoCounts> undoWrite(const std::string& root, const std::optional<std::string>& snapshot,
                             const std::vector<base::WriteJournal::Entry>& journal) {
  // Not stopped half-way by a signal.
  const base::HoldInterrupts hold;
  UndoCounts counts;
  if (journal.empty()) return counts;
  TRY_ASSIGN(const std::string absRoot, base::absPath(root));
  Fd rootFd(openAtRetry(AT_FDCWD, absRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.get() < 0) return fail(pathError("open", root, errno));
  // A snapshot already gone (an undo that was itself cut short after it
  // removed the snapshot) is needed only by a file still to be put back.
  Fd snapFd;
  int snapErr = ENOENT;
  if (snapshot) {
    snapFd = Fd(
        openAtRetry(AT_FDCWD, snapshot->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (snapFd.get() < 0) snapErr = errno;
    if (snapFd.get() < 0 && snapErr != ENOENT) return fail(pathError("open", *snapshot, snapErr));
  }
  Status first;
  const auto keep = [&first](Error e) {
    if (first) first = fail(std::move(e));
  };
  bool rootMade = false;
  {
    RestoreStaging staging(rootFd.get());
    for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
      using Change = base::WriteJournal::Change;
      auto rel = base::absPath(it->path);
      if (rel) rel = base::relPath(absRoot, *rel);
      if (!rel) {
        keep(rel.error());
        continue;
      }
      if (*rel == "." && it->change == Change::kCreatedDir) {
        rootMade = true;
        continue;
      }
      if (*rel == "." || *rel == ".." || rel->starts_with("../")) {
        keep(Error("undo " + it->path + ": outside the root " + base::quote(root)));
        continue;
      }
      const std::vector<std::string_view> parts = base::splitPathElements(*rel);
      const std::string name(parts.back());
      std::string path;
      auto dir = openParent(rootFd.get(), root, parts, path);
      if (!dir) {
        keep(dir.error());
        continue;
      }
      // Gone already, with its directory, is as good as removed.
      if (it->change != Change::kReplacedFile && dir->get() < 0) continue;
      // A change noted with the new file's inode happened only if that
      // file is at the path: one noted just before a kill, or kept by the
      // policy because another program made it meanwhile, is left alone.
      if (it->inode != 0 && dir->get() >= 0) {
        struct stat at {};
        if (::fstatat(dir->get(), name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 ||
            static_cast<std::uint64_t>(at.st_ino) != it->inode ||
            static_cast<std::uint64_t>(at.st_dev) != it->device) {
          continue;
        }
      }
      if (it->change == Change::kCreatedDir && snapFd.get() >= 0) {
        // Noted before its mkdir: one the snapshot holds was there before.
        std::string savedPath;
        auto saved = openParent(snapFd.get(), *snapshot, parts, savedPath);
        struct stat was {};
        if (saved && saved->get() >= 0 &&
            ::fstatat(saved->get(), name.c_str(), &was, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(was.st_mode)) {
          continue;
        }
      }
      if (it->change != Change::kReplacedFile) {
        const int flags = it->change == Change::kCreatedDir ? AT_REMOVEDIR : 0;
        if (::unlinkat(dir->get(), name.c_str(), flags) == 0) {
          if (flags == 0) ++counts.removed;
        } else if (errno != ENOENT && !(flags != 0 && errno == ENOTDIR)) {
          keep(pathError("remove", path, errno));
        }
        continue;
      }
      if (!snapshot) {
        keep(Error("put back " + path + ": no snapshot holds it"));
        continue;
      }
      if (snapFd.get() < 0) {
        keep(pathError("open", *snapshot, snapErr));
        continue;
      }
      std::string savedPath;
      auto saved = openParent(snapFd.get(), *snapshot, parts, savedPath);
      if (saved && saved->get() < 0) saved = fail(pathError("open", savedPath, ENOENT));
      if (dir->get() < 0) dir = fail(pathError("open", base::dirName(path), ENOENT));
      if (!saved || !dir) {
        keep(!saved ? saved.error() : dir.error());
        continue;
      }
      Fd in(openAtRetry(saved->get(), name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      struct stat src {};
      if (in.get() < 0 || ::fstat(in.get(), &src) != 0 || !S_ISREG(src.st_mode)) {
        keep(in.get() < 0 ? pathError("open", savedPath, errno)
                          : Error("open " + savedPath + ": not a regular file"));
        continue;
      }
      // By hard link first: it needs no room, and a write that failed for
      // lack of room is the usual reason to be here.
      auto linked = TreeCopier::linkBack(saved->get(), name, src, dir->get(), staging.fd(), path);
      if (linked && !*linked) {
        struct stat old {};
        const mode_t bits = ::fstatat(dir->get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0
                                ? old.st_mode & 07777
                                : src.st_mode & 0777;
        if (auto copied = copyOver(in.get(), src, dir->get(), name, staging.fd(), bits, path);
            !copied) {
          linked = std::unexpected(copied.error());
        }
      }
      if (!linked) {
        keep(linked.error());
        continue;
      }
      ++counts.restored;
    }
  }
  if (rootMade && first) {
    rootFd.reset();
    if (::rmdir(absRoot.c_str()) != 0 && errno != ENOENT) keep(pathError("remove", root, errno));
  }
  if (!first) return std::unexpected(first.error());
  return counts;
}

Status discardSnapshot(const std::string& root, const std::string& snapshot, bool removeRollbackDir,
                       bool removeKestrove) {
  const std::string kestrovePath = base::joinPath(root, ".kestrove");
  const std::string rollbackPath = base::joinPath(root, kRollbackDir);
  Fd rootFd(openAtRetry(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.get() < 0) return fail(pathError("open", root, errno));
  TRY_ASSIGN(Fd kestrove, openDirAt(rootFd.get(), ".kestrove", kestrovePath));
  TRY_ASSIGN(Fd rollback, openDirAt(kestrove.get(), "rollback", rollbackPath));
  if (base::dirName(base::cleanPath(snapshot)) != base::cleanPath(rollbackPath)) {
    return fail("discard " + base::quote(snapshot) + ": not a snapshot of " + base::quote(root));
  }
  // Gone already: a discard cut short by a kill, done again.
  struct stat st {};
  const std::string name = base::baseName(snapshot);
  if (::fstatat(rollback.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    TRY(removeTreeAt(rollback.get(), name, snapshot));
  }
  rollback.reset();
  if (removeRollbackDir && ::unlinkat(kestrove.get(), "rollback", AT_REMOVEDIR) == 0 &&
      removeKestrove) {
    ::unlinkat(rootFd.get(), ".kestrove", AT_REMOVEDIR);
  }
  return {};
}

}  // namespace ostrivel::rollback
