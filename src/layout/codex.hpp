#pragma once

// The Codex home as the Codex writer lays it out and the Codex reader reads it
// back: file and directory names, the AGENTS.md markers and headings, and the
// front-matter keys of the generated files. Both sides use these constants, so
// a round trip cannot drift. Paths are relative to the Codex root and use "/".

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/slug.hpp"
#include "layout/main_frame.hpp"

namespace ostrivel::layout {

// ---- Frame: the tool, the root and the files the frame writes ------------

inline constexpr std::string_view kCodexTool = "codex";

inline constexpr std::string_view kCodexAgentsMd = "AGENTS.md";
inline constexpr std::string_view kCodexPromptsDir = "prompts";
inline constexpr std::string_view kCodexConfigToml = "config.toml";
inline constexpr std::string_view kCodexMcpJson = "codex-mcp.json";
inline constexpr std::string_view kCodexMcpEquivalenceNote = "MCP-EQUIVALENCE.md";
inline constexpr std::string_view kCodexSettingsNote = "CLAUDE-SETTINGS-NOT-PORTED.md";
inline constexpr std::string_view kCodexHooksNote = "HOOKS-NOT-PORTED.md";
inline constexpr std::string_view kCodexLifecycleDoc = "SPECIALIST-AGENT-LIFECYCLE.md";
inline constexpr std::string_view kCodexPortHealthReport = "KESTROVE-PORT-HEALTH.md";
inline constexpr std::string_view kCodexValidationPrompts = "KESTROVE-VALIDATION-PROMPTS.md";
inline constexpr std::string_view kCodexInitPrompt = "prompts/0-kestrove-init.md";

// The home-relative form in which texts written into instructions and skills
// name Codex locations, whatever the target root.
inline constexpr std::string_view kCodexHomePrefix = "~/.codex/";

// ---- Plugin marketplace locations the frame and AGENTS.md refer to -------

inline constexpr std::string_view kCodexMarketplaceDir = "kestrove-marketplace";
inline constexpr std::string_view kCodexMarketplacePluginsDir = "kestrove-marketplace/plugins";
// Inside a plugin directory: the generated Codex plugin manifest.
inline constexpr std::string_view kCodexPluginManifestRel = ".codex-plugin/plugin.json";
inline constexpr std::string_view kCodexHookPluginName = "kestrove-imported-hooks";
// The hook plugin's script directory and smoke test, relative to the root.
inline constexpr std::string_view kCodexHookPluginHooksDir =
    "kestrove-marketplace/plugins/kestrove-imported-hooks/hooks";
inline constexpr std::string_view kCodexHookSmokeTest =
    "kestrove-marketplace/plugins/kestrove-imported-hooks/scripts/smoke-test-hooks.sh";

// ---- AGENTS.md -----------------------------------------------------------

// The persistent-context section that mirrors every memory; the reader splits
// AGENTS.md at the first line feed followed by kCodexPersistentContextMark.
inline constexpr std::string_view kCodexPersistentContextHeading =
    "# Persistent context (from ostrivel import)";
inline constexpr std::string_view kCodexPersistentContextMark = "# Persistent context";
inline constexpr std::string_view kCodexLifecycleHeading = "# Imported specialist agent lifecycle";
// The one paragraph under kCodexLifecycleHeading, written whenever the bundle
// has agents; the reader drops the heading and the paragraph as its own.
inline constexpr std::string_view kCodexLifecycleParagraph =
    "Imported Claude Code subagents are specialist roles with scoped memory: a specialist that "
    "is used loads its `~/.codex/agent-memory/` files before work, and before completion runs a "
    "scoped learning check and returns either `No scoped memory update needed` or a `Scoped "
    "memory update proposal` with target file, reason and patch; the main agent applies such "
    "updates, and specialists do not silently rewrite memory.";
// The heading of a global instruction without a title, and of the Claude Code
// CLAUDE.md instruction (its title "CLAUDE.md (global)" in any letter case);
// the reader drops the latter when it opens the instructions.
inline constexpr std::string_view kCodexUntitledInstructionTitle = "Instructions";
inline constexpr std::string_view kCodexClaudeMdTitle = "Imported Claude Code global instructions";

// A memory block: kCodexMemoryStart, a compact JSON object with the members
// "description" (when not empty), "id", "name" and "type", kCodexMemoryStartEnd
// and a line feed; then "## <name>", an optional "_<description>_" line, the
// body, and the end marker on its own line. The JSON escapes "<" and ">", so
// " -->" never occurs inside it.
inline constexpr std::string_view kCodexMemoryStart = "<!-- kestrove-memory:start ";
inline constexpr std::string_view kCodexMemoryStartEnd = " -->";
inline constexpr std::string_view kCodexMemoryEnd = "<!-- kestrove-memory:end -->";

// The reader takes only lines for its own markers: the persistent-context
// heading at the start of a line, and a memory block's start and end markers
// each at the start of a line. A line of the user's text (an instruction, a
// memory's body) that begins with one of those, after blanks and
// backslashes, is written with one more backslash ahead of its first
// character that is not a blank, and read back with one less; so no text
// of the user's is taken for a frame of ours.
inline constexpr std::string_view kCodexInstructionGuarded[] = {kCodexPersistentContextMark};
inline constexpr std::string_view kCodexMemoryGuarded[] = {kCodexMemoryStart, kCodexMemoryEnd};

// The offset of the first character of `line` that is neither a space nor a
// tab when the line is one of the user's that must be guarded under
// `marks`: after those blanks and any backslashes it begins with one of
// `marks`. npos for any other line.
[[nodiscard]] inline std::size_t codexGuardedLineAt(std::string_view line,
                                                    std::span<const std::string_view> marks) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  std::size_t rest = at;
  while (rest < line.size() && line[rest] == '\\') ++rest;
  for (const std::string_view m : marks) {
    if (line.substr(rest).starts_with(m)) return at;
  }
  return std::string_view::npos;
}

