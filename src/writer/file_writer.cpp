#include "writer/file_writer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <utility>

#include "base/fs.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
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

constexpr std::string_view kTempPrefix = ".kestrove-tmp-";

// A decimal number as std::to_string writes it: digits only, no sign, no
// leading zero unless it is "0", within the range of T.
template <class T>
std::optional<T> plainNumber(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
      (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The pid in a temporary file name of ours, nullopt for any other name.
std::optional<pid_t> tempNamePid(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return std::nullopt;
  name.remove_prefix(kTempPrefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = plainNumber<pid_t>(name.substr(0, dash));
  if (!pid || *pid <= 0 || !plainNumber<unsigned>(name.substr(dash + 1))) return std::nullopt;
  return pid;
}

// Unlinks from the directory open at `dirFd` every temporary file of ours
// whose run is over: a regular file of one link whose pid is neither ours nor
// a running process. A run still going (another import into the same root,
// or a pid that came back in use) keeps its files. Best effort: what cannot
// be listed or removed stays, and costs nothing but its space.
void removeStaleTemps(int dirFd) {
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(dir)) {
    const std::optional<pid_t> pid = tempNamePid(e->d_name);
    if (!pid || *pid == self) continue;
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink != 1) {
      continue;
    }
    ::unlinkat(fd, e->d_name, 0);
  }
  ::closedir(dir);
}


}  // namespace

bool isStaleTempName(std::string_view name) {
  return tempNamePid(name).has_value();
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

// ---- The target root ----

TargetRoot::TargetRoot(std::string root, const WriteOptions& options)
    : root_(std::move(root)),
      options_(options),
      tempPrefix_(".kestrove-tmp-" + std::to_string(::getpid()) + "-") {}

TargetRoot::~TargetRoot() {
  closeCachedDirs();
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
  }
  if (fd < 0) return fail(base::pathError(errno == ENOTDIR ? "mkdir" : "open", root_, errno));
  rootFd_ = fd;
  sweepOnce(".", fd);
  return rootFd_;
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

  TRY_ASSIGN(const int parent, openDir(base::dirName(relDir), create));
  if (parent < 0) return -1;
  const std::string name = base::baseName(relDir);
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    if (!create) return -1;
    if (::mkdirat(parent, name.c_str(), kDirMode) != 0 && errno != EEXIST) {
      return fail(base::pathError("mkdir", pathOf(relDir), errno));
    }
    fd = ::openat(parent, name.c_str(), kFlags);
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
  dirFds_.emplace(std::string(relDir), fd);
  sweepOnce(relDir, fd);
  return fd;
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
  if (dirFds_.size() >= kMaxCachedDirs) closeCachedDirs();
  TRY(openDir(cleaned, true));
  return {};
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
    struct stat st {};
    // A file this dry run already listed exists by now in the real write.
    const bool exists = !recorded_.insert(cleaned).second ||
                        (dir >= 0 && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
    const bool skipped = !overwrite && exists;
    if (options_.DryRunEntries != nullptr) {
      options_.DryRunEntries->push_back(DryRunEntry{
          pathOf(cleaned),
          body.source != nullptr ? body.bytes : static_cast<std::int64_t>(body.text.size()),
          skipped, skipped ? std::string(kKeepReason) : ""});
    }
    return skipped;
  }

  const std::string full = pathOf(cleaned);
  TRY_ASSIGN(const int dir, openDir(relDir, true));
  struct stat st {};
  const bool exists = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) {
    if (!overwrite) return true;
    if (S_ISDIR(st.st_mode)) return fail(base::pathError("open", full, EISDIR));
    if (S_ISLNK(st.st_mode)) return fail(linkRefusal("refusing to write through", full));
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

  // The content goes to a fresh file beside the target and is renamed over
  // it, so the target is either the old file or the whole new one.
  const bool keepBits = exists && S_ISREG(st.st_mode);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = tempPrefix_ + std::to_string(tempCounter_++);
    fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  keepBits ? mode_t{0600} : mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(base::pathError("open", full, errno));
  auto abandonWith = [&](Error cause) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, tmp.c_str(), 0);
    return fail(std::move(cause));
  };
  auto abandon = [&](std::string_view op, int err) {
    return abandonWith(base::pathError(op, full, err));
  };
  if (keepBits && ::fchmod(fd, st.st_mode & 07777) != 0) {
    return abandon("chmod", errno);
  }
  if (body.source != nullptr && body.lines != nullptr) {
    const base::FilteredCopy copy = base::copyFilteredLines(sourceFd, fd, body.bytes, *body.lines);
    if (copy.lineTooLong) {
      return abandonWith(Error("read " + *body.source + ": a line longer than " +
                               std::to_string(base::kMaxFilteredLine >> 20) +
                               " MiB cannot be rewritten"));
    }
    if (copy.err != 0) {
      return abandonWith(copy.readFailed ? base::pathError("read", *body.source, copy.err)
                                         : base::pathError("write", full, copy.err));
    }
    if (body.written != nullptr) *body.written = copy.written;
  } else if (body.source != nullptr) {
    bool readFailed = false;
    if (const int err = base::copyBytes(sourceFd, fd, body.bytes, readFailed); err != 0) {
      return abandonWith(readFailed ? base::pathError("read", *body.source, err)
                                    : base::pathError("write", full, err));
    }
  } else if (const int err = base::writeAll(fd, body.text); err != 0) {
    return abandon("write", err);
  }
  // A file replaced whatever the policy is the user's own (config.toml): make
  // its new content durable before it takes the old one's place.
  if (replace && ::fsync(fd) != 0) return abandon("sync", errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon("close", errno);

  if (!overwrite) {
    // Under strict and merge a file that appeared since the check is kept.
    if (::renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return false;
    if (errno == EEXIST) {
      ::unlinkat(dir, tmp.c_str(), 0);
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return abandon("rename", errno);
    // The file system cannot refuse to replace; fall back to a plain rename.
  }
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) return abandon("rename", errno);
  return false;
}

Result<bool> writeFileWithPolicy(TargetRoot& target, std::string_view rel, std::string_view content,
                                 mode_t mode) {
  return target.write(std::string(rel), TargetRoot::Body{content}, mode, false);
}

Result<bool> copyFileWithPolicy(TargetRoot& target, std::string_view rel, const std::string& source,
                                std::int64_t bytes, mode_t mode) {
  return target.write(std::string(rel), TargetRoot::Body{{}, &source, bytes}, mode, false);
}

Result<bool> copyFileFilteredWithPolicy(TargetRoot& target, std::string_view rel,
                                        const std::string& source, std::int64_t bytes,
                                        const base::LineFilter& filter, std::int64_t& written,
                                        mode_t mode) {
  written = 0;
  TargetRoot::Body body{{}, &source, bytes};
  body.lines = &filter;
  body.written = &written;
  return target.write(std::string(rel), body, mode, false);
}

Status replaceFile(TargetRoot& target, std::string_view rel, std::string_view content,
                   mode_t mode) {
  TRY(target.write(std::string(rel), TargetRoot::Body{content}, mode, true));
  return {};
}

Result<bool> writeManifest(TargetRoot& target, const manifest::Manifest& m) {
  return writeFileWithPolicy(target, manifest::kManifestFileName, manifest::Encode(m), kFileMode);
}

std::string hookNoteLine(const schema::Hook& hook) {
  return "- `" + hook.Name + "` (event: " + hook.Event + ", language: " + hook.Language + ")";
}

}  // namespace ostrivel::writer
