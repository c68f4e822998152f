#pragma once

// The Claude Code writer: a bundle laid out as a Claude Code home, the layout
// the Claude Code reader reads back (names in layout/claude_code.hpp).
//
//   CLAUDE.md                          identity sections and global instructions
//   settings.json                      raw settings and "mcpServers"
//   skills/<slug>/SKILL.md and files   one directory per skill
//   agents/<slug>.md                   one file per agent
//   commands/<slug>.md                 one file per command
//   agent-memory/<path>                subagents' memory files
//   hooks/<name>                       scripts, only for a bundle read from Claude Code;
//                                      else hooks/HOOKS-NOT-AUTO-TRANSLATED.md
//   projects/-/memory/<type>_<slug>.md one file per memory, and MEMORY.md, the index
//   kestrove-manifest.json             the import manifest
//   skills/0-kestrove-init/SKILL.md    the first-run verification skill
//   imported-analytics/...             session files, when the bundle carries any

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::writer {

// Writes `bundle` as a Claude Code home at `root` ("" for ~/.claude), made
// absolute first ("abs root: <cause>" when it cannot be). Runs the strict
// preflight, creates skills, commands, agents, agent-memory, hooks and
// projects/-/memory, then writes every file through `writeFileWithPolicy`
// under `opts`: a dry run touches nothing and lists each file in write order.
// Paths taken from the bundle never leave the root: names become slugs or
// single path components, and relative paths that `cleanKestroveRel` rejects
// are skipped. The first-run skill of an earlier import into Claude Code,
// read back unchanged, is not copied beside the fresh one. The first failing
// step ends the write with its error, unchanged; files written before it
// stay. Only a failed write of the hooks note is ignored.
[[nodiscard]] Status WriteClaudeCode(const schema::Bundle& bundle, const std::string& root,
                                     const WriteOptions& opts = {});

// The text of CLAUDE.md for `bundle`: the heading, the identity sections
// (mission, how I operate, principles, user voice) and every instruction of
// scope "global" under its title. An instruction that is itself a CLAUDE.md
// of ours, beginning with the very heading and identity sections written
// here (as when a home this writer made is read back), contributes only what
// follows them, so reading and writing again reproduces the same file.
[[nodiscard]] std::string claudeMdContent(const schema::Bundle& bundle);

// The manifest's location resolver for a Claude Code home written from
// `bundle`: the file of the first item with the asked ID ("settings.json" for
// any MCP server, skills/0-kestrove-init/SKILL.md for a first-run skill read
// back; "" for hooks, plugins and unknown IDs). An agent memory
// whose path is rejected answers the bare "agent-memory/". The resolver
// holds its own index and does not refer to `bundle` after it returns.
[[nodiscard]] manifest::LocationResolver claudeCodeLocationResolver(const schema::Bundle& bundle);

}  // namespace ostrivel::writer
