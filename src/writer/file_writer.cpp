#include "writer/file_writer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "base/temp_name.hpp"
#include "base/unique_fd.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {
namespace {

struct ToolRoot {
  std::string_view key;
  std::string_view homeRelative;  // "" : the working directory
};

constexpr std::array<ToolRoot, 13> kDefaultRoots{{
    {"aider", ""},
    {"chatgpt", ""},
    {"claude-ai", ""},
    {"claude-code", ".claude"},
    {"cline", ""},
    {"codex", ".codex"},
    {"continue", ".continue"},
    {"copilot", ""},
    {"cursor", ".cursor"},
    {"goose", ".config/goose"},
    {"openclaw", ".openclaw"},
    {"roo", ""},
    {"zed", ".config/zed"},
}};

// Open directories kept at most; past this the cache starts afresh.
constexpr std::size_t kMaxCachedDirs = 128;

// How a directory below the root is opened: never through a link.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool statFollowing(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0;
}

// Whether the directory at `path` holds any entry; nullopt when it cannot be
// read. Stops at the first entry, so a huge directory costs nothing.
std::optional<bool> hasEntries(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  bool any = false;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      any = true;
      break;
    }
  }
  const int err = errno;
  ::closedir(dir);
  if (!any && err != 0) return std::nullopt;
  return any;
}

void closeFd(int fd) {
  if (fd >= 0) ::close(fd);
}

Error unsafeRel(std::string_view rel) {
  return Error("refusing path " + base::quote(rel) + " outside the target root");
}

Error nulRefusal(std::string_view what, std::string_view path) {
  return Error("refusing " + std::string(what) + " " + base::quote(path) + " with a NUL byte");
}

Error linkRefusal(std::string_view what, const std::string& path) {
  return Error(std::string(what) + " symbolic link " + path);
}

using base::kTempPrefix;
// The two levels of `kStagingDir`.
constexpr const char* kKestroveName = ".kestrove";
constexpr const char* kStagingName = "tmp";

// Sets the bits of the file `name` in the directory open at `dirFd` without
// following a link there. Returns 0 or the errno.
int chmodAt(int dirFd, const std::string& name, mode_t bits) {
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fchmod(fd, bits) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

// Whether the directory open at `fd` has a default ACL, which what is made
// in it inherits.
bool hasDefaultAcl(int fd) {
  return ::fgetxattr(fd, "system.posix_acl_default", nullptr, 0) >= 0 || errno == ERANGE;
}

// The names in the directory open at `fd`, "." and ".." left out; nullopt
// when it cannot be read.
std::optional<std::vector<std::string>> entryNames(int fd) {
  const int dup = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return std::nullopt;
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    ::close(dup);
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return std::nullopt;
  return names;
}

// Removes the directory `name` in the directory open at `parent` with all
// it holds, following no link (a link is removed as a link). Best effort.
void removeTreeAt(int parent, const std::string& name, int depth = 0) {
  constexpr int kMaxDepth = 256;
  const int fd = ::openat(parent, name.c_str(), kDirFlags);
  if (fd < 0) return;
  if (const auto names = entryNames(fd)) {
    for (const std::string& entry : *names) {
      if (::unlinkat(fd, entry.c_str(), 0) == 0) continue;
      if ((errno == EISDIR || errno == EPERM) && depth < kMaxDepth) {
        removeTreeAt(fd, entry, depth + 1);
      }
    }
  }
  ::close(fd);
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Unlinks from the directory open at `dirFd` every temporary file of ours
// whose run is over: a regular file of one link whose pid is neither ours nor
// a running process. A run still going (another import into the same root,
// or a pid that came back in use) keeps its files. With `andDirs` (the
// staging directory, where nothing is the user's), a staged directory of such
// a run goes too, with its content. Best effort: what cannot be listed or
// removed stays, and costs nothing but its space.
void removeStaleTemps(int dirFd, bool andDirs = false) {
  const std::optional<std::vector<std::string>> names = entryNames(dirFd);
  if (!names) return;
  const pid_t self = ::getpid();
  for (const std::string& name : *names) {
    const std::optional<pid_t> pid = base::tempNamePid(name);
    if (!pid) continue;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!base::tempOfEndedRun(*pid, st.st_ctim)) continue;
    if (S_ISDIR(st.st_mode) && andDirs) {
      // Out of the way under a name of ours first: a run this process
      // cannot see that is still filling it then fails to move it into
      // place, rather than moving in what is left of it.
      // (A temporary name still, should this run be killed in turn.)
      const std::string doomed =
          std::string(kTempPrefix) + std::to_string(self) + "-" + std::to_string(st.st_ino);
      if (::renameat2(dirFd, name.c_str(), dirFd, doomed.c_str(), RENAME_NOREPLACE) == 0) {
        removeTreeAt(dirFd, doomed);
      } else if (errno == EINVAL) {
        removeTreeAt(dirFd, name);  // the file system cannot refuse to replace
      }
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) continue;
    ::unlinkat(dirFd, name.c_str(), 0);
  }
}

// ---- Content already in place ----
//
// A file rewritten with the bytes it already holds is left as it is: its
// permission bits are what a replacement would keep anyway, so the only
// difference a rename would make is its cost (on ext4 each rename over a
// file forces the new one's writeback and the old one's discard), which a
// second migrate of an unchanged home would pay for every file.

// How much of each file is compared at a time.
constexpr std::size_t kComparePiece = std::size_t{256} << 10;

// `buf` with room for two pieces, one from each side of a comparison; it
// only ever grows, so a write that compares thousands of files fills it once.
void compareRoom(std::vector<char>& buf) {
  if (buf.size() < 2 * kComparePiece) buf.resize(2 * kComparePiece);
}

// Reads up to `size` bytes at `offset` of `fd` into `buf`; the bytes read,
// -1 on an error.
ssize_t readAt(int fd, char* buf, std::size_t size, std::int64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(fd, buf + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Whether the `text.size()` bytes at `offset` of `fd` are `text`.
bool bytesAt(int fd, std::int64_t offset, std::string_view text, std::vector<char>& buf) {
  compareRoom(buf);
  while (!text.empty()) {
    const std::size_t n = std::min(text.size(), kComparePiece);
    if (readAt(fd, buf.data(), n, offset) != static_cast<ssize_t>(n) ||
        std::memcmp(buf.data(), text.data(), n) != 0) {
      return false;
    }
    text.remove_prefix(n);
    offset += static_cast<std::int64_t>(n);
  }
  return true;
}

// Whether the first `bytes` bytes of `a` and `b` are the same, counting the
// lines of what is compared into `lines` when given.
bool sameFileBytes(int a, int b, std::int64_t bytes, std::vector<char>& buf,
                   base::LineCounter* lines) {
  compareRoom(buf);
  char* left = buf.data();
  char* right = buf.data() + kComparePiece;
  std::int64_t offset = 0;
  while (offset < bytes) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(bytes - offset, kComparePiece));
    if (readAt(a, left, n, offset) != static_cast<ssize_t>(n) ||
        readAt(b, right, n, offset) != static_cast<ssize_t>(n) ||
        std::memcmp(left, right, n) != 0) {
      return false;
    }
    if (lines != nullptr) lines->add(std::string_view(left, n));
    offset += static_cast<std::int64_t>(n);
  }
  return true;
}

// Compares pieces handed over in order with the first bytes of the file open
// at `fd`, which is `size` bytes long.
class SameBytes {
 public:
  SameBytes(int fd, std::int64_t size, std::vector<char>& buf) : fd_(fd), size_(size), buf_(buf) {}

  void add(std::string_view piece) {
    if (!same_) return;
    if (matched_ + static_cast<std::int64_t>(piece.size()) > size_ ||
        !bytesAt(fd_, matched_, piece, buf_)) {
      same_ = false;
      return;
    }
    matched_ += static_cast<std::int64_t>(piece.size());
  }
  [[nodiscard]] bool failed() const { return !same_; }
  // Whether the pieces so far made up the whole file.
  [[nodiscard]] bool same() const { return same_ && matched_ == size_; }

 private:
  int fd_;
  std::int64_t size_;
  std::vector<char>& buf_;
  std::int64_t matched_ = 0;
  bool same_ = true;
};

// Hands `same` the first `bytes` bytes of the file open at `in` with each line
// through `filter`, as `base::copyFilteredLines` writes them, stopping at the
// first difference. False when the source cannot be read or holds a line
// longer than that copy rewrites.
bool filteredLinesInto(int in, std::int64_t bytes, const base::LineFilter& filter,
                       SameBytes& same) {
  std::vector<char> piece(kComparePiece);
  std::string line;
  std::string out;
  const auto emit = [&](bool feed) {
    out.clear();
    filter(line, out);
    if (feed) out += '\n';
    same.add(out);
    line.clear();
  };
  std::int64_t offset = 0;
  while (offset < bytes && !same.failed()) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(bytes - offset, kComparePiece));
    const ssize_t got = readAt(in, piece.data(), n, offset);
    if (got < 0) return false;
    if (got == 0) break;
    offset += got;
    std::string_view rest(piece.data(), static_cast<std::size_t>(got));
    while (!rest.empty() && !same.failed()) {
      const std::size_t feed = rest.find('\n');
      if (feed == std::string_view::npos) {
        line.append(rest);
        if (line.size() > base::kMaxFilteredLine) return false;
        break;
      }
      line.append(rest.substr(0, feed));
      if (line.size() > base::kMaxFilteredLine) return false;
      emit(true);
      rest.remove_prefix(feed + 1);
    }
  }
  if (!line.empty()) emit(false);
  return true;
}

