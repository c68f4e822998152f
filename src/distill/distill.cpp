#include "distill/distill.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/dir_read.hpp"
#include "base/fs.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "base/temp_name.hpp"
#include "base/time.hpp"
#include "base/treewalk.hpp"
#include "base/unique_fd.hpp"
#include "distill/policy.hpp"
#include "distill/rules.hpp"
#include "signing/sha.hpp"

namespace ostrivel::distill {

namespace {

using Fd = base::UniqueFd;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string modeText(std::uint32_t mode) { return fmt::format("{:04o}", mode & 0777); }

// Reads the regular file `name` in the directory open at `at` whole, never
// through a link and never blocking on a FIFO, at most `limit` bytes.
Result<std::string> readAt(int at, const std::string& name, const std::string& path,
                           std::int64_t limit) {
  TRY_ASSIGN(const auto file, base::openFileIn(at, base::dirName(path), name));
  if (!file) return fail(base::pathError("open", path, ENOENT));
  return base::readDirFile(*file, path, limit);
}

// The names of the directory open at `dir`; nullopt, with errno set, when
// it cannot be read.
std::optional<std::vector<std::string>> entryNames(int dir) {
  const int dupFd = ::dup(dir);
  if (dupFd < 0) return std::nullopt;
  DIR* d = ::fdopendir(dupFd);
  if (d == nullptr) {
    const int err = errno;
    ::close(dupFd);
    errno = err;
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// Removes the entry `name` of the directory open at `at` and everything
// below it, never following a link (a link is removed as a link).
Status removeTreeAt(int at, const std::string& name, const std::string& path) {
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(base::pathError("lstat", path, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    Fd dir(::openat(at, name.c_str(), kDirFlags));
    if (!dir.valid()) return fail(base::pathError("open", path, errno));
    const auto names = entryNames(dir.get());
    if (!names) return fail(base::pathError("open", path, errno));
    for (const std::string& n : *names) TRY(removeTreeAt(dir.get(), n, path + "/" + n));
    if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return fail(base::pathError("remove", path, errno));
    }
    return {};
  }
  if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) {
    return fail(base::pathError("remove", path, errno));
  }
  return {};
}

// Opens (creating it, mode 0755, when missing) the directory `name` in the
// directory open at `at`, refusing a link.
Result<Fd> openOrMakeDir(int at, const std::string& name, const std::string& path) {
  if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(base::pathError("mkdir", path, errno));
  }
  Fd fd(::openat(at, name.c_str(), kDirFlags));
  if (!fd.valid()) return fail(base::pathError("open", path, errno));
  return fd;
}

// Writes `content` as `name` in the directory open at `at`: a new temporary
// file of exactly `mode` there, renamed over whatever stands at the name (a
// link is replaced, never followed). On failure nothing new is left.
Status writeAt(int at, const std::string& name, std::string_view content, mode_t mode,
               const std::string& path) {
  // A name of ours that holds the pid, so that the next apply can tell the
  // file of a killed run from the user's and remove it.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = base::nextTempName();
    fd = ::openat(at, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(base::pathError("open", path, errno));
  const auto abandon = [&](std::string_view op, int err) {
    ::unlinkat(at, tmp.c_str(), 0);
    return fail(base::pathError(op, path, err));
  };
  int err = base::writeAll(fd, content);
  std::string_view op = "write";
  // The umask must not narrow the source file's bits.
  if (err == 0 && ::fchmod(fd, mode) != 0) {
    err = errno;
    op = "chmod";
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return abandon(op, err);
  if (::renameat(at, tmp.c_str(), at, name.c_str()) != 0) return abandon("rename", errno);
  return {};
}

// Where a new bundle that replaces an old one is built: a directory of a
// temporary name beside the output directory, in its parent, that takes the
// output directory's place whole once complete.
struct Replacement {
  Fd parent;
  std::string parentPath;
  std::string outName;  // the output directory's name in the parent
  std::string tmpName;  // the new bundle's, until the swap
  mode_t mode = 0755;   // the output directory's bits, which the new one gets
};

// The snapshot's output directory, open, and its `files` directory; for a
// bundle built beside an old one, the new directory and how to swap it in.
class OutDir {
 public:
  OutDir(std::string path, Fd dir, Fd files, std::optional<Replacement> replacement = {})
      : path_(std::move(path)),
        dir_(std::move(dir)),
        files_(std::move(files)),
        replacement_(std::move(replacement)) {}

  // Puts a bundle built beside the old one in the old one's place, by one
  // exchange of the two directories, and removes the old one: a kill at any
  // moment leaves the old bundle or the new one whole at the output path,
  // and at most the other under a temporary name that the next apply
  // removes. Nothing to do for a bundle written in place.
  Status commit() {
    if (!replacement_) return {};
    const Replacement r = std::move(*replacement_);
    replacement_.reset();
    const std::string tmpPath = base::joinPath(r.parentPath, r.tmpName);
    Status swapped;
    if (::fchmod(dir_.get(), r.mode) != 0) {
      swapped = fail(base::pathError("chmod", tmpPath, errno));
    } else if (::renameat2(r.parent.get(), r.tmpName.c_str(), r.parent.get(), r.outName.c_str(),
                           RENAME_EXCHANGE) != 0) {
      // A file system that cannot exchange two names: the old bundle goes,
      // and the new one's parts are moved into its place one by one.
      swapped = errno == EINVAL ? moveInPlace(r)
                                : fail(base::pathError("rename", tmpPath, errno));
    }
    dir_.reset();
    files_.reset();
    cached_.reset();
    // The old bundle after the exchange, or what is left of the new one.
    const Status removed = removeTreeAt(r.parent.get(), r.tmpName, tmpPath);
    return swapped ? removed : swapped;
  }

  OutDir(OutDir&&) noexcept = default;
  OutDir& operator=(OutDir&&) = delete;
  // A bundle built beside the old one that was never swapped in goes again.
  ~OutDir() {
    if (!replacement_ || !replacement_->parent.valid()) return;
    dir_.reset();
    files_.reset();
    cached_.reset();
    (void)removeTreeAt(replacement_->parent.get(), replacement_->tmpName,
                       base::joinPath(replacement_->parentPath, replacement_->tmpName));
  }

  // Writes the copy of `rel` below `files`, making its directories.
  Status writeCopy(const std::string& rel, std::string_view content, mode_t mode) {
    const std::string full = base::joinPath({path_, kFilesDir, rel});
    const auto slash = rel.rfind('/');
    const std::string dirRel = slash == std::string::npos ? "" : rel.substr(0, slash);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    int at = files_.get();
    if (!dirRel.empty()) {
      if (dirRel != cachedRel_ || !cached_.valid()) {
        cached_.reset();
        Fd cur;
        std::string sofar = base::joinPath(path_, kFilesDir);
        for (const std::string_view elem : base::splitPathElements(dirRel)) {
          sofar += "/";
          sofar += elem;
          TRY_ASSIGN(Fd next,
                     openOrMakeDir(cur.valid() ? cur.get() : files_.get(), std::string(elem), sofar));
          cur = std::move(next);
        }
        cached_ = std::move(cur);
        cachedRel_ = dirRel;
      }
      at = cached_.get();
    }
    return writeAt(at, name, content, mode, full);
  }

  Status writeTop(std::string_view name, std::string_view content) {
    return writeAt(dir_.get(), std::string(name), content, 0644, base::joinPath(path_, name));
  }

 private:
  std::string path_;
  Fd dir_;
  Fd files_;
  // The old bundle replaced by the new one built in `dir_`, a part at a
  // time, the manifest last.
  Status moveInPlace(const Replacement& r) {
    TRY_ASSIGN(Fd out, openOrMakeDir(r.parent.get(), r.outName, path_));
    for (const std::string_view name : {kManifestName, kReportName}) {
      if (::unlinkat(out.get(), std::string(name).c_str(), 0) != 0 && errno != ENOENT) {
        return fail(base::pathError("remove", base::joinPath(path_, name), errno));
      }
    }
    TRY(removeTreeAt(out.get(), std::string(kFilesDir), base::joinPath(path_, kFilesDir)));
    for (const std::string_view name : {kFilesDir, kReportName, kManifestName}) {
      const std::string n(name);
      if (::renameat(dir_.get(), n.c_str(), out.get(), n.c_str()) != 0) {
        return fail(base::pathError("rename", base::joinPath(path_, name), errno));
      }
    }
    return {};
  }

  std::string cachedRel_;
  Fd cached_;
  std::optional<Replacement> replacement_;
};

// `path` (absolute, clean) with every link of its longest existing leading
// part resolved and the missing rest appended.
Result<std::string> resolveExisting(const std::string& path) {
  std::string head = path;
  std::string tail;
  for (;;) {
    auto real = base::realPath(head);
    if (real) return tail.empty() ? *real : base::joinPath(*real, tail);
    if (head == "/") return real;
    tail = tail.empty() ? base::baseName(head) : base::joinPath(base::baseName(head), tail);
    head = base::dirName(head);
  }
}

// Opens the directory at the resolved `real`, creating each missing
// directory on the way (0755), no component followed as a link.
Result<Fd> openOrMakePath(const std::string& real) {
  Fd cur(::open("/", kDirFlags));
  if (!cur.valid()) return fail(base::pathError("open", "/", errno));
  std::string sofar;
  for (const std::string_view elem : base::splitPathElements(real)) {
    sofar += "/";
    sofar += elem;
    TRY_ASSIGN(Fd next, openOrMakeDir(cur.get(), std::string(elem), sofar));
    cur = std::move(next);
  }
  return cur;
}

// Whether the directory open at `dir` holds a bundle and nothing else:
// `files`, the manifest, the report and temporary files of ours.
bool holdsOnlyBundle(int dir) {
  const auto names = entryNames(dir);
  if (!names) return false;
  return std::all_of(names->begin(), names->end(), [](const std::string& n) {
    return n == kFilesDir || n == kManifestName || n == kReportName ||
           base::tempNamePid(n).has_value();
  });
}

// Removes from the directory open at `parent` each directory of a temporary
// name of a run that is over and holding nothing but a bundle: the new
// bundle of an apply killed before its swap, or the old one of an apply
// killed after it.
void removeStaleBundles(int parent, const std::string& parentPath) {
  const auto names = entryNames(parent);
  if (!names) return;
  for (const std::string& n : *names) {
    const auto pid = base::tempNamePid(n);
    struct stat st {};
    if (!pid || ::fstatat(parent, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode) || !base::tempOfEndedRun(*pid, st.st_ctim)) {
      continue;
    }
    Fd dir(::openat(parent, n.c_str(), kDirFlags));
    if (dir.valid() && holdsOnlyBundle(dir.get())) {
      (void)removeTreeAt(parent, n, base::joinPath(parentPath, n));
    }
  }
}

// Makes the directory in which a new bundle is built beside the one at
// `real`, the open output directory `dir`, which holds nothing but that
// bundle; nullopt when its parent does not let us (a read-only or foreign
// parent, or another file system), so that the bundle is replaced in place.
Result<std::optional<std::pair<Fd, Replacement>>> makeReplacement(const std::string& real,
                                                                  int dir) {
  using Made = std::optional<std::pair<Fd, Replacement>>;
  Replacement r;
  r.parentPath = base::dirName(real);
  r.outName = base::baseName(real);
  auto parent = openOrMakePath(r.parentPath);
  if (!parent) return Made();
  r.parent = std::move(*parent);
  struct stat st {};
  struct stat parentSt {};
  if (::fstat(dir, &st) != 0) return fail(base::pathError("stat", real, errno));
  if (::fstat(r.parent.get(), &parentSt) != 0) {
    return fail(base::pathError("stat", r.parentPath, errno));
  }
  // A mount point cannot be renamed.
  if (st.st_dev != parentSt.st_dev) return Made();
  r.mode = st.st_mode & 07777;
  removeStaleBundles(r.parent.get(), r.parentPath);
  for (int attempt = 0;; ++attempt) {
    r.tmpName = base::nextTempName();
    if (::mkdirat(r.parent.get(), r.tmpName.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt == 100) return Made();
  }
  Fd made(::openat(r.parent.get(), r.tmpName.c_str(), kDirFlags));
  if (!made.valid()) {
    return fail(base::pathError("open", base::joinPath(r.parentPath, r.tmpName), errno));
  }
  return Made(std::pair<Fd, Replacement>(std::move(made), std::move(r)));
}

Result<OutDir> prepareOutDir(const std::string& out, const std::string& real, bool overwrite) {
  TRY_ASSIGN(const base::FileInfo info, base::statPath(out));
  if (info.exists && info.type != base::FileType::Directory) {
    return fail("out is not a directory: " + out);
  }
  TRY_ASSIGN(Fd dir, openOrMakePath(real));
  // What a killed apply left under temporary names goes first, wherever it
  // lies: beside the manifest, or deep in `files`, where verify would report
  // it as unexpected and no later apply would write over it.
  if (info.exists) base::removeStaleTempFilesBelow(dir.get());
  struct stat st {};
  if (info.exists && ::fstatat(dir.get(), kManifestName.data(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!overwrite) {
      return fail("distill bundle already exists at " + out + "; use --overwrite after review");
    }
    // The old bundle stays whole until the new one is: built beside it and
    // swapped in. A directory that holds more than the bundle cannot be
    // swapped without moving what else it holds; its bundle is replaced in
    // place.
    if (holdsOnlyBundle(dir.get())) {
      TRY_ASSIGN(auto made, makeReplacement(real, dir.get()));
      if (made) {
        TRY_ASSIGN(Fd files, openOrMakeDir(made->first.get(), std::string(kFilesDir),
                                           base::joinPath(out, kFilesDir)));
        return OutDir(out, std::move(made->first), std::move(files), std::move(made->second));
      }
    }
    TRY(removeTreeAt(dir.get(), std::string(kFilesDir), base::joinPath(out, kFilesDir)));
    for (const std::string_view name : {kManifestName, kReportName}) {
      if (::unlinkat(dir.get(), std::string(name).c_str(), 0) != 0 && errno != ENOENT) {
        return fail(base::pathError("remove", base::joinPath(out, name), errno));
      }
    }
  }
  TRY_ASSIGN(Fd files,
             openOrMakeDir(dir.get(), std::string(kFilesDir), base::joinPath(out, kFilesDir)));
  return OutDir(out, std::move(dir), std::move(files));
}

template <class T, class Less>
void sortStable(std::vector<T>& v, Less less) {
  std::stable_sort(v.begin(), v.end(), less);
}

void sortManifest(Manifest& m) {
  sortStable(m.Files, [](const FileEntry& a, const FileEntry& b) { return a.Path < b.Path; });
  sortStable(m.Blocked, [](const BlockedEntry& a, const BlockedEntry& b) { return a.Path < b.Path; });
  sortStable(m.Redactions, [](const RedactionItem& a, const RedactionItem& b) {
    if (a.Path != b.Path) return a.Path < b.Path;
    return a.Rule < b.Rule;
  });
}

// ---- JSON ------------------------------------------------------------------

void encodeFile(base::JsonWriter& w, const FileEntry& f) {
  w.beginObject();
  w.stringMember("path", f.Path);
  w.stringMember("sha256", f.SHA256);
  w.integerMember("bytes", f.Bytes);
  if (!f.Mode.empty()) w.stringMember("mode", f.Mode);
  if (f.Redacted) w.boolMember("redacted", true);
  w.endObject();
}

void encodeBlocked(base::JsonWriter& w, const BlockedEntry& b) {
  w.beginObject();
  w.stringMember("path", b.Path);
  w.stringMember("reason", b.Reason);
  w.endObject();
}

template <class T, class F>
void encodeList(base::JsonWriter& w, std::string_view key, const std::vector<T>& items, F each,
                bool optional) {
  if (items.empty() && optional) return;
  w.key(key);
  if (items.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const T& item : items) each(w, item);
  w.endArray();
}

// ---- Reading the manifest --------------------------------------------------

using nlohmann::json;

Error decodeError(std::string_view field, std::string_view want) {
  return Error(fmt::format("decode {}: {}: want {}", kManifestName, field, want));
}

Status readText(const json& obj, std::string_view key, std::string& out) {
  const json* v = base::findMember(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return fail(decodeError(key, "string"));
  out = v->get<std::string>();
  return {};
}

Status readInt(const json& obj, std::string_view key, std::int64_t& out) {
  const json* v = base::findMember(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_number_integer()) return fail(decodeError(key, "integer"));
  out = v->get<std::int64_t>();
  return {};
}

Status readBool(const json& obj, std::string_view key, bool& out) {
  const json* v = base::findMember(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) return fail(decodeError(key, "boolean"));
  out = v->get<bool>();
  return {};
}

template <class T, class F>
Status readList(const json& obj, std::string_view key, std::vector<T>& out, F each) {
  const json* v = base::findMember(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) return fail(decodeError(key, "array"));
  for (const json& item : *v) {
    T t{};
    TRY(each(item, t));
    out.push_back(std::move(t));
  }
  return {};
}

Status requireObject(const json& v, std::string_view what) {
  if (!v.is_object()) return fail(decodeError(what, "object"));
  return {};
}

}  // namespace

bool isInside(std::string_view root, std::string_view path) {
  auto rel = base::relPath(root, path);
  if (!rel) return false;
  if (*rel == "..") return false;
  return !rel->starts_with("../");
}

Result<InspectReport> Inspect(std::string_view source, std::string_view root) {
  TRY_ASSIGN(const Source src, resolveSource(source, root));
  InspectReport report;
  report.Root = src.root;
  report.Tool = src.tool;
  const Status walked = walk(src.root, src.tool, [&](const WalkEntry& e) -> Status {
    if (e.include) {
      report.Files.push_back({e.rel, "", e.size, modeText(e.mode), false});
    } else {
      report.Blocked.push_back({e.rel, e.reason});
    }
    return {};
  });
  TRY(walked);
  sortStable(report.Files, [](const FileEntry& a, const FileEntry& b) { return a.Path < b.Path; });
  sortStable(report.Blocked,
             [](const BlockedEntry& a, const BlockedEntry& b) { return a.Path < b.Path; });
  report.Kestrove = static_cast<std::int64_t>(report.Files.size());
  return report;
}

Result<Plan> BuildPlan(const DistillOptions& options) {
  TRY_ASSIGN(const Source src, resolveSource(options.Source, options.Root));
  Plan plan;
  plan.SourceTool = src.tool;
  plan.SourceRoot = src.root;
  plan.OutputDir = options.Out;
  TRY_ASSIGN(const RuleSet rules, RuleSet::build(options.Org, options.Blocklist));
  const Status walked = walk(src.root, src.tool, [&](const WalkEntry& e) -> Status {
    if (!e.include) {
      plan.Entries.push_back({e.rel, "block", 0, e.reason, {}});
      ++plan.Blocks;
      return {};
    }
    TRY_ASSIGN(const std::string content, readAt(e.dirFd, e.name, e.path, kMaxFileBytes));
    std::vector<RedactionHit> hits;
    (void)rules.redact(content, hits);
    plan.Entries.push_back({e.rel, "include", e.size, "", redactionRuleNames(hits)});
    ++plan.Includes;
    plan.Redactions += static_cast<std::int64_t>(hits.size());
    return {};
  });
  TRY(walked);
  sortStable(plan.Entries, [](const PlanEntry& a, const PlanEntry& b) {
    if (a.Action != b.Action) return a.Action < b.Action;
    return a.Path < b.Path;
  });
  return plan;
}

Result<Manifest> Apply(const DistillOptions& options) {
  if (options.Out.empty()) return fail("out dir required");
  TRY_ASSIGN(const Source src, resolveSource(options.Source, options.Root));
  TRY_ASSIGN(const std::string out, base::absPath(base::cleanPath(options.Out)));
  // Compared as written and with links resolved: an output path through a
  // link into the home is as much inside it as one spelled out.
  TRY_ASSIGN(const std::string realRoot, base::realPath(src.root));
  TRY_ASSIGN(const std::string realOut, resolveExisting(out));
  if (isInside(src.root, out) || isInside(realRoot, realOut)) {
    return fail("output directory must not be inside source root");
  }
  if (isInside(base::joinPath(out, kFilesDir), src.root) ||
      isInside(base::joinPath(realOut, kFilesDir), realRoot)) {
    return fail("source root must not be inside the output directory's files directory");
  }
  TRY_ASSIGN(OutDir dir, prepareOutDir(out, realOut, options.Overwrite));
  TRY_ASSIGN(const RuleSet rules, RuleSet::build(options.Org, options.Blocklist));

  Manifest m;
  m.Version = std::string(kManifestVersion);
  TRY_ASSIGN(m.CreatedAt, base::formatRFC3339(base::nowUTC()));
  m.SourceTool = src.tool;
  m.SourceRoot = src.root;
  const Status walked = walk(src.root, src.tool, [&](const WalkEntry& e) -> Status {
    if (!e.include) {
      m.Blocked.push_back({e.rel, e.reason});
      return {};
    }
    TRY_ASSIGN(const std::string content, readAt(e.dirFd, e.name, e.path, kMaxFileBytes));
    std::vector<RedactionHit> hits;
    const std::string redacted = rules.redact(content, hits);
    const std::uint32_t mode = e.mode != 0 ? e.mode : 0644;
    TRY(dir.writeCopy(e.rel, redacted, mode));
    for (RedactionHit& h : hits) {
      m.Redactions.push_back(
          {e.rel, std::move(h.rule), h.matches, std::move(h.lines), std::move(h.reason)});
    }
    m.Files.push_back({e.rel, signing::sha256Hex(redacted),
                       static_cast<std::int64_t>(redacted.size()), modeText(mode), !hits.empty()});
    return {};
  });
  TRY(walked);
  sortManifest(m);
  std::string text;
  base::JsonWriter w(text);
  encode(w, m);
  text += '\n';
  TRY(dir.writeTop(kManifestName, text));
  TRY(dir.writeTop(kReportName, redactionReport(m)));
  TRY(dir.commit());
  return m;
}

Result<Manifest> ReadManifest(std::string_view dir) {
  const std::string path = base::joinPath(dir, kManifestName);
  TRY_ASSIGN(const auto text, base::readFileIn(std::string(dir), kManifestName, kMaxManifestBytes));
  if (!text) return fail(base::pathError("open", path, ENOENT));
  TRY_ASSIGN(const json doc, base::parseJson(*text));
  TRY(requireObject(doc, "manifest"));
  Manifest m;
  TRY(readText(doc, "version", m.Version));
  TRY(readText(doc, "created_at", m.CreatedAt));
  TRY(readText(doc, "source_tool", m.SourceTool));
  TRY(readText(doc, "source_root", m.SourceRoot));
  const auto file = [](const json& v, FileEntry& f) -> Status {
    TRY(requireObject(v, "files"));
    TRY(readText(v, "path", f.Path));
    TRY(readText(v, "sha256", f.SHA256));
    TRY(readInt(v, "bytes", f.Bytes));
    TRY(readText(v, "mode", f.Mode));
    return readBool(v, "redacted", f.Redacted);
  };
  const auto blocked = [](const json& v, BlockedEntry& b) -> Status {
    TRY(requireObject(v, "blocked"));
    TRY(readText(v, "path", b.Path));
    return readText(v, "reason", b.Reason);
  };
  const auto line = [](const json& n, std::int64_t& out) -> Status {
    if (!n.is_number_integer()) return fail(decodeError("lines", "integer"));
    out = n.get<std::int64_t>();
    return {};
  };
  const auto item = [&line](const json& v, RedactionItem& r) -> Status {
    TRY(requireObject(v, "redactions"));
    TRY(readText(v, "path", r.Path));
    TRY(readText(v, "rule", r.Rule));
    TRY(readInt(v, "matches", r.Matches));
    TRY(readList(v, "lines", r.Lines, line));
    return readText(v, "reason", r.Reason);
  };
  TRY(readList(doc, "files", m.Files, file));
  TRY(readList(doc, "blocked", m.Blocked, blocked));
  TRY(readList(doc, "redactions", m.Redactions, item));
  if (m.Version != kManifestVersion) {
    return fail("unsupported distill manifest " + base::quote(m.Version));
  }
  return m;
}

Result<VerifyReport> Verify(std::string_view dirText) {
  if (dirText.empty()) return fail("bundle dir required");
  TRY_ASSIGN(const std::string dir, base::absPath(base::cleanPath(dirText)));
  TRY_ASSIGN(const Manifest m, ReadManifest(dir));
  VerifyReport report;
  report.BundleDir = dir;
  report.SourceTool = m.SourceTool;
  const std::string filesPath = base::joinPath(dir, kFilesDir);
  // The copies are read through directories opened without following links,
  // so a link planted in the snapshot is never read through.
  Fd files(::open(filesPath.c_str(), kDirFlags));
  const int filesErr = errno;
  std::set<std::string, std::less<>> listed;
  for (const FileEntry& f : m.Files) {
    listed.insert(f.Path);
    if (base::isAbsPath(f.Path) || f.Path.find("..") != std::string::npos) {
      report.Problems.push_back({f.Path, std::string(kMissingFile), "unsafe relative path"});
      continue;
    }
    const std::string full = base::joinPath(filesPath, f.Path);
    Result<std::string> content = fail(base::pathError("open", filesPath, filesErr));
    if (files.valid()) {
      auto file = base::openFileIn(files.get(), filesPath, f.Path);
      if (!file) {
        content = fail(file.error());
      } else if (!*file) {
        content = fail(base::pathError("open", full, ENOENT));
      } else {
        content = base::readDirFile(**file, full, kMaxCopyBytes);
      }
    }
    if (!content) {
      report.Problems.push_back({f.Path, std::string(kMissingFile), content.error().message});
      continue;
    }
    ++report.FilesChecked;
    if (signing::sha256Hex(*content) != f.SHA256) {
      report.Problems.push_back({f.Path, std::string(kShaMismatch), ""});
    }
    for (std::string& rule : remainingSecrets(*content)) {
      report.Problems.push_back({f.Path, std::move(rule), ""});
    }
  }
  base::TreeVisitor visitor;
  visitor.visit = [&](const base::TreeEntry& e, const Error* walkError) -> Result<base::TreeStep> {
    if (walkError != nullptr || e.rel == ".") return base::TreeStep::Continue;
    if (e.type != base::FileType::Directory && !listed.contains(e.rel)) {
      report.Problems.push_back({e.rel, std::string(kUnexpectedFile), ""});
    }
    return base::TreeStep::Continue;
  };
  // Errors of this walk never fail verify.
  (void)base::walkFileTree(filesPath, visitor);
  // The report is written last: a snapshot without it was cut short.
  const std::string reportPath = base::joinPath(dir, kReportName);
  struct stat reportSt {};
  if (::lstat(reportPath.c_str(), &reportSt) != 0) {
    report.Problems.push_back({std::string(kReportName), std::string(kMissingReport),
                               base::pathError("lstat", reportPath, errno).message});
  } else if (!S_ISREG(reportSt.st_mode)) {
    report.Problems.push_back(
        {std::string(kReportName), std::string(kMissingReport), "not a regular file"});
  }
  report.OK = report.Problems.empty();
  return report;
}

std::int64_t countRedactedFiles(const Manifest& m) {
  std::set<std::string_view> paths;
  for (const RedactionItem& r : m.Redactions) paths.insert(r.Path);
  return static_cast<std::int64_t>(paths.size());
}

void encode(base::JsonWriter& w, const InspectReport& r) {
  w.beginObject();
  w.stringMember("root", r.Root);
  w.stringMember("tool", r.Tool);
  encodeList(w, "files", r.Files, encodeFile, false);
  encodeList(w, "blocked", r.Blocked, encodeBlocked, false);
  w.integerMember("kestrove", r.Kestrove);
  w.endObject();
}

void encode(base::JsonWriter& w, const Plan& p) {
  w.beginObject();
  w.stringMember("source_tool", p.SourceTool);
  w.stringMember("source_root", p.SourceRoot);
  w.stringMember("output_dir", p.OutputDir);
  encodeList(
      w, "entries", p.Entries,
      [](base::JsonWriter& jw, const PlanEntry& e) {
        jw.beginObject();
        jw.stringMember("path", e.Path);
        jw.stringMember("action", e.Action);
        if (e.Bytes != 0) jw.integerMember("bytes", e.Bytes);
        if (!e.Reason.empty()) jw.stringMember("reason", e.Reason);
        if (!e.Redactions.empty()) {
          jw.key("redactions");
          jw.beginArray();
          for (const std::string& name : e.Redactions) jw.string(name);
          jw.endArray();
        }
        jw.endObject();
      },
      false);
  w.integerMember("includes", p.Includes);
  w.integerMember("blocks", p.Blocks);
  w.integerMember("redactions", p.Redactions);
  w.endObject();
}

void encode(base::JsonWriter& w, const Manifest& m) {
  w.beginObject();
  w.stringMember("version", m.Version);
  w.stringMember("created_at", m.CreatedAt);
  w.stringMember("source_tool", m.SourceTool);
  w.stringMember("source_root", m.SourceRoot);
  encodeList(w, "files", m.Files, encodeFile, false);
  encodeList(w, "blocked", m.Blocked, encodeBlocked, true);
  encodeList(
      w, "redactions", m.Redactions,
      [](base::JsonWriter& jw, const RedactionItem& r) {
        jw.beginObject();
        jw.stringMember("path", r.Path);
        jw.stringMember("rule", r.Rule);
        if (r.Matches != 0) jw.integerMember("matches", r.Matches);
        if (!r.Lines.empty()) {
          jw.key("lines");
          jw.beginArray();
          for (const std::int64_t line : r.Lines) jw.integer(line);
          jw.endArray();
        }
        if (!r.Reason.empty()) jw.stringMember("reason", r.Reason);
        jw.endObject();
      },
      true);
  w.endObject();
}

void encode(base::JsonWriter& w, const VerifyReport& r) {
  w.beginObject();
  w.stringMember("bundle_dir", r.BundleDir);
  w.stringMember("source_tool", r.SourceTool);
  w.integerMember("files_checked", r.FilesChecked);
  encodeList(
      w, "problems", r.Problems,
      [](base::JsonWriter& jw, const VerifyProblem& p) {
        jw.beginObject();
        jw.stringMember("path", p.Path);
        jw.stringMember("rule", p.Rule);
        if (!p.Detail.empty()) jw.stringMember("detail", p.Detail);
        jw.endObject();
      },
      true);
  w.boolMember("ok", r.OK);
  w.endObject();
}

}  // namespace ostrivel::distill
