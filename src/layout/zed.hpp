#pragma once

// The Zed configuration directory (by default ~/.config/zed) as the Zed
// writer lays it out and the Zed reader reads it back. Paths are relative to
// the root and use "/".
//
//   KESTROVE-CONTEXT.md             identity sections, the remembered context
//                                   (one "### " heading per memory), the skills
//                                   and agents for reference, global instructions
//   settings.json.kestrove-patch    the default model and the MCP servers, for
//                                   the user to merge by hand (never read back)
//   settings.json                   Zed's own settings: read, never written
//   HOOKS-NOT-PORTED.md             the hooks note (never read back)
//
// Keep the names here: a file the writer names is what the reader recognises.

#include <cstddef>
#include <string>
#include <string_view>

#include "layout/main_frame.hpp"

namespace ostrivel::layout {

inline constexpr std::string_view kZedTool = "zed";

// ---- Files -----------------------------------------------------------------

inline constexpr std::string_view kZedContextFile = "KESTROVE-CONTEXT.md";
inline constexpr std::string_view kZedSettingsFile = "settings.json";
inline constexpr std::string_view kZedSettingsPatch = "settings.json.kestrove-patch";
inline constexpr std::string_view kZedHooksNote = "HOOKS-NOT-PORTED.md";

// ---- IDs the reader gives --------------------------------------------------

inline constexpr std::string_view kZedContextID = "zed-kestrove-context";
inline constexpr std::string_view kZedMemoryIDPrefix = "mem-zed-";
inline constexpr std::string_view kZedSkillIDPrefix = "skill-zed-";
inline constexpr std::string_view kZedAgentIDPrefix = "agent-zed-";
inline constexpr std::string_view kZedMemoryType = "user";

// ---- KESTROVE-CONTEXT.md ------------------------------------------------------

inline constexpr std::string_view kZedContextHeading = "# Ostrivel context for Zed";
inline constexpr std::string_view kZedContextLead =
    "_Include this file in a Zed chat via `/file KESTROVE-CONTEXT.md` to load your kestrove "
    "identity + memories. Zed has no persistent context primitive like Cursor's rules or Claude "
    "Code's skills, so this file IS the context surface._";

// Section headings ("## " + text) and, for the reader, what a lower-cased
// "## " heading text must hold (memories, anywhere) or begin with (skills,
// agents) to open a section of that kind.
inline constexpr std::string_view kZedMemoriesHeading = "Remembered context";
inline constexpr std::string_view kZedMemoriesMark = "remembered context";
inline constexpr std::string_view kZedSkillsHeading = "Skills (reference — not auto-invoked)";
inline constexpr std::string_view kZedSkillsMark = "skills";
inline constexpr std::string_view kZedSkillsLead =
    "_Zed has no skill system. Prompt the assistant to apply one of these when relevant._";
inline constexpr std::string_view kZedAgentsHeading = "Agents (reference — not auto-invoked)";
inline constexpr std::string_view kZedAgentsMark = "agents";
inline constexpr std::string_view kZedAgentsLead =
    "_Zed has no subagent system. These are prompt-templates you can paste when you want that "
    "agent's behavior._";
// The heading of a global instruction without a title.
inline constexpr std::string_view kZedUntitledInstruction = "Instructions";

// KESTROVE-CONTEXT.md: the heading and lead line, the identity sections,
// the three item sections ("### " per item, texts guarded against "## ",
// "### " and description lines), the global instructions under "## ".
inline constexpr std::string_view kZedOpening[] = {kZedContextHeading, kZedContextLead};
inline constexpr ItemSectionFrame kZedItemSections[] = {{kZedMemoriesHeading, ""},
                                                        {kZedSkillsHeading, kZedSkillsLead},
                                                        {kZedAgentsHeading, kZedAgentsLead}};
inline constexpr std::string_view kZedGuardedHeadings[] = {"## ", "### "};
// The reader's test: a memory section when the lower-cased heading holds
// kZedMemoriesMark anywhere, skills or agents when it begins with theirs.
[[nodiscard]] inline bool zedOpensItemSection(std::string_view heading) {
  const std::string lower = base::toLowerSimple(heading);
  return lower.find(kZedMemoriesMark) != std::string::npos || lower.starts_with(kZedSkillsMark) ||
         lower.starts_with(kZedAgentsMark);
}
inline constexpr MainFileFrame kZedFrame{.opening = kZedOpening,
                                         .lead = "## ",
                                         .userVoice = true,
                                         .itemSections = kZedItemSections,
                                         .itemLead = "### ",
                                         .untitled = kZedUntitledInstruction,
                                         .guardedHeadings = kZedGuardedHeadings,
                                         .guardsUnderscored = true,
                                         .opensItemSection = zedOpensItemSection};

// ---- settings.json and its patch -------------------------------------------------

inline constexpr std::string_view kZedAssistantKey = "assistant";
inline constexpr std::string_view kZedDefaultModelKey = "default_model";
inline constexpr std::string_view kZedModelKey = "model";
inline constexpr std::string_view kZedProviderKey = "provider";
inline constexpr std::string_view kZedProvider = "anthropic";
inline constexpr std::string_view kZedVersionKey = "version";
inline constexpr std::string_view kZedAssistantVersion = "2";
inline constexpr std::string_view kZedServersKey = "context_servers";
inline constexpr std::string_view kZedServerSourceKey = "source";
inline constexpr std::string_view kZedServerSource = "custom";
inline constexpr std::string_view kZedPatchNoteKey = "// kestrove";
inline constexpr std::string_view kZedPatchNote =
    "Merge this 'assistant' block into your ~/.config/zed/settings.json. Do not overwrite "
    "settings.json wholesale — it holds your other IDE preferences.";

// ---- The hooks note and the import manifest -----------------------------------------

inline constexpr std::string_view kZedHooksHeading = "# Hooks not kestrove to Zed";
inline constexpr std::string_view kZedHooksLead =
    "Zed has no event/hook system. Source hooks were NOT translated:";
inline constexpr std::string_view kZedContextLimitation =
    "Zed has no persistent-context primitive — KESTROVE-CONTEXT.md is included per-chat via /file "
    "command; it is NOT auto-loaded.";
inline constexpr std::string_view kZedSettingsLimitation =
    "We never modify settings.json directly — the .kestrove-patch file must be merged by hand to "
    "preserve your existing IDE preferences.";
inline constexpr std::string_view kZedReferenceLimitation =
    "Zed has no skill/agent/hook system — those are reference material only in "
    "KESTROVE-CONTEXT.md.";
inline constexpr std::string_view kZedHooksDroppedKind = "hooks_dropped";
inline constexpr std::string_view kZedHooksDroppedReason = "Zed has no event system";
inline constexpr std::string_view kZedSkillsFlattenedKind = "skills_flattened";
inline constexpr std::string_view kZedSkillsFlattenedReason = "Zed has no skill primitive";
inline constexpr std::string_view kZedAgentsFlattenedKind = "agents_flattened";
inline constexpr std::string_view kZedAgentsFlattenedReason = "Zed has no subagent primitive";

}  // namespace ostrivel::layout
