#pragma once

// The Cline and Roo project layouts as their one reader and one writer see
// them. The two tools keep the same files under different names, so each is
// one parameter set of the same struct (kCline, kRoo); everything else below
// is common to both. Paths are relative to the project root and use "/".
//
//   <rules dir>/00-kestrove-core.md                identity sections and global instructions
//   <rules dir>/mem-<type>-<slug>.md               one rule per memory
//   <rules dir>/zz-kestrove-skills-and-agents.md   skills and agents, as reference text
//   <rules dir>/0-kestrove-init.md                 the first-run rule
//   <rules dir>/*.md                               any other rule: a project instruction
//   <legacy rule file>                             the older single-file form
//   <MCP file>                                     "mcpServers", to copy into the tool's settings
//   HOOKS-NOT-PORTED.md                            the hooks note (never read back)
//
// Keep the names here: a file the writer names is what the reader recognises.

#include <span>
#include <string_view>

#include "layout/mcp_types.hpp"

namespace ostrivel::layout {

// What tells Cline and Roo apart.
struct ClineLayout {
  std::string_view tool;  // the tool key of the bundle's source and the manifest's target

  // The rules directory below the root, and how the legacy single rule file
  // is found: Cline's is the rules path itself when that is not a directory;
  // Roo's is a file of its own, read when the rules directory cannot be listed.
  std::string_view rulesDir;
  std::string_view legacyFile;
  bool legacyIsRulesPath;

  std::string_view mcpFile;  // in the root
  // How the tool's settings spell a server's type.
  std::span<const McpTypeSpelling> mcpTypes;

  // Instruction IDs and titles the reader gives.
  std::string_view legacyID;         // the legacy file's instruction; its title and source
                                     // are `legacyFile`
  std::string_view ownRuleIDPrefix;  // + stem, for the core and first-run rules
  std::string_view flattenedID;
  std::string_view flattenedTitle;
  std::string_view ruleIDPrefix;  // + stem, for any other rule

  // Texts the writer puts into the flattened rule, the hooks note and the
  // import manifest.
  std::string_view flattenedNote;  // with its two line breaks
  std::string_view hooksHeading;   // the note's heading line, with its blank line
  std::string_view hooksLead;      // the note's lead line, with its blank line
  std::string_view flattenedLimitation;
  std::string_view mcpLimitation;
  std::string_view hooksDroppedReason;
  std::string_view skillsFlattenedReason;
  std::string_view agentsFlattenedReason;
};

inline constexpr ClineLayout kCline{
    .tool = "cline",
    .rulesDir = ".clinerules",
    .legacyFile = ".clinerules",
    .legacyIsRulesPath = true,
    .mcpFile = "cline-mcp.json",
    .mcpTypes = kClineMcpTypes,
    .legacyID = "cline-legacy",
    .ownRuleIDPrefix = "cline-",
    .flattenedID = "cline-flattened-skills-agents",
    .flattenedTitle = "Flattened skills + agents (from Cline import)",
    .ruleIDPrefix = "cline-rule-",
    .flattenedNote =
        "_Cline has no skill or subagent system. These are here as reference; prompt the agent "
        "to apply one when relevant._\n\n",
    .hooksHeading = "# Hooks not kestrove to Cline\n\n",
    .hooksLead = "Cline has no event/hook system. Source hooks were NOT translated:\n\n",
    .flattenedLimitation =
        "Cline has no skill/subagent/hook system \u2014 those items are reference-only in "
        "zz-kestrove-skills-and-agents.md.",
    .mcpLimitation =
        "MCP servers must be configured manually in Cline's VSCode settings; we emit "
        "cline-mcp.json as a copy-paste source.",
    .hooksDroppedReason = "Cline has no event system",
    .skillsFlattenedReason = "Cline has no skill primitive",
    .agentsFlattenedReason = "Cline has no subagent primitive",
};

inline constexpr ClineLayout kRoo{
    .tool = "roo",
    .rulesDir = ".roo/rules",
    .legacyFile = ".roorules",
    .legacyIsRulesPath = false,
    .mcpFile = "roo-mcp.json",
    .mcpTypes = kHyphenMcpTypes,
    .legacyID = "roo-legacy",
    .ownRuleIDPrefix = "roo-",
    .flattenedID = "roo-flattened-skills-agents",
    .flattenedTitle = "Flattened skills + agents (from Roo import)",
    .ruleIDPrefix = "roo-rule-",
    .flattenedNote =
        "_Roo has no skill or subagent system. These are here as reference; prompt Roo to apply "
        "one when relevant, or turn them into Roo 'modes' via the UI._\n\n",
    .hooksHeading = "# Hooks not kestrove to Roo Code\n\n",
    .hooksLead = "Roo has no event/hook system. Source hooks were NOT translated:\n\n",
    .flattenedLimitation =
        "Roo has no skill/subagent/hook system \u2014 those items are reference-only in "
        "zz-kestrove-skills-and-agents.md.",
    .mcpLimitation =
        "MCP servers must be configured manually in Roo's settings panel; we emit roo-mcp.json "
        "as a copy-paste source.",
    .hooksDroppedReason = "Roo has no event system",
    .skillsFlattenedReason = "Roo has no skill primitive",
    .agentsFlattenedReason = "Roo has no subagent primitive (Roo 'modes' are UI-managed)",
};

// Rule files end with this, in this case.
inline constexpr std::string_view kClineRuleExt = ".md";

// The stems of the program's own rules.
inline constexpr std::string_view kClineCoreStem = "00-kestrove-core";
inline constexpr std::string_view kClineInitStem = "0-kestrove-init";
inline constexpr std::string_view kClineFlattenedStem = "zz-kestrove-skills-and-agents";

// A memory rule's stem: this, the memory type, "-", the slug of its name.
inline constexpr std::string_view kClineMemoryPrefix = "mem-";

inline constexpr std::string_view kClineHooksNote = "HOOKS-NOT-PORTED.md";

// The MCP file's one member.
inline constexpr std::string_view kClineMcpServersKey = "mcpServers";

// The flattened rule: its heading line (the dash is U+2014) and the heading
// lead of each skill and agent in it.
inline constexpr std::string_view kClineFlattenedHeading =
    "# Skills & agents (kestrove reference \u2014 not auto-invoked)\n\n";
inline constexpr std::string_view kClineFlattenedSkillLead = "## Skill: ";
inline constexpr std::string_view kClineFlattenedAgentLead = "## Agent: ";

}  // namespace ostrivel::layout
