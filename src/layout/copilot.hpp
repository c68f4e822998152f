#pragma once

// The Copilot layout the Copilot writer lays out in a repository (there is no
// Copilot reader). Paths are relative to the root and use "/":
//
//   .github/copilot-instructions.md   the whole bundle flattened into one document
//   AGENTS.md                         the same bytes
//   kestrove-manifest.json            the import manifest

#include <string_view>

namespace ostrivel::layout {

inline constexpr std::string_view kCopilotTool = "copilot";

// ---- Files -----------------------------------------------------------------

inline constexpr std::string_view kCopilotDir = ".github";
inline constexpr std::string_view kCopilotInstructionsFile = ".github/copilot-instructions.md";
inline constexpr std::string_view kCopilotAgentsFile = "AGENTS.md";

// ---- The document ------------------------------------------------------------

inline constexpr std::string_view kCopilotTitle = "# Copilot instructions";
inline constexpr std::string_view kCopilotNotice =
    "_Imported by kestrove. Copilot has no equivalent for skills, hooks, memory, or MCP — those "
    "are summarized below but not active._";
inline constexpr std::string_view kCopilotUntitledInstruction = "Instructions";
inline constexpr std::string_view kCopilotMemoriesHeading =
    "## Persistent context (from source harness memory)";
inline constexpr std::string_view kCopilotSkillsHeading =
    "## Skill cheat sheet (from source harness)";
inline constexpr std::string_view kCopilotSkillsLead =
    "_Copilot can't invoke these — read-only reference._";
inline constexpr std::string_view kCopilotNotCarriedHeading = "## Not kestrove to Copilot";
// "- <n>" + one of these, a line each, for what is counted but not carried.
inline constexpr std::string_view kCopilotHooksLine = " hooks (Copilot has no event system)";
inline constexpr std::string_view kCopilotServersLine =
    " MCP servers (Copilot does not yet support MCP)";
inline constexpr std::string_view kCopilotAgentsLine =
    " custom agents (Copilot has no subagent model)";

// ---- The import manifest -------------------------------------------------------

inline constexpr std::string_view kCopilotLimitation =
    "Copilot has no skills/hooks/memory/agents/MCP system — EVERYTHING was flattened into "
    "copilot-instructions.md. Fidelity is low compared to other tools.";
inline constexpr std::string_view kCopilotHooksDroppedKind = "hooks_dropped";
inline constexpr std::string_view kCopilotHooksDroppedReason = "Copilot has no event system";
inline constexpr std::string_view kCopilotMcpDroppedKind = "mcp_dropped";
inline constexpr std::string_view kCopilotMcpDroppedReason = "Copilot does not support MCP";
inline constexpr std::string_view kCopilotAgentsFlattenedKind = "agents_flattened";
inline constexpr std::string_view kCopilotAgentsFlattenedReason =
    "Copilot has no subagent model; agent prompts rendered as read-only reference";

}  // namespace ostrivel::layout
