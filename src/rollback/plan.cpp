#include "rollback/plan.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "base/treewalk.hpp"
#include "rollback/snapshot.hpp"

namespace ostrivel::rollback {
namespace {

using base::pathError;

constexpr std::size_t kHashBufferBytes = 256 * 1024;

const char* kindOf(const RollbackEntry& e) {
  return e.isDir() ? "directory" : "file";
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::unexpected<Error> changedAt(const std::string& path) {
  return fail("file changed during inspection at " + base::quote(path));
}

struct EvpCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Hashes `fd` from its current offset to the end. A read failure comes back
// as the error; `buffer` is reused across files.
Status hashContent(int fd, const std::string& path, std::vector<unsigned char>& buffer,
                   std::array<unsigned char, 32>& digest) {
  std::unique_ptr<EVP_MD_CTX, EvpCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail("sha256: cannot start digest");
  }
  if (buffer.empty()) buffer.resize(kHashBufferBytes);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("read", path, errno));
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) {
      return fail("sha256: digest update failed");
    }
  }
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size()) {
    return fail("sha256: digest final failed");
  }
  return {};
}

// Whether every one of the `links` links of the file `id` is the file at
// `rel` in one of the trees of `family`.
bool linksStayInFamily(const std::vector<std::string>& family, const std::string& rel,
                       const struct stat& id, nlink_t links) {
  nlink_t found = 0;
  for (const std::string& top : family) {
    struct stat st {};
    if (::lstat(base::joinPath(top, rel).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == id.st_dev && st.st_ino == id.st_ino) {
      ++found;
    }
  }
  return found == links;
}

// Hashes the regular file `e` that the walk listed with `walked`, refusing it
// when it is swapped, re-linked, resized or touched meanwhile.
Result<std::array<unsigned char, 32>> hashFile(const base::TreeEntry& e, const struct stat& walked,
                                               const std::vector<std::string>& family,
                                               std::vector<unsigned char>& buffer) {
  int fd;
  do {
    fd = ::openat(e.dirFd, e.name.c_str(),
                  O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(pathError("open", e.path, errno));

  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != walked.st_dev ||
      opened.st_ino != walked.st_ino) {
    ::close(fd);
    return changedAt(e.path);
  }
  if (auto single = rollbackCheckSingleLink(fd);
      !single && !linksStayInFamily(family, e.rel, opened, opened.st_nlink)) {
    ::close(fd);
    return fail(single.error().wrap("unsupported linked file at " + base::quote(e.path)));
  }

  std::array<unsigned char, 32> digest{};
  const Status hashed = hashContent(fd, e.path, buffer, digest);

  struct stat after {};
  struct stat again {};
  const bool afterOk = ::fstat(fd, &after) == 0;
  const bool againOk = ::fstatat(e.dirFd, e.name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0;
  const bool linkOk = afterOk && after.st_nlink == opened.st_nlink;
  const int closeErr = ::close(fd) != 0 ? errno : 0;

  if (!afterOk || !againOk || !linkOk || again.st_dev != walked.st_dev ||
      again.st_ino != walked.st_ino || after.st_size != walked.st_size ||
      !sameTime(after.st_mtim, walked.st_mtim)) {
    return changedAt(e.path);
  }
  if (!hashed) return std::unexpected(hashed.error());
  if (closeErr != 0) return fail(pathError("close", e.path, closeErr));
  return digest;
}

void noteExcludedAncestors(std::string_view rel, std::set<std::string>& out) {
  for (auto slash = rel.rfind('/'); slash != std::string_view::npos; slash = rel.rfind('/')) {
    rel = rel.substr(0, slash);
    out.emplace(rel);
  }
}

bool staysInside(const Result<std::string>& rel) {
  return rel && *rel != ".." && !rel->starts_with("../") && !base::isAbsPath(*rel);
}

std::size_t depthOf(const std::string& path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// `root` and the snapshot directories in its .kestrove/rollback: the trees
// whose files may be linked with each other. A rollback directory that cannot
// be listed only narrows the family.
std::vector<std::string> linkFamilyOf(const std::string& root) {
  std::vector<std::string> family = {root};
  const std::string rollback = base::joinPath(root, kRollbackDir);
  if (auto entries = base::listDir(rollback, false)) {
    for (const base::DirEntry& e : *entries) {
      if (e.type == base::FileType::Directory) family.push_back(base::joinPath(rollback, e.name));
    }
  }
  return family;
}

}  // namespace

Status rollbackCheckSingleLink(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("fstat: " + base::errnoText(errno));
  if (st.st_nlink != 1) return fail("file must have exactly one hard link");
  return {};
}

Result<RollbackTree> inspectRollbackTree(const std::string& dir,
                                         const std::vector<std::string>& linkFamily) {
  RollbackTree tree;
  std::vector<unsigned char> buffer;

  base::TreeVisitor visitor;
  visitor.visit = [&](const base::TreeEntry& e, const Error* walkError) -> Result<base::TreeStep> {
    if (walkError != nullptr) return fail(*walkError);
    const bool top = e.rel == ".";
    if (!top && rollbackSkip(e.rel)) {
      noteExcludedAncestors(e.rel, tree.holdsExcluded);
      return base::TreeStep::SkipDir;
    }
    RollbackEntry entry;
    if (::fstatat(e.dirFd, e.name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(pathError("lstat", e.path, errno));
    }
    const mode_t mode = entry.info.st_mode;
    if (top && !S_ISDIR(mode)) return fail("root is not a directory: " + base::quote(dir));
    if (!S_ISDIR(mode) && !S_ISREG(mode)) {
      return fail("unsupported file type at " + base::quote(e.path));
    }
    if ((mode & (S_IRUSR | S_IRGRP | S_IROTH)) == 0 ||
        (S_ISDIR(mode) && (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)) {
      return fail("unreadable entry at " + base::quote(e.path));
    }
    if (top) {
      tree.top = RollbackTreeId{entry.info.st_dev, entry.info.st_ino};
      return base::TreeStep::Continue;
    }
    if (S_ISREG(mode)) {
      TRY_ASSIGN(entry.digest, hashFile(e, entry.info, linkFamily, buffer));
    }
    tree.entries.emplace(e.rel, entry);
    return base::TreeStep::Continue;
  };
  TRY(base::walkFileTree(dir, visitor));
  return tree;
}

Result<RollbackPlan> planRollback(const std::string& root, const std::string& snapshot) {
  RollbackPlan plan;
  TRY_ASSIGN(plan.Root, base::absPath(root));
  TRY_ASSIGN(plan.Snapshot, base::absPath(snapshot));
  TRY_ASSIGN(const std::string realRoot, base::realPath(plan.Root));
  TRY_ASSIGN(const std::string realSnapshot, base::realPath(plan.Snapshot));

  if (realRoot == realSnapshot) return fail("root and snapshot must be different directories");
  if (staysInside(base::relPath(realSnapshot, realRoot))) {
    return fail("target root cannot be inside the snapshot");
  }
  if (const auto rel = base::relPath(realRoot, realSnapshot);
      staysInside(rel) && !rollbackSkip(*rel)) {
    return fail("a snapshot inside the target must be under an excluded path");
  }

  TRY(checkSnapshotMark(plan.Snapshot));

  const std::vector<std::string> family = linkFamilyOf(plan.Root);
  auto target = inspectRollbackTree(plan.Root, family);
  if (!target) return fail(target.error().wrap("inspect target"));
  auto saved = inspectRollbackTree(plan.Snapshot, family);
  if (!saved) return fail(saved.error().wrap("inspect snapshot"));
  plan.rootId = target->top;
  plan.snapshotId = saved->top;

  for (const auto& [path, entry] : target->entries) {
    if (saved->entries.contains(path)) continue;
    if (entry.isDir() && target->holdsExcluded.contains(path)) continue;
    plan.Changes.push_back(RollbackChange{"remove", kindOf(entry), path});
  }
  std::sort(plan.Changes.begin(), plan.Changes.end(),
            [](const RollbackChange& a, const RollbackChange& b) {
              const std::size_t da = depthOf(a.Path), db = depthOf(b.Path);
              return da != db ? da > db : a.Path < b.Path;
            });

  for (const auto& [path, entry] : saved->entries) {
    const auto it = target->entries.find(path);
    if (!entry.isDir() || it == target->entries.end()) {
      plan.restoreBytes += base::blockRounded(entry.isDir() ? 0 : entry.info.st_size);
    }
    if (it == target->entries.end()) {
      plan.Changes.push_back(RollbackChange{"create", kindOf(entry), path});
      continue;
    }
    if (it->second.isDir() != entry.isDir()) {
      return fail("file/directory conflict at " + base::quote(path));
    }
    if (entry.isDir()) continue;
    plan.Changes.push_back(
        RollbackChange{it->second.digest == entry.digest ? "unchanged" : "replace", "file", path});
  }

  plan.Counts = {{"create", 0}, {"remove", 0}, {"replace", 0}, {"unchanged", 0}};
  for (const RollbackChange& c : plan.Changes) ++plan.Counts[c.Action];
  for (const std::string_view excluded : kRollbackExcluded) {
    plan.ExcludedPaths.push_back(std::string(excluded) + "/");
  }
  return plan;
}

std::string encodeRollbackPlan(const RollbackPlan& plan) {
  std::string out;
  base::JsonWriter w(out, false);
  w.beginObject();
  w.boolMember("complete", plan.Complete);
  w.key("counts");
  w.beginObject();
  for (const auto& [action, n] : plan.Counts) w.integerMember(action, n);
  w.endObject();
  w.key("excluded_paths");
  w.beginArray();
  for (const std::string& p : plan.ExcludedPaths) w.string(p);
  w.endArray();
  w.integerMember("schema_version", plan.SchemaVersion);
  w.stringMember("root", plan.Root);
  w.stringMember("snapshot", plan.Snapshot);
  w.boolMember("point_in_time", plan.PointInTime);
  w.key("changes");
  w.beginArray();
  for (const RollbackChange& c : plan.Changes) {
    w.beginObject();
    w.stringMember("action", c.Action);
    w.stringMember("kind", c.Kind);
    w.stringMember("path", c.Path);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return out;
}

}  // namespace ostrivel::rollback
