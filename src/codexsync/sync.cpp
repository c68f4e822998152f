#include "codexsync/sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/json.hpp"
#include "base/path.hpp"
#include "secrets/secret_text.hpp"
#include "base/strings.hpp"
#include "base/treewalk.hpp"
#include "base/dir_read.hpp"
#include "secrets/restore.hpp"
#include "codexsync/policy.hpp"
#include "signing/sha.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::codexsync {

namespace {

using Fd = base::UniqueFd;

// Plan reasons of a copy that holds redaction placeholders.
constexpr std::string_view kKeptLiveValuesReason =
    "target differs; what is written keeps the target's live values";
constexpr std::string_view kFillInReason = "holds redacted values; fill them in";

// The reason of a copy whose placeholders the target's file does not show
// all of: the lines of the copy it does not show.
std::string keptTargetReason(const std::vector<std::size_t>& left) {
  return secrets::lineList(left) +
         (left.size() == 1 ? " holds a redacted value" : " hold redacted values") +
         " the target's file does not show; target kept, merge it by hand";
}

std::string modeText(std::uint32_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777U);
  return buf;
}

void sortFiles(std::vector<FileEntry>& files) {
  std::sort(files.begin(), files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.Path < b.Path; });
}

void sortBlocked(std::vector<BlockedEntry>& blocked) {
  std::sort(blocked.begin(), blocked.end(),
            [](const BlockedEntry& a, const BlockedEntry& b) { return a.Path < b.Path; });
}

void sortManifest(Manifest& m) {
  sortFiles(m.Files);
  sortBlocked(m.Blocked);
  std::sort(m.Redactions.begin(), m.Redactions.end(),
            [](const RedactionItem& a, const RedactionItem& b) {
              return a.Path != b.Path ? a.Path < b.Path : a.Rule < b.Rule;
            });
}

Result<base::FileInfo> statAt(int dirFd, const std::string& name, const std::string& path) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(base::pathError("lstat", path, errno));
  }
  base::FileInfo info;
  info.exists = true;
  info.type = S_ISREG(st.st_mode)   ? base::FileType::Regular
              : S_ISDIR(st.st_mode) ? base::FileType::Directory
              : S_ISLNK(st.st_mode) ? base::FileType::Symlink
                                    : base::FileType::Other;
  info.mode = st.st_mode & 07777;
  info.size = st.st_size;
  return info;
}

// `path` with the links of its longest existing beginning resolved and the
// rest joined on as written, so a directory not made yet is judged by where
// it would be made.
std::string resolveExisting(const std::string& path) {
  std::string head = path;
  std::string rest;
  while (true) {
    if (auto real = base::realPath(head)) return base::joinPath(*real, rest);
    if (head == "/" || head == ".") return path;
    rest = base::joinPath(base::baseName(head), rest);
    head = base::dirName(head);
  }
}

// ---- JSON -----------------------------------------------------------------

void writeFiles(base::JsonWriter& w, const std::vector<FileEntry>& files) {
  if (files.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const FileEntry& f : files) {
    w.beginObject();
    w.stringMember("path", f.Path);
    w.stringMember("sha256", f.SHA256);
    w.integerMember("bytes", f.Bytes);
    if (!f.Mode.empty()) w.stringMember("mode", f.Mode);
    if (f.Redacted) w.boolMember("redacted", true);
    w.endObject();
  }
  w.endArray();
}

void writeBlocked(base::JsonWriter& w, const std::vector<BlockedEntry>& blocked) {
  w.beginArray();
  for (const BlockedEntry& b : blocked) {
    w.beginObject();
    w.stringMember("path", b.Path);
    w.stringMember("reason", b.Reason);
    w.endObject();
  }
  w.endArray();
}

// ---- Manifest decoding ----------------------------------------------------

Result<std::string> textMember(const nlohmann::json& obj, const char* key, const char* where) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string())
    return fail(std::string("decode ") + where + ": " + key + " is not a string");
  return it->get<std::string>();
}

Result<const nlohmann::json*> listMember(const nlohmann::json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  if (!it->is_array()) return fail(std::string("decode manifest: ") + key + " is not a list");
  return &*it;
}

