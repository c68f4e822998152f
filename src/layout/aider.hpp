#pragma once

// An Aider project root as the Aider writer lays it out and the Aider reader
// reads it back. Paths are relative to the root.
//
//   CONVENTIONS.md            identity sections, the remembered context (one
//                             "### " heading per memory), global instructions
//   *CONVENTION*.md, .txt     any conventions file (read, never written but
//                             CONVENTIONS.md): a global instruction each
//   .aider.conf.yml           "model" and "read: [CONVENTIONS.md]"
//   kestrove-aider-notes.md   what did not carry over (never read back)
//   kestrove-manifest.json    the import manifest
//
// Keep the names here: a file the writer names is what the reader recognises.

#include <string_view>

#include "layout/main_frame.hpp"

namespace ostrivel::layout {

inline constexpr std::string_view kAiderTool = "aider";

// ---- Files -----------------------------------------------------------------

inline constexpr std::string_view kAiderConventionsFile = "CONVENTIONS.md";
inline constexpr std::string_view kAiderConfigFile = ".aider.conf.yml";
inline constexpr std::string_view kAiderNotesFile = "kestrove-aider-notes.md";

// A conventions file: its name, lower-cased, holds kAiderConventionMark and
// ends with one of the two extensions.
inline constexpr std::string_view kAiderConventionMark = "convention";
inline constexpr std::string_view kAiderMarkdownExt = ".md";
inline constexpr std::string_view kAiderTextExt = ".txt";

// ---- IDs the reader gives --------------------------------------------------

inline constexpr std::string_view kAiderInstructionIDPrefix = "aider-";  // + lower-cased stem
// The instruction the reader makes of CONVENTIONS.md.
inline constexpr std::string_view kAiderConventionsID = "aider-conventions";
inline constexpr std::string_view kAiderMemoryIDPrefix = "mem-aider-";  // + slug of the name
inline constexpr std::string_view kAiderMemoryType = "user";

// ---- CONVENTIONS.md --------------------------------------------------------

inline constexpr std::string_view kAiderConventionsHeading = "# Conventions (imported by kestrove)";
// The "## " heading of the memories' section; the reader takes any "## "
// heading whose lower-cased text holds one of the two marks.
inline constexpr std::string_view kAiderRememberedContextHeading = "Remembered context";
inline constexpr std::string_view kAiderRememberedContextMark = "remembered context";
inline constexpr std::string_view kAiderMemoriesMark = "memories";
inline constexpr std::string_view kAiderRememberedContextNote =
    "_Facts and preferences ported from the source harness. Aider has no memory system; these "
    "live inline._";
// The heading of a global instruction without a title.
inline constexpr std::string_view kAiderUntitledInstruction = "Additional instructions";
// The heading of a memory without a name or ID, so its text never runs into
// the memory before it.
inline constexpr std::string_view kAiderUnnamedMemory = "Memory";

// CONVENTIONS.md: the heading line, the identity sections, the remembered
// context ("### " per memory, texts guarded against "## ", "### " and
// description lines), the global instructions under "## ".
inline constexpr std::string_view kAiderOpening[] = {kAiderConventionsHeading};
inline constexpr ItemSectionFrame kAiderItemSections[] = {
    {kAiderRememberedContextHeading, kAiderRememberedContextNote}};
inline constexpr std::string_view kAiderGuardedHeadings[] = {"## ", "### "};
// The reader's test: the lower-cased heading holds one of the two marks.
[[nodiscard]] inline bool aiderOpensItemSection(std::string_view heading) {
  const std::string lower = base::toLowerSimple(heading);
  return lower.find(kAiderRememberedContextMark) != std::string::npos ||
         lower.find(kAiderMemoriesMark) != std::string::npos;
}
inline constexpr MainFileFrame kAiderFrame{.opening = kAiderOpening,
                                           .lead = "## ",
                                           .userVoice = true,
                                           .itemSections = kAiderItemSections,
                                           .itemLead = "### ",
                                           .untitled = kAiderUntitledInstruction,
                                           .guardedHeadings = kAiderGuardedHeadings,
                                           .guardsUnderscored = true,
                                           .opensItemSection = aiderOpensItemSection};

// ---- .aider.conf.yml -------------------------------------------------------

inline constexpr std::string_view kAiderModelKey = "model";
inline constexpr std::string_view kAiderReadKey = "read";
inline constexpr std::string_view kAiderConfigHeader = "# Aider config (imported by kestrove)";
inline constexpr std::string_view kAiderDocsAddress =
    "https://aider.chat/docs/config/aider_conf.html";
inline constexpr std::string_view kAiderNoModelLine =
    "# model: claude-sonnet-4-6   # uncomment and pick a model";
inline constexpr std::string_view kAiderFixedConfigLines =
    "auto-commits: false\ndirty-commits: false\n";

// ---- kestrove-aider-notes.md -----------------------------------------------

inline constexpr std::string_view kAiderNotesHeading =
    "# Ostrivel import → Aider — what didn't port";
inline constexpr std::string_view kAiderNotesIntro =
    "Aider is a minimal tool by design. Some source-harness capabilities don't have a 1:1 Aider "
    "mapping. This file is a record; delete it once you've reviewed.";
inline constexpr std::string_view kAiderNotesSkillsLead =
    "Aider has no skill system. Each source skill is listed below; copy the body into "
    "CONVENTIONS.md manually if you want it present in every chat.";
inline constexpr std::string_view kAiderNotesAgentsLead =
    "Aider is single-agent. Subagent prompts from the source are listed; re-prompt them manually "
    "when you need their behavior.";
inline constexpr std::string_view kAiderNotesHooksLead =
    "Aider has no event/hook system. Re-implement as shell scripts if needed:";
inline constexpr std::string_view kAiderNotesMcpLead =
    "Aider has experimental MCP support; configuration is not yet stable. The servers are "
    "recorded in the manifest — wire them up manually when Aider's MCP surface firms up.";

// ---- The import manifest ---------------------------------------------------

inline constexpr std::string_view kAiderSkillLimitation =
    "Aider has no skill system — source skills live only in kestrove-aider-notes.md for reference.";
inline constexpr std::string_view kAiderAgentLimitation =
    "Aider is single-agent — source subagents are not reconstructed.";
inline constexpr std::string_view kAiderHookLimitation =
    "Aider has no hook/event system — source hooks dropped.";
inline constexpr std::string_view kAiderMcpLimitation =
    "Aider's MCP support is experimental — env values were scrubbed and configuration must be "
    "added manually.";
// The same without a word on env values, for a bundle whose servers have none
// or carry some in the clear.
inline constexpr std::string_view kAiderMcpManualLimitation =
    "Aider's MCP support is experimental — configuration must be added manually.";
inline constexpr std::string_view kAiderSkillsFlattenedKind = "skills_flattened";
inline constexpr std::string_view kAiderSkillsFlattenedReason = "Aider has no skill system";
inline constexpr std::string_view kAiderAgentsDroppedKind = "agents_dropped";
inline constexpr std::string_view kAiderAgentsDroppedReason = "Aider is single-agent";
inline constexpr std::string_view kAiderHooksDroppedKind = "hooks_dropped";
inline constexpr std::string_view kAiderHooksDroppedReason = "Aider has no event system";

}  // namespace ostrivel::layout
