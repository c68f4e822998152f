#pragma once

// The Cline and Roo reader: a project root into a bundle, one reader for both
// tools with the names of layout/cline.hpp (kCline, kRoo). Its steps, in this
// order:
//
//   1. the rules directory   each "*.md" file in name order (bytewise): a
//      (.clinerules,          memory rule "mem-<type>-<name>", the program's
//      .roo/rules)            core and first-run rules (global instructions),
//                             its flattened skills-and-agents rule and any
//                             other rule (project instructions); or, in its
//                             place, the legacy single rule file (a global
//                             instruction): Cline's .clinerules when it is not
//                             a directory, Roo's .roorules when .roo/rules
//                             cannot be listed
//   2. the MCP file           "mcpServers" of cline-mcp.json or roo-mcp.json,
//                             without "type"
//   3. identity distillation, from the core rule's sections above all
//
// The reader never warns: a missing or malformed file contributes nothing.
// Files are read as every reader reads them (reader/files.hpp): a link to a
// file is read through the link, a FIFO or device is never opened, and
// subdirectories of the rules directory are passed over. The first-run rule
// exactly as the writer leaves it is the program's own text and is left out
// (changed, it is an instruction like any other). Nothing else in the root is
// read: not the hooks note, not the import manifest.

#include <string>

#include "base/error.hpp"
#include "layout/cline.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Reads the project at `root` (made absolute first; "" is the current
// directory) as the tool `layout` describes. The only error is
// "abs root: <cause>".
[[nodiscard]] Result<schema::Bundle> ReadClineLayout(const std::string& root,
                                                     const layout::ClineLayout& layout);

// ReadClineLayout with kCline and kRoo.
[[nodiscard]] Result<schema::Bundle> ReadCline(const std::string& root);
[[nodiscard]] Result<schema::Bundle> ReadRoo(const std::string& root);

// Appends the one item of the rule file `fileName` ("<stem>.md") with
// `content`, as the tool `layout` describes: a memory for a stem "mem-..."
// (ID "mem-" + stem; type and name by `splitTypedMemoryName`; the body the
// trimmed content, a first "# " line dropped when more follows), a global
// instruction (own prefix + stem) for the core and first-run rules, the
// project instruction of the flattened rule, else a project instruction
// (rule prefix + stem). Titles are the stem (the flattened rule's is fixed),
// bodies the trimmed content, sources the file name.
void classifyClineRule(const layout::ClineLayout& layout, std::string_view fileName,
                       std::string content, schema::Bundle& bundle);

}  // namespace ostrivel::reader