Result<Manifest> decodeManifest(const nlohmann::json& doc) {
  if (!doc.is_object()) return fail("decode manifest: not a JSON object");
  Manifest m;
  TRY_ASSIGN(m.Version, textMember(doc, "version", "manifest"));
  TRY_ASSIGN(m.SourceTool, textMember(doc, "source_tool", "manifest"));
  TRY_ASSIGN(m.SourceRoot, textMember(doc, "source_root", "manifest"));
  TRY_ASSIGN(const std::string created, textMember(doc, "created_at", "manifest"));
  if (!created.empty()) {
    auto t = base::parseRFC3339(created);
    if (!t) return fail(t.error().wrap("decode manifest: created_at"));
    m.CreatedAt = *t;
  }
  TRY_ASSIGN(const nlohmann::json* files, listMember(doc, "files"));
  if (files != nullptr) {
    for (const nlohmann::json& f : *files) {
      if (!f.is_object()) return fail("decode manifest: a file entry is not an object");
      FileEntry e;
      TRY_ASSIGN(e.Path, textMember(f, "path", "manifest file"));
      TRY_ASSIGN(e.SHA256, textMember(f, "sha256", "manifest file"));
      TRY_ASSIGN(e.Mode, textMember(f, "mode", "manifest file"));
      if (const auto b = f.find("bytes"); b != f.end() && !b->is_null()) {
        if (!b->is_number_integer()) return fail("decode manifest file: bytes is not an integer");
        e.Bytes = b->get<std::int64_t>();
      }
      if (const auto r = f.find("redacted"); r != f.end() && !r->is_null()) {
        if (!r->is_boolean()) return fail("decode manifest file: redacted is not a boolean");
        e.Redacted = r->get<bool>();
      }
      m.Files.push_back(std::move(e));
    }
  }
  TRY_ASSIGN(const nlohmann::json* blocked, listMember(doc, "blocked"));
  if (blocked != nullptr) {
    for (const nlohmann::json& b : *blocked) {
      if (!b.is_object()) return fail("decode manifest: a blocked entry is not an object");
      BlockedEntry e;
      TRY_ASSIGN(e.Path, textMember(b, "path", "manifest blocked entry"));
      TRY_ASSIGN(e.Reason, textMember(b, "reason", "manifest blocked entry"));
      m.Blocked.push_back(std::move(e));
    }
  }
  TRY_ASSIGN(const nlohmann::json* redactions, listMember(doc, "redactions"));
  if (redactions != nullptr) {
    for (const nlohmann::json& r : *redactions) {
      if (!r.is_object()) return fail("decode manifest: a redaction is not an object");
      RedactionItem e;
      TRY_ASSIGN(e.Path, textMember(r, "path", "manifest redaction"));
      TRY_ASSIGN(e.Rule, textMember(r, "rule", "manifest redaction"));
      m.Redactions.push_back(std::move(e));
    }
  }
  return m;
}

std::string backupStamp() {
  const base::CivilTime c = base::civil(base::nowUTC());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return buf;
}

// Makes a new backup directory below the target root and gives its path
// relative to the root. A stamp already taken (an apply in the same second)
// gets "-1", "-2", ...: the directory is created exclusively, so no backup
// ever lands among another's files.
// Backups hold the user's own files as they were, secrets and all: their
// directories are the owner's alone.
constexpr mode_t kBackupDirMode = 0700;

// The permission bits a manifest entry records ("0600"), for a file apply
// creates; 0644 when the entry has none or they are zero.
mode_t entryMode(const FileEntry& f) {
  if (f.Mode.empty() || f.Mode.size() > 4) return writer::kFileMode;
  mode_t bits = 0;
  for (const char c : f.Mode) {
    if (c < '0' || c > '7') return writer::kFileMode;
    bits = bits * 8 + static_cast<mode_t>(c - '0');
  }
  bits &= 0777;
  return bits == 0 ? writer::kFileMode : bits;
}

