#pragma once

// The shared round-trip table of the readers and writers: each tool's test
// file defines the cases of its tool (a bundle to write, and what its reader
// must give back), and tests/cli/tool_round_trip_test.cpp runs every case the
// same way: write into an empty root, read back and compare with `expected`;
// write again under merge and see no file change; list a dry run and see the
// same paths the real write created.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.hpp"
#include "schema/bundle.hpp"
#include "writer/text.hpp"

namespace ostrivel::testing {

struct RoundTripCase {
  std::string name;  // unique across the table, [A-Za-z0-9_] only
  std::string tool;  // the tool key of both the writer and the reader
  schema::Bundle bundle;
  // What the reader must give back from the written root, given the bundle
  // that was written: the parts that carry over, in the form the reader gives
  // them. Compared with the reader's bundle after `normalise` below.
  std::function<schema::Bundle(const schema::Bundle& written)> expected;
  // Clears what differs by nature between two reads (times, the source root,
  // paths of the temporary directory) from the bundle the reader returns and
  // from `expected`'s; null when the common clearing of the table suffices.
  std::function<void(schema::Bundle&)> normalise = nullptr;
};

using RoundTripCases = std::function<std::vector<RoundTripCase>()>;

// Every tool's case list, in the order of registration. A tool's test file
// registers its list at static initialisation:
//   const bool kRegistered = registerRoundTripCases(&clineCases);
// and the table reads them when the tests are set up, after that.
inline std::vector<RoundTripCases>& roundTripRegistry() {
  static std::vector<RoundTripCases> lists;
  return lists;
}

inline bool registerRoundTripCases(RoundTripCases cases) {
  roundTripRegistry().push_back(std::move(cases));
  return true;
}

// The start of what a tool's reader gives back: a fresh bundle of `tool`
// (schema id, read-only source record) whose export time and source root the
// table clears anyway. `expected` functions build on it.
inline schema::Bundle readBackStart(std::string tool) {
  schema::Bundle b = schema::newBundle(std::move(tool), "");
  b.ExportedAt = {};
  return b;
}

// Files (relative to the root) a tool's real write creates that its dry run
// does not list, such as configuration it edits in place; the table leaves
// them out of the dry-run comparison. Registered like the cases:
//   const bool kUnlisted = registerDryRunUnlisted("goose", {"config.yaml"});
inline std::map<std::string, std::vector<std::string>>& dryRunUnlistedRegistry() {
  static std::map<std::string, std::vector<std::string>> unlisted;
  return unlisted;
}

inline bool registerDryRunUnlisted(const std::string& tool, const std::vector<std::string>& rels) {
  auto& list = dryRunUnlistedRegistry()[tool];
  list.insert(list.end(), rels.begin(), rels.end());
  return true;
}

// How a writer puts the global instructions into a main file of ours: the
// heading marker of their sections, the heading of one without a title, and
// whether titles are put on one line and bodies trimmed.
struct InstructionSections {
  std::string lead;        // "# " or "## "
  std::string untitled;    // "Instructions", "Additional instructions", or ""
  bool asWritten = false;  // titles and bodies as they are (Cursor, OpenClaw)
};

// Appends to `b` the one instruction a reader gives back of the instruction
// sections written from `written`'s global instructions: the first
// section's heading as its title and the rest of the sections, as written,
// trimmed, as its body; nothing when `written` has no global instruction.
inline void appendReadBackInstruction(schema::Bundle& b, const schema::Bundle& written,
                                      const InstructionSections& form, std::string id,
                                      std::string source) {
  std::string part;
  for (const schema::Instruction& in : written.Instructions) {
    if (in.Scope != "global") continue;
    std::string title = form.asWritten ? in.Title : writer::singleLine(in.Title);
    if (title.empty()) title = form.untitled;
    part += form.lead + title + "\n\n";
    part += form.asWritten ? std::string_view(in.Body) : base::trimSpace(in.Body);
    part += "\n\n";
  }
  if (part.empty()) return;
  const std::size_t eol = part.find('\n');
  schema::Instruction in;
  in.ID = std::move(id);
  in.Scope = "global";
  in.Title = std::string(base::trimSpace(std::string_view(part).substr(0, eol).substr(
      std::string_view(base::trimSpace(form.lead)).size())));
  in.Body = std::string(base::trimSpace(std::string_view(part).substr(eol + 1)));
  in.Source = std::move(source);
  b.Instructions.push_back(std::move(in));
}

// Appends to `b` the memories a reader gives back of those a writer put
// inline under headings: each named by its name on one line (or its ID, or
// "Memory", when that is empty), with the ID `idPrefix` + the slug of that
// name, the type "user", its description on one line and its body trimmed.
inline void appendInlineMemories(schema::Bundle& b, const schema::Bundle& written,
                                 const std::string& idPrefix) {
  for (const schema::Memory& m : written.Memories) {
    std::string name = writer::singleLine(m.Name);
    if (name.empty()) name = writer::singleLine(m.ID);
    if (name.empty()) name = "Memory";
    schema::Memory out;
    out.ID = idPrefix + writer::safeSlug(name);
    out.Name = std::move(name);
    out.Description = writer::singleLine(m.Description);
    out.Type = "user";
    out.Body = std::string(base::trimSpace(m.Body));
    b.Memories.push_back(std::move(out));
  }
}

}  // namespace ostrivel::testing
