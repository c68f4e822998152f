#pragma once

// The Zed reader: a Zed configuration directory (by default ~/.config/zed)
// into a bundle, in this order:
//
//   1. KESTROVE-CONTEXT.md   the one global instruction (the whole file), and
//                            the memories, skills and agents of its sections
//   2. settings.json         the default model ("assistant" → "default_model"
//                            → "model") and the MCP servers ("context_servers")
//   3. identity distillation
//
// Nothing fails on content and nothing is warned: a missing or unreadable
// file, or a settings file that is not JSON even with its comments and
// trailing commas taken out, contributes nothing. settings.json.kestrove-patch,
// which the Zed writer leaves for the user to merge, is never read. The file
// names and headings are those of layout/zed.hpp.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Reads the Zed directory at `root` (made absolute first). The only error is
// "abs root: <cause>".
[[nodiscard]] Result<schema::Bundle> ReadZed(const std::string& root);

// Appends the memories, skills and agents of a context file's `text`. A "## "
// heading (on a trimmed line) opens a section: memories when its lower-cased
// text holds "remembered context", skills when it begins with "skills",
// agents when it begins with "agents", else a section of no items. In an item
// section each "### " heading opens an item named by the rest of the line,
// with ID "mem-zed-", "skill-zed-" or "agent-zed-" + slug of the name
// (memories of type "user"); a "_..._" line before its first body line is its
// description, every other line its body (the memory's or skill's body, the
// agent's system prompt), trimmed at both ends. A body line the writer
// escaped ("\" ahead of a line that would read as a "## " or "### " heading)
// loses that one backslash. Items without a name are dropped; lines outside
// any item belong to none.
void extractZedMemoriesAndSkills(std::string_view text, schema::Bundle& bundle);

// Zed's settings text as plain JSON: "//" and "/* */" comments outside
// strings become blanks (line feeds kept), a comma that only white space and
// comments separate from the closing "}" or "]" is dropped, and a leading
// UTF-8 byte-order mark is removed. Text that was JSON already is returned
// as JSON of the same value.
[[nodiscard]] std::string relaxedJsonText(std::string_view text);

}  // namespace ostrivel::reader
