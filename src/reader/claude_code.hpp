#pragma once

// The Claude Code reader: a Claude Code home (by default ~/.claude) into a
// bundle. Its steps run in a fixed order and each failure becomes one warning
// line, the step's prefix followed by the error's text:
//
//   1. CLAUDE.md           "CLAUDE.md: "           one global instruction
//   2. settings.json       "settings.json: "       settings, MCP servers
//   3. skills/             "skills/: "             one skill per directory with SKILL.md
//   4. agents/             "agents/: "             one agent per *.md
//   5. agent-memory/       "agent-memory/: "       subagents' memory files
//   6. commands/           "commands/: "           top-level and enabled plugins' commands
//   7. enabled plugins     "plugins/: "            plugins and their agents
//   8. hooks/              "hooks/: "              one hook per *.py / *.sh
//   9. projects/-/memory/, else memory/   "memory/: "   one memory per *.md
//  10. session files, only on request    (never warns)
//  11. identity distillation
//
// So an empty root yields six warnings: CLAUDE.md, settings.json, skills/,
// agents/, hooks/ and memory/ (agent-memory/, commands/ and plugins may be
// absent without a word).

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "reader/frame.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

inline constexpr std::string_view kClaudeCodeTool = "claude-code";

// Reads the Claude Code home at `root` (made absolute first); with
// `includeSessions` the session files are carried as analytics too, their
// bytes as `sessionContent` says. The only error is "abs root: <cause>";
// everything below the root that cannot be read ends in fewer items and
// warning lines, never in an error.
[[nodiscard]] Result<schema::Bundle> ReadClaudeCodeWithOptions(
    const std::string& root, bool includeSessions,
    SessionContent sessionContent = SessionContent::kInMemory);

// `ReadClaudeCodeWithOptions` without session files.
[[nodiscard]] Result<schema::Bundle> ReadClaudeCode(const std::string& root);

// Rewrites older spellings of the product's name, in three passes that do not
// repeat: "OstriVel" to "Ostrivel", then "Ostrivel AI" to "Ostrivel", then
// "Kestrove" to "Ostrivel" (so "Kestrove AI" ends as "Ostrivel AI").
[[nodiscard]] std::string normalizeLegacyBrand(std::string text);

// Reads a file met in a directory listing as `type`: a regular file, or a link
// whose target is one (read through the link). Directories, FIFOs, sockets and
// devices, and any read failure, give nullopt, so a special file never blocks
// the reader.
[[nodiscard]] std::optional<std::string> readListedFile(const std::string& path,
                                                        base::FileType type);

// Reads `path` whole, following links, with the file-system error as the
// failure ("open <path>: no such file or directory"). A FIFO, socket or
// device is refused with "read <path>: not a regular file" rather than read.
[[nodiscard]] Result<std::string> readHarnessFile(const std::string& path);

}  // namespace ostrivel::reader
