#pragma once

// The Cursor writer: a bundle laid out as Cursor rule files, the layout the
// Cursor reader reads back (names in layout/cursor.hpp). Cursor has no
// memories, skills, subagents or hooks of its own, so each becomes a rule in
// Cursor's .mdc form (front matter with "description" and "alwaysApply",
// then Markdown). A root whose path ends with ".cursor" is Cursor's own
// directory; any other root is a project, and the files go to its .cursor
// directory, all but the import manifest. In write order:
//
//   rules/                         created first (not in a dry run)
//   rules/00-kestrove-core.mdc     identity sections and global instructions
//   rules/mem-<type>-<slug>.mdc    one per memory with a body
//   kestrove-assets/<slug>/<path>  each skill's files, then
//   rules/skill-<slug>.mdc         the skill, listing its files
//   rules/agent-<slug>.mdc         one per subagent
//   mcp.json                       MCP servers (not with SkipPlatformConfig)
//   rules/zz-kestrove-hooks-lost.mdc   the hooks that were dropped
//   kestrove-manifest.json         the import manifest, at the root itself
//   rules/0-kestrove-init.mdc      the first-run rule
//
// Front-matter descriptions are folded onto one line and quoted where a YAML
// reader would not take them bare as that text.

#include <string>

#include "base/error.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::writer {

// Writes `bundle` for Cursor at `root` ("" for ~/.cursor, or .cursor in the
// working directory when there is no home; the root is used as given, and
// its absolute form decides the layout). Runs the strict preflight, then
// every file through `writeFileWithPolicy` under `opts`: a dry run creates
// nothing and lists each file in write order. Paths never leave the root and
// never pass through a link below it (a .cursor link planted in a project
// fails the write). The first failing write ends the write with its error,
// unchanged; files written before it stay.
[[nodiscard]] Status WriteCursor(const schema::Bundle& bundle, const std::string& root,
                                 const WriteOptions& opts = {});

}  // namespace ostrivel::writer
