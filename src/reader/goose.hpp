#pragma once

// The Goose reader: a Goose configuration directory (by default
// ~/.config/goose) into a bundle, in this order:
//
//   1. GOOSE.md, else CLAUDE.md   the one global instruction (the first of the
//                                 two that can be read and is not empty), and
//                                 the memories of its "Remembered context" section
//   2. recipes/*.md               skills ("skill-"), subagents ("agent-"), and
//                                 project instructions (any other recipe)
//   3. config.yaml                the default model (top-level "model")
//   4. identity distillation
//
// Nothing fails on content and nothing is warned: a missing or unreadable
// file contributes nothing. The file names and markers are those of
// layout/goose.hpp, which the Goose writer writes.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Reads the Goose directory at `root` (made absolute first). The only error
// is "abs root: <cause>".
[[nodiscard]] Result<schema::Bundle> ReadGoose(const std::string& root);

// Appends the memories of `text`'s remembered-context sections: inside a
// "# " heading whose lower-cased text holds "remembered context" (up to the
// next other "# " heading), each "## " heading starts a memory of type "user"
// with ID "mem-goose-" + slug of its name; a "_..._" line before its first
// body line is its description, the other lines its body, trimmed.
// With `guarded` (a file of ours), a line the writer guarded with a
// backslash loses it.
void extractGooseMemories(std::string_view text, schema::Bundle& bundle, bool guarded = false);

// Appends the one item the recipe `fileName` with `text` stands for: a skill
// for a stem beginning "skill-", an agent (without the writer's marker
// paragraph) for "agent-", else an instruction of scope "project". Title,
// description and body come from the recipe's header (`splitPromptHeader`);
// without a title the name is the stem less "skill-" and then "agent-".
void classifyGooseRecipe(std::string_view fileName, std::string text, schema::Bundle& bundle);

// The default model of a config.yaml text: the value of the last top-level
// line "model: <value>" (not indented, not a comment), trimmed and stripped
// of surrounding quotation marks and apostrophes; "" when there is none.
[[nodiscard]] std::string gooseConfigModel(std::string_view text);

// Appends the MCP servers of a config.yaml text: one per entry of the
// top-level "extensions" mapping whose "type" is "stdio" (its "cmd", "args"
// and "envs") or a remote one, "streamable_http" or "sse" (its "uri", and
// the type as "http" or "sse"), named by the entry's key, ID "mcp-" + the
// key; built-in and other extensions hold no server. A text that is no YAML
// gives none.
void appendGooseExtensions(std::string_view text, schema::List<schema::MCPServer>& out);

}  // namespace ostrivel::reader
