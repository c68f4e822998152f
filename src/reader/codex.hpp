#pragma once

// The Codex reader: a Codex home (by default ~/.codex) into a bundle. Its
// steps run in a fixed order; the failures of some become one warning line
// each, the step's prefix followed by the error's text:
//
//   1. AGENTS.md                 (never warns)   the global instruction, then the
//                                                memories of its persistent context
//   2. memories/**/*.md          "memories/: "   native memories not already read
//   3. skills/<dir>/SKILL.md     "skills/<dir>: " skills and agent skills
//   4. prompts/*.md              (never warns)   commands, skills, agents, project
//                                                instructions
//   5. codex-mcp.json            (never warns)   MCP servers of the sidecar
//   6. config.toml               "config.toml mcp_servers: "  further MCP tables
//   7. agent-memory/             "agent-memory/: "            subagents' memory files
//   8. kestrove-marketplace/plugins/  "kestrove-marketplace/plugins/: "  plugins, hooks
//   9. identity distillation
//
// What the Codex writer adds around the user's content is recognised and
// left out, so a home it wrote reads back to the bundle it was written from:
// the unchanged first-run prompt; in an agent skill the composed description
// and the playbook around the system prompt; a skill's default description;
// in AGENTS.md the specialist-lifecycle paragraph, the heading of the Claude
// Code CLAUDE.md and the identity sections, the latter only when the identity
// read stays the same without them. Any of these texts changed by the user
// is kept.
//
// Nothing else in the root is read: the import manifest, the reports and
// notes the Codex writer leaves there and the other settings of config.toml
// are ignored. A missing root therefore gives an empty bundle without
// warnings.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Reads the Codex home at `root` (made absolute first). The only error is
// "abs root: <cause>"; everything below the root that cannot be read ends in
// fewer items and warning lines, never in an error.
[[nodiscard]] Result<schema::Bundle> ReadCodex(const std::string& root);

// AGENTS.md split at its persistent-context section.
struct PersistentContext {
  std::string instruction;               // the text ahead of the section
  std::vector<schema::Memory> memories;  // in file order
};

// Splits `text` at the first line feed directly followed by
// "# Persistent context"; the instruction is what comes before it, without
// trailing line breaks, and the rest of the heading line is dropped. The
// section runs to the end of the text. When it holds a memory start marker
// its memories are the delimited blocks (a block without its end marker runs
// to the next end marker; a start marker without " -->" drops the rest);
// otherwise each "## " heading starts a memory, with an optional "_..._"
// description line. A block's JSON members win over its heading and
// description line; a block whose JSON has a "name" but no "description" has
// no description line (the writer writes one only with the member), so its
// body keeps an underscored first line. Without the section, the whole text is the instruction.
[[nodiscard]] PersistentContext splitPersistentContext(std::string_view text);

}  // namespace ostrivel::reader
