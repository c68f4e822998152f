#pragma once

// The Claude web app writer: a bundle laid out as paste-ready files for a
// Claude web app project, the layout the Claude web app reader reads back
// (names in layout/claude_ai.hpp). In write order:
//
//   the root                  created first (not in a dry run)
//   CLAUDE-AI-PROJECT.md      an introduction and one fenced block: identity
//                             sections, memories, skills and agent prompts as
//                             reference sections, global instructions
//   CLAUDE-AI-NOT-PORTED.md   hooks and MCP servers counted, when there are any
//   kestrove-manifest.json    the import manifest
//
// Skill files and front matter, agent models and tools, commands, agent
// memories, plugins, settings and project instructions are not carried.

#include <string>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::writer {

// Writes `bundle` at `root` ("" for the working directory; the root is not
// made absolute) through the write policy under `opts`: a dry run creates
// nothing and lists each file in write order. A failing write of the
// project file or the manifest ends the write with its error, unchanged;
// a failed write of the not-ported note is ignored.
[[nodiscard]] Status WriteClaudeAI(const schema::Bundle& bundle, const std::string& root,
                                   const WriteOptions& opts = {});

// The content of the project file's fenced block for `bundle` ("" for an
// empty bundle). Each item's text is written with the lines the reader would
// take for headings or descriptions guarded (`layout::appendGuardedText` by
// `layout::kClaudeAIFrame`). The instruction the Claude web app reader made of a project file
// contributes only what the reader did not take apart into the identity and
// items, which this block holds anyway, so a project file read back and
// written again is the same file.
[[nodiscard]] std::string claudeAIBlock(const schema::Bundle& bundle);

// The manifest's location resolver: "CLAUDE-AI-PROJECT.md" for any skill,
// memory or agent, "" for every other kind.
[[nodiscard]] manifest::LocationResolver claudeAILocationResolver();

}  // namespace ostrivel::writer
