#pragma once

// The Continue home as the Continue reader and writer both see it (by
// default ~/.continue):
//
//   config.json                    raw settings, "models" and "mcpServers"
//   rules/00-kestrove-core.md      identity sections and global instructions
//   rules/mem-<type>-<slug>.md     one rule per memory
//   rules/0-kestrove-init.md       the first-run rule
//   rules/*.md                     any other rule: a project instruction
//   prompts/skill-<slug>.md        one invocable prompt per skill
//   prompts/agent-<slug>.md        one per agent, with the agent marker paragraph
//   prompts/*.md                   any other prompt: a project instruction
//   HOOKS-NOT-PORTED.md            the hooks note (never read back)
//
// Keep the names here: a file the writer names is what the reader
// recognises.

#include <string_view>

namespace ostrivel::layout {

inline constexpr std::string_view kContinueTool = "continue";

inline constexpr std::string_view kContinueConfigFile = "config.json";
inline constexpr std::string_view kContinueRulesDir = "rules";
inline constexpr std::string_view kContinuePromptsDir = "prompts";
inline constexpr std::string_view kContinueHooksNote = "HOOKS-NOT-PORTED.md";

// Rule and prompt files end with this, in this case.
inline constexpr std::string_view kContinueFileExt = ".md";

// The stems of the program's own rules in rules/.
inline constexpr std::string_view kContinueCoreStem = "00-kestrove-core";
inline constexpr std::string_view kContinueInitStem = "0-kestrove-init";

// Stem prefixes: a memory rule, a skill prompt, an agent prompt.
inline constexpr std::string_view kContinueMemoryPrefix = "mem-";
inline constexpr std::string_view kContinueSkillPrefix = "skill-";
inline constexpr std::string_view kContinueAgentPrefix = "agent-";

// Instruction IDs: "continue-" + the stem of one of the program's own rules,
// "continue-rule-" + the stem of any other rule, "continue-prompt-" + the
// stem of a prompt that is neither a skill nor an agent.
inline constexpr std::string_view kContinueOwnRuleIDPrefix = "continue-";
inline constexpr std::string_view kContinueRuleIDPrefix = "continue-rule-";
inline constexpr std::string_view kContinuePromptIDPrefix = "continue-prompt-";

// The title line and the description line at the top of a prompt: "# title"
// and "_description_".
inline constexpr std::string_view kContinueTitleLead = "# ";
inline constexpr char kContinueDescriptionMark = '_';

// The paragraph between the title and description lines and the system
// prompt of every agent prompt (the dash is U+2014).
inline constexpr std::string_view kContinueAgentMarkerSentence =
    "**Continue has no native subagent model. This is an invocable prompt \u2014 surface via "
    "/slash command.**";
inline constexpr std::string_view kContinueAgentMarker =
    "**Continue has no native subagent model. This is an invocable prompt \u2014 surface via "
    "/slash command.**\n\n";
static_assert(kContinueAgentMarker.starts_with(kContinueAgentMarkerSentence) &&
              kContinueAgentMarker.size() == kContinueAgentMarkerSentence.size() + 2);

// config.json members.
inline constexpr std::string_view kContinueModelsKey = "models";
inline constexpr std::string_view kContinueModelKey = "model";
inline constexpr std::string_view kContinueMcpServersKey = "mcpServers";
// The one model entry the writer makes from a default model.
inline constexpr std::string_view kContinueModelTitle = "Default";
inline constexpr std::string_view kContinueModelProvider = "anthropic";

}  // namespace ostrivel::layout