// What the reader makes of everything ahead of the persistent context.
inline constexpr std::string_view kCodexAgentsMdInstructionID = "codex-agents-md";
inline constexpr std::string_view kCodexAgentsMdInstructionTitle = "AGENTS.md";

// The global instructions of AGENTS.md stand under "# " headings; the
// identity pieces ahead of them and the trailing ones are the Codex
// reader's own to recognise.
inline constexpr MainFileFrame kCodexAgentsMdFrame{.opening = {},
                                                   .lead = "# ",
                                                   .userVoice = false,
                                                   .itemSections = {},
                                                   .itemLead = {},
                                                   .untitled = kCodexUntitledInstructionTitle,
                                                   .guardedHeadings = {},
                                                   .guardsUnderscored = false,
                                                   .opensItemSection = nullptr};

// ---- Native memories -----------------------------------------------------

inline constexpr std::string_view kCodexMemoriesDir = "memories/imported-claude";
inline constexpr std::string_view kCodexMemoryIndexName = "INDEX.md";  // skipped on read
// The fixed "source" value of every native memory's front matter.
inline constexpr std::string_view kCodexMemorySource = "ostrivel-import";
// Memory IDs lose this prefix in their file name ("mem-style" -> style.md).
inline constexpr std::string_view kCodexMemoryIDPrefix = "mem-";

// ---- Skills, agent skills, command prompts, agent memory -----------------

inline constexpr std::string_view kCodexSkillsDir = "skills";
inline constexpr std::string_view kCodexSkillFile = "SKILL.md";
// The reader's ID of a skill directory is this prefix and the directory name.
inline constexpr std::string_view kCodexSkillIDPrefix = "skill-";

// An agent becomes the skill "agent-<name>" in skills/<slug of that name>/.
inline constexpr std::string_view kCodexAgentSkillPrefix = "agent-";
inline constexpr std::string_view kCodexKindKey = "kestrove-kind";
inline constexpr std::string_view kCodexKindAgent = "agent";
inline constexpr std::string_view kCodexSourceAgentKey = "source-agent";
inline constexpr std::string_view kCodexSourceModelKey = "source-model";
inline constexpr std::string_view kCodexSourceToolsKey = "source-tools";  // joined by ", "

// The description a skill without one is written with; the reader takes it
// back as no description.
inline constexpr std::string_view kCodexDefaultSkillDescription = "Imported Claude Code skill.";
inline constexpr std::string_view kCodexDefaultAgentDescription =
    "Imported Claude Code subagent profile.";

