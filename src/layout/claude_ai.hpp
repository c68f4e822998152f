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

#include "layout/main_frame.hpp"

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

// The project block: the identity sections, the three item sections ("## "
// per item, texts guarded against "# ", "## " and description lines), the
// global instructions under "# ".
inline constexpr ItemSectionFrame kClaudeAIItemSections[] = {
    {kClaudeAIMemoriesHeading, kClaudeAIMemoriesNote},
    {kClaudeAISkillsHeading, kClaudeAISkillsNote},
    {kClaudeAIAgentsHeading, kClaudeAIAgentsNote}};
inline constexpr std::string_view kClaudeAIGuardedHeadings[] = {"# ", "## "};
// The reader's test: memories when the lower-cased heading holds
// kClaudeAIMemoryMark anywhere, skills or agents when it begins with theirs.
[[nodiscard]] inline bool claudeAIOpensItemSection(std::string_view heading) {
  const std::string lower = base::toLowerSimple(heading);
  return lower.find(kClaudeAIMemoryMark) != std::string::npos ||
         lower.starts_with(kClaudeAISkillMark) || lower.starts_with(kClaudeAIAgentMark);
}
inline constexpr MainFileFrame kClaudeAIFrame{.opening = {},
                                              .lead = "# ",
                                              .userVoice = true,
                                              .itemSections = kClaudeAIItemSections,
                                              .itemLead = "## ",
                                              .untitled = kClaudeAIUntitledInstruction,
                                              .guardedHeadings = kClaudeAIGuardedHeadings,
                                              .guardsUnderscored = true,
                                              .opensItemSection = claudeAIOpensItemSection};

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
