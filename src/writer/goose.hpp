#pragma once

// The Goose writer: a bundle laid out as a Goose configuration directory, the
// layout the Goose reader reads back (names in layout/goose.hpp). In write
// order:
//
//   recipes/                      created first (not in a dry run)
//   GOOSE.md                      identity sections, the remembered context
//                                 (the memories), global instructions
//   recipes/skill-<slug>.md       one recipe per skill
//   recipes/agent-<slug>.md       one recipe per subagent
//   config.yaml                   the default model and the MCP servers as
//                                 extensions (see writer/goose_config.hpp)
//   HOOKS-NOT-PORTED.md           the hooks, listed (Goose has no hooks)
//   kestrove-manifest.json        the import manifest
//   recipes/0-kestrove-init.md    the first-run recipe
//
// Commands, plugins, skill files, agent memories, the other settings and
// session analytics are not carried.

#include <string>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::writer {

// Writes `bundle` as a Goose directory at `root` ("" for ~/.config/goose,
// or .config/goose in the working directory when there is no home; the root
// is not made absolute). Runs the strict preflight and plans config.yaml
// before anything is written (an overwrite that cannot edit the user's
// config.yaml safely ends the write with the tree untouched), then writes
// every file through the write policy under `opts`: a dry run creates
// nothing and lists each file in write order. The first failing write ends
// the write with its error, unchanged; files written before it stay. Only a
// failed write of the hooks note is ignored.
[[nodiscard]] Status WriteGoose(const schema::Bundle& bundle, const std::string& root,
                                const WriteOptions& opts = {});

// What `WriteGoose` checks before it writes anything, without writing: the
// strict preflight and the config.yaml plan. Returns the error `WriteGoose`
// would return for them, so the command line refuses such a write before it
// takes its snapshot.
[[nodiscard]] Status CheckGooseTarget(const schema::Bundle& bundle, const std::string& root,
                                      const WriteOptions& opts = {});

// The text of GOOSE.md for `bundle`; "" when it has nothing to put there.
[[nodiscard]] std::string gooseMdContent(const schema::Bundle& bundle);

// The manifest's location resolver for a Goose directory written from
// `bundle`: the recipe of the first skill or agent with the asked ID,
// "GOOSE.md" for any memory, "config.yaml" for any MCP server, "" for every
// other kind and unknown IDs. The resolver holds its own index and does not
// refer to `bundle` after it returns.
[[nodiscard]] manifest::LocationResolver gooseLocationResolver(const schema::Bundle& bundle);

}  // namespace ostrivel::writer
