/*
 * Looks up a tool key in fixed tables to find the function that reads or writes that tool's files,
 * and runs it on a root directory. Detection and export share one table of home directories, so
 * the root detection reports for a tool is the one export falls back on. Import is the long path:
 * target lookup, root resolution, lock, guard with a dry-run plan, journaled write, then undo or
 * finish. That order matters, since each step relies on the one before it. Nothing is kept between
 * calls; failures come back as results.
 */
#include "mcpserver/harness.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/strings.hpp"
#include "base/write_journal.hpp"
#include "reader/aider.hpp"
#include "reader/chatgpt.hpp"
#include "reader/claude_ai.hpp"
#include "reader/claude_code.hpp"
#include "reader/cline.hpp"
#include "reader/codex.hpp"
#include "reader/continue.hpp"
#include "reader/cursor.hpp"
#include "reader/goose.hpp"
#include "reader/openclaw.hpp"
#include "reader/zed.hpp"
#include "safewrite/guard.hpp"
#include "writer/aider.hpp"
#include "writer/chatgpt.hpp"
#include "writer/claude_ai.hpp"
#include "writer/claude_code.hpp"
#include "writer/cline.hpp"
#include "writer/codex.hpp"
#include "writer/continue.hpp"
#include "writer/copilot.hpp"
#include "writer/cursor.hpp"
#include "writer/file_writer.hpp"
#include "writer/goose.hpp"
#include "writer/openclaw.hpp"
#include "writer/zed.hpp"

