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
//
// Front-matter values in double quotes are read as YAML reads them (the
// writer quotes what YAML would not take bare). The first-run skill a writer
// leaves in skills/0-kestrove-init, unchanged and alone in its directory, is
// the program's own text and is not read as a skill; changed, it is.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "reader/files.hpp"
#include "reader/frame.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Reads the Claude Code home at `root` (made absolute first); with
// `includeSessions` the session files are carried as analytics too, their
// bytes as `sessionContent` says (with kCarriedOnDisk the bytes of the
// skills' supporting files stay on disk too). The only error is "abs root: <cause>";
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

}  // namespace ostrivel::reader
