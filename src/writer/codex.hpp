#pragma once

// The Codex writer: a bundle laid out as a Codex home, the layout the Codex
// reader reads back (names in layout/codex.hpp). In write order:
//
//   prompts/                               created first (not in a dry run)
//   AGENTS.md                              identity, global instructions, memories
//   memories/imported-claude/*.md          native memory mirrors and INDEX.md
//   skills/<slug>/SKILL.md and files       skills
//   agent-memory/<path>                    subagents' memory files
//   skills/agent-<slug>/SKILL.md           subagents as specialist skills
//   codex-mcp.json                         MCP servers (not with SkipPlatformConfig)
//   MCP-EQUIVALENCE.md                     MCP report
//   prompts/command-<slug>.md              commands
//   kestrove-marketplace/                  plugins and the generated hook plugin
//   config.toml                            MCP tables, plugin tables and the carried
//                                          settings, merged before anything is written
//                                          and put in place here
//   CLAUDE-SETTINGS-NOT-PORTED.md, HOOKS-NOT-PORTED.md,
//   SPECIALIST-AGENT-LIFECYCLE.md          notes
//   kestrove-manifest.json                 the import manifest
//   KESTROVE-PORT-HEALTH.md, KESTROVE-VALIDATION-PROMPTS.md   reports
//   prompts/0-kestrove-init.md             the first-run prompt
//   imported-analytics/...                 session files, when the bundle has any

#include <string>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::writer {

// Writes `bundle` as a Codex home at `root` ("" for ~/.codex, or .codex in
// the working directory when there is no home; the root is not made
// absolute). Runs the strict preflight, then every file through
// `writeFileWithPolicy` under `opts`: a dry run creates nothing and lists
// each file in write order. config.toml is the one file edited outside the
// policy; it is not touched with `SkipPlatformConfig`, nor in a dry run,
// which lists it where the write would replace it (see `commitCodexConfig`).
// Its new text is worked out right after the
// preflight, before anything is written, so a merge that cannot be done
// safely (see `planCodexConfig`) ends the write with the tree untouched; it
// replaces the file after the plugin files, and fails, leaving the file as
// it is, when the file changed in between. Paths taken from the bundle never
// leave the root. The first failing item write, config.toml edit, manifest
// write or analytics write ends the write with its error, unchanged; files
// written before it stay. Failed writes of the MCP sidecar, the notes, the
// reports and the first-run prompt are ignored.
[[nodiscard]] Status WriteCodex(const schema::Bundle& bundle, const std::string& root,
                                const WriteOptions& opts = {});

// What `WriteCodex` checks before it writes anything, without writing: the
// strict preflight and the config.toml plan. Returns the error `WriteCodex`
// would return for them; so the command line refuses such a write before it
// takes its snapshot.
[[nodiscard]] Status CheckCodexTarget(const schema::Bundle& bundle, const std::string& root,
                                      const WriteOptions& opts = {});

// The manifest's location resolver for a Codex home written from `bundle`:
// the file of the first item with the asked ID; for any MCP server
// "config.toml", or "MCP-EQUIVALENCE.md" with `skipPlatformConfig`; "" for
// unknown kinds and IDs. An agent memory whose path is rejected answers the
// bare "agent-memory/". The resolver refers to the items of `bundle`, which
// must outlive it and stay unchanged while it is used.
[[nodiscard]] manifest::LocationResolver codexLocationResolver(const schema::Bundle& bundle,
                                                               bool skipPlatformConfig);

// The import manifest of a Codex write: `Build`'s checks with the resolver
// above, then the Codex checks (specialist lifecycle, hook smoke test),
// target limitations and known degradations, as the bundle and
// `skipPlatformConfig` call for.
[[nodiscard]] manifest::Manifest codexManifest(const schema::Bundle& bundle,
                                               bool skipPlatformConfig);

}  // namespace ostrivel::writer