namespace ostrivel::mcpserver {

namespace {

namespace fs = std::filesystem;

struct Candidate {
  std::string_view tool;
  std::string_view dir;
};

// The harnesses detection looks for, and the only tools export gives a
// default root.
constexpr std::array<Candidate, 4> kCandidates{{
    {"claude-code", ".claude"},
    {"cursor", ".cursor"},
    {"codex", ".codex"},
    {"openclaw", ".openclaw"},
}};

using ReadFn = Result<schema::Bundle> (*)(const std::string& root);
using WriteFn = Status (*)(const schema::Bundle& bundle, const std::string& root,
                           const writer::WriteOptions& options);

// Fits the two-argument reader to the one-argument `ReadFn` shape that `kReaders` stores.
Result<schema::Bundle> readClaudeCode(const std::string& root) {
  return reader::ReadClaudeCodeWithOptions(root, false);
}

struct Reader {
  std::string_view tool;
  ReadFn read;
};

// Searched by exact key. "copilot" has a writer but no reader, so it can only be a target. The
// error text in `doExport` repeats these keys by hand and has to change along with the table.
constexpr std::array<Reader, 12> kReaders{{
    {"aider", &reader::ReadAider},
    {"chatgpt", &reader::ReadChatGPT},
    {"claude-ai", &reader::ReadClaudeAI},
    {"claude-code", &readClaudeCode},
    {"cline", &reader::ReadCline},
    {"codex", &reader::ReadCodex},
    {"continue", &reader::ReadContinue},
    {"cursor", &reader::ReadCursor},
    {"goose", &reader::ReadGoose},
    {"openclaw", &reader::ReadOpenClaw},
    {"roo", &reader::ReadRoo},
    {"zed", &reader::ReadZed},
}};

struct Writer {
  std::string_view tool;
  WriteFn write;
  // What the writer refuses before it writes anything, found without
  // writing; null when it has no such check.
  WriteFn check = nullptr;
};

// Rows with two values leave `check` null through its default initializer; only "codex" sets one.
// The keys are repeated in the error text of `doImport`.
constexpr std::array<Writer, 13> kWriters{{
    {"aider", &writer::WriteAider},
    {"chatgpt", &writer::WriteChatGPT},
    {"claude-ai", &writer::WriteClaudeAI},
    {"claude-code", &writer::WriteClaudeCode},
    {"cline", &writer::WriteCline},
    {"codex", &writer::WriteCodex, &writer::CheckCodexTarget},
    {"continue", &writer::WriteContinue},
    {"copilot", &writer::WriteCopilot},
    {"cursor", &writer::WriteCursor},
    {"goose", &writer::WriteGoose},
    {"openclaw", &writer::WriteOpenClaw},
    {"roo", &writer::WriteRoo},
    {"zed", &writer::WriteZed},
}};

std::string home() {
  const char* h = std::getenv("HOME");
  return h != nullptr ? h : "";
}

// An unset and an empty HOME count the same here: ".claude" is returned as it is, relative to the
// current directory.
std::string joinHome(std::string_view dir) {
  const std::string h = home();
  if (h.empty()) return std::string(dir);
  return (fs::path(h) / dir).string();
}

// Looks at the entry itself and does not follow a link, so a link whose target is gone still
// counts as existing.
bool entryExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::int64_t countDirEntries(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  std::int64_t n = 0;
  // The `increment` overload with an error code does not throw; a failure midway ends the loop,
  // and the entries counted so far are returned.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    ++n;
  }
  return n;
}

std::string harnessSummary(std::string_view tool, const std::string& root) {
  const fs::path r(root);
  // The `||` binds tighter than the `?:`, so the value is 1 with either file and also with both.
  const int instructions = entryExists(r / "CLAUDE.md") || entryExists(r / "AGENTS.md") ? 1 : 0;
  std::int64_t skills = countDirEntries((r / "skills").string());
  // A fallback, not a sum: 3 entries in "skills" and 5 in "prompts" give 3, while an empty or
  // missing "skills" gives 5. The memory count below falls through its three places in the same
  // way.
  if (skills == 0) skills = countDirEntries((r / "prompts").string());
  std::int64_t memories = countDirEntries((r / "projects" / "-" / "memory").string());
  if (memories == 0) memories = countDirEntries((r / "memory").string());
  if (memories == 0) memories = countDirEntries((r / ".cursor" / "rules").string());
  return fmt::format("{}: CLAUDE/AGENTS={}, skills={}, memories/rules={}", tool, instructions,
                     skills, memories);
}

std::vector<DetectedHarness> detectHarnesses() {
  std::vector<DetectedHarness> found;
  for (const Candidate& c : kCandidates) {
    const std::string root = joinHome(c.dir);
    std::error_code ec;
    // With the error code, a missing or unreadable path reads as false instead of throwing, so the
    // candidate is just skipped.
    if (!fs::is_directory(root, ec)) continue;  // follows links
    found.push_back({std::string(c.tool), root, true, harnessSummary(c.tool, root)});
  }
  return found;
}

Result<std::string> resolveRoot(std::string_view root) {
  if (root.empty()) return std::string();
  std::string path(root);
  // Only a bare "~" or a leading "~/" is expanded; "~name" goes on as an ordinary relative path.
  if (root == "~" || root.starts_with("~/")) {
    const std::string h = home();
    if (h.empty()) return fail("cannot expand \"~\" in root: HOME is not set");
    // Dropping only the tilde keeps the slash: with HOME=/home/a, "~/x" becomes "/home/a/x" and
    // "~" becomes "/home/a".
    path = h + std::string(root.substr(1));
  }
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return fail("abs root: " + ec.message());
  // Normalizing works on the text alone: "/a/b/../c" becomes "/a/c" even if "b" is a link or does
  // not exist.
  return abs.lexically_normal().string();
}

Result<schema::Bundle> doExport(std::string_view tool, std::string_view root) {
  std::string dir;
  if (root.empty()) {
    // A tool outside the four candidates leaves `dir` empty, which becomes "." at the read below.
    for (const Candidate& c : kCandidates) {
      if (c.tool == tool) dir = joinHome(c.dir);
    }
  } else {
    TRY_ASSIGN(dir, resolveRoot(root));
  }
  for (const Reader& r : kReaders) {
    if (r.tool != tool) continue;
    return r.read(dir.empty() ? std::string(".") : dir);
  }
  return fail("unsupported source tool " + base::quote(tool) +
              " (try claude-code, cursor, codex, openclaw, aider, continue, cline, goose, zed, "
              "roo, chatgpt, claude-ai)");
}

Result<safewrite::RootLock> doImport(const schema::Bundle& bundle, std::string_view target,
                                     std::string_view root, writer::WritePolicy policy) {
  // Unlike `doExport`, a write has no default root; the caller must name the directory.
  if (root.empty()) return fail("root is required");
  const Writer* w = nullptr;
  for (const Writer& candidate : kWriters) {
    if (candidate.tool == target) w = &candidate;
  }
  // Checked before the root is resolved or locked, so an unknown target fails without touching the
  // disk.
  if (w == nullptr) {
    return fail("unsupported target tool " + base::quote(target) +
                " (try claude-code, cursor, codex, openclaw, copilot, aider, continue, cline, "
                "goose, zed, roo, chatgpt, claude-ai)");
  }
  TRY_ASSIGN(const std::string dir, resolveRoot(root));
  safewrite::LockedRoot locked = safewrite::lockRoot(dir);
  if (!locked.lock) {
    if (locked.refusal) return fail(*locked.refusal);
    // The undo of a killed run's write failed, and the lines say how.
    std::string why;
    // Joins the lines with "; " between them and none in front: "a" and "b" give "a; b".
    for (const std::string& line : locked.lines) why += (why.empty() ? "" : "; ") + line;
    return fail(why);
  }
  writer::WriteOptions options;
  options.Policy = policy;
  safewrite::PlannedWrite planned;
  planned.policy = policy;
  // The general root check comes first; the target's own check runs only if that passes and the
  // table row has one.
  planned.refusals = [&]() -> Status {
    TRY(writer::preflightRoot(dir, options));
    return w->check != nullptr ? w->check(bundle, dir, options) : Status();
  };
  planned.freshRootBound = writer::writeSizeBound(bundle);
  // The plan comes from the same writer function as the real write, run dry. It changes a copy,
  // because `options` is used again below for the write that must reach the disk.
  planned.plan = [&](std::vector<writer::DryRunEntry>& entries, bool countBytes) {
    writer::WriteOptions dry = options;
    dry.DryRun = true;
    dry.DryRunEntries = &entries;
    dry.CountBytes = countBytes;
    return w->write(bundle, dir, dry);
  };
  auto guarded = safewrite::guardWrite(dir, locked.lock->madeRoot(), planned);
  if (!guarded) {
    if (guarded.error().snapshotFailed) {
      return fail(guarded.error().error.wrap("rollback snapshot failed"));
    }
    return fail(guarded.error().error);
  }
  base::WriteJournal journal;
  // On disk as well, for the next run to undo should this server be killed.
  safewrite::keepJournal(journal, *guarded);
  // Set only after the guard has passed, so the dry copies made while it plans carry no journal.
  // `options` holds just a pointer, so `journal` has to outlive the write.
  options.Journal = &journal;
  if (Status written = w->write(bundle, dir, options); !written) {
    // The undo runs before the message is built, because its report supplies the second half; the
    // writer's own error stays in front.
    const safewrite::UndoReport undone = safewrite::undoFailedWrite(*guarded, journal);
    return fail(written.error().message + "; " + safewrite::undoLine(*guarded, undone));
  }
  // The snapshot was only there to undo a write that failed: a whole one
  // leaves none.
  TRY(safewrite::finishWrite(*guarded, journal, true));
  // Reached only when both the write and `finishWrite` succeeded; moving the lock out hands it to
  // the caller still held.
  return std::move(*locked.lock);
}

}  // namespace ostrivel::mcpserver
