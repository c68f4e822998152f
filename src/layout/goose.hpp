#pragma once

// The Goose configuration directory (by default ~/.config/goose) as the Goose
// writer lays it out and the Goose reader reads it back. Paths are relative
// to the root and use "/".
//
//   GOOSE.md                      identity sections, the remembered context
//                                 (one "## " heading per memory), global instructions
//   recipes/skill-<slug>.md       one recipe per skill
//   recipes/agent-<slug>.md       one recipe per subagent, behind the marker paragraph
//   recipes/0-kestrove-init.md    the first-run recipe (layout/firstrun names it)
//   recipes/*.md                  any other recipe: a project instruction
//   config.yaml                   "model" and the MCP servers as "extensions"
//   HOOKS-NOT-PORTED.md           the hooks note (never read back)
//
// Keep the names here: a file the writer names is what the reader recognises.

#include <string_view>

#include "layout/main_frame.hpp"
#include "layout/mcp_types.hpp"

namespace ostrivel::layout {

inline constexpr std::string_view kGooseTool = "goose";

// ---- Files -----------------------------------------------------------------

inline constexpr std::string_view kGooseMainFile = "GOOSE.md";
// Read when GOOSE.md is missing or empty; never written.
inline constexpr std::string_view kGooseFallbackMainFile = "CLAUDE.md";
inline constexpr std::string_view kGooseRecipesDir = "recipes";
inline constexpr std::string_view kGooseConfigYaml = "config.yaml";
inline constexpr std::string_view kGooseHooksNote = "HOOKS-NOT-PORTED.md";

// Recipe stems: "skill-" + slug for a skill, "agent-" + slug for a subagent.
inline constexpr std::string_view kGooseSkillPrefix = "skill-";
inline constexpr std::string_view kGooseAgentPrefix = "agent-";
inline constexpr std::string_view kGooseRecipeExtension = ".md";

// ---- IDs the reader gives --------------------------------------------------

inline constexpr std::string_view kGooseInstructionIDPrefix = "goose-";  // + lower-cased stem
inline constexpr std::string_view kGooseRecipeIDPrefix = "goose-recipe-";
inline constexpr std::string_view kGooseMemoryIDPrefix = "mem-goose-";
inline constexpr std::string_view kGooseMemoryType = "user";

// ---- GOOSE.md ----------------------------------------------------------------

// The top-level heading of the memories' section; the reader takes any "# "
// heading whose lower-cased text holds kGooseRememberedContextMark.
inline constexpr std::string_view kGooseRememberedContextHeading = "Remembered context";
inline constexpr std::string_view kGooseRememberedContextMark = "remembered context";
inline constexpr std::string_view kGooseRememberedContextNote =
    "_Facts and preferences imported from source harness. Goose has no memory system; these live "
    "inline._";
// The heading of a global instruction without a title.
inline constexpr std::string_view kGooseUntitledInstruction = "Instructions";

// GOOSE.md: the identity sections, the remembered context ("## " per memory,
// texts guarded against "# ", "## " and description lines), the global
// instructions under "# ".
inline constexpr ItemSectionFrame kGooseItemSections[] = {
    {kGooseRememberedContextHeading, kGooseRememberedContextNote}};
inline constexpr std::string_view kGooseGuardedHeadings[] = {"# ", "## "};
// The reader's test: the lower-cased heading holds the mark.
[[nodiscard]] inline bool gooseOpensItemSection(std::string_view heading) {
  return base::toLowerSimple(heading).find(kGooseRememberedContextMark) != std::string::npos;
}
inline constexpr MainFileFrame kGooseFrame{.opening = {},
                                           .lead = "# ",
                                           .userVoice = true,
                                           .itemSections = kGooseItemSections,
                                           .itemLead = "## ",
                                           .untitled = kGooseUntitledInstruction,
                                           .guardedHeadings = kGooseGuardedHeadings,
                                           .guardsUnderscored = true,
                                           .opensItemSection = gooseOpensItemSection};

// ---- Recipes -----------------------------------------------------------------

// The paragraph ahead of an agent recipe's system prompt; the reader removes
// it, with the two line feeds after it.
inline constexpr std::string_view kGooseAgentMarker =
    "**Goose has no native subagent model. Run this as a recipe to invoke the agent's "
    "behavior.**";

// ---- config.yaml ---------------------------------------------------------------

inline constexpr std::string_view kGooseModelKey = "model";
inline constexpr std::string_view kGooseExtensionsKey = "extensions";
// The keys of one extension the writer sets.
inline constexpr std::string_view kGooseExtensionType = "type";
inline constexpr std::string_view kGooseExtensionTypeStdio = "stdio";
inline constexpr std::string_view kGooseExtensionCmd = "cmd";
inline constexpr std::string_view kGooseExtensionArgs = "args";
inline constexpr std::string_view kGooseExtensionEnvs = "envs";
// A remote extension: its address, and its type in Goose's words for the
// bundle's "http" ("streamable_http") and "sse".
inline constexpr std::string_view kGooseExtensionUri = "uri";
inline constexpr std::string_view kGooseExtensionTypeStreamableHttp = "streamable_http";
inline constexpr std::string_view kGooseExtensionTypeSse = "sse";
inline constexpr McpTypeSpelling kGooseMcpTypes[] = {
    {kMcpHttpType, kGooseExtensionTypeStreamableHttp}};

// Whether a server of `command` and `url` is written as a remote extension:
// a URL and no command.
[[nodiscard]] inline bool isRemoteServer(std::string_view command, std::string_view url) {
  return command.empty() && !url.empty();
}

// The type of a remote extension for a server of the bundle's `type`: SSE
// where the server says so, streamable HTTP otherwise.
[[nodiscard]] inline std::string_view gooseRemoteType(std::string_view type) {
  return type == kMcpSseType ? kGooseExtensionTypeSse : kGooseExtensionTypeStreamableHttp;
}

inline constexpr std::string_view kGooseConfigHeader = "# Goose config (imported by kestrove)";
inline constexpr std::string_view kGooseDocsAddress =
    "https://block.github.io/goose/docs/getting-started/installation";

// ---- The hooks note and the import manifest -----------------------------------------

inline constexpr std::string_view kGooseHooksHeading = "# Hooks not kestrove to Goose";
inline constexpr std::string_view kGooseHooksLead =
    "Goose has no event/hook system. Source hooks were NOT translated:";
inline constexpr std::string_view kGooseMemoryLimitation =
    "Goose has no memory system — memories flattened into GOOSE.md; re-parsed on read.";
inline constexpr std::string_view kGooseAgentLimitation =
    "Goose has no native subagent model — agents are surfaced as invocable recipes in "
    "recipes/agent-*.md.";
inline constexpr std::string_view kGooseHookLimitation =
    "Goose has no event/hook system — source hooks dropped.";
inline constexpr std::string_view kGooseHooksDroppedKind = "hooks_dropped";
inline constexpr std::string_view kGooseHooksDroppedReason = "Goose has no event system";

}  // namespace ostrivel::layout
