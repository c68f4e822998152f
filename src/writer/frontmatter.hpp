#pragma once

// The front matter the writers put above a Markdown file's text: one
// "key: value" line per field, each value on one line and quoted where YAML
// would read it as something else, and the field sets of the skill, agent
// and memory files that Claude Code and OpenClaw keep alike.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/text_sink.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::writer {

// Appends the line "<key>: <value>\n": the value folded onto one line
// (`singleLine`), so that no field can end the block early or add lines of
// its own, and in `yamlFrontmatterValue`'s form, quoted where a YAML reader
// would not take it bare as that line ("from git-tools: plugin agent",
// "[file]", "yes", "-", "1.0", "~"); the readers resolve the quotes again.
void appendFrontmatterField(std::string& out, std::string_view key, std::string_view value);

// Appends the field `key` (written as it stands) with the YAML map or list
// `yaml` (a JSON object or array) in block style below it, two blanks of
// indentation a level: "key:" and then "  owner: data-team" or "  - Read"
// lines; an empty map or list as "{}" or "[]". Keys are written as
// `frontmatterKey` writes them; strings as `yamlFrontmatterValue` writes
// them, in double quotes with "\n" escapes when they hold line feeds; numbers
// in their shortest form, booleans and null as the YAML words.
void appendFrontmatterCollection(std::string& out, std::string_view key,
                                 const schema::JsonValue& yaml);

// How a scalar of the front matter is written: `kFrontmatterValue` as
// `yamlFrontmatterValue(singleLine(text))`, `kQuoted` as `yamlScalar(text)`.
enum class ScalarForm { kFrontmatterValue, kQuoted };

// `appendFrontmatterField` into the sink: the value, however long, is never
// copied whole (only one that holds line feeds is folded into a copy first).
[[nodiscard]] Status putFrontmatterField(base::TextSink& sink, std::string_view key,
                                         std::string_view value,
                                         ScalarForm form = ScalarForm::kFrontmatterValue);

// Appends the field `key` (written as it stands) of the front matter value
// `value` to the sink: a collection by `appendFrontmatterCollection`, a
// scalar's text in `form`, as `putFrontmatterField` writes it.
[[nodiscard]] Status putFrontmatterValue(base::TextSink& sink, std::string_view key,
                                         const schema::FrontmatterValue& value, ScalarForm form);

// The opening "---" line and the fields of a skill's SKILL.md: "name",
// "description" when it is set, then each other field of the skill's front
// matter in key order, its key on one line, a map or a list as the YAML block
// it was read from. No closing line. A long value goes to the sink in pieces.
[[nodiscard]] Status putSkillFrontmatter(base::TextSink& sink, const schema::Skill& skill);

// The same for an agent: "name", then "description", "model" and "tools"
// (the tools joined with ", ") each when it is set.
[[nodiscard]] Status putAgentFrontmatter(base::TextSink& sink, const schema::Agent& agent);

// The same for a memory: "name", "description" when it is set, and "type"
// with `type` (the writer's form of the memory's type).
[[nodiscard]] Status putMemoryFrontmatter(base::TextSink& sink, const schema::Memory& memory,
                                          std::string_view type);

// The texts the three above put, as one string.
[[nodiscard]] std::string skillFrontmatter(const schema::Skill& skill);
[[nodiscard]] std::string agentFrontmatter(const schema::Agent& agent);
[[nodiscard]] std::string memoryFrontmatter(const schema::Memory& memory, std::string_view type);

}  // namespace ostrivel::writer
