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

#include "base/strings.hpp"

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

// A body line whose trimmed form begins with "## " or "### " would end its
// item (and perhaps its section) when read back, so the writer writes it with
// one backslash ahead of its first character, and the reader takes that one away
// again. A line that already begins with backslashes before such a heading
// gets one more, so every body reads back byte for byte.
[[nodiscard]] constexpr bool zedHeadingLike(std::string_view trimmed) {
  return trimmed.starts_with("## ") || trimmed.starts_with("### ");
}

[[nodiscard]] constexpr bool zedEscapable(std::string_view trimmed) {
  const std::size_t at = trimmed.find_first_not_of('\\');
  return at != std::string_view::npos && zedHeadingLike(trimmed.substr(at));
}

// Appends `body`'s lines to `out`, each line that `zedEscapable` holds for
// with one more backslash ahead of its first non-blank character.
inline void appendZedEscapedBody(std::string& out, std::string_view body) {
  std::size_t pos = 0;
  while (pos <= body.size()) {
    const std::size_t nl = body.find('\n', pos);
    const std::string_view line =
        body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    const std::string_view t = base::trimSpace(line);
    if (zedEscapable(t)) {
      const std::size_t lead = static_cast<std::size_t>(t.data() - line.data());
      out += line.substr(0, lead);
      out += '\\';
      out += line.substr(lead);
    } else {
      out += line;
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    pos = nl + 1;
  }
}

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
