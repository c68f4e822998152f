#pragma once

// The first-run verification text: an instruction to the target assistant to
// check itself once against the import manifest and report what carried over,
// and the wrappers with which each writer places it.

#include <string>
#include <string_view>

namespace ostrivel::layout {

// The project's source repository (owner/name) named in the text.
#ifndef OSTRIVEL_SOURCE_REPOSITORY
#define OSTRIVEL_SOURCE_REPOSITORY "ostrivel/ostrivel"
#endif
inline constexpr std::string_view kSourceRepository = OSTRIVEL_SOURCE_REPOSITORY;

// The heading line the rule, prompt and recipe wrappers put before the text.
inline constexpr std::string_view kInitHeading = "# First-run Ostrivel verification";

// The text for `targetTool`; the key, in bold after "Target tool:", is the only
// part that varies. Ends with exactly one line feed.
[[nodiscard]] std::string InitMarkdown(std::string_view targetTool);

// skills/0-kestrove-init/SKILL.md of the Claude Code writer: front matter
// (name kestrove-init and its description), a blank line, the text.
[[nodiscard]] std::string InitSkillClaudeCode();

// skills/0-kestrove-init/SKILL.md of the OpenClaw writer: front matter with
// "user-invocable: true", a blank line, the text.
[[nodiscard]] std::string InitSkillOpenClaw();

// The rule, prompt or recipe form (Cline, Roo, Continue, Goose, Codex):
// "# First-run Ostrivel verification", a blank line, the text for `targetTool`.
[[nodiscard]] std::string InitRule(std::string_view targetTool);

// 0-kestrove-init.mdc of the Cursor writer: front matter with its
// description and "alwaysApply: true", a blank line, the text.
[[nodiscard]] std::string InitCursorRule();

// What the Copilot writer appends to its document: a line feed, "---", a
// blank line, the text.
[[nodiscard]] std::string InitCopilotAppendix();

// Where each writer puts the first-run file, relative to its root; "" for
// the writers that place none (aider, chatgpt, claude-ai, zed), for copilot
// (it appends to its document) and for cursor, whose rules directory is its
// own ("0-kestrove-init.mdc" in it; see kInitCursorFileName).
[[nodiscard]] std::string_view initFilePath(std::string_view targetTool);
inline constexpr std::string_view kInitSkillDir = "skills/0-kestrove-init";
inline constexpr std::string_view kInitCursorFileName = "0-kestrove-init.mdc";

}  // namespace ostrivel::layout