// The agent skill: its description and the playbook around the agent's own
// system prompt. The writer builds them here and the reader compares with
// them, taking back only the agent's own description and prompt from a
// SKILL.md that holds exactly this frame.
//
//   description: codexAgentSkillDescription(name, description)
//   body:        codexAgentSkillHead(name, description, model, tools)
//                + the system prompt (trimmed) + "\n"
//                + [codexAgentMemoryIntro(name) + codexAgentMemoryLine(path)...]
//                + codexAgentSkillTail(name)
inline constexpr std::string_view kCodexAgentDescriptionLead =
    "Imported Claude Code subagent profile for ";
inline constexpr std::string_view kCodexAgentDescriptionUse =
    ". Use when this specialist role, domain, or workflow is requested. ";

// The agent skill's description up to the agent's own (or the default), which
// follows it; it ends with a blank.
inline std::string codexAgentSkillDescriptionLead(std::string_view name) {
  std::string out(kCodexAgentDescriptionLead);
  out += name;
  out += kCodexAgentDescriptionUse;
  return out;
}

inline std::string codexAgentSkillDescription(std::string_view name, std::string_view description) {
  std::string out = codexAgentSkillDescriptionLead(name);
  out += description.empty() ? kCodexDefaultAgentDescription : description;
  return out;
}

// The heading the agent skill's body opens with; the agent's description, when
// it has one, follows it.
inline std::string codexAgentSkillTitle(std::string_view name) {
  std::string out = "# ";
  out += name;
  out += "\n\n";
  return out;
}

// What follows the agent's description in the agent skill's head.
inline std::string codexAgentSkillMetadata(std::string_view model,
                                           const std::vector<std::string>& tools) {
  std::string out;
  if (!model.empty() || !tools.empty()) {
    out += "## Source Claude Code metadata\n\n";
    if (!model.empty()) {
      out += "- Model: `";
      out += model;
      out += "`\n";
    }
    if (!tools.empty()) {
      out += "- Tools: `";
      for (std::size_t i = 0; i < tools.size(); ++i) {
        if (i > 0) out += "`, `";
        out += tools[i];
      }
      out += "`\n";
    }
    out += '\n';
  }
  out += "## Operating instructions\n\n";
  return out;
}

inline std::string codexAgentSkillHead(std::string_view name, std::string_view description,
                                       std::string_view model,
                                       const std::vector<std::string>& tools) {
  std::string out = codexAgentSkillTitle(name);
  if (!description.empty()) {
    out += description;
    out += "\n\n";
  }
  out += codexAgentSkillMetadata(model, tools);
  return out;
}

inline std::string codexAgentMemoryIntro(std::string_view name) {
  std::string out =
      "\n## Imported agent memory\n\n"
      "Ostrivel copied this agent's Claude memory files to `~/.codex/agent-memory/";
  out += base::safeSlug(name);
  out +=
      "/`.\n"
      "Read the relevant files there before using this specialist role, especially "
      "`expertise.md` when present.\n\n"
      "Files:\n";
  return out;
}

inline constexpr std::string_view kCodexAgentMemoryLineLead = "- `~/.codex/agent-memory/";
inline std::string codexAgentMemoryLine(std::string_view path) {
  std::string out(kCodexAgentMemoryLineLead);
  out += path;
  out += "`\n";
  return out;
}

inline std::string codexAgentSkillTail(std::string_view name) {
  std::string out =
      "\n## Scoped learning lifecycle\n\n"
      "When this specialist role is used, follow the Imported Specialist Agent Lifecycle in "
      "`~/.codex/SPECIALIST-AGENT-LIFECYCLE.md`.\n"
      "Before work, load the relevant scoped memory/artifacts for `";
  out += name;
  out +=
      "`.\n"
      "Before completion, decide whether this specialist learned something that would have been "
      "useful to know at the start of future work in the same scoped world.\n"
      "End with either `No scoped memory update needed` or a `Scoped memory update proposal` "
      "naming the target file, reason and patch; do not silently mutate scoped memory unless the "
      "main agent or user explicitly applies the update.\n";
  return out;
}

// prompts/command-<slug of the name>.md, opening with "# /<name>".
inline constexpr std::string_view kCodexCommandPrefix = "command-";
inline constexpr std::string_view kCodexCommandHeading = "# /";

inline constexpr std::string_view kCodexAgentMemoryDir = "agent-memory";