Result<std::string> makeBackupDir(const std::string& root, base::WriteJournal* journal) {
  TRY_ASSIGN(Fd rootFd, base::openDir(root));
  if (!rootFd.valid()) return fail(base::pathError("open", root, ENOENT));
  const std::string backups(kBackupsDir);
  const std::string backupsPath = base::joinPath(root, backups);
  // Each directory is noted before it is made, as the writer notes its own.
  const auto note = [&](const std::string& rel) {
    if (journal != nullptr) {
      journal->record(base::WriteJournal::Change::kCreatedDir, base::joinPath(root, rel), rel);
    }
  };
  struct stat st {};
  if (::fstatat(rootFd.get(), backups.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) note(backups);
  if (::mkdirat(rootFd.get(), backups.c_str(), kBackupDirMode) != 0 && errno != EEXIST) {
    return fail(base::pathError("mkdir", backupsPath, errno));
  }
  Fd dir(::openat(rootFd.get(), backups.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR) {
      return fail("refusing to follow symbolic link " + backupsPath);
    }
    return fail(base::pathError("open", backupsPath, err));
  }
  const std::string stamp = backupStamp();
  for (int n = 0;; ++n) {
    const std::string name = n == 0 ? stamp : stamp + "-" + std::to_string(n);
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    note(backups + "/" + name);
    if (::mkdirat(dir.get(), name.c_str(), kBackupDirMode) == 0) return backups + "/" + name;
    if (errno != EEXIST)
      return fail(base::pathError("mkdir", base::joinPath(backupsPath, name), errno));
  }
}

// The bundle's copy of `path`, checked against the digest its manifest
// entry records.
Result<std::string> readCopy(int bundleFd, const std::string& bundleDir, const FileEntry& e) {
  const std::string rel = std::string(kFilesDir) + "/" + e.Path;
  const std::string full = base::joinPath(bundleDir, rel);
  auto opened = base::openFileIn(bundleFd, bundleDir, rel);
  if (!opened) return fail(opened.error().wrap("read bundle file " + e.Path));
  if (!*opened) {
    return fail(base::pathError("open", full, ENOENT).wrap("read bundle file " + e.Path));
  }
  auto data = base::readDirFile(**opened, full, kMaxSyncBytes);
  if (!data) return fail(data.error().wrap("read bundle file " + e.Path));
  if (signing::sha256Hex(*data) != e.SHA256) {
    return fail("bundle file " + e.Path + " does not match its manifest digest");
  }
  return std::move(*data);
}

}  // namespace

Result<std::string> cleanRoot(const std::string& root) {
  std::string r = root;
  if (r.empty()) r = base::joinPath(writer::homeDirectory(), ".codex");
  return base::absPath(base::cleanPath(r));
}

Status walkCodex(const std::string& root, const std::function<Status(const WalkItem&)>& visit) {
  base::TreeVisitor visitor;
  visitor.visit = [&](const base::TreeEntry& e, const Error* walkError) -> Result<base::TreeStep> {
    if (walkError != nullptr) return fail(*walkError);
    if (e.rel == ".") return base::TreeStep::Continue;
    if (e.type == base::FileType::Directory) {
      if (!skipDir(e.rel)) return base::TreeStep::Continue;
      auto info = statAt(e.dirFd, e.name, e.path);
      if (info) {
        TRY(visit(WalkItem{e.rel + "/", false, std::string(skipDirReason(e.rel)), *info, e.dirFd,
                           e.name}));
      }
      return base::TreeStep::SkipDir;
    }
    TRY_ASSIGN(const base::FileInfo info, statAt(e.dirFd, e.name, e.path));
    if (info.type != base::FileType::Regular) return base::TreeStep::Continue;
    Classification c = classify(e.rel, info.size);
    if (c.sync || !c.reason.empty()) {
      TRY(visit(WalkItem{e.rel, c.sync, std::move(c.reason), info, e.dirFd, e.name}));
    }
    return base::TreeStep::Continue;
  };
  base::TreeWalkOptions opts;
  opts.followRoot = true;
  return base::walkFileTree(root, visitor, opts);
}

Result<InspectReport> InspectCodex(const std::string& root) {
  InspectReport r;
  TRY_ASSIGN(r.Root, cleanRoot(root));
  TRY(walkCodex(r.Root, [&](const WalkItem& item) -> Status {
    if (item.sync) {
      r.Files.push_back(FileEntry{item.rel, "", item.info.size, modeText(item.info.mode), false});
    } else {
      r.Blocked.push_back(BlockedEntry{item.rel, item.reason});
    }
    return {};
  }));
  sortFiles(r.Files);
  sortBlocked(r.Blocked);
  r.Kestrove = static_cast<std::int64_t>(r.Files.size());
  return r;
}

