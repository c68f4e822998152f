#pragma once

// The Aider writer: a bundle laid out in an Aider project root, the layout
// the Aider reader reads back (names in layout/aider.hpp). In write order:
//
//   the root                  created first (not in a dry run)
//   CONVENTIONS.md            identity sections, the remembered context (the
//                             memories), global instructions
//   .aider.conf.yml           the model and "read: [CONVENTIONS.md]" (see
//                             writer/aider_config.hpp)
//   kestrove-aider-notes.md   skills, subagents, hooks and MCP servers listed
//                             or counted: Aider holds none of them
//   kestrove-manifest.json    the import manifest
//
// Skill bodies and files, agent prompts, commands, agent memories, plugins,
// project instructions and every setting but the model are not carried.

#include <string>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::writer {

// Writes `bundle` as an Aider project at `root` ("" for the working
// directory; the root is not made absolute). Runs the strict preflight and
// plans .aider.conf.yml before anything is written (an overwrite that cannot
// edit the user's file safely ends the write with the tree untouched), then
// writes every file through the write policy under `opts`: a dry run creates
// nothing and lists each file in write order. The first failing write ends
// the write with its error, unchanged; files written before it stay.
[[nodiscard]] Status WriteAider(const schema::Bundle& bundle, const std::string& root,
                                const WriteOptions& opts = {});

// What `WriteAider` checks before it writes anything, without writing: the
// strict preflight and the .aider.conf.yml plan.
[[nodiscard]] Status CheckAiderTarget(const schema::Bundle& bundle, const std::string& root,
                                      const WriteOptions& opts = {});

// The text of CONVENTIONS.md for `bundle` (at least its heading line and an
// empty line).
[[nodiscard]] std::string aiderConventionsContent(const schema::Bundle& bundle);

// The text of kestrove-aider-notes.md for `bundle`.
[[nodiscard]] std::string aiderNotesContent(const schema::Bundle& bundle);

// The manifest's location resolver: "CONVENTIONS.md" for any memory, "" for
// every other kind.
[[nodiscard]] manifest::LocationResolver aiderLocationResolver();

}  // namespace ostrivel::writer