// The text of "imported_at" in the manifest open at `fd`, which the encoder
// writes near its top as a member of its own line; nullopt when it is not
// there.
std::optional<std::string> manifestStamp(int fd) {
  constexpr std::size_t kHead = std::size_t{64} << 10;
  std::string head(kHead, '\0');
  const ssize_t got = readAt(fd, head.data(), head.size(), 0);
  if (got <= 0) return std::nullopt;
  head.resize(static_cast<std::size_t>(got));
  constexpr std::string_view kMember = "\n  \"imported_at\": \"";
  const std::size_t at = head.find(kMember);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + kMember.size();
  const std::size_t to = head.find('"', from);
  if (to == std::string::npos) return std::nullopt;
  return head.substr(from, to - from);
}

}  // namespace

bool isStaleTempName(std::string_view name) {
  return base::tempNamePid(name).has_value();
}

void clearStaging(const std::string& root) {
  base::UniqueFd rootFd(
      ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.valid()) return;
  base::UniqueFd kestrove(::openat(rootFd.get(), kKestroveName, kDirFlags));
  if (!kestrove.valid()) return;
  base::UniqueFd staging(::openat(kestrove.get(), kStagingName, kDirFlags));
  if (!staging.valid()) return;
  removeStaleTemps(staging.get(), true);
  // A restore's file put back by a hard link to the snapshot's has more
  // than one link: here, where nothing is the user's, it goes too.
  if (const auto names = entryNames(staging.get())) {
    for (const std::string& name : *names) {
      const std::optional<pid_t> pid = base::tempNamePid(name);
      struct stat st {};
      if (pid && ::fstatat(staging.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode) && base::tempOfEndedRun(*pid, st.st_ctim)) {
        ::unlinkat(staging.get(), name.c_str(), 0);
      }
    }
  }
  staging.reset();
  ::unlinkat(kestrove.get(), kStagingName, AT_REMOVEDIR);  // only when empty
}

// ---- Default roots ----

std::string_view defaultHomeRelativeRoot(std::string_view toolKey) {
  for (const ToolRoot& t : kDefaultRoots) {
    if (t.key == toolKey) return t.homeRelative;
  }
  return {};
}

std::string homeDirectory() {
  const char* h = std::getenv("HOME");
  return h == nullptr ? std::string() : std::string(h);
}

std::string defaultRoot(std::string_view toolKey, std::string_view root) {
  if (!root.empty()) return std::string(root);
  const std::string_view rel = defaultHomeRelativeRoot(toolKey);
  if (rel.empty()) return ".";
  return base::joinPath(homeDirectory(), rel);
}

// ---- Strict preflight ----

Status preflightRoot(const std::string& root, const WriteOptions& options) {
  if (root.find('\0') != std::string::npos) return fail(nulRefusal("root", root));
  if (options.DryRun) return {};
  struct stat st {};
  if (!statFollowing(root, st) || !S_ISDIR(st.st_mode)) return {};
  const std::string name(manifest::kManifestFileName);
  const bool manifestFound = statFollowing(base::joinPath(root, name), st) ||
                             statFollowing(base::joinPath({root, "..", name}), st);
  const std::optional<bool> nonEmpty = hasEntries(root);
  if (!nonEmpty.has_value() || !*nonEmpty) return {};
  if (options.Policy != WritePolicy::Strict) return {};
  if (manifestFound) return {};
  return fail("refusing to write into non-empty " + base::quote(root) +
              " without --policy (strict mode). Use --policy=merge to add new files only, "
              "--policy=overwrite to replace everything, or point --root at an empty directory");
}

// ---- The check before a real write ----

namespace {

// The nearest directory at or above `path` that exists (links followed, as
// for the root), opened; -1 with errno when none can be opened.
int openNearestDir(std::string path, std::string& found) {
  while (true) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) {
      found = path;
      return fd;
    }
    const std::string up = base::dirName(path);
    if (up == path) return -1;
    path = up;
  }
}

// What a write of `bytes` asks the file system for: a thirty-second part
// more, and 1 MiB for directory blocks and the file system's own needs.
std::int64_t withFreeSpaceMargin(std::int64_t bytes) {
  return bytes + bytes / 32 + (std::int64_t{1} << 20);
}

Error unwritableDir(const std::string& path, int err) {
  return Error("unwritable directory at " + base::quote(path) + ": " + base::errnoText(err));
}

}  // namespace