// ==== Plugin marketplace, hook plugin and config.toml (codex_plugins,
// codex_config) ===========================================================

// The marketplace's name in config.toml and in plugin keys "<slug>@<name>".
inline constexpr std::string_view kCodexMarketplaceName = "kestrove-import";
inline constexpr std::string_view kCodexMarketplaceDisplayName = "Ostrivel Imported Plugins";
inline constexpr std::string_view kCodexMarketplaceManifestRel =
    "kestrove-marketplace/.agents/plugins/marketplace.json";
// Inside a plugin directory.
inline constexpr std::string_view kCodexPluginHooksJson = "hooks/hooks.json";
inline constexpr std::string_view kCodexPluginHooksDir = "hooks/";
inline constexpr std::string_view kCodexPluginSmokeTestRel = "scripts/smoke-test-hooks.sh";
inline constexpr std::string_view kCodexPluginDefaultVersion = "0.0.0-kestrove";
// The hook plugin's commands name their scripts from the plugin root.
inline constexpr std::string_view kCodexHookCommandDir = "./hooks/";
inline constexpr std::string_view kCodexHookPluginID = "plugin-kestrove-imported-hooks";
inline constexpr std::string_view kCodexHookPluginDescription =
    "Ostrivel imported Claude Code global hooks.";
// The smoke test's banner, the recall phrase of its manifest check.
inline constexpr std::string_view kCodexHookSmokeTestBanner = "Ostrivel hook smoke test";

// config.toml: MCP server tables are `mcp_servers."<slug>"`; the marketplace
// table and plugin tables; the one carried setting.
inline constexpr std::string_view kCodexMcpServersTable = "mcp_servers";
inline constexpr std::string_view kCodexMarketplacesTable = "marketplaces";
inline constexpr std::string_view kCodexPluginsTable = "plugins";
inline constexpr std::string_view kCodexReasoningEffortKey = "model_reasoning_effort";
// codex-mcp.json holds its servers under this member.
inline constexpr std::string_view kCodexMcpJsonServersKey = "mcp_servers";

// The HTTP headers of a server's table, as Codex reads them: literal values
// (`http_headers`), a header taken from an environment variable
// (`env_http_headers`: header name -> variable name), and the variable whose
// value Codex sends as "Authorization: Bearer <value>". A header of the
// bundle whose value is a reference "${VAR}" (after "Bearer " for
// Authorization) is written as the variable, never as its value, and read
// back as that reference.
inline constexpr std::string_view kCodexHttpHeadersKey = "http_headers";
inline constexpr std::string_view kCodexEnvHttpHeadersKey = "env_http_headers";
inline constexpr std::string_view kCodexBearerTokenEnvVarKey = "bearer_token_env_var";
inline constexpr std::string_view kAuthorizationHeader = "Authorization";
inline constexpr std::string_view kBearerPrefix = "Bearer ";

// The variable of a value that is exactly "${VAR}", VAR a name of letters,
// digits and "_" not beginning with a digit; empty for any other value.
[[nodiscard]] inline std::string_view envReferenceName(std::string_view value) {
  if (value.size() < 4 || !value.starts_with("${") || !value.ends_with('}')) return {};
  const std::string_view name = value.substr(2, value.size() - 3);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return {};
  }
  return name;
}

// Whether `name` is the Authorization header, in any letter case.
[[nodiscard]] inline bool isAuthorizationHeader(std::string_view name) {
  if (name.size() != kAuthorizationHeader.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(name[i]) != lower(kAuthorizationHeader[i])) return false;
  }
  return true;
}

// ==== Reader only (reader/codex): what the Codex reader accepts beyond the
// writer's own names ========================================================

// Native memories are read from the whole memories/ tree, not only from the
// writer's kCodexMemoriesDir; index and readme files there are not memories.
inline constexpr std::string_view kCodexMemoriesRootDir = "memories";
inline constexpr std::string_view kCodexMemoryReadmeName = "README.md";
// The name of a memory block that has neither a "name" member nor a heading.
inline constexpr std::string_view kCodexDefaultMemoryName = "Imported memory";
// A prompt that is no command, skill or agent: an instruction with this ID
// prefix and scope.
inline constexpr std::string_view kCodexPromptIDPrefix = "codex-prompt-";
inline constexpr std::string_view kCodexPromptScope = "project";

}  // namespace ostrivel::layout
