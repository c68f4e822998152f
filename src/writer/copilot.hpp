#pragma once

// The Copilot writer: the whole bundle flattened into one Markdown document
// for a repository (names in layout/copilot.hpp; there is no Copilot reader).
// In write order:
//
//   .github/                          created first (not in a dry run)
//   .github/copilot-instructions.md   the document
//   AGENTS.md                         the same bytes
//   kestrove-manifest.json            the import manifest
//
// The document holds the identity, the global instructions, the memories,
// each skill's name and description, the number of hooks, MCP servers and
// agents it cannot carry, and the first-run text. Commands, plugins, agent
// memories, skill bodies and files, agents' prompts, settings and session
// analytics are not carried.

#include <string>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::writer {

// Writes `bundle` into the repository at `root` ("" for the working
// directory; the root is not made absolute). Runs the strict preflight,
// then writes every file through the write policy under `opts`: a dry run
// creates nothing and lists the three files in write order. A link below the
// root on the way (a `.github` that points elsewhere) fails the write; it is
// never written through. The first failing step ends the write with its
// error, unchanged; files written before it stay.
[[nodiscard]] Status WriteCopilot(const schema::Bundle& bundle, const std::string& root,
                                  const WriteOptions& opts = {});

// The document written to both files. Bundle texts stand as they are, but
// for headings (names and titles), which are put on one line.
[[nodiscard]] std::string copilotDocument(const schema::Bundle& bundle);

// The manifest's location resolver: .github/copilot-instructions.md for any
// skill or memory, "" for every other kind (agents too: the document holds
// only their number).
[[nodiscard]] manifest::LocationResolver copilotLocationResolver();

}  // namespace ostrivel::writer