Result<Manifest> ExportCodex(const std::string& root, const std::string& outDir) {
  TRY_ASSIGN(const std::string src, cleanRoot(root));
  if (outDir.empty()) return fail("out dir required");
  TRY_ASSIGN(const std::string out, base::absPath(outDir));
  // The copies must not land in the home they are taken from: a later
  // export would carry them, and a walk could meet its own output.
  const auto realSrc = base::realPath(src);
  if (base::isWithin(src, out) || (realSrc && base::isWithin(*realSrc, resolveExisting(out)))) {
    return fail("refusing output directory " + out + " inside the Codex root " + src);
  }

  writer::WriteOptions opts;
  opts.Policy = writer::WritePolicy::Overwrite;
  writer::TargetRoot target(out, opts);
  TRY(target.makeDirs(kFilesDir));

  Manifest m;
  m.Version = kManifestVersion;
  m.CreatedAt = base::nowUTC();
  m.SourceTool = "codex";
  m.SourceRoot = src;
  const Status walked = walkCodex(src, [&](const WalkItem& item) -> Status {
    if (!item.sync) {
      m.Blocked.push_back(BlockedEntry{item.rel, item.reason});
      return {};
    }
    const std::string full = base::joinPath(src, item.rel);
    auto opened = base::openFileIn(item.dirFd, base::dirName(full), item.name);
    if (!opened) return std::unexpected(opened.error());
    // Gone since it was listed: nothing to carry.
    if (!*opened) return {};
    TRY_ASSIGN(const std::string data, base::readDirFile(**opened, full, kMaxSyncBytes));
    ScrubResult clean = scrubBytes(data);
    for (std::string& rule : clean.rules) m.Redactions.push_back(RedactionItem{item.rel, rule});
    const std::uint32_t bits = (*opened)->mode & 0777;
    const std::uint32_t mode = bits == 0 ? writer::kFileMode : bits;
    TRY(writer::writeFileWithPolicy(target, std::string(kFilesDir) + "/" + item.rel, clean.content,
                                    mode));
    m.Files.push_back(FileEntry{item.rel, signing::sha256Hex(clean.content),
                                static_cast<std::int64_t>(clean.content.size()), modeText(mode),
                                !clean.rules.empty()});
    return {};
  });
  TRY(walked);
  sortManifest(m);
  TRY(writer::writeFileWithPolicy(target, kManifestName, encodeManifest(m) + "\n",
                                  writer::kFileMode));
  return m;
}

Result<Manifest> ReadManifest(const std::string& dir) {
  const std::string path = base::joinPath(dir, kManifestName);
  TRY_ASSIGN(const auto text, base::readFileIn(dir, kManifestName, kMaxManifestBytes));
  if (!text) return fail(base::pathError("open", path, ENOENT));
  TRY_ASSIGN(const nlohmann::json doc, base::parseJson(*text));
  TRY_ASSIGN(Manifest m, decodeManifest(doc));
  if (m.Version != kManifestVersion)
    return fail("unsupported sync manifest " + base::quote(m.Version));
  return m;
}

