/*
 * Walks a tree depth first, handing a directory to the visitor before its contents. walkTop looks
 * the root up and reports it, then enter lists one directory in full, sorts the names and recurses
 * into subdirectories, each opened relative to its parent's descriptor. An error from the visitor
 * travels up through TRY and ends the walk, while a failure of the walk itself goes to visit and
 * the walk carries on. The levels share only a reference to the visitor, which must outlive the
 * walk.
 */
#include "base/treewalk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/path.hpp"
#include "base/unique_fd.hpp"

namespace ostrivel::base {
namespace {

FileType typeOfMode(mode_t m) {
  if (S_ISREG(m)) return FileType::Regular;
  if (S_ISDIR(m)) return FileType::Directory;
  if (S_ISLNK(m)) return FileType::Symlink;
  return FileType::Other;
}

struct Listed {
  std::string name;
  unsigned char dtype;
};

// Reads the names in the open directory `fd`, which stays open for the
// caller. Returns 0 or the errno of the failure; `op` names the failed step.
int readNames(int fd, std::vector<Listed>& out, const char*& op) {
  // Set before each step, so a nonzero return finds the failed one already named; "open" covers
  // both the duplicate and fdopendir.
  op = "open";
  // fdopendir takes ownership of its descriptor; the walk keeps `fd` for the
  // openat calls below this directory, so the listing gets a duplicate.
  const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return errno;
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    // Saved first, since close may overwrite errno. The duplicate is still ours to close when
    // fdopendir fails.
    const int err = errno;
    ::close(dup);
    return err;
  }
  op = "readdirent";
  int err = 0;
  while (true) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      err = errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // The name is copied because d_name may be overwritten by the next readdir.
    out.push_back(Listed{std::string(name), e->d_type});
  }
  ::closedir(dir);
  if (err != 0) return err;
  std::sort(out.begin(), out.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return 0;
}

// Keeps joined paths short: "src" below "." stays "src", and "etc" below "/" gives "/etc", not
// "//etc".
std::string childPath(const std::string& parent, const std::string& name) {
  if (parent == ".") return name;
  if (parent.ends_with('/')) return parent + name;
  return parent + "/" + name;
}

class Walker {
 public:
  explicit Walker(const TreeVisitor& visitor) : v_(visitor) {}

  Status walkTop(const std::string& root, bool followRoot) {
    TreeEntry top;
    top.path = root;
    top.rel.assign(1, '.');  // not = ".": g++ 12 warns falsely (-Wrestrict) at -O2
    top.dirFd = AT_FDCWD;
    top.name = root;
    struct stat st {};
    if ((followRoot ? ::stat(root.c_str(), &st) : ::lstat(root.c_str(), &st)) != 0) {
      const Error err = pathError(followRoot ? "stat" : "lstat", root, errno);
      TRY(v_.visit(top, &err));
      return {};
    }
    top.type = typeOfMode(st.st_mode);
    TRY_ASSIGN(const TreeStep step, v_.visit(top, nullptr));
    if (top.type != FileType::Directory || step != TreeStep::Continue) return {};

    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followRoot ? 0 : O_NOFOLLOW);
    int fd;
    do {
      fd = ::open(root.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    // Kept at once, because the calls that form the arguments of enter may change errno.
    const int openErr = fd < 0 ? errno : 0;
    TRY(enter(fd, openErr, top, cleanPath(root)));
    if (v_.leave) TRY(v_.leave(top));
    return {};
  }

 private:
  // Walks below the directory `dir`, open as `rawFd`, which this takes over
  // (or negative when the open failed with `openErr`). `base` is the path its
  // children are joined to.
  Status enter(int rawFd, int openErr, const TreeEntry& dir, const std::string& base) {
    if (rawFd < 0) {
      const Error err = pathError("open", dir.path, openErr);
      TRY(v_.visit(dir, &err));
      return {};
    }
    const UniqueFd fd(rawFd);
    std::vector<Listed> names;
    const char* op = "";
    // After a failed listing the names read so far are dropped, so no part of the directory is
    // visited.
    if (const int e = readNames(fd.get(), names, op); e != 0) {
      const Error err = pathError(op, dir.path, e);
      TRY(v_.visit(dir, &err));
      return {};
    }

    for (Listed& item : names) {
      TreeEntry entry;
      entry.path = childPath(base, item.name);
      entry.rel = dir.rel == "." ? item.name : dir.rel + "/" + item.name;
      entry.dirFd = fd.get();
      // Moved only after path and rel are formed, as both are built from the same string.
      entry.name = std::move(item.name);
      switch (item.dtype) {
        case DT_REG:
          entry.type = FileType::Regular;
          break;
        case DT_DIR:
          entry.type = FileType::Directory;
          break;
        case DT_LNK:
          entry.type = FileType::Symlink;
          break;
        // Some file systems leave the kind out of the listing, so it is looked up, without
        // following a link.
        case DT_UNKNOWN: {
          struct stat st {};
          if (::fstatat(fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone since it was listed
            const Error err = pathError("lstat", entry.path, errno);
            TRY(v_.visit(entry, &err));
            continue;
          }
          entry.type = typeOfMode(st.st_mode);
          break;
        }
        default:
          entry.type = FileType::Other;
          break;
      }

      TRY_ASSIGN(const TreeStep step, v_.visit(entry, nullptr));
      // The visitor has answered before the directory is opened, so a skipped one costs no
      // descriptor.
      if (entry.type != FileType::Directory || step != TreeStep::Continue) continue;
      int child;
      do {
        child =
            ::openat(fd.get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      } while (child < 0 && errno == EINTR);
      const int childErr = child < 0 ? errno : 0;
      // Recursion happens while fd is open: the dirFd of this entry and the openat calls for later
      // siblings depend on it.
      TRY(enter(child, childErr, entry, entry.path));
      if (v_.leave) TRY(v_.leave(entry));
    }
    return {};
  }

  const TreeVisitor& v_;
};

}  // namespace

Status walkFileTree(const std::string& root, const TreeVisitor& visitor, TreeWalkOptions options) {
  return Walker(visitor).walkTop(root, options.followRoot);
}

}  // namespace ostrivel::base
