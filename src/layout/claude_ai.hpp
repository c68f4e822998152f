#pragma once

// The Claude web app's project as the Claude web app writer lays it out, as
// paste-ready files, and the Claude web app reader reads it back. Paths are
// relative to the root.
//
//   CLAUDE-AI-PROJECT.md      an introduction, then one fenced block for the
//                             project's instructions field: identity sections,
//                             "# Context (imported memories)" (one "## " per
//                             memory), "# Skills ...", "# Agent prompts ..."
//                             (one "## " per skill or agent), global instructions
//   claude-ai-project.md,     read when CLAUDE-AI-PROJECT.md is missing or
//   claude-ai-project.txt     empty; never written
//   CLAUDE-AI-NOT-PORTED.md   hooks and MCP servers counted (never read back)
//   kestrove-manifest.json    the import manifest
//
// The block's fence is a run of backticks longer than any run inside it, so
// no text in it can close it; a line of an item's text that would read as a
// "# " or "## " heading is written with a backslash before it, which the
// reader takes away again.
//
// Keep the names here: a file the writer names is what the reader recognises.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/strings.hpp"

namespace ostrivel::layout {

inline constexpr std::string_view kClaudeAITool = "claude-ai";

// The web app's name in every fixed text.
inline constexpr std::string_view kClaudeAIAppName = "Claude.ai";

// ---- Files -----------------------------------------------------------------

inline constexpr std::string_view kClaudeAIProjectFile = "CLAUDE-AI-PROJECT.md";
// Tried in this order; the first that can be read and is not empty counts.
inline constexpr std::string_view kClaudeAIProjectFiles[] = {
    kClaudeAIProjectFile, "claude-ai-project.md", "claude-ai-project.txt"};
inline constexpr std::string_view kClaudeAINotPortedFile = "CLAUDE-AI-NOT-PORTED.md";

// ---- IDs and fixed fields the reader gives ---------------------------------

inline constexpr std::string_view kClaudeAIProjectID = "claude-ai-project";
inline constexpr std::string_view kClaudeAIProjectTitle = "Claude.ai Project instructions";
inline constexpr std::string_view kClaudeAIItemSource = "claude-ai:project-instructions";
inline constexpr std::string_view kClaudeAIMemoryIDPrefix = "mem-claude-ai-";
inline constexpr std::string_view kClaudeAISkillIDPrefix = "skill-claude-ai-";
inline constexpr std::string_view kClaudeAIAgentIDPrefix = "agent-claude-ai-";
inline constexpr std::string_view kClaudeAIMemoryType = "user";

// ---- The fenced block --------------------------------------------------------

inline constexpr char kClaudeAIFenceChar = '`';
inline constexpr std::size_t kClaudeAIMinFence = 3;

// What a "# " heading's lower-cased text must hold to open a section.
inline constexpr std::string_view kClaudeAIMemoryMark = "context";      // anywhere
inline constexpr std::string_view kClaudeAISkillMark = "skills";        // at its start
inline constexpr std::string_view kClaudeAIAgentMark = "agent";         // at its start
inline constexpr std::string_view kClaudeAILowConfMark = "[LOW-CONF]";  // ends an entry heading
// Memories of a confidence above 0 and below this are marked.
inline constexpr double kClaudeAILowConfBelow = 0.6;

inline constexpr std::string_view kClaudeAIMemoriesHeading = "Context (imported memories)";
inline constexpr std::string_view kClaudeAIMemoriesNote =
    "_Facts and preferences ported from the source harness. Flagged items have lower confidence — "
    "review before relying on them._";
inline constexpr std::string_view kClaudeAISkillsHeading = "Skills (reference — not auto-invoked)";
inline constexpr std::string_view kClaudeAISkillsNote =
    "_Claude.ai Projects have no skill system. Prompt me to apply one of these when relevant._";
inline constexpr std::string_view kClaudeAIAgentsHeading = "Agent prompts (reference)";
inline constexpr std::string_view kClaudeAIAgentsNote =
    "_Claude.ai Projects have no subagent model. Paste an agent's prompt into a new chat when you "
    "need that behavior._";
// The heading of a global instruction without a title.
inline constexpr std::string_view kClaudeAIUntitledInstruction = "Additional instructions";
// The heading of an item without a name or ID, so it is never dropped.
inline constexpr std::string_view kClaudeAIUnnamedItem = "Unnamed";

// A line of an item's text the reader would take for more than text: after
// its leading white space and any backslashes, a "# " or "## " heading, or a
// line that begins and ends with "_" (a description line). The writer puts
// one backslash before each such line's first character and the reader
// takes one away, so every line of an item's text reads back as it was.
// Returns the offset of the line's first character that is not white
// space, or npos when the line is not such a line.
[[nodiscard]] inline std::size_t claudeAIGuardedAt(std::string_view line) {
  const std::string_view t = base::trimSpace(line);
  if (t.empty()) return std::string_view::npos;
  const std::size_t at = static_cast<std::size_t>(t.data() - line.data());
  std::string_view rest = t;
  while (rest.starts_with('\\')) rest.remove_prefix(1);
  const bool heading = rest.starts_with("# ") || rest.starts_with("## ");
  const bool underscored = !rest.empty() && rest.front() == '_' && rest.back() == '_';
  return heading || underscored ? at : std::string_view::npos;
}

// The item text `text` with each line `claudeAIGuardedAt` finds escaped.
[[nodiscard]] inline std::string claudeAIEscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    const std::size_t at = claudeAIGuardedAt(line);
    if (at == std::string_view::npos) {
      out += line;
    } else {
      out += line.substr(0, at);
      out += '\\';
      out += line.substr(at);
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

// One line of an item's text as the writer had it: a line that begins with
// a backslash (after white space) and is a guarded line loses that backslash.
[[nodiscard]] inline std::string claudeAIUnescapeLine(std::string_view line) {
  const std::size_t at = claudeAIGuardedAt(line);
  if (at == std::string_view::npos || line[at] != '\\') return std::string(line);
  std::string out(line.substr(0, at));
  out += line.substr(at + 1);
  return out;
}

// ---- CLAUDE-AI-PROJECT.md around the block ---------------------------------------

inline constexpr std::string_view kClaudeAIProjectIntro =
    "# Claude.ai Project — paste-ready instructions\n\n"
    "Open Claude.ai → your Project → Edit project → paste the block below into the 'Project "
    "instructions' field.\n\n"
    "Unlike ChatGPT custom instructions, Claude.ai project instructions have no hard character "
    "limit, so the full imported context can live in one block.\n\n"
    "---\n\n";

// ---- CLAUDE-AI-NOT-PORTED.md -------------------------------------------------------

inline constexpr std::string_view kClaudeAINotPortedHeading =
    "# What didn't port to Claude.ai Projects";
inline constexpr std::string_view kClaudeAINotPortedLead =
    "Claude.ai (consumer chat) has no hook or MCP primitive — those need a tool with richer "
    "capabilities (Claude Code, Cursor, etc.):";
inline constexpr std::string_view kClaudeAINotPortedHooksTail = " hooks — no event system.";
inline constexpr std::string_view kClaudeAINotPortedMcpTail =
    " MCP servers — Claude.ai consumer chat does not expose MCP configuration.";

// ---- The import manifest ---------------------------------------------------------

inline constexpr std::string_view kClaudeAIApiLimitation =
    "Claude.ai Projects have NO public API — all content is paste-only into the 'Project "
    "instructions' field.";
inline constexpr std::string_view kClaudeAIHookLimitation =
    "Claude.ai Projects have no hook system — source hooks were dropped.";
inline constexpr std::string_view kClaudeAIMcpLimitation =
    "Claude.ai consumer chat does not expose MCP configuration — MCP servers dropped.";
inline constexpr std::string_view kClaudeAILowConfLimitation =
    "Low-confidence memories are flagged [LOW-CONF] inline so you can review before relying on "
    "them.";
inline constexpr std::string_view kClaudeAIHooksDroppedKind = "hooks_dropped";
inline constexpr std::string_view kClaudeAIHooksDroppedReason =
    "Claude.ai Projects have no event system";
inline constexpr std::string_view kClaudeAIMcpDroppedKind = "mcp_dropped";
inline constexpr std::string_view kClaudeAIMcpDroppedReason =
    "Claude.ai consumer chat has no MCP support";

}  // namespace ostrivel::layout