namespace {

// The plan of `PlanCodex` from the manifest `m` read already.
Result<Plan> planFrom(const Manifest& m, const std::string& bundleDir,
                      const std::string& targetRoot) {
  Plan plan;
  TRY_ASSIGN(plan.TargetRoot, cleanRoot(targetRoot));
  TRY_ASSIGN(Fd bundleFd, base::openDir(bundleDir));
  if (!bundleFd.valid()) return fail(base::pathError("open", bundleDir, ENOENT));
  TRY_ASSIGN(Fd targetFd, base::openDir(plan.TargetRoot));

  std::set<std::string_view> seen;
  for (const FileEntry& e : m.Files) {
    if (!syncablePath(e.Path)) {
      return fail("refusing manifest path " + base::quote(e.Path) + ": not a path sync exports");
    }
    if (!seen.insert(e.Path).second) return fail("duplicate manifest path " + base::quote(e.Path));
  }
  for (const FileEntry& e : m.Files) {
    TRY_ASSIGN(const std::string copy, readCopy(bundleFd.get(), bundleDir, e));
    PlanEntry entry{e.Path, "write", static_cast<std::int64_t>(copy.size()), ""};
    if (targetFd.valid()) {
      const std::string full = base::joinPath(plan.TargetRoot, e.Path);
      auto opened = base::openFileIn(targetFd.get(), plan.TargetRoot, e.Path);
      if (!opened) return fail(opened.error().wrap("read target " + e.Path));
      if (*opened) {
        const bool redacted = secrets::holdsRedactionPlaceholder(copy);
        bool same = (*opened)->size == static_cast<std::int64_t>(copy.size());
        std::optional<std::string> data;
        if (same || redacted) {
          auto read = base::readDirFile(**opened, full, -1);
          if (!read) return fail(read.error().wrap("read target " + e.Path));
          data = std::move(*read);
          same = same && signing::sha256Hex(*data) == e.SHA256;
        }
        std::optional<secrets::TargetValues> restored;
        if (!same && redacted) {
          // A copy whose secrets were taken out only ever replaces the
          // target's file with all of the target's own values put back: a
          // line whose target line cannot be told could stand where the
          // target has its value.
          restored = secrets::withTargetValues(copy, *data);
          same = restored->told() && restored->Text == *data;
        }
        entry.Action = same ? "skip" : "conflict";
        entry.Reason = same ? "identical" : "target differs";
        if (!same && redacted) {
          if (restored->told()) {
            entry.Reason = std::string(kKeptLiveValuesReason);
          } else {
            entry.Action = "skip";
            entry.Reason = keptTargetReason(restored->Untold);
          }
        }
      }
    }
    if (entry.Action == "write" && secrets::holdsRedactionPlaceholder(copy)) {
      entry.Reason = std::string(kFillInReason);
    }
    if (entry.Action == "write") {
      ++plan.Writes;
    } else if (entry.Action == "skip") {
      ++plan.Skips;
    } else {
      ++plan.Conflicts;
    }
    plan.Entries.push_back(std::move(entry));
  }
  return plan;
}

}  // namespace

Result<Plan> PlanCodex(const std::string& bundleDir, const std::string& targetRoot) {
  TRY_ASSIGN(const Manifest m, ReadManifest(bundleDir));
  return planFrom(m, bundleDir, targetRoot);
}

Result<ApplyReport> ApplyCodex(const std::string& bundleDir, const std::string& targetRoot,
                               bool overwrite,
                               const std::function<Status(const Plan&)>& beforeWrite,
                               base::WriteJournal* journal) {
  // One read of the manifest: the digests checked below are those the plan
  // checked its paths and copies by.
  TRY_ASSIGN(const Manifest m, ReadManifest(bundleDir));
  ApplyReport report;
  TRY_ASSIGN(report.Plan, planFrom(m, bundleDir, targetRoot));
  const Plan& plan = report.Plan;
  if (plan.Conflicts > 0 && !overwrite) {
    return fail(std::to_string(plan.Conflicts) +
                " conflicts; rerun plan, then use --overwrite to replace conflicting files");
  }
  std::unordered_map<std::string_view, const FileEntry*> byPath;
  for (const FileEntry& f : m.Files) byPath.emplace(f.Path, &f);
  TRY_ASSIGN(Fd bundleFd, base::openDir(bundleDir));
  if (!bundleFd.valid()) return fail(base::pathError("open", bundleDir, ENOENT));

  if (beforeWrite) TRY(beforeWrite(plan));
  std::string backupRel;
  if (plan.Conflicts > 0) {
    TRY_ASSIGN(backupRel, makeBackupDir(plan.TargetRoot, journal));
    report.BackupDir = base::joinPath(plan.TargetRoot, backupRel);
  }
  writer::WriteOptions opts;
  opts.Policy = writer::WritePolicy::Overwrite;
  opts.Journal = journal;
  writer::TargetRoot target(plan.TargetRoot, opts);
  Fd rootFd;
  for (const PlanEntry& p : plan.Entries) {
    if (p.Action == "skip") continue;
    // The copy is read and checked again: it may have changed since the plan.
    TRY_ASSIGN(const std::string copy, readCopy(bundleFd.get(), bundleDir, *byPath.at(p.Path)));
    // A root that did not exist is made by the first write.
    if (!rootFd.valid()) {
      TRY_ASSIGN(rootFd, base::openDir(plan.TargetRoot));
    }
    std::optional<base::DirFile> current;
    if (rootFd.valid()) {
      auto opened = base::openFileIn(rootFd.get(), plan.TargetRoot, p.Path);
      if (!opened) return fail(opened.error().wrap("read target " + p.Path));
      current = std::move(*opened);
    }
    if (p.Action == "write" && current) {
      return fail("target " + p.Path + " appeared after the plan");
    }
    const std::string* written = &copy;
    std::string restoredText;
    if (p.Action == "conflict" && current) {
      const std::string full = base::joinPath(plan.TargetRoot, p.Path);
      auto old = base::readDirFile(*current, full, -1);
      if (!old) return fail(old.error().wrap("read target " + p.Path));
      if (secrets::holdsRedactionPlaceholder(copy)) {
        secrets::TargetValues restored = secrets::withTargetValues(copy, *old);
        if (!restored.told()) return fail("target " + p.Path + " changed after the plan");
        restoredText = std::move(restored.Text);
        written = &restoredText;
      }
      // A backup is never readable by more users than the file it keeps.
      const mode_t bits = static_cast<mode_t>(current->mode & 0777);
      TRY(writer::writeFileWithPolicy(target, backupRel + "/" + p.Path, *old,
                                      bits == 0 ? mode_t{0600} : bits));
    }
    TRY(writer::writeFileWithPolicy(target, p.Path, *written, entryMode(*byPath.at(p.Path))));
    ++report.Applied;
  }
  return report;
}

