#include "distill/policy.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "base/fs.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "base/treewalk.hpp"

namespace ostrivel::distill {

namespace {

struct ToolRow {
  std::string_view tool;
  std::string_view homeDir;
  std::initializer_list<std::string_view> names;
  std::initializer_list<std::string_view> wholePaths;
  std::initializer_list<std::string_view> prefixes;
};

// clang-format off
const ToolRow kTools[] = {
    {"claude", ".claude", {"claude", "claudecode", "claude-code"},
     {"CLAUDE.md", "settings.json", "mcp.json", ".mcp.json"},
     {"commands/", "skills/", "agents/", "hooks/", "output-styles/"}},
    {"codex", ".codex", {"codex"},
     {"AGENTS.md", "config.toml", "codex-mcp.json"},
     {"skills/", "prompts/", "agent-memory/", "kestrove-marketplace/plugins/"}},
    {"cursor", ".cursor", {"cursor"},
     {"mcp.json", ".mcp.json", "settings.json", "keybindings.json"},
     {"agents/", "rules/", "prompts/", "commands/", "skills-cursor/"}},
};
// clang-format on

const ToolRow* findTool(std::string_view tool) {
  for (const ToolRow& row : kTools) {
    if (row.tool == tool) return &row;
  }
  return nullptr;
}

bool containsAny(std::string_view s, std::initializer_list<std::string_view> words) {
  for (const std::string_view w : words) {
    if (s.find(w) != std::string_view::npos) return true;
  }
  return false;
}

bool endsWithAny(std::string_view s, std::initializer_list<std::string_view> ends) {
  for (const std::string_view e : ends) {
    if (s.ends_with(e)) return true;
  }
  return false;
}

bool isAny(std::string_view s, std::initializer_list<std::string_view> words) {
  for (const std::string_view w : words) {
    if (s == w) return true;
  }
  return false;
}

// Begins with `prefix` or holds "/" + `prefix` (plain text, so
// "plugins/cache-old" counts for "plugins/cache").
bool beginsOrHolds(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) return true;
  std::string slashed = "/";
  slashed += prefix;
  return s.find(slashed) != std::string_view::npos;
}

std::string_view lastElement(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

}  // namespace

Result<Source> resolveSource(std::string_view source, std::string_view root) {
  std::string name = base::toLowerAscii(base::trimSpace(source));
  // Only a source not given at all means the default; blanks alone are refused.
  if (source.empty()) name = "claude";
  const ToolRow* row = nullptr;
  for (const ToolRow& r : kTools) {
    if (isAny(name, r.names)) row = &r;
  }
  if (row == nullptr) {
    return fail("unsupported source " + base::quote(name) + " (supported: claude, codex, cursor)");
  }
  Source out;
  out.tool = std::string(row->tool);
  // An unknown home leaves the defaults relative to the working directory.
  const char* home = std::getenv("HOME");
  out.defaultRoot = base::joinPath(home != nullptr ? home : "", row->homeDir);
  const std::string given = root.empty() ? out.defaultRoot : std::string(root);
  TRY_ASSIGN(out.root, base::absPath(base::cleanPath(given)));
  TRY_ASSIGN(const base::FileInfo info, base::statPath(out.root));
  if (!info.exists) return fail(base::pathError("stat", out.root, ENOENT));
  if (info.type != base::FileType::Directory) {
    return fail("source root is not a directory: " + out.root);
  }
  return out;
}

std::string_view blockedDirReason(std::string_view rel) {
  const std::string lower = base::toLowerAscii(rel);
  const std::string_view name = lastElement(lower);
  if (name == ".git") return "git metadata";
  if (name.starts_with('.') && !isAny(name, {".claude", ".codex", ".cursor"})) {
    return "hidden/local directory";
  }
  if (isAny(name, {"node_modules", "__pycache__", "vendor"})) return "dependency or build cache";
  if (isAny(name, {"cache", "code cache", "gpucache", "shadercache"})) return "runtime cache";
  if (isAny(name, {"sessions", "projects", "logs", "history", "file-history", "shell-snapshots",
                   "shell_snapshots", "jobs", "chats", "snapshots", "backups"})) {
    return "session, history, backup, or generated state";
  }
  if (beginsOrHolds(lower, "plugins/cache")) return "plugin cache";
  if (beginsOrHolds(lower, "plugins/marketplaces")) return "marketplace checkout/cache";
  if (beginsOrHolds(lower, "extensions")) return "editor extension cache";
  if (beginsOrHolds(lower, "worktrees")) return "worktree checkout";
  return "";
}

std::string_view blockedFileReason(std::string_view lowerRel, std::string_view lowerBase) {
  if (lowerBase.starts_with('.') && lowerBase != ".mcp.json") return "hidden/local file";
  if (containsAny(lowerRel, {"credential", "auth", "token", "cookie", "control.key", "secret"})) {
    return "auth, token, or secret-bearing file";
  }
  if (containsAny(lowerRel, {"session", "history"})) return "session or history state";
  if (endsWithAny(lowerRel, {".jsonl", ".log", ".sqlite", ".db", ".sqlite3"})) {
    return "runtime log or database";
  }
  if (endsWithAny(lowerRel, {".pem", ".key", ".p12", ".pfx"})) return "key or environment secret";
  if (endsWithAny(lowerRel, {".sqlite-wal", ".sqlite-shm", ".db-wal", ".db-shm"})) {
    return "ephemeral database sidecar";
  }
  return "";
}

bool isTextish(std::string_view lowerRel) {
  return endsWithAny(lowerRel, {".md", ".mdc", ".txt", ".json", ".toml", ".yaml", ".yml", ".sh",
                                ".py", ".js", ".ts", ".mjs", ".cjs", ".html", ".css"});
}

Outcome classify(std::string_view tool, std::string_view rel, std::int64_t size) {
  if (base::isUnsafeCopyPath(rel)) {
    return {false, std::string(kUnsafePathReason)};
  }
  if (size > kMaxFileBytes) return {false, "too large for distilled harness"};
  const std::string lower = base::toLowerAscii(rel);
  if (const auto reason = blockedFileReason(lower, lastElement(lower)); !reason.empty()) {
    return {false, std::string(reason)};
  }
  if (!isTextish(lower)) return {false, "non-text or unsupported harness artifact"};
  if (const ToolRow* row = findTool(tool); row != nullptr) {
    if (isAny(rel, row->wholePaths)) return {true, ""};
    for (const std::string_view prefix : row->prefixes) {
      if (rel.starts_with(prefix)) return {true, ""};
    }
  }
  return {false, ""};
}

Status walk(const std::string& root, std::string_view tool, const WalkVisit& visit) {
  base::TreeVisitor visitor;
  visitor.visit = [&](const base::TreeEntry& e, const Error* walkError) -> Result<base::TreeStep> {
    if (walkError != nullptr) return fail(*walkError);
    if (e.rel == ".") return base::TreeStep::Continue;
    struct stat st {};
    const bool statOk = ::fstatat(e.dirFd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int statErr = errno;
    WalkEntry entry;
    entry.dirFd = e.dirFd;
    entry.name = e.name;
    entry.path = e.path;
    if (e.type == base::FileType::Directory) {
      const std::string_view reason = blockedDirReason(e.rel);
      if (reason.empty()) return base::TreeStep::Continue;
      // A blocked directory that cannot be looked at is passed over unlisted.
      if (!statOk) return base::TreeStep::SkipDir;
      entry.rel = e.rel + "/";
      entry.reason = std::string(reason);
      entry.size = st.st_size;
      entry.mode = st.st_mode & 0777;
      TRY(visit(entry));
      return base::TreeStep::SkipDir;
    }
    if (!statOk) return fail(base::pathError("lstat", e.path, statErr));
    if (!S_ISREG(st.st_mode)) return base::TreeStep::Continue;
    Outcome outcome = classify(tool, e.rel, st.st_size);
    if (!outcome.include && outcome.reason.empty()) return base::TreeStep::Continue;
    entry.rel = e.rel;
    entry.include = outcome.include;
    entry.reason = std::move(outcome.reason);
    entry.size = st.st_size;
    entry.mode = st.st_mode & 0777;
    TRY(visit(entry));
    return base::TreeStep::Continue;
  };
  return base::walkFileTree(root, visitor, {.followRoot = true});
}

}  // namespace ostrivel::distill