Result<std::int64_t> preflightWrite(const std::string& root, std::span<const DryRunEntry> entries,
                                    WritePolicy policy) {
  TRY_ASSIGN(const std::string absRoot, base::absPath(root));
  std::string found;
  base::UniqueFd top(openNearestDir(absRoot, found));
  if (!top.valid()) return fail(base::pathError("open", root, errno));
  const bool rootExists = found == absRoot;
  if (!rootExists) {
    // Everything is made below `found`, which must take it.
    if (::faccessat(top.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
      return fail(unwritableDir(found, errno));
    }
  }
  // Directory below the root -> whether it exists; "." is the root.
  std::unordered_map<std::string, bool> dirs;
  dirs.emplace(".", rootExists);
  std::unordered_set<std::string> writable;
  // The directory of the last file looked at under overwrite: a writer
  // lists the files of one directory one after the other.
  std::string openedRel;
  base::UniqueFd opened;
  std::string lastDir = "\n";  // no directory's name
  bool lastBelow = false;
  std::int64_t room = 0;
  const auto pathOf = [&](std::string_view rel) { return base::joinPath(root, rel); };
  // The writer joins its root, as it was given or made absolute, with each
  // relative path.
  const auto prefixOf = [](const std::string& dir) {
    return dir == "." ? std::string() : dir == "/" ? dir : dir + "/";
  };
  const std::string givenPrefix = prefixOf(base::cleanPath(root));
  const std::string absPrefix = prefixOf(absRoot);
  for (const DryRunEntry& e : entries) {
    if (e.Skipped) continue;
    room += base::blockRounded(e.Bytes);
    Result<std::string> relOf = std::string();
    if (e.Path.starts_with(absPrefix)) {
      relOf = e.Path.substr(absPrefix.size());
    } else if (!base::isAbsPath(e.Path) && e.Path.starts_with(givenPrefix)) {
      relOf = e.Path.substr(givenPrefix.size());
    } else {
      relOf = base::absPath(e.Path);
      if (relOf) relOf = base::relPath(absRoot, *relOf);
    }
    // The writer never writes outside its root; what it lists there is its own.
    if (!relOf || relOf->empty() || *relOf == "." || *relOf == ".." || relOf->starts_with("../")) {
      continue;
    }
    const std::string& rel = *relOf;
    const std::string relDir = base::dirName(rel);
    // Each directory on the way, from the top, once; a writer lists the
    // files of one directory one after the other.
    if (relDir != lastDir) {
      lastDir = relDir;
      std::string lastExisting = ".";
      bool below = !rootExists;  // below a directory still to be made
      std::string prefix;
      const std::string_view dirElems = relDir == "." ? std::string_view() : relDir;
      for (const std::string_view elem : base::splitPathElements(dirElems)) {
        if (!prefix.empty()) prefix += '/';
        prefix += elem;
        if (auto it = dirs.find(prefix); it != dirs.end()) {
          if (it->second) lastExisting = prefix;
          below = below || !it->second;
          continue;
        }
        if (below) {
          dirs.emplace(prefix, false);
          room += base::blockRounded(0);
          continue;
        }
        struct stat st {};
        if (::fstatat(top.get(), prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno != ENOENT) return fail(base::pathError("stat", pathOf(prefix), errno));
          dirs.emplace(prefix, false);
          room += base::blockRounded(0);
          below = true;
          continue;
        }
        if (S_ISLNK(st.st_mode)) return fail(linkRefusal("refusing to follow", pathOf(prefix)));
        if (!S_ISDIR(st.st_mode)) return fail(base::pathError("mkdir", pathOf(prefix), ENOTDIR));
        dirs.emplace(prefix, true);
        lastExisting = prefix;
      }
      if (rootExists && writable.insert(lastExisting).second &&
          ::faccessat(top.get(), lastExisting.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return fail(unwritableDir(lastExisting == "." ? root : pathOf(lastExisting), errno));
      }
      lastBelow = below;
    }
    const bool below = lastBelow;
    if (policy == WritePolicy::Overwrite && !below && rootExists) {
      if (relDir != openedRel) {
        openedRel = relDir;
        opened.reset(relDir == "." ? -1 : ::openat(top.get(), relDir.c_str(), kDirFlags));
      }
      const int dirFd = relDir == "." ? top.get() : opened.get();
      struct stat st {};
      if (dirFd >= 0 &&
          ::fstatat(dirFd, base::baseName(rel).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return fail(linkRefusal("refusing to write through", pathOf(rel)));
        if (S_ISDIR(st.st_mode)) return fail(base::pathError("open", pathOf(rel), EISDIR));
      }
    }
  }
  return room;
}

Status checkFreeSpace(const std::string& root, std::int64_t bytes) {
  std::string found;
  TRY_ASSIGN(const std::string absRoot, base::absPath(root));
  base::UniqueFd dir(openNearestDir(absRoot, found));
  if (!dir.valid()) return fail(base::pathError("open", root, errno));
  TRY_ASSIGN(const std::int64_t available, base::freeBytes(dir.get(), found));
  const std::int64_t needed = withFreeSpaceMargin(bytes);
  if (needed <= available) return {};
  return fail(fmt::format("not enough free space in {} to write: {} bytes needed, {} available",
                          base::quote(root), needed, available));
}

std::int64_t writeSizeBound(const schema::Bundle& bundle) {
  constexpr std::int64_t kText = 3;
  constexpr std::int64_t kField = 16;
  constexpr std::int64_t kItem = 4096;
  std::int64_t texts = 0;
  std::int64_t fields = 0;
  std::int64_t items = 0;
  const auto field = [&](std::string_view s) { fields += static_cast<std::int64_t>(s.size()); };
  const auto body = [&](std::string_view inMemory, std::int64_t onDisk) {
    texts += static_cast<std::int64_t>(inMemory.size()) + onDisk;
  };
  const auto json = [&](const schema::JsonValue& v) {
    if (!v.is_null()) fields += static_cast<std::int64_t>(v.dump().size());
  };
  const auto files = [&](const std::vector<schema::SkillFile>& fs) {
    for (const schema::SkillFile& f : fs) {
      ++items;
      field(f.Path);
      body(f.Content, f.ContentBytes);
    }
  };
  const schema::Identity& id = bundle.Identity;
  for (std::string_view s : {std::string_view(id.Name), std::string_view(id.Role),
                             std::string_view(id.Voice), std::string_view(id.Mission)}) {
    field(s);
  }
  for (const std::string& p : id.Principles) field(p);
  for (const schema::Instruction& i : bundle.Instructions) {
    ++items;
    field(i.ID), field(i.Title), field(i.Source), body(i.Body, 0);
  }
  for (const schema::Memory& m : bundle.Memories) {
    ++items;
    field(m.ID), field(m.Name), field(m.Description), field(m.Type), field(m.Source);
    for (const std::string& t : m.Tags) field(t);
    body(m.Body, m.BodyBytes);
  }
  for (const schema::Skill& sk : bundle.Skills) {
    ++items;
    field(sk.ID), field(sk.Name), field(sk.Description), field(sk.Source);
    for (const auto& [key, value] : sk.Frontmatter) {
      field(key), field(schema::frontmatterText(sk, value)), json(value.Yaml);
    }
    body(sk.Body, sk.BodyBytes);
    files(sk.Files);
  }
  for (const schema::Command& c : bundle.Commands) {
    ++items;
    field(c.ID), field(c.Name), body(c.Body, c.BodyBytes);
    for (const std::string& t : c.Tools) field(t);
  }
  for (const schema::Agent& a : bundle.Agents) {
    ++items;
    field(a.ID), field(a.Name), field(a.Description), field(a.Model);
    for (const std::string& t : a.Tools) field(t);
    body(a.SystemPrompt, a.BodyBytes);
  }
  for (const schema::AgentMemory& am : bundle.AgentMemories) {
    ++items;
    field(am.ID), field(am.Agent), field(am.Path), field(am.Source), body(am.Content, 0);
  }
  for (const schema::Plugin& p : bundle.Plugins) {
    ++items;
    field(p.ID), field(p.Name), field(p.Marketplace), field(p.Description), field(p.Version);
    json(p.Manifest);
    files(p.Files);
  }
  for (const schema::Hook& h : bundle.Hooks) {
    ++items;
    field(h.ID), field(h.Name), field(h.Event), field(h.Matcher), body(h.Body, 0);
  }
  for (const schema::MCPServer& m : bundle.MCPServers) {
    ++items;
    field(m.ID), field(m.Name), field(m.Command), field(m.URL), field(m.Type);
    for (const std::string& a : m.Args) field(a);
    for (const auto& [key, value] : m.Env) field(key), field(value);
  }
  field(bundle.Settings.DefaultModel), field(bundle.Settings.Theme);
  json(bundle.Settings.Permissions), json(bundle.Settings.Raw);
  for (const schema::SessionArtifact& a : bundle.Analytics.Sessions) {
    ++items;
    field(a.ID), field(a.Kind), field(a.SourcePath), field(a.RelativePath);
    body(a.Content, a.ContentPath.empty() ? 0 : a.Bytes);
  }
  return kText * texts + kField * fields + kItem * items + (std::int64_t{1} << 20);
}

Result<bool> preflightEmptyRoot(const std::string& root, std::int64_t bound) {
  TRY_ASSIGN(const std::string absRoot, base::absPath(root));
  std::string found;
  base::UniqueFd dir(openNearestDir(absRoot, found));
  if (!dir.valid()) return false;
  if (found == absRoot) {
    // An existing root: empty, or the exact plan decides.
    base::UniqueFd listing(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* d = listing.valid() ? ::fdopendir(listing.get()) : nullptr;
    if (d == nullptr) return false;
    (void)listing.release();
    bool empty = true;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        empty = false;
        break;
      }
    }
    const bool listed = errno == 0;
    ::closedir(d);
    if (!empty || !listed) return false;
  }
  if (::faccessat(dir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return fail(unwritableDir(found == absRoot ? root : found, errno));
  }
  auto available = base::freeBytes(dir.get(), found);
  return available && withFreeSpaceMargin(bound) <= *available;
}

// ---- The target root ----

TargetRoot::TargetRoot(std::string root, const WriteOptions& options)
    : root_(std::move(root)),
      options_(options),
      tempPrefix_(".kestrove-tmp-" + std::to_string(::getpid()) + "-") {}

TargetRoot::~TargetRoot() {
  (void)finish();
  closeCachedDirs();
  closeStaging();
  closeFd(rootFd_);
}

void TargetRoot::closeCachedDirs() {
  for (const auto& [rel, fd] : dirFds_) closeFd(fd);
  dirFds_.clear();
}

std::string TargetRoot::pathOf(std::string_view rel) const {
  return base::joinPath(root_, rel);
}

// The root is the user's choice: it and its ancestors may be links. Below it
// nothing is followed.
Result<int> TargetRoot::openRoot(bool create) {
  if (rootFd_ >= 0) return rootFd_;
  // A C string would end at the NUL and name another directory.
  if (root_.find('\0') != std::string::npos) return fail(nulRefusal("root", root_));
  const std::string path = root_.empty() ? std::string(".") : base::cleanPath(root_);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    if (!create) return -1;
    if (options_.BeforeChange != nullptr) TRY((*options_.BeforeChange)());
    // Create every missing ancestor, then the root itself.
    const bool rooted = path.starts_with('/');
    std::string prefix = rooted ? "/" : "";
    for (std::string_view elem : base::splitPathElements(path)) {
      if (!prefix.empty() && prefix.back() != '/') prefix += '/';
      prefix += elem;
      if (::mkdir(prefix.c_str(), kDirMode) == 0) continue;
      if (errno != EEXIST) return fail(base::pathError("mkdir", prefix, errno));
      struct stat st {};
      if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail(base::pathError("mkdir", prefix, ENOTDIR));
      }
    }
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      created_.emplace(".");
      if (Status noted = note(Change::kCreatedDir, "."); !noted) {
        closeFd(fd);
        return std::unexpected(std::move(noted.error()));
      }
    }
  }
  if (fd < 0) return fail(base::pathError(errno == ENOTDIR ? "mkdir" : "open", root_, errno));
  rootFd_ = fd;
  if (!created_.contains(".")) sweepOnce(".", fd);
  return rootFd_;
}

