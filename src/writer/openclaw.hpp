#pragma once

// The OpenClaw writer: a bundle laid out as an OpenClaw home, the layout the
// OpenClaw reader reads back (names in layout/openclaw.hpp). In write order:
//
//   skills/, memory/, agents/                 created first (not in a dry run)
//   OPENCLAW.md                               identity and global instructions
//   skills/<slug>/SKILL.md and files          one directory per skill
//   memory/<type>-<slug>.md                   one file per memory
//   agents/<slug>.md                          one file per subagent
//   mcp.json                                  MCP servers under "mcpServers"
//   HOOKS-NOT-PORTED.md                       the hooks that were dropped
//   kestrove-manifest.json                    the import manifest
//   skills/0-kestrove-init/SKILL.md           the first-run skill
//
// Commands, plugins, agent memories, settings, session analytics, the
// identity's name and role and the user profile are not written (the
// manifest's checks show them missing).

#include <string>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::writer {

// Writes `bundle` as an OpenClaw home at `root` ("" for ~/.openclaw, or
// .openclaw in the working directory when there is no home; the root is not
// made absolute). Runs the strict preflight, then every file through
// `writeFileWithPolicy` under `opts`, mode 0644: a dry run creates nothing
// and lists each file in write order. Front-matter values are folded onto one
// line and quoted where a YAML reader would not take them bare as the same
// text. Paths taken from the bundle never leave the root: names become
// slugs, a memory type follows the path rule, and skill file paths that
// `cleanKestroveRel` rejects are skipped. The first failing step ends the
// write with its error, unchanged; files written before it stay.
[[nodiscard]] Status WriteOpenClaw(const schema::Bundle& bundle, const std::string& root,
                                   const WriteOptions& opts = {});

// The text of OPENCLAW.md for `bundle` ("" when there is nothing to write):
// the identity sections (mission, how I operate, principles), then every
// instruction of scope "global" under its title. An instruction that is
// itself an OPENCLAW.md read back, beginning with the very identity sections
// written here, contributes only what follows them, so reading and writing
// again reproduces the same file.
[[nodiscard]] std::string openClawMdContent(const schema::Bundle& bundle);

// The manifest's location resolver for an OpenClaw home written from
// `bundle`: the file of the first skill, memory or agent with the asked ID,
// "mcp.json" for any MCP server, "" for every other kind and unknown IDs. It
// holds its own index and does not refer to `bundle` after it returns.
[[nodiscard]] manifest::LocationResolver openClawLocationResolver(const schema::Bundle& bundle);

}  // namespace ostrivel::writer
