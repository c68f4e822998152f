#pragma once

// The Zed writer: a bundle laid out in a Zed configuration directory, the
// layout the Zed reader reads back (names in layout/zed.hpp). In write order:
//
//   the root itself               created first (not in a dry run)
//   KESTROVE-CONTEXT.md           identity sections, memories, skills and
//                                 agents for reference, global instructions
//   settings.json.kestrove-patch  the default model and the MCP servers as
//                                 JSON for the user to merge into settings.json
//   HOOKS-NOT-PORTED.md           the hooks, listed (Zed has no hooks)
//   kestrove-manifest.json        the import manifest
//
// Zed's own settings.json is never touched. Commands, plugins, skill files,
// agent memories, memory types and tags, the servers' type, the other
// settings and session analytics are not carried; there is no first-run file.

#include <string>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::writer {

// Writes `bundle` as a Zed directory at `root` ("" for ~/.config/zed, or
// .config/zed in the working directory when there is no home; the root is
// not made absolute). Runs the strict preflight, then writes every file
// through the write policy under `opts`: a dry run creates nothing and lists
// each file in write order. The first failing write ends the write with its
// error, unchanged; files written before it stay. Only a failed write of the
// hooks note is ignored.
[[nodiscard]] Status WriteZed(const schema::Bundle& bundle, const std::string& root,
                              const WriteOptions& opts = {});

// The text of KESTROVE-CONTEXT.md for `bundle`. Headings are one line each
// and never empty (a memory, skill or agent without a name is headed by its
// ID, else by its kind), descriptions are on one line, and body lines that
// would read as headings are escaped (layout/zed.hpp), so every item reads
// back as written. A context file of ours read back as an instruction adds
// only its own instruction sections, not a copy of the whole file.
[[nodiscard]] std::string zedContextContent(const schema::Bundle& bundle);

// The text of settings.json.kestrove-patch for `bundle`: "// kestrove" (the
// note), "assistant" with "version" "2" and the default model, and
// "context_servers" when there are servers, keys sorted, indented by two
// spaces, no final line feed.
[[nodiscard]] std::string zedSettingsPatch(const schema::Bundle& bundle);

// The manifest's location resolver for a Zed directory: KESTROVE-CONTEXT.md
// for any skill, memory or agent, the patch for any MCP server, "" for every
// other kind.
[[nodiscard]] manifest::LocationResolver zedLocationResolver();

}  // namespace ostrivel::writer
