#pragma once

// The first-run verification text: an instruction to the target assistant to
// check itself once against the import manifest and report what carried over,
// and the wrappers with which each writer places it.

#include <string>
#include <string_view>

#include "schema/bundle.hpp"

namespace ostrivel::writer {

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

// For the writers whose first-run file is a skill (skills/0-kestrove-init,
// where a skill of the bundle whose name slugs to "0-kestrove-init" goes
// too): whether `s` is the first-run skill of an earlier import read back,
// alone in its directory and with the text `initText` (`InitMarkdown` of
// the writer's tool) as its body. Such a skill is the program's own and is
// not written: the first-run skill this write places stands for it.
[[nodiscard]] bool isOwnInitSkill(const schema::Skill& s, std::string_view initText);

// The first skill of `b` that is the user's (not `isOwnInitSkill`) and goes
// where the first-run skill goes, skills/<slug of its name>; null when there
// is none. One file has one writer: the user's skill is written there, and
// the first-run skill is not (see `initSkillDisplacedLimitation`).
[[nodiscard]] const schema::Skill* skillAtInitPlace(const schema::Bundle& b,
                                                    std::string_view initText);

// The manifest's word that the first-run skill was not written because the
// bundle's skill `s` takes its place.
[[nodiscard]] std::string initSkillDisplacedLimitation(const schema::Skill& s);

}  // namespace ostrivel::writer
