#pragma once

// The front matter the writers put above a Markdown file's text: one
// "key: value" line per field, each value on one line and quoted where YAML
// would read it as something else, and the field sets of the skill, agent
// and memory files that Claude Code and OpenClaw keep alike.

#include <string>
#include <string_view>

#include "schema/bundle.hpp"

namespace ostrivel::writer {

// Appends the line "<key>: <value>\n": the value folded onto one line
// (`singleLine`), so that no field can end the block early or add lines of
// its own, and in `yamlFrontmatterValue`'s form, quoted where a YAML reader
// would not take it bare as that line ("from git-tools: plugin agent",
// "[file]", "yes", "-", "1.0", "~"); the readers resolve the quotes again.
void appendFrontmatterField(std::string& out, std::string_view key, std::string_view value);

// The opening "---" line and the fields of a skill's SKILL.md: "name",
// "description" when it is set, then each other field of the skill's front
// matter in key order, its key on one line. No closing line.
[[nodiscard]] std::string skillFrontmatter(const schema::Skill& skill);

// The same for an agent: "name", then "description", "model" and "tools"
// (the tools joined with ", ") each when it is set.
[[nodiscard]] std::string agentFrontmatter(const schema::Agent& agent);

// The same for a memory: "name", "description" when it is set, and "type"
// with `type` (the writer's form of the memory's type).
[[nodiscard]] std::string memoryFrontmatter(const schema::Memory& memory, std::string_view type);

}  // namespace ostrivel::writer
