/*
 * Maps a tool key to the functions that read, write and pre-check that tool's files, and calls
 * them for the commands. Reading, checking and writing each look the key up with findTool and fail
 * with an unsupported message when the entry or the function they need is missing. Reading
 * resolves an empty root to the tool's default first, while checking and writing pass the root on
 * as given. The remaining helpers examine a source root, word what a write left behind, and find
 * out which source files were private to their owner.
 */
#include "cli/tools.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "base/fs.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "layout/claude_code.hpp"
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
#include "writer/manifest_parts.hpp"
#include "writer/openclaw.hpp"
#include "writer/zed.hpp"

namespace ostrivel::cli {
namespace {

// The reader `Read` of a tool that keeps no sessions, as the table takes it:
// the session options reach only the Claude Code reader.
template <Result<schema::Bundle> (*Read)(const std::string&)>
Result<schema::Bundle> withoutSessions(const std::string& root, bool, reader::SessionContent) {
  // Read is a template argument, so each instantiation is a plain function whose address fits
  // ReaderFn. The two session arguments are dropped silently: asking such a tool for sessions is
  // not an error.
  return Read(root);
}

// Readers and writers plug in here as they become available; a null entry is
// reported like an unknown key.
const std::array<ToolEntry, 13> kTools{{
    {"claude-code", &reader::ReadClaudeCodeWithOptions, &writer::WriteClaudeCode},
    {"codex", &withoutSessions<&reader::ReadCodex>, &writer::WriteCodex, &writer::CheckCodexTarget},
    {"cursor", &withoutSessions<&reader::ReadCursor>, &writer::WriteCursor},
    {"continue", &withoutSessions<&reader::ReadContinue>, &writer::WriteContinue},
    {"openclaw", &withoutSessions<&reader::ReadOpenClaw>, &writer::WriteOpenClaw},
    {"goose", &withoutSessions<&reader::ReadGoose>, &writer::WriteGoose, &writer::CheckGooseTarget},
    {"zed", &withoutSessions<&reader::ReadZed>, &writer::WriteZed},
    {"aider", &withoutSessions<&reader::ReadAider>, &writer::WriteAider, &writer::CheckAiderTarget},
    {"cline", &withoutSessions<&reader::ReadCline>, &writer::WriteCline},
    {"roo", &withoutSessions<&reader::ReadRoo>, &writer::WriteRoo},
    {"chatgpt", &withoutSessions<&reader::ReadChatGPT>, &writer::WriteChatGPT},
    {"claude-ai", &withoutSessions<&reader::ReadClaudeAI>, &writer::WriteClaudeAI},
    {"copilot", nullptr, &writer::WriteCopilot},
}};

}  // namespace

std::span<const ToolEntry> toolTable() {
  return kTools;
}

// Returns a pointer into the constant table, valid for the whole run and not to be freed. A found
// entry can still lack a function: "copilot" has a null reader, so callers test the member they
// need as well as the pointer.
const ToolEntry* findTool(std::string_view key) {
  for (const auto& t : kTools) {
    if (t.key == key) return &t;
  }
  return nullptr;
}

std::string homeDir() {
  return writer::homeDirectory();
}

std::string defaultRootForTarget(std::string_view key, std::string_view root) {
  return writer::defaultRoot(key, root);
}

// The keys listed are written out by hand, not taken from kTools, so a tool that gains a reader
// has to be added here too. copilot is absent because its reader is null.
std::string unsupportedSourceMessage(std::string_view key) {
  return "unsupported source " + base::quote(key) +
         " (try: claude-code, cursor, codex, openclaw, aider, continue, cline, goose, zed, roo, "
         "chatgpt, claude-ai)";
}

// Also kept by hand: these are the keys whose table entry has a writer, copilot included.
std::string unsupportedTargetMessage(std::string_view key) {
  return "unsupported target " + base::quote(key) +
         " (try: claude-code, cursor, codex, openclaw, copilot, aider, continue, cline, goose, "
         "zed, "
         "roo, chatgpt, claude-ai)";
}

Result<schema::Bundle> readTargetWithOptions(std::string_view key, std::string_view root,
                                             bool includeSessions,
                                             reader::SessionContent sessionContent) {
  const ToolEntry* t = findTool(key);
  if (t == nullptr || t->reader == nullptr) return fail(unsupportedSourceMessage(key));
  return t->reader(defaultRootForTarget(key, root), includeSessions, sessionContent);
}

Status checkTarget(std::string_view key, const schema::Bundle& bundle, std::string_view root,
                   writer::WritePolicy policy, bool skipPlatformConfig) {
  const ToolEntry* t = findTool(key);
  if (t == nullptr || t->writer == nullptr) return fail(unsupportedTargetMessage(key));
  // No check function counts as success, which is the case for every entry in the table that names
  // just a reader and a writer.
  if (t->check == nullptr) return {};
  writer::WriteOptions options;
  options.Policy = policy;
  options.SkipPlatformConfig = skipPlatformConfig;
  return t->check(bundle, std::string(root), options);
}

Status writeTarget(std::string_view key, const schema::Bundle& bundle, std::string_view root,
                   writer::WritePolicy policy, bool skipPlatformConfig, bool dryRun,
                   std::vector<writer::DryRunEntry>* dryRunEntries,
                   base::ParallelLineFilter sessionLines, base::WriteJournal* journal,
                   PrivateSources privateSources, writer::KeptFiles* kept,
                   std::vector<manifest::Degradation>* degradations, bool countBytes,
                   const std::function<Status()>* beforeChange) {
  const ToolEntry* t = findTool(key);
  if (t == nullptr || t->writer == nullptr) return fail(unsupportedTargetMessage(key));
  writer::WriteOptions options;
  options.Policy = policy;
  options.SkipPlatformConfig = skipPlatformConfig;
  options.DryRun = dryRun;
  // The pointers stored in options are borrowed from the caller, so what they point to must live
  // until the writer returns; null means the caller does not want that output or callback.
  options.DryRunEntries = dryRunEntries;
  options.CountBytes = countBytes;
  options.SessionLines = std::move(sessionLines);
  options.Journal = journal;
  options.BeforeChange = beforeChange;
  options.PrivateInstructions = privateSources.instructions;
  options.PrivateServers = privateSources.servers;
  options.Kept = kept;
  options.Degradations = degradations;
  return t->writer(bundle, std::string(root), options);
}

Status checkSourceRoot(const std::string& root) {
  const std::string named = "source root " + base::quote(root);
  auto info = base::statPath(root);
  // Two different failures: an error means the path could not be examined, while a missing path
  // comes back as a successful result with exists false. The type is looked at only after exists
  // has been confirmed.
  if (!info) return fail(named + ": " + info.error().message);
  if (!info->exists) return fail(named + " does not exist");
  if (info->type != base::FileType::Directory) return fail(named + " is not a directory");
  return {};
}

std::string notCarriedLine(std::string_view to, std::span<const manifest::Degradation> degradations,
                           const schema::Bundle& bundle) {
  const std::string summary = writer::notCarriedSummary(degradations, bundle);
  // An empty summary gives an empty string without the newline, so a caller can print the result
  // unconditionally.
  if (summary.empty()) return {};
  return "not carried into " + std::string(to) + ": " + summary + "\n";
}

PrivateSources privateSourcesOf(std::string_view key, const schema::Bundle& bundle,
                                std::string_view root) {
  const std::string dir = defaultRootForTarget(key, root);
  const auto ownerOnly = [&](std::string_view rel) {
    // front() below needs at least one character, and an instruction without a source file has
    // nothing to examine.
    if (rel.empty()) return false;
    const std::string path = rel.front() == '/' ? std::string(rel) : base::joinPath(dir, rel);
    const auto info = base::statPath(path);
    // The mask 077 covers the group and other permission bits: mode 0600 leaves 0 and counts as
    // private, while 0640 leaves 040 and does not. A file that is missing, cannot be examined or
    // is not a regular file counts as not private.
    return info && info->exists && info->type == base::FileType::Regular && (info->mode & 077) == 0;
  };
  PrivateSources out;
  for (const schema::Instruction& i : bundle.Instructions) {
    // One private source is enough to set the flag for the whole bundle, and once it is set the
    // short circuit skips examining the remaining files.
    out.instructions = out.instructions || ownerOnly(i.Source);
  }
  // For other keys, or a bundle without servers, the flag stays false and the settings file is not
  // examined.
  if (key == "claude-code" && !bundle.MCPServers.empty()) {
    out.servers = ownerOnly(layout::kClaudeSettingsJson);
  }
  return out;
}

}  // namespace ostrivel::cli
