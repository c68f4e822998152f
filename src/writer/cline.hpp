#pragma once

// The Cline and Roo writer: a bundle laid out as a Cline or Roo project, one
// writer for both tools with the names of layout/cline.hpp (kCline, kRoo),
// read back by the Cline and Roo reader. In write order:
//
//   <rules dir>/                                   created first (not in a dry run)
//   <rules dir>/00-kestrove-core.md                identity sections and global instructions
//   <rules dir>/mem-<type>-<slug>.md               one rule per memory
//   <rules dir>/zz-kestrove-skills-and-agents.md   skills and agents, as reference text
//   cline-mcp.json / roo-mcp.json                  "mcpServers", for the tool's settings
//   HOOKS-NOT-PORTED.md                            when the bundle has hooks
//   kestrove-manifest.json                         the import manifest
//   <rules dir>/0-kestrove-init.md                 the first-run rule
//
// The rules directory is .clinerules or .roo/rules. Neither tool has skills,
// subagents, hooks or commands: skills and agents become one reference rule
// (their files, models and tools are not carried), hooks are listed in the
// note, and commands, plugins, agent memories and settings are not carried.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "layout/cline.hpp"
#include "manifest/manifest.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::writer {

// Writes `bundle` as the project of the tool `layout` describes at `root`
// ("" for the working directory; the root is not made absolute). Runs the
// strict preflight, creates the rules directory, then writes every file
// through `writeFileWithPolicy` under `opts`: a dry run creates nothing and
// lists each file in write order. Nothing is written through a link below the
// root: a rules directory (or .roo) that is a link fails the write, as does a
// legacy .clinerules file where Cline's rules directory belongs (it stays as
// it is). The first failing step ends the write with its error, unchanged;
// files written before it stay. Only a failed write of the hooks note is
// ignored.
[[nodiscard]] Status WriteClineLayout(const schema::Bundle& bundle, const std::string& root,
                                      const WriteOptions& opts, const layout::ClineLayout& layout);

// WriteClineLayout with kCline and kRoo.
[[nodiscard]] Status WriteCline(const schema::Bundle& bundle, const std::string& root,
                                const WriteOptions& opts = {});
[[nodiscard]] Status WriteRoo(const schema::Bundle& bundle, const std::string& root,
                              const WriteOptions& opts = {});

// The text of the flattened rule: its heading, the tool's note line, then each
// skill ("## Skill: <name>", its description line, its trimmed body) and each
// agent ("## Agent: <name>", its description line, its trimmed system
// prompt). Names are put on one line; descriptions are kept as they are.
[[nodiscard]] std::string clineFlattenedRule(const schema::Bundle& bundle,
                                             const layout::ClineLayout& layout);

// The text of the MCP file: {"mcpServers": {...}} with each server keyed by
// its name (a later one of the same name wins) and its "type" in the tool's
// words (`layout.mcpTypes`), two-space indented, keys sorted, no final line
// break.
[[nodiscard]] std::string clineMcpFile(const schema::Bundle& bundle,
                                       const layout::ClineLayout& layout);

// The manifest's location resolver for a project written from `bundle`: the
// flattened rule for any skill or agent, the file of the first memory with
// the asked ID, the MCP file for any server, "" for every other kind and for
// an unknown memory. The resolver holds its own index and does not refer to
// `bundle` after it returns.
[[nodiscard]] manifest::LocationResolver clineLocationResolver(const schema::Bundle& bundle,
                                                               const layout::ClineLayout& layout);

}  // namespace ostrivel::writer
