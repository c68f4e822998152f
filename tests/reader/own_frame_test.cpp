// What the readers take back from a main instruction file one of our writers
// made: only the user's part, under the heading of its first section; items
// only from the file's own item sections; frames an earlier version nested
// taken off; and a file the user wrote, or changed past telling its parts
// apart, read whole as before.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reader/claude_code.hpp"
#include "reader/goose.hpp"
#include "reader/zed.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::collect;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

const std::string kClaudeHeader = "# Global instructions (imported by kestrove)\n\n";
const std::string kZedOpening =
    "# Ostrivel context for Zed\n\n_Include this file in a Zed chat via `/file "
    "KESTROVE-CONTEXT.md` to load your kestrove identity + memories. Zed has no persistent "
    "context primitive like Cursor's rules or Claude Code's skills, so this file IS the context "
    "surface._\n\n";

struct OwnFrameCase {
  const char* name;
  const char* tool;  // "claude-code", "zed" or "goose"
  const char* file;  // CLAUDE.md, KESTROVE-CONTEXT.md or GOOSE.md (or goose's fallback
                     // CLAUDE.md)
  std::string text;
  Texts instructions;  // "<title> | <body>"
  Texts items;         // names of memories and skills read
  std::string mission = "";
};

schema::Bundle readOwnFrameHome(const OwnFrameCase& c, const std::string& root) {
  Result<schema::Bundle> b = std::string(c.tool) == "zed"     ? ReadZed(root)
                             : std::string(c.tool) == "goose" ? ReadGoose(root)
                                                              : ReadClaudeCode(root);
  EXPECT_TRUE(b);
  return b ? std::move(*b) : schema::Bundle{};
}

TEST(OwnFrame, ReadersTakeBackTheUsersPart) {
  const std::string identity = "## Mission\n\nShip it.\n\n";
  const OwnFrameCase cases[] = {
      {"claude: ours",
       "claude-code",
       "CLAUDE.md",
       kClaudeHeader + identity + "## House rules\n\nUse tabs.\n\n## More\n\nx\n\n",
       {"House rules | Use tabs.\n\n## More\n\nx"},
       {},
       "Ship it."},
      {"claude: the user's own file stays whole",
       "claude-code",
       "CLAUDE.md",
       "# Rules\n\n## Mission\n\nShip it.\n",
       {"CLAUDE.md (global) | # Rules\n\n## Mission\n\nShip it.\n"},
       {},
       "Ship it."},
      {"claude: nothing of the user's",
       "claude-code",
       "CLAUDE.md",
       kClaudeHeader + identity,
       {},
       {},
       "Ship it."},
      {"claude: identity text a writer would not make stays",
       "claude-code",
       "CLAUDE.md",
       kClaudeHeader +
           "## Mission\n\nShip it.\n---\nMore of it.\n\n## House rules\n\nUse tabs.\n\n",
       {"CLAUDE.md (global) | ## Mission\n\nShip it.\n---\nMore of it.\n\n## House rules\n\nUse "
        "tabs."},
       {},
       "Ship it."},
      // CLAUDE.md as an earlier version wrote it after a trip through Zed:
      // the Zed frame, with its memory, inside the Claude Code one.
      {"claude: a nested frame goes, its items with it",
       "claude-code",
       "CLAUDE.md",
       kClaudeHeader + identity + "## KESTROVE-CONTEXT.md\n\n" + kZedOpening + identity +
           "## Remembered context\n\n### tabs\nUse tabs.\n\n## CLAUDE.md (global)\n\nBe terse.\n\n",
       {"CLAUDE.md (global) | Be terse."},
       {},
       "Ship it."},
      {"zed: an instruction named like a section of items is no section",
       "zed",
       "KESTROVE-CONTEXT.md",
       kZedOpening + identity + "## Remembered context\n\n### tabs\nUse tabs.\n\n" +
           "## Skills guide\n\n### lint\nRun the linter.\n\n",
       {"Skills guide | ### lint\nRun the linter."},
       {"tabs"},
       "Ship it."},
      // A Codex home of its AGENTS.md alone, carried into Zed.
      {"zed: a first instruction titled as our readers title a file is no section of items",
       "zed",
       "KESTROVE-CONTEXT.md",
       kZedOpening + "## AGENTS.md\n\n# Common Patterns\n\n### Repository Pattern\n\nx\n\n",
       {"AGENTS.md | # Common Patterns\n\n### Repository Pattern\n\nx"},
       {}},
      {"zed: items under a heading a person changed: read as the user's",
       "zed",
       "KESTROVE-CONTEXT.md",
       kZedOpening + "## Remembered Context (mine)\n\n### tabs\nUse tabs.\n\n## Notes\n\nx\n",
       {"KESTROVE-CONTEXT.md | " + kZedOpening +
        "## Remembered Context (mine)\n\n### tabs\nUse tabs.\n\n## Notes\n\nx\n"},
       {"tabs"}},
      {"goose: a file of the user's",
       "goose",
       "GOOSE.md",
       "# Notes\n\nKeep it.\n",
       {"GOOSE.md | # Notes\n\nKeep it.\n"},
       {}},
      {"goose: a heading our readers give",
       "goose",
       "GOOSE.md",
       "# AGENTS.md\n\nKeep it.\n",
       {"AGENTS.md | Keep it."},
       {}},
      {"goose: memories of ours, then the user's part",
       "goose",
       "GOOSE.md",
       "# Mission\n\nShip it.\n\n# Remembered context\n\n## tabs\nUse tabs.\n\n"
       "# Notes\n\n# Remembered context of the user's\n\n## not a memory\n",
       {"Notes | # Remembered context of the user's\n\n## not a memory"},
       {"tabs"},
       "Ship it."},
      {"goose: a CLAUDE.md of ours read in its place",
       "goose",
       "CLAUDE.md",
       kClaudeHeader + identity + "## House rules\n\nUse tabs.\n\n",
       {"House rules | Use tabs."},
       {},
       "Ship it."},
  };
  for (const OwnFrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write(std::string("h/") + c.file, c.text);
    const schema::Bundle b = readOwnFrameHome(c, tmp / "h");
    const auto globals = [](const schema::Bundle& bundle) {
      Texts out;
      for (const schema::Instruction& in : bundle.Instructions) {
        if (in.Scope == "global") out.push_back(in.Title + " | " + in.Body);
      }
      return out;
    };
    EXPECT_EQ(globals(b), c.instructions);
    Texts items = collect(b.Memories, [](const auto& m) { return m.Name; });
    for (const schema::Skill& s : b.Skills) items.push_back(s.Name);
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(b.Identity.Mission, c.mission);
  }
}

}  // namespace
}  // namespace ostrivel::reader