Status TargetRoot::note(Change change, std::string_view rel, const struct stat* made, bool unseen) {
  if (options_.BeforeChange != nullptr) TRY((*options_.BeforeChange)());
  if (options_.Journal == nullptr) return {};
  options_.Journal->record(change, pathOf(rel), rel, made != nullptr ? made->st_dev : 0,
                           made != nullptr ? made->st_ino : 0, unseen);
  return {};
}

Status TargetRoot::checkInterrupted() const {
  if (base::interruption() != 0) return fail(base::interruptedError());
  return {};
}

void TargetRoot::sweepOnce(std::string_view relDir, int fd) {
  if (options_.DryRun || !swept_.emplace(relDir).second) return;
  removeStaleTemps(fd);
}

// `relDir` is clean and relative ("." for the root). Gives -1 when the
// directory does not exist and `create` is off.
Result<int> TargetRoot::openDir(std::string_view relDir, bool create) {
  if (relDir == "." || relDir.empty()) return openRoot(create);
  if (auto it = dirFds_.find(relDir); it != dirFds_.end()) return it->second;
  if (auto top = stagedTops_.find(relDir); top != stagedTops_.end()) {
    // Opened again after the cache was emptied: the twin is what holds the
    // content.
    const int fd = ::openat(stagingFd_, staged_[top->second].stagedName.c_str(), kDirFlags);
    if (fd < 0) return fail(base::pathError("mkdir", pathOf(relDir), errno));
    dirFds_.emplace(std::string(relDir), fd);
    return fd;
  }

  const std::string parentRel = base::dirName(relDir);
  TRY_ASSIGN(const int parent, openDir(parentRel, create));
  if (parent < 0) return -1;
  const std::string name = base::baseName(relDir);
  bool made = false;
  const std::string rel(relDir);
  const auto makeIt = [&]() -> Status {
    // Noted first, so that a run killed right after the mkdir has it in its
    // journal; an undo leaves a directory that was there before alone.
    // (Once: one made earlier in this write is made again, in vain, after
    // the cache of open directories was emptied.)
    if (!created_.contains(rel)) {
      TRY(note(Change::kCreatedDir, rel, nullptr, inStage_.contains(parentRel)));
    }
    if (::mkdirat(parent, name.c_str(), kDirMode) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return fail(base::pathError("mkdir", pathOf(relDir), errno));
    }
    return {};
  };
  // Below a directory this write created the new one cannot exist yet (but
  // for one made earlier in this write), so it is made before the open
  // rather than after a failed one.
  if (create && created_.contains(parentRel)) TRY(makeIt());
  int fd = made ? stageDir(rel, parentRel, parent) : -1;
  if (fd < 0) fd = ::openat(parent, name.c_str(), kDirFlags);
  if (fd < 0 && errno == ENOENT && !made) {
    if (!create) return -1;
    TRY(makeIt());
    fd = made ? stageDir(rel, parentRel, parent) : -1;
    if (fd < 0) fd = ::openat(parent, name.c_str(), kDirFlags);
  }
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return fail(linkRefusal("refusing to follow", pathOf(relDir)));
    }
    return fail(base::pathError("mkdir", pathOf(relDir), err == ELOOP ? ENOTDIR : err));
  }
  // Parents opened on the way stay valid: the cache is only emptied before
  // a walk starts (see `write`), never during one.
  dirFds_.emplace(rel, fd);
  if (inStage_.contains(parentRel)) inStage_.emplace(rel);
  if (made) {
    created_.emplace(rel);
  } else if (!inStage_.contains(rel)) {
    sweepOnce(relDir, fd);
  }
  return fd;
}

void TargetRoot::stageNewDirectories() {
  stageDirs_ = !options_.DryRun;
}

int TargetRoot::stageDir(const std::string& relDir, const std::string& parentRel, int parent) {
  if (!stageDirs_ || inStage_.contains(parentRel)) return -1;
  // The staging directory lives there.
  if (relDir == kKestroveName || relDir.starts_with(std::string(kKestroveName) + "/")) return -1;
  const int staging = stagingFor(relDir);
  if (staging < 0) return -1;
  const std::string place = base::baseName(relDir);
  struct stat parentSt {};
  struct stat stagingSt {};
  struct stat reservedSt {};
  if (::fstat(parent, &parentSt) != 0 || ::fstat(staging, &stagingSt) != 0 ||
      ::fstatat(parent, place.c_str(), &reservedSt, AT_SYMLINK_NOFOLLOW) != 0 ||
      parentSt.st_dev != stagingSt.st_dev) {
    return -1;
  }
  // What a directory made there inherits (a set-group-ID parent's group, a
  // default ACL) a twin made in the staging directory would not, and what
  // the staging directory passes on the new one would not have.
  if ((parentSt.st_mode & S_ISGID) != 0 || hasDefaultAcl(parent) || hasDefaultAcl(staging)) {
    return -1;
  }
  // An empty directory in the staging directory, its name in `made`.
  const auto makeEmpty = [&](std::string& made) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      made = tempPrefix_ + std::to_string(tempCounter_++);
      if (::mkdirat(staging, made.c_str(), kDirMode) == 0) return true;
      if (errno != EEXIST) break;
    }
    made.clear();
    return false;
  };
  std::string name;
  if (!makeEmpty(name)) return -1;
  const auto drop = [&](int fd) {
    closeFd(fd);
    ::unlinkat(staging, name.c_str(), AT_REMOVEDIR);
    return -1;
  };
  const int fd = ::openat(staging, name.c_str(), kDirFlags);
  if (fd < 0) return drop(fd);
  struct stat twinSt {};
  if (::fstat(fd, &twinSt) != 0 || twinSt.st_gid != reservedSt.st_gid ||
      twinSt.st_mode != reservedSt.st_mode) {
    return drop(fd);
  }
  // Whatever would refuse the twin's rename at the end (another mount of
  // the same file system, an append-only parent, a project quota, a security
  // module) refuses it now: another empty directory made beside the twin is
  // renamed over the reservation and stands in for it.
  std::string probe;
  if (!makeEmpty(probe)) return drop(fd);
  if (::renameat(staging, probe.c_str(), parent, place.c_str()) != 0) {
    ::unlinkat(staging, probe.c_str(), AT_REMOVEDIR);
    return drop(fd);
  }
  stagedTops_.emplace(relDir, staged_.size());
  staged_.push_back(StagedDir{relDir, parentRel, std::move(name)});
  inStage_.emplace(relDir);
  return fd;
}

Status TargetRoot::finish() {
  stageDirs_ = false;
  if (staged_.empty()) return {};
  // The staged changes are in the journal on disk before they come into sight.
  if (options_.Journal != nullptr) options_.Journal->flush();
  // Descriptors below the staged directories would name what is left of
  // them in the staging directory.
  closeCachedDirs();
  const std::vector<StagedDir> staged = std::move(staged_);
  staged_.clear();
  stagedTops_.clear();
  inStage_.clear();
  Status first;
  const auto keep = [&first](Status s) {
    if (!s && first) first = std::move(s);
  };
  for (const StagedDir& d : staged) {
    const std::string full = pathOf(d.rel);
    const std::string name = base::baseName(d.rel);
    if (dirFds_.size() >= kMaxCachedDirs) closeCachedDirs();
    const Result<int> parent = openDir(d.parentRel, false);
    if (!parent || *parent < 0) {
      keep(parent ? fail(base::pathError("rename", full, ENOENT)) : fail(parent.error()));
      continue;
    }
    // Over its empty twin, which goes with the rename.
    if (::renameat(stagingFd_, d.stagedName.c_str(), *parent, name.c_str()) == 0) continue;
    const int err = errno;
    if (err != ENOTEMPTY && err != EEXIST) {
      keep(fail(base::pathError("rename", full, err)));
      continue;
    }
    base::UniqueFd from(::openat(stagingFd_, d.stagedName.c_str(), kDirFlags));
    base::UniqueFd to(::openat(*parent, name.c_str(), kDirFlags));
    if (from.get() < 0 || to.get() < 0) {
      keep(fail(base::pathError("rename", full, err)));
      continue;
    }
    keep(mergeStaged(from.get(), to.get(), d.rel));
    ::unlinkat(stagingFd_, d.stagedName.c_str(), AT_REMOVEDIR);
  }
  closeCachedDirs();
  return first;
}

