#pragma once

// The OpenClaw home as the OpenClaw writer lays it out and the OpenClaw
// reader reads it back: the tool key, file and directory names and the texts
// of the notes. Paths are relative to the OpenClaw root and use "/".

#include <string_view>

#include "layout/main_frame.hpp"

namespace ostrivel::layout {

inline constexpr std::string_view kOpenClawTool = "openclaw";

// The standing instructions: the writer's file, and the one the reader falls
// back to when it is missing or empty.
inline constexpr std::string_view kOpenClawMd = "OPENCLAW.md";
inline constexpr std::string_view kOpenClawFallbackMd = "CLAUDE.md";
// The reader's instruction ID is this prefix and the lower-cased stem of the
// file it read.
inline constexpr std::string_view kOpenClawInstructionIDPrefix = "openclaw-";
inline constexpr std::string_view kOpenClawMdInstructionID = "openclaw-openclaw";
// The heading of a global instruction without a title.
inline constexpr std::string_view kOpenClawUntitledInstructionTitle = "Instructions";

// OPENCLAW.md: the identity sections without the user's voice and the global
// instructions under "# ".
inline constexpr MainFileFrame kOpenClawFrame{.opening = {},
                                              .lead = "# ",
                                              .userVoice = false,
                                              .itemSections = {},
                                              .itemLead = {},
                                              .untitled = kOpenClawUntitledInstructionTitle,
                                              .guardedHeadings = {},
                                              .guardsUnderscored = false,
                                              .opensItemSection = nullptr};

// skills/<slug of the name>/SKILL.md and the skill's files below it.
inline constexpr std::string_view kOpenClawSkillsDir = "skills";
inline constexpr std::string_view kOpenClawSkillFile = "SKILL.md";
// memory/<type>-<slug of the name>.md; MEMORY.md there is an index, never a
// memory.
inline constexpr std::string_view kOpenClawMemoryDir = "memory";
inline constexpr std::string_view kOpenClawMemoryIndexName = "MEMORY.md";
// agents/<slug of the name>.md
inline constexpr std::string_view kOpenClawAgentsDir = "agents";

// The directories every real write makes first, in this order.
inline constexpr std::string_view kOpenClawLayoutDirs[] = {kOpenClawSkillsDir, kOpenClawMemoryDir,
                                                           kOpenClawAgentsDir};

// The MCP servers, under "mcpServers".
inline constexpr std::string_view kOpenClawMcpJson = "mcp.json";
inline constexpr std::string_view kOpenClawMcpServersKey = "mcpServers";

// The note on the hooks a write dropped.
inline constexpr std::string_view kOpenClawHooksNote = "HOOKS-NOT-PORTED.md";

}  // namespace ostrivel::layout