std::vector<writer::DryRunEntry> plannedWrites(const Plan& plan) {
  std::vector<writer::DryRunEntry> out;
  const std::string backups = std::string(kBackupsDir) + "/" + backupStamp();
  for (const PlanEntry& p : plan.Entries) {
    writer::DryRunEntry d;
    d.Path = base::joinPath(plan.TargetRoot, p.Path);
    // A file left as it is takes no room; the directories on its way are
    // opened all the same.
    d.Bytes = p.Action == "skip" ? 0 : p.Bytes;
    out.push_back(std::move(d));
    if (p.Action != "conflict") continue;
    writer::DryRunEntry backup;
    backup.Path = base::joinPath(plan.TargetRoot, backups + "/" + p.Path);
    struct stat st {};
    if (::lstat(out.back().Path.c_str(), &st) == 0) backup.Bytes = st.st_size;
    out.push_back(std::move(backup));
  }
  return out;
}

std::string encodeInspectReport(const InspectReport& r) {
  std::string out;
  base::JsonWriter w(out);
  w.beginObject();
  w.stringMember("root", r.Root);
  w.stringMember("tool", r.Tool);
  w.key("files");
  writeFiles(w, r.Files);
  w.key("blocked");
  if (r.Blocked.empty()) {
    w.null();
  } else {
    writeBlocked(w, r.Blocked);
  }
  w.integerMember("kestrove", r.Kestrove);
  w.endObject();
  return out;
}

std::string encodeManifest(const Manifest& m) {
  std::string out;
  base::JsonWriter w(out);
  w.beginObject();
  w.stringMember("version", m.Version);
  auto created = base::formatRFC3339(base::inUTC(m.CreatedAt));
  w.stringMember("created_at", created ? *created : "");
  w.stringMember("source_tool", m.SourceTool);
  w.stringMember("source_root", m.SourceRoot);
  w.key("files");
  writeFiles(w, m.Files);
  if (!m.Blocked.empty()) {
    w.key("blocked");
    writeBlocked(w, m.Blocked);
  }
  if (!m.Redactions.empty()) {
    w.key("redactions");
    w.beginArray();
    for (const RedactionItem& r : m.Redactions) {
      w.beginObject();
      w.stringMember("path", r.Path);
      w.stringMember("rule", r.Rule);
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
  return out;
}

std::string encodePlan(const Plan& p) {
  std::string out;
  base::JsonWriter w(out);
  w.beginObject();
  w.stringMember("target_root", p.TargetRoot);
  w.key("entries");
  if (p.Entries.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const PlanEntry& e : p.Entries) {
      w.beginObject();
      w.stringMember("path", e.Path);
      w.stringMember("action", e.Action);
      w.integerMember("bytes", e.Bytes);
      if (!e.Reason.empty()) w.stringMember("reason", e.Reason);
      w.endObject();
    }
    w.endArray();
  }
  w.integerMember("writes", p.Writes);
  w.integerMember("skips", p.Skips);
  w.integerMember("conflicts", p.Conflicts);
  w.endObject();
  return out;
}

}  // namespace ostrivel::codexsync