Status TargetRoot::mergeStaged(int from, int to, const std::string& relDir) {
  std::optional<std::vector<std::string>> names = entryNames(from);
  if (!names) return fail(base::pathError("rename", pathOf(relDir), EIO));
  // In name order, so the error reported does not depend on the directory's.
  std::sort(names->begin(), names->end());
  const bool overwrite = options_.Policy == WritePolicy::Overwrite;
  Status first;
  for (const std::string& name : *names) {
    const std::string rel = relDir + "/" + name;
    const std::string full = pathOf(rel);
    const auto refuse = [&](Error e) {
      if (first) first = fail(std::move(e));
    };
    if (::renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0) continue;
    if (errno != EEXIST && errno != EINVAL) {
      refuse(base::pathError("rename", full, errno));
      continue;
    }
    struct stat ours {};
    struct stat theirs {};
    if (::fstatat(from, name.c_str(), &ours, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (::fstatat(to, name.c_str(), &theirs, AT_SYMLINK_NOFOLLOW) != 0) {
      // The file system cannot refuse to replace (EINVAL), and nothing is there.
      if (::renameat(from, name.c_str(), to, name.c_str()) != 0) {
        refuse(base::pathError("rename", full, errno));
      }
      continue;
    }
    if (S_ISDIR(ours.st_mode)) {
      if (S_ISLNK(theirs.st_mode)) {
        refuse(linkRefusal("refusing to follow", full));
      } else if (!S_ISDIR(theirs.st_mode)) {
        refuse(base::pathError("mkdir", full, ENOTDIR));
      } else {
        base::UniqueFd sub(::openat(from, name.c_str(), kDirFlags));
        base::UniqueFd into(::openat(to, name.c_str(), kDirFlags));
        if (sub.get() < 0 || into.get() < 0) {
          refuse(base::pathError("mkdir", full, errno));
        } else if (Status s = mergeStaged(sub.get(), into.get(), rel); !s) {
          refuse(std::move(s.error()));
        } else {
          ::unlinkat(from, name.c_str(), AT_REMOVEDIR);
        }
      }
      continue;
    }
    // A file of ours where something else appeared: the policy decides, as
    // for a file that existed before the write.
    if (!overwrite) {
      ::unlinkat(from, name.c_str(), 0);
    } else if (S_ISDIR(theirs.st_mode)) {
      refuse(base::pathError("open", full, EISDIR));
    } else if (S_ISLNK(theirs.st_mode)) {
      refuse(linkRefusal("refusing to write through", full));
    } else if (const int e =
                   S_ISREG(theirs.st_mode) ? chmodAt(from, name, theirs.st_mode & 07777) : 0;
               e != 0) {
      refuse(base::pathError("chmod", full, e));
    } else if (::renameat(from, name.c_str(), to, name.c_str()) != 0) {
      refuse(base::pathError("rename", full, errno));
    }
  }
  return first;
}

// The staging directory is taken only when it is what a write of ours
// makes: a directory (no link at either level), on the root's file system,
// owned by us and writable by nobody else, since whoever may write in it
// could swap a temporary file for one of their own before it is renamed
// into place. Anything else leaves every temporary file beside its target.
void TargetRoot::openStaging(bool create) {
  if (rootFd_ < 0) {
    staging_ = Staging::kUnavailable;
    return;
  }
  if (!create) {
    // Only a staging directory that is there already, for its stale files.
    const int kestrove = ::openat(rootFd_, kKestroveName, kDirFlags);
    const int staging = kestrove < 0 ? -1 : ::openat(kestrove, kStagingName, kDirFlags);
    const bool there = staging >= 0 || (kestrove >= 0 && errno != ENOENT);
    closeFd(staging);
    closeFd(kestrove);
    if (!there) return;
  }
  staging_ = Staging::kUnavailable;
  const auto openOrMake = [&](int parent, const char* name, bool& made) {
    int fd = ::openat(parent, name, kDirFlags);
    if (fd < 0 && errno == ENOENT && ::mkdirat(parent, name, 0700) == 0) {
      made = true;
      fd = ::openat(parent, name, kDirFlags);
    }
    return fd;
  };
  struct stat rootSt {};
  if (::fstat(rootFd_, &rootSt) != 0) return;
  const auto usable = [&](int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == rootSt.st_dev && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  bool madeKestrove = false;
  const int kestrove = openOrMake(rootFd_, kKestroveName, madeKestrove);
  bool madeStaging = false;
  const int staging = kestrove < 0 ? -1 : openOrMake(kestrove, kStagingName, madeStaging);
  if (staging < 0 || !usable(staging) || !usable(kestrove)) {
    if (madeStaging) ::unlinkat(kestrove, kStagingName, AT_REMOVEDIR);
    closeFd(staging);
    if (madeKestrove) ::unlinkat(rootFd_, kKestroveName, AT_REMOVEDIR);
    closeFd(kestrove);
    return;
  }
  if (!madeStaging) removeStaleTemps(staging, true);
  kestroveFd_ = kestrove;
  stagingFd_ = staging;
  madeKestrove_ = madeKestrove_ || madeKestrove;
  staging_ = Staging::kOpen;
}

void TargetRoot::closeStaging() {
  if (stagingFd_ >= 0) {
    ::close(stagingFd_);
    stagingFd_ = -1;
    // Fails, as it should, while temporary files of another run are in it.
    ::unlinkat(kestroveFd_, kStagingName, AT_REMOVEDIR);
  }
  if (kestroveFd_ >= 0) {
    ::close(kestroveFd_);
    kestroveFd_ = -1;
    if (madeKestrove_) ::unlinkat(rootFd_, kKestroveName, AT_REMOVEDIR);
  }
  staging_ = Staging::kUnopened;
}

int TargetRoot::stagingFor(std::string_view relDir) {
  if (staging_ == Staging::kUnopened) openStaging(true);
  if (staging_ != Staging::kOpen || besideDirs_.contains(std::string(relDir))) return -1;
  return stagingFd_;
}

Status TargetRoot::makeDirs(std::string_view rel) {
  std::string cleaned;
  if (!rel.empty() && rel != ".") {
    if (rel.find('\0') != std::string_view::npos) {
      return fail(nulRefusal("path", rel));
    }
    cleaned = cleanKestroveRel(rel);
    if (cleaned.empty()) return fail(unsafeRel(rel));
  }
  if (options_.DryRun) return {};
  TRY(checkInterrupted());
  if (dirFds_.size() >= kMaxCachedDirs) closeCachedDirs();
  TRY(openDir(cleaned, true));
  return {};
}

std::span<const std::string_view> TargetRoot::textParts(const Body& body) {
  if (!body.parts.empty()) return body.parts;
  return {&body.text, 1};
}

std::size_t TargetRoot::textBytes(const Body& body) {
  std::size_t bytes = 0;
  for (const std::string_view part : textParts(body)) bytes += part.size();
  return bytes;
}

Result<bool> TargetRoot::write(const std::string& rel, const Body& body, mode_t mode,
                               bool replace) {
  if (rel.find('\0') != std::string::npos) {
    return fail(nulRefusal("path", rel));
  }
  const std::string cleaned = cleanKestroveRel(rel);
  if (cleaned.empty()) return fail(unsafeRel(rel));
  const std::string relDir = base::dirName(cleaned);
  const std::string name = base::baseName(cleaned);
  const bool overwrite = replace || options_.Policy == WritePolicy::Overwrite;
  if (dirFds_.size() >= kMaxCachedDirs) closeCachedDirs();

  if (options_.DryRun) {
    if (replace) return false;
    TRY_ASSIGN(const int dir, openDir(relDir, false));
    // Under overwrite nothing is kept, so what is at the path does not
    // matter here.
    bool skipped = false;
    bool listed = false;
    if (!overwrite) {
      struct stat st {};
      // A file this dry run already listed exists by now in the real write.
      listed = !recorded_.insert(cleaned).second;
      skipped = listed || (dir >= 0 && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
    }
    // What this dry run listed before is not on disk to compare with.
    const bool compare = skipped && !listed && options_.Kept != nullptr;
    std::int64_t bytes =
        body.source != nullptr ? body.bytes : static_cast<std::int64_t>(textBytes(body));
    bool differs = false;
    if (compare && body.produce != nullptr && body.compareProduce == nullptr) {
      // Counted and compared in one pass.
      TRY_ASSIGN(differs, keptDiffers(dir, name, body, &bytes));
    } else {
      if (body.produce != nullptr && !options_.CountBytes) {
        bytes = 0;
      } else if (body.produce != nullptr) {
        base::TextSink counter(base::countingDelivery());
        TRY((*body.produce)(counter));
        TRY(counter.finish());
        bytes = counter.size();
      }
      if (compare) {
        TRY_ASSIGN(differs, keptDiffers(dir, name, body));
      }
    }
    if (differs) ++options_.Kept->differing;
    if (options_.DryRunEntries != nullptr) {
      options_.DryRunEntries->push_back(DryRunEntry{
          pathOf(cleaned), bytes, skipped, skipped ? std::string(kKeepReason) : "", differs});
    }
    return skipped;
  }

  // Between files: a write interrupted by a signal stops here, to be undone.
  TRY(checkInterrupted());
  const std::string full = pathOf(cleaned);
  TRY_ASSIGN(const int dir, openDir(relDir, true));
  if (!stagingSwept_) {
    // What killed runs left in the staging directory goes with the first
    // file, whether or not this write needs the directory itself.
    stagingSwept_ = true;
    if (staging_ == Staging::kUnopened) openStaging(false);
  }
  // In a directory this write created nothing stands but what it wrote
  // there itself, so the look at the path waits until a rename that may not
  // replace anything finds something there (a file written twice).
  bool looked = !created_.contains(relDir);
  struct stat st {};
  bool exists = false;
  if (looked) {
    exists = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists) {
      if (!overwrite) {
        // A producer's failure leaves the comparison unmade: the file counts
        // as one that differs.
        if (options_.Kept != nullptr && keptDiffers(dir, name, body).value_or(true)) {
          ++options_.Kept->differing;
        }
        return true;
      }
      if (S_ISDIR(st.st_mode)) return fail(base::pathError("open", full, EISDIR));
      if (S_ISLNK(st.st_mode)) return fail(linkRefusal("refusing to write through", full));
    }
  }

  // Opened before the temporary file exists, so a source that went away
  // leaves nothing behind.
  int sourceFd = -1;
  if (body.source != nullptr) {
    TRY_ASSIGN(sourceFd, base::openRegularFile(*body.source));
  }
  struct SourceCloser {
    int fd;
    ~SourceCloser() { closeFd(fd); }
  } sourceCloser{sourceFd};

  // A regular file that is there is compared with the content first, and
  // stays as it is when it holds it already (its permission bits are what
  // the replacement would keep). A streamed content is compared as it comes
  // (see `writeContent`). Anything that keeps the comparison from being made
  // only means the file is replaced.
  base::UniqueFd existing;
  std::int64_t existingBytes = 0;
  struct stat existingSt {};
  if (exists && S_ISREG(st.st_mode) && body.filter == nullptr) {
    existing.reset(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (existing.valid() &&
        (::fstat(existing.get(), &existingSt) != 0 || !S_ISREG(existingSt.st_mode) ||
         existingSt.st_ino != st.st_ino || existingSt.st_dev != st.st_dev)) {
      existing.reset();
    }
    existingBytes = static_cast<std::int64_t>(existingSt.st_size);
  }
  if (existing.valid() && body.source != nullptr) {
    struct stat sourceSt {};
    if (::fstat(sourceFd, &sourceSt) == 0 &&
        std::min<std::int64_t>(std::max<std::int64_t>(body.bytes, 0), sourceSt.st_size) ==
            existingBytes) {
      base::LineCounter counter;
      if (sameFileBytes(sourceFd, existing.get(), existingBytes, compareBuf_,
                        body.lines != nullptr ? &counter : nullptr)) {
        if (body.lines != nullptr) *body.lines = counter.lines();
        return false;
      }
    }
    existing.reset();
  } else if (existing.valid() && body.produce == nullptr) {
    if (static_cast<std::int64_t>(textBytes(body)) == existingBytes) {
      std::int64_t offset = 0;
      bool same = true;
      for (const std::string_view part : textParts(body)) {
        same = bytesAt(existing.get(), offset, part, compareBuf_);
        if (!same) break;
        offset += static_cast<std::int64_t>(part.size());
      }
      if (same) return false;
    }
    existing.reset();
  }
  // Set by a streamed content that turned out to be the file's own.
  bool unchanged = false;

  // Writes the content into the file open at `fd`. A file replaced whatever
  // the policy is the user's own (config.toml): its new content is made
  // durable before it takes the old one's place.
  const auto writeContent = [&](int fd) -> Status {
    if (body.source != nullptr && body.filter != nullptr) {
      const base::FilteredCopy copy =
          base::copyFilteredLines(sourceFd, fd, body.bytes, *body.filter);
      if (copy.lineTooLong) {
        return fail("read " + *body.source + ": a line longer than " +
                    std::to_string(base::kMaxFilteredLine >> 20) + " MiB cannot be rewritten");
      }
      if (copy.err != 0) {
        TRY(checkInterrupted());
        return fail(copy.readFailed ? base::pathError("read", *body.source, copy.err)
                                    : base::pathError("write", full, copy.err));
      }
      if (body.written != nullptr) *body.written = copy.written;
      if (body.lines != nullptr) *body.lines = copy.lines;
    } else if (body.source != nullptr) {
      bool readFailed = false;
      if (const int err = base::copyBytes(sourceFd, fd, body.bytes, readFailed); err != 0) {
        TRY(checkInterrupted());
        return fail(readFailed ? base::pathError("read", *body.source, err)
                               : base::pathError("write", full, err));
      }
      // Counted after the kernel copy, from the pages it has just read: a
      // copy through our own buffer that counts on the way reads the source
      // once only, but its writes from process memory ran at times several
      // times slower than the kernel's copy on the machines measured.
      if (body.lines != nullptr) {
        base::LineCounter counter;
        if (const int err = base::countLinesAt(sourceFd, body.bytes, counter); err != 0) {
          return fail(base::pathError("read", *body.source, err));
        }
        *body.lines = counter.lines();
      }
    } else if (body.produce != nullptr) {
      // While the pieces match the existing file nothing is written; at the
      // first that does not, what matched so far is copied from it.
      std::int64_t matched = 0;
      bool comparing = existing.valid();
      const auto takeMatched = [&]() -> Status {
        comparing = false;
        bool readFailed = false;
        if (::lseek(existing.get(), 0, SEEK_SET) != 0) {
          return fail(base::pathError("read", full, errno));
        }
        if (const int err = base::copyBytes(existing.get(), fd, matched, readFailed); err != 0) {
          return fail(base::pathError(readFailed ? "read" : "write", full, err));
        }
        // The copy is of the bytes compared only if nobody wrote to the file
        // meanwhile.
        struct stat now {};
        if (::fstat(existing.get(), &now) != 0 || now.st_size != existingSt.st_size ||
            now.st_mtim.tv_sec != existingSt.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != existingSt.st_mtim.tv_nsec) {
          return fail("write " + full + ": changed by another program while it was written");
        }
        return {};
      };
      base::TextSink sink([&](std::string_view piece) -> Status {
        if (comparing) {
          if (matched + static_cast<std::int64_t>(piece.size()) <= existingBytes &&
              bytesAt(existing.get(), matched, piece, compareBuf_)) {
            matched += static_cast<std::int64_t>(piece.size());
            return {};
          }
          TRY(takeMatched());
        }
        if (const int err = base::writeAll(fd, piece); err != 0) {
          return fail(base::pathError("write", full, err));
        }
        return {};
      });
      TRY((*body.produce)(sink));
      TRY(sink.finish());
      if (comparing && matched == existingBytes) {
        unchanged = true;
        return {};
      }
      if (comparing) TRY(takeMatched());
    } else {
      if (const int err = base::writeAllParts(fd, textParts(body)); err != 0) {
        return fail(base::pathError("write", full, err));
      }
    }
    if (replace && ::fsync(fd) != 0) return fail(base::pathError("sync", full, errno));
    return {};
  };

  if (inStage_.contains(relDir)) {
    // Nobody sees this directory before `finish` moves it into place, so
    // the file is made under its own name, and goes again if its write
    // fails. One that is there already was written before by this write.
    const int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      // Closed, and removed unless written whole, also when a producer
      // throws.
      struct Unfinished {
        int fd;
        int dir;
        const std::string& name;
        bool whole = false;
        ~Unfinished() {
          closeFd(fd);
          if (!whole) ::unlinkat(dir, name.c_str(), 0);
        }
      } unfinished{fd, dir, name};
      Status written = writeContent(fd);
      struct stat made {};
      if (written && ::fstat(fd, &made) != 0) written = fail(base::pathError("stat", full, errno));
      unfinished.fd = -1;
      if (::close(fd) != 0 && written) written = fail(base::pathError("close", full, errno));
      if (!written) return std::unexpected(std::move(written.error()));
      // Seen by nobody until `finish` moves its directory into place,
      // which appends the journal first.
      TRY(note(Change::kCreatedFile, cleaned, &made, true));
      unfinished.whole = true;
      return false;
    }
    if (errno != EEXIST) return fail(base::pathError("open", full, errno));
  }

  int from = -1;
  std::string tmp;
  if (!exists) {
    // A new file is made without a name in its own directory and linked
    // into place once whole: no temporary name comes and goes, and a killed
    // run leaves nothing behind. Only a file that turns out to be there
    // after all (written twice), or a system that cannot link such a file,
    // takes the way of a replaced file below, with a temporary name.
    TRY_ASSIGN(const Unnamed made,
               writeUnnamed(cleaned, relDir, dir, name, mode, writeContent, tmp, full));
    if (made == Unnamed::kLinked) return false;
    if (made == Unnamed::kExists && !overwrite) {
      if (!tmp.empty()) ::unlinkat(dir, tmp.c_str(), 0);
      return true;
    }
    // Whatever appeared is looked at before it is replaced.
    if (made == Unnamed::kExists) looked = false;
    if (!tmp.empty()) from = dir;
  }

  // Otherwise the content goes to a fresh file, in the staging directory or
  // beside the target, and is renamed over the target, so the target is
  // either the old file or the whole new one.
  const auto abandonWith = [&](Error cause) {
    ::unlinkat(from, tmp.c_str(), 0);
    return fail(std::move(cause));
  };
  const auto abandon = [&](std::string_view op, int err) {
    return abandonWith(base::pathError(op, full, err));
  };
  if (from < 0) {
    const bool keepBits = exists && S_ISREG(st.st_mode);
    const mode_t createMode = keepBits ? mode_t{0600} : mode;
    from = stagingFor(relDir);
    int fd = from < 0 ? -1 : createTemp(from, createMode, tmp);
    if (from >= 0 && fd < 0 && errno == ENOENT) {
      // Another write into this root removed the staging directory when it
      // ended; make it again.
      closeStaging();
      from = stagingFor(relDir);
      if (from >= 0) fd = createTemp(from, createMode, tmp);
    }
    if (fd < 0) {
      from = dir;
      fd = createTemp(dir, createMode, tmp);
    }
    if (fd < 0) return fail(base::pathError("open", full, errno));
    if (keepBits && ::fchmod(fd, st.st_mode & 07777) != 0) {
      const int err = errno;
      ::close(fd);
      return abandon("chmod", err);
    }
    if (Status written = writeContent(fd); !written) {
      ::close(fd);
      return abandonWith(std::move(written.error()));
    }
    if (::close(fd) != 0) return abandon("close", errno);
    if (unchanged) {
      // Never written to, so dropping it costs the file system nothing.
      ::unlinkat(from, tmp.c_str(), 0);
      return false;
    }
  }

  // Each change is noted before the rename that makes it, with the new
  // file's inode: the undo then tells whether the rename happened.
  const auto noteRename = [&](Change change) -> Status {
    struct stat made {};
    if (::fstatat(from, tmp.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
      return abandon("stat", errno);
    }
    if (Status noted = note(change, cleaned, &made); !noted) {
      return abandonWith(std::move(noted.error()));
    }
    return {};
  };
  while (true) {
    if (!overwrite || !looked) {
      // Under strict and merge a file that appeared since the check is kept.
      TRY(noteRename(Change::kCreatedFile));
      if (::renameat2(from, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return false;
      const int err = errno;
      if (err == EEXIST && !overwrite) {
        ::unlinkat(from, tmp.c_str(), 0);
        return true;
      }
      if (err == EXDEV && from != dir) {
        TRY(moveBeside(relDir, dir, from, tmp, replace, full));
        continue;
      }
      if (err != EEXIST && err != EINVAL && err != ENOSYS) return abandon("rename", err);
      if (!looked) {
        // Something is there after all, or the file system cannot refuse to
        // replace: look at the path as for any other directory.
        looked = true;
        exists = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists) {
          if (!overwrite) {
            ::unlinkat(from, tmp.c_str(), 0);
            return true;
          }
          if (S_ISDIR(st.st_mode)) return abandon("open", EISDIR);
          if (S_ISLNK(st.st_mode))
            return abandonWith(linkRefusal("refusing to write through", full));
          if (S_ISREG(st.st_mode)) {
            if (const int e = chmodAt(from, tmp, st.st_mode & 07777); e != 0) {
              return abandon("chmod", e);
            }
          }
        }
        continue;
      }
      // The file system cannot refuse to replace; fall back to a plain rename.
    }
    TRY(noteRename(exists ? Change::kReplacedFile : Change::kCreatedFile));
    if (::renameat(from, tmp.c_str(), dir, name.c_str()) == 0) return false;
    const int err = errno;
    if (err == EXDEV && from != dir) {
      TRY(moveBeside(relDir, dir, from, tmp, replace, full));
      continue;
    }
    return abandon("rename", err);
  }
}

Result<bool> TargetRoot::keptDiffers(int dir, const std::string& name, const Body& body,
                                     std::int64_t* counted) {
  // The count of a streamed body is wanted whatever the file holds.
  const auto countOnly = [&]() -> Result<bool> {
    if (counted != nullptr && body.produce != nullptr) {
      base::TextSink counter(base::countingDelivery());
      TRY((*body.produce)(counter));
      TRY(counter.finish());
      *counted = counter.size();
    }
    return true;
  };
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return countOnly();
  base::UniqueFd kept(::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat keptSt {};
  if (!kept.valid() || ::fstat(kept.get(), &keptSt) != 0 || !S_ISREG(keptSt.st_mode)) {
    return countOnly();
  }
  const auto size = static_cast<std::int64_t>(keptSt.st_size);

  if (body.produce != nullptr) {
    SameBytes same(kept.get(), size, compareBuf_);
    bool stopped = false;
    base::TextSink sink([&](std::string_view piece) -> Status {
      same.add(piece);
      if (same.failed() && counted == nullptr) {
        stopped = true;
        return fail("differs");
      }
      return {};
    });
    Status made = body.compareProduce != nullptr ? (*body.compareProduce)(kept.get(), sink)
                                                 : (*body.produce)(sink);
    if (made) made = sink.finish();
    if (stopped) return true;
    TRY(made);
    if (counted != nullptr) *counted = sink.size();
    return !same.same();
  }
  if (body.source != nullptr) {
    auto source = base::openRegularFile(*body.source);
    if (!source) return true;
    base::UniqueFd in(*source);
    if (body.filter != nullptr) {
      SameBytes same(kept.get(), size, compareBuf_);
      return !filteredLinesInto(in.get(), body.bytes, body.filter->filter, same) || !same.same();
    }
    struct stat sourceSt {};
    if (::fstat(in.get(), &sourceSt) != 0 ||
        std::min<std::int64_t>(std::max<std::int64_t>(body.bytes, 0), sourceSt.st_size) != size) {
      return true;
    }
    return !sameFileBytes(in.get(), kept.get(), size, compareBuf_, nullptr);
  }
  if (static_cast<std::int64_t>(textBytes(body)) != size) return true;
  SameBytes same(kept.get(), size, compareBuf_);
  for (const std::string_view part : textParts(body)) same.add(part);
  return !same.same();
}

int TargetRoot::createTemp(int at, mode_t mode, std::string& tmp) {
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = tempPrefix_ + std::to_string(tempCounter_++);
    fd = ::openat(at, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

// `linkat` of the file open at `fd` to `name` in the directory open at
// `dirFd`. The descriptor itself names the file where the kernel lets us
// (recent kernels, or the right to search any directory); elsewhere its
// entry in /proc does. Returns 0 or the errno.
int TargetRoot::linkUnnamed(int fd, int dirFd, const char* name) {
  if (linkVia_ != LinkVia::kProc) {
    if (::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) {
      linkVia_ = LinkVia::kDescriptor;
      return 0;
    }
    // ENOENT: not allowed to name the descriptor itself.
    if (errno != ENOENT || linkVia_ == LinkVia::kDescriptor) return errno;
    linkVia_ = LinkVia::kProc;
  }
  std::array<char, 48> path{};
  std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, path.data(), dirFd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Writes a new file without a name in the directory open at `dir` and links
// it to `name` there. kLinked: done. kExists: something is at `name` (the
// policy decides). kNotMade: not done. With kExists, and with kNotMade once
// the content was written (the link refused: no /proc, or an error the
// rename will meet again), the whole content stands under the temporary name
// `tmp` in `dir`; `tmp` is empty when nothing was written.
Result<TargetRoot::Unnamed> TargetRoot::writeUnnamed(const std::string& rel,
                                                     const std::string& relDir, int dir,
                                                     const std::string& name, mode_t mode,
                                                     const std::function<Status(int)>& content,
                                                     std::string& tmp, const std::string& full) {
  tmp.clear();
  if (!unnamedFiles_ || noUnnamedDirs_.contains(relDir)) return Unnamed::kNotMade;
  const int fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0) {
    // Not every file system can (EOPNOTSUPP); the usual way gives the real
    // error of a directory that takes no files at all.
    noUnnamedDirs_.emplace(relDir);
    return Unnamed::kNotMade;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  TRY(content(fd));
  struct stat made {};
  if (::fstat(fd, &made) != 0) return fail(base::pathError("stat", full, errno));
  TRY(note(Change::kCreatedFile, rel, &made));
  int err = linkUnnamed(fd, dir, name.c_str());
  if (err == 0) return Unnamed::kLinked;
  const Unnamed outcome = err == EEXIST ? Unnamed::kExists : Unnamed::kNotMade;
  if (err == EEXIST) {
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
      tmp = tempPrefix_ + std::to_string(tempCounter_++);
      err = linkUnnamed(fd, dir, tmp.c_str());
    }
    if (err == 0) return outcome;
  } else {
    unnamedFiles_ = false;
  }
  tmp.clear();
  TRY(copyToTemp(fd, dir, true, tmp, full));
  return outcome;
}

Status TargetRoot::copyToTemp(int in, int at, bool sync, std::string& tmp,
                              const std::string& full) {
  struct stat st {};
  if (::lseek(in, 0, SEEK_SET) != 0 || ::fstat(in, &st) != 0) {
    return fail(base::pathError("read", full, errno));
  }
  const int out = createTemp(at, 0600, tmp);
  if (out < 0) return fail(base::pathError("open", full, errno));
  int err = ::fchmod(out, st.st_mode & 07777) == 0 ? 0 : errno;
  bool readFailed = false;
  if (err == 0) err = base::copyBytes(in, out, st.st_size, readFailed);
  if (err == 0 && sync && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  if (err == 0) return {};
  ::unlinkat(at, tmp.c_str(), 0);
  return fail(base::pathError("write", full, err));
}

// The target's directory lies on another file system than the staging
// directory (a mount point below the root): the finished temporary file is
// copied to one beside the target, and the directory's later files are
// written there straight away. On failure both temporary files are gone.
Status TargetRoot::moveBeside(const std::string& relDir, int dir, int& from, std::string& tmp,
                              bool sync, const std::string& full) {
  besideDirs_.emplace(relDir);
  const int in = ::openat(from, tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    const int err = errno;
    ::unlinkat(from, tmp.c_str(), 0);
    return fail(base::pathError("read", full, err));
  }
  std::string beside;
  Status copied = copyToTemp(in, dir, sync, beside, full);
  ::close(in);
  ::unlinkat(from, tmp.c_str(), 0);
  TRY(copied);
  from = dir;
  tmp = std::move(beside);
  return {};
}

Result<bool> writeFileWithPolicy(TargetRoot& target, std::string_view rel, std::string_view content,
                                 mode_t mode) {
  return target.write(std::string(rel), TargetRoot::Body{content}, mode, false);
}

Result<bool> writePartsWithPolicy(TargetRoot& target, std::string_view rel,
                                  std::span<const std::string_view> parts, mode_t mode) {
  TargetRoot::Body body;
  body.parts = parts;
  return target.write(std::string(rel), body, mode, false);
}

Result<bool> writeStreamWithPolicy(TargetRoot& target, std::string_view rel,
                                   const std::function<Status(base::TextSink&)>& produce,
                                   mode_t mode) {
  TargetRoot::Body body;
  body.produce = &produce;
  return target.write(std::string(rel), body, mode, false);
}

Result<bool> copyFileWithPolicy(TargetRoot& target, std::string_view rel, const std::string& source,
                                std::int64_t bytes, mode_t mode, std::int64_t* lines) {
  TargetRoot::Body body{{}, &source, bytes};
  body.lines = lines;
  if (lines != nullptr) *lines = -1;
  return target.write(std::string(rel), body, mode, false);
}

Result<bool> copyFileFilteredWithPolicy(TargetRoot& target, std::string_view rel,
                                        const std::string& source, std::int64_t bytes,
                                        const base::ParallelLineFilter& filter,
                                        std::int64_t& written, mode_t mode, std::int64_t* lines) {
  written = 0;
  TargetRoot::Body body{{}, &source, bytes};
  body.filter = &filter;
  body.written = &written;
  body.lines = lines;
  if (lines != nullptr) *lines = -1;
  return target.write(std::string(rel), body, mode, false);
}

Result<bool> writeCarriedFile(TargetRoot& target, std::string_view rel,
                              const schema::SkillFile& file, mode_t mode) {
  if (file.ContentPath.empty()) return writeFileWithPolicy(target, rel, file.Content, mode);
  return copyFileWithPolicy(target, rel, file.ContentPath, file.ContentBytes, mode);
}

Result<std::string_view> carriedBytes(const schema::SkillFile& file, std::string& storage) {
  if (file.ContentPath.empty()) return std::string_view(file.Content);
  TRY_ASSIGN(auto content, base::readRegularFile(file.ContentPath));
  if (!content) return fail("read " + file.ContentPath + ": not a regular file");
  storage = std::move(content->data);
  return std::string_view(storage);
}

namespace {

// The `bytes` bytes at `offset` of the regular file at `path`, which had
// `fileBytes` bytes when its reader took the body from it, read into
// `storage`.
Result<std::string_view> bodyOnDisk(const std::string& path, std::int64_t offset,
                                    std::int64_t bytes, std::int64_t fileBytes,
                                    std::int64_t fileMTime, std::string& storage) {
  TRY_ASSIGN(const int opened, base::openRegularFile(path));
  base::UniqueFd fd(opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(base::pathError("stat", path, errno));
  if (st.st_size != fileBytes) {
    return fail(fmt::format("read {}: changed since it was read ({} bytes, now {})", path,
                            fileBytes, static_cast<std::int64_t>(st.st_size)));
  }
  // A rewrite of the same size shows in the modification time (a record
  // made by hand may leave it 0).
  const std::int64_t mtime =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  if (fileMTime != 0 && mtime != fileMTime) {
    return fail(fmt::format("read {}: changed since it was read (modified again)", path));
  }
  if (offset < 0 || bytes < 0 || offset > st.st_size || bytes > st.st_size - offset) {
    return fail(fmt::format("read {}: shorter than the body read from it ({} bytes from {})", path,
                            bytes, offset));
  }
  storage.resize(static_cast<std::size_t>(bytes));
  std::size_t done = 0;
  while (done < storage.size()) {
    const ssize_t got = ::pread(fd.get(), storage.data() + done, storage.size() - done,
                                static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      storage.clear();
      return fail(base::pathError("read", path, err));
    }
    if (got == 0) {
      storage.clear();
      return fail(fmt::format("read {}: changed since it was read (ended after {} bytes)", path,
                              offset + static_cast<std::int64_t>(done)));
    }
    done += static_cast<std::size_t>(got);
  }
  return std::string_view(storage);
}

// `held`, the item's own body field, or the body its reader left on disk.
template <class T>
Result<std::string_view> itemBody(const T& item, const std::string& held, std::string& storage) {
  if (item.BodyPath.empty()) return std::string_view(held);
  // A body is either held or left on disk, never both.
  assert(held.empty());
  return bodyOnDisk(item.BodyPath, item.BodyOffset, item.BodyBytes, item.BodyFileBytes,
                    item.BodyFileMTime, storage);
}

}  // namespace

Result<std::string_view> bodyText(const schema::Memory& memory, std::string& storage) {
  return itemBody(memory, memory.Body, storage);
}

Result<std::string_view> bodyText(const schema::Command& command, std::string& storage) {
  return itemBody(command, command.Body, storage);
}

Result<std::string_view> bodyText(const schema::Skill& skill, std::string& storage) {
  return itemBody(skill, skill.Body, storage);
}

Result<std::string_view> bodyText(const schema::Agent& agent, std::string& storage) {
  return itemBody(agent, agent.SystemPrompt, storage);
}

Status replaceFile(TargetRoot& target, std::string_view rel, std::string_view content,
                   mode_t mode) {
  TRY(target.write(std::string(rel), TargetRoot::Body{content}, mode, true));
  return {};
}

Result<bool> writeManifest(TargetRoot& target, const manifest::Manifest& m) {
  if (std::vector<manifest::Degradation>* out = target.options().Degradations) {
    *out = m.KnownDegradations;
  }
  // Streamed: the manifest of a large home runs to tens of megabytes.
  const std::function<Status(base::TextSink&)> produce = [&m](base::TextSink& sink) {
    return manifest::EncodeTo(m, sink);
  };
  // A kept manifest that differs only in the time of its import is the one
  // this write would make: every rerun would tell it apart otherwise.
  const std::function<Status(int, base::TextSink&)> compare = [&m](int kept, base::TextSink& sink) {
    const std::optional<std::string> stamp = manifestStamp(kept);
    return stamp ? manifest::EncodeTo(m, sink, *stamp) : manifest::EncodeTo(m, sink);
  };
  TargetRoot::Body body;
  body.produce = &produce;
  body.compareProduce = &compare;
  return target.write(std::string(manifest::kManifestFileName), body, kFileMode, false);
}

std::string hookNoteLine(const schema::Hook& hook) {
  return "- `" + hook.Name + "` (event: " + hook.Event + ", language: " + hook.Language + ")";
}

}  // namespace ostrivel::writer
