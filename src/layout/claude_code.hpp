#pragma once

// The Claude Code home as the Claude Code writer lays it out and the Claude
// Code reader reads it back: the tool key, file and directory names, and the
// heading of the CLAUDE.md the writer produces. Paths are relative to the
// Claude Code root and use "/".

#include <string_view>

#include "layout/main_frame.hpp"

namespace ostrivel::layout {

inline constexpr std::string_view kClaudeCodeTool = "claude-code";

inline constexpr std::string_view kClaudeMd = "CLAUDE.md";
// The first line of every CLAUDE.md the writer produces.
inline constexpr std::string_view kClaudeMdHeading = "# Global instructions (imported by kestrove)";
// The instruction the reader makes of CLAUDE.md.
inline constexpr std::string_view kClaudeMdID = "claude-md-global";
inline constexpr std::string_view kClaudeMdTitle = "CLAUDE.md (global)";
// The heading of a global instruction without a title.
inline constexpr std::string_view kClaudeUntitledInstruction = "Instructions";

// CLAUDE.md: the heading line, the identity sections and the global
// instructions under "## " headings.
inline constexpr std::string_view kClaudeMdOpening[] = {kClaudeMdHeading};
inline constexpr MainFileFrame kClaudeMdFrame{.opening = kClaudeMdOpening,
                                              .lead = "## ",
                                              .userVoice = true,
                                              .itemSections = {},
                                              .itemLead = {},
                                              .untitled = kClaudeUntitledInstruction,
                                              .guardedHeadings = {},
                                              .guardsUnderscored = false,
                                              .opensItemSection = nullptr};

// settings.json holds the MCP servers under this member.
inline constexpr std::string_view kClaudeSettingsJson = "settings.json";
inline constexpr std::string_view kClaudeMcpServersKey = "mcpServers";
// The member of a server's entry that holds its HTTP headers (header name ->
// value, "${VAR}" references as written).
inline constexpr std::string_view kClaudeMcpHeadersKey = "headers";

inline constexpr std::string_view kClaudeSkillsDir = "skills";
inline constexpr std::string_view kClaudeCommandsDir = "commands";
inline constexpr std::string_view kClaudeAgentsDir = "agents";
inline constexpr std::string_view kClaudeAgentMemoryDir = "agent-memory";
inline constexpr std::string_view kClaudeHooksDir = "hooks";
inline constexpr std::string_view kClaudeHooksNote = "hooks/HOOKS-NOT-AUTO-TRANSLATED.md";

// Memories: one file per memory and the index MEMORY.md (never read as a
// memory). The reader falls back to kClaudeLegacyMemoryDir when the first is
// missing.
inline constexpr std::string_view kClaudeMemoryDir = "projects/-/memory";
inline constexpr std::string_view kClaudeMemoryIndexName = "MEMORY.md";
inline constexpr std::string_view kClaudeMemoryIndex = "projects/-/memory/MEMORY.md";
inline constexpr std::string_view kClaudeLegacyMemoryDir = "memory";

// The directories every write leaves, in the order they are made.
inline constexpr std::string_view kClaudeLayoutDirs[] = {kClaudeSkillsDir, kClaudeCommandsDir,
                                                         kClaudeAgentsDir, kClaudeAgentMemoryDir,
                                                         kClaudeHooksDir,  kClaudeMemoryDir};

}  // namespace ostrivel::layout
