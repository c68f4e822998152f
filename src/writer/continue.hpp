#pragma once

// The Continue writer: a bundle laid out as a Continue home, the layout the
// Continue reader reads back (names in layout/continue.hpp). In write order:
//
//   rules/, prompts/               created first (not in a dry run)
//   rules/00-kestrove-core.md      identity sections and global instructions
//   rules/mem-<type>-<slug>.md     one rule per memory
//   prompts/skill-<slug>.md        one prompt per skill
//   prompts/agent-<slug>.md        one prompt per agent, marked as a prompt
//   config.json                    raw settings, "models", "mcpServers"
//   HOOKS-NOT-PORTED.md            when the bundle has hooks
//   kestrove-manifest.json         the import manifest
//   rules/0-kestrove-init.md       the first-run rule
//
// Continue has no hooks, commands, plugins or subagents: hooks are listed in
// the note, agents become prompts, and commands, plugins, agent memories,
// skill files, agents' models and tools are not carried.

#include <string>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::writer {

// Writes `bundle` as a Continue home at `root` ("" for ~/.continue, or
// .continue in the working directory when there is no home; the root is not
// made absolute). Runs the strict preflight, then every file through
// `writeFileWithPolicy` under `opts`: a dry run creates nothing and lists each
// file in write order. A config.json already there is the user's and is kept
// unless the policy is overwrite; it is never merged. Nothing is written
// through a link below the root (a `rules` link to elsewhere fails the write).
// The first failing step ends the write with its error, unchanged; files
// written before it stay. Only a failed write of the hooks note is ignored.
[[nodiscard]] Status WriteContinue(const schema::Bundle& bundle, const std::string& root,
                                   const WriteOptions& opts = {});

// The text of rules/00-kestrove-core.md ("" when there is nothing to write):
// `coreRuleText`, the rule the Cline and Roo writers make too: the identity
// sections (mission, how I operate, principles, user voice), then every
// instruction of scope "global" under a "# " heading of its title on one
// line.
[[nodiscard]] std::string continueCoreRule(const schema::Bundle& bundle);

// The text of config.json, or "" when the configuration object has no
// member: the raw settings' members, "models" replaced by one entry for the
// default model, "mcpServers" replaced by the bundle's servers keyed by name
// (a later one of the same name wins). Fails only for a raw value that has no
// JSON form (a non-finite number).
[[nodiscard]] Result<std::string> continueConfig(const schema::Bundle& bundle);

// The manifest's location resolver for a Continue home written from
// `bundle`: the file of the first skill, agent or memory with the asked ID,
// "config.json" for any MCP server, "" for every other kind and unknown IDs.
// The resolver holds its own index and does not refer to `bundle` after it
// returns.
[[nodiscard]] manifest::LocationResolver continueLocationResolver(const schema::Bundle& bundle);

}  // namespace ostrivel::writer
