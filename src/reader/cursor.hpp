#pragma once

// The Cursor reader: Cursor's own directory (by default ~/.cursor) or a
// project that holds a .cursor directory, into a bundle (layout in
// layout/cursor.hpp). In this order:
//
//   1. .cursorrules at the root      a project instruction, when not empty
//   2. the rules directory           each *.mdc and *.md file, in name order,
//                                    classified by its stem: mem-* a memory,
//                                    skill-* a skill (its files from the asset
//                                    directory), agent-* a subagent,
//                                    00-kestrove-core the global instruction,
//                                    zz-kestrove-hooks* nothing, anything else
//                                    a project instruction
//   3. mcp.json                      "mcpServers", with "type"
//   4. identity distillation
//
// The reader never fails on content and reports nothing: what is missing,
// unreadable or malformed contributes nothing. Only regular files are read
// (a link to one is read through the link; a FIFO is never opened). Front
// matter values in double quotes are read as YAML reads them.
//
// What the Cursor writer adds around the user's content is left out when it
// is exactly the writer's text, so a root it made reads back to what it was
// given: the identity sections that open the core rule (when they are those
// of the identity read), the list of asset files at the end of a skill rule
// (when it lists exactly the files read back), the Custom Mode paragraph of a
// subagent rule, the description a memory without one was given, and the
// unchanged first-run rule. Anything the user changed in them stays.

#include <string>

#include "base/error.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Reads the Cursor harness at `root` (made absolute first). The only error is
// "abs root: <cause>".
[[nodiscard]] Result<schema::Bundle> ReadCursor(const std::string& root);

}  // namespace ostrivel::reader
