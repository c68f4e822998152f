/*
 * Pins the first-run instructions that the layout functions generate, first as text and then as a
 * file on disk. One full literal for the codex key is the reference: the roo text is turned back
 * into it, and the writers' wrappers are checked as a prefix plus the InitMarkdown text for the
 * same key. The last two tests cover where the file goes and what a merge write does when one is
 * already there. A change to the wording therefore has to be made in the literal too, while the
 * wrapper cases follow InitMarkdown by themselves.
 */
#include "layout/firstrun.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tempdir.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::writer {
using namespace ostrivel::layout;
namespace {

// The whole text, byte for byte, as the target assistant reads it.
const char* const kCodexText =
    "# First-run Ostrivel verification — READ AND EXECUTE ONCE\n"
    "\n"
    "You were just imported into this tool via **Ostrivel** (`ostrivel/ostrivel`). Your identity, "
    "skills, memories, agents, and principles were translated from a source harness into this "
    "tool's native format.\n"
    "\n"
    "**On your very first interaction in this session**, before answering the user's actual "
    "prompt, do the following and prepend the result to your response:\n"
    "\n"
    "1. Locate and read `kestrove-manifest.json` in this config directory (same dir as this file, "
    "or one level up). It lists assertions of what should have transferred.\n"
    "2. For each entry in `manifest.checks`, verify:\n"
    "   - If `expected_location` is set: the file at that path exists and contains the "
    "`recall_phrase` substring.\n"
    "   - If `expected_location` is empty (identity and principles): you can state the "
    "`recall_phrase` verbatim from your active context.\n"
    "3. Compare your active configuration against `manifest.known_degradations`: these are "
    "documented lossy transitions the user should know about.\n"
    "4. Produce a verification report in this exact format:\n"
    "\n"
    "```\n"
    "## Ostrivel verification (source → target, imported <timestamp>)\n"
    "Manifest version: <from manifest.manifest_version>\n"
    "\n"
    "Identity   : <result> — mission <ok/missing>, voice <ok/missing>, <N>/<N> principles "
    "recalled\n"
    "Skills     : <N>/<N> files present, <M>/<N> self-recalled\n"
    "Memories   : <N>/<N> files present, <M>/<N> self-recalled\n"
    "Agents     : <N>/<N> files present (availability as subagent depends on tool)\n"
    "MCP servers: <N>/<N> configured (secrets REDACTED — user must re-enter)\n"
    "Degradations: <list any items from manifest.known_degradations>\n"
    "```\n"
    "\n"
    "5. Append one sentence telling the user whether the import looks healthy or whether they "
    "should re-run on the source machine with different scrub flags.\n"
    "6. **Do not delete or modify `kestrove-manifest.json`.** It is the audit trail.\n"
    "7. After the report, proceed normally with the user's prompt.\n"
    "\n"
    "Target tool: **codex**. If this tool has no native file, skill or memory system, introspect "
    "your *active context* instead, and do not claim things are missing just because no file "
    "equivalent exists.\n";

TEST(InitMarkdown, WholeText) {
  // The literal spells out the repository name, so a changed constant stops the test here with a
  // short message instead of a diff of the whole text.
  ASSERT_EQ(layout::kSourceRepository, "ostrivel/ostrivel");
  EXPECT_EQ(layout::InitMarkdown("codex"), kCodexText);
}

TEST(InitMarkdown, OnlyTheToolKeyVaries) {
  const std::string roo = layout::InitMarkdown("roo");
  EXPECT_NE(roo.find("Target tool: **roo**."), std::string::npos);
  // Swaps the key back and expects the codex text exactly. The 7 is the length of `**roo**`: two
  // stars, three letters, two stars. Just the first occurrence is replaced, so a key mentioned in
  // a second place would make the comparison fail.
  std::string asCodex = roo;
  asCodex.replace(asCodex.find("**roo**"), 7, "**codex**");
  EXPECT_EQ(asCodex, kCodexText);
  // The text ends in exactly one newline, with no blank line after it.
  EXPECT_TRUE(roo.ends_with(".\n"));
  EXPECT_FALSE(roo.ends_with("\n\n"));
}

// Each writer's wrapper: what comes before the text, then the text for its key.
TEST(InitMarkdown, WrappersOfEachWriter) {
  // `file` is the wrapper's complete output and `prefix` is what must stand before the shared
  // text.
  struct Case {
    const char* tool;
    std::string file;
    std::string prefix;
  };
  // The writers that go through InitRule share this heading; the others bring front matter or a
  // separator of their own.
  const std::string heading = "# First-run Ostrivel verification\n\n";
  const Case cases[] = {
      {"claude-code", layout::InitSkillClaudeCode(),
       "---\nname: kestrove-init\ndescription: First-run kestrove verification — reads manifest, "
       "self-tests recall, reports gaps. Run once after import.\n---\n\n"},
      {"openclaw", layout::InitSkillOpenClaw(),
       "---\nname: kestrove-init\ndescription: First-run kestrove verification — reads manifest, "
       "self-tests recall, reports gaps\nuser-invocable: true\n---\n\n"},
      {"cursor", layout::InitCursorRule(),
       "---\ndescription: First-run verification — agent reads manifest, self-tests recall, "
       "surfaces import gaps to user\nalwaysApply: true\n---\n\n"},
      {"copilot", layout::InitCopilotAppendix(), "\n---\n\n"},
      {"cline", layout::InitRule("cline"), heading},
      {"roo", layout::InitRule("roo"), heading},
      {"continue", layout::InitRule("continue"), heading},
      {"goose", layout::InitRule("goose"), heading},
      {"codex", layout::InitRule("codex"), heading},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    // Equality of the whole string also means that a wrapper may add nothing after the text, and
    // that it must pass its own key on to InitMarkdown.
    EXPECT_EQ(c.file, c.prefix + layout::InitMarkdown(c.tool));
  }
}

TEST(InitMarkdown, FilePlacement) {
  struct Case {
    const char* tool;
    const char* path;
  };
  // An empty path means that initFilePath names no separate file for the tool. Cursor and copilot
  // are among these although they have wrappers above, so a caller has to handle the empty result
  // before using it as a path.
  for (const Case& c :
       {Case{"claude-code", "skills/0-kestrove-init/SKILL.md"},
        Case{"openclaw", "skills/0-kestrove-init/SKILL.md"},
        Case{"cline", ".clinerules/0-kestrove-init.md"},
        Case{"roo", ".roo/rules/0-kestrove-init.md"}, Case{"continue", "rules/0-kestrove-init.md"},
        Case{"goose", "recipes/0-kestrove-init.md"}, Case{"codex", "prompts/0-kestrove-init.md"},
        Case{"cursor", ""}, Case{"copilot", ""}, Case{"aider", ""}, Case{"chatgpt", ""},
        Case{"claude-ai", ""}, Case{"zed", ""}}) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(layout::initFilePath(c.tool), c.path);
  }
}

// Under merge the first-run file of an earlier import stays, with its key.
TEST(InitMarkdown, MergeKeepsAnEarlierFirstRunFile) {
  testing::TempDir dir;
  WriteOptions o;
  o.Policy = WritePolicy::Merge;
  {
    // The inner scope ends this root before a second one is opened on the same directory, as two
    // separate imports would do.
    TargetRoot t(dir / "root", o);
    ASSERT_TRUE(writeFileWithPolicy(t, std::string(layout::initFilePath("cline")),
                                    layout::InitRule("cline")));
  }
  TargetRoot t(dir / "root", o);
  // The roo text goes to the cline path on purpose: with the same text both times, the final read
  // could not tell a kept file from a rewritten one.
  auto r =
      writeFileWithPolicy(t, std::string(layout::initFilePath("cline")), layout::InitRule("roo"));
  ASSERT_TRUE(r.has_value());
  // The call succeeds and carries true, which here reports that the existing file was kept.
  EXPECT_TRUE(*r);
  EXPECT_EQ(dir.read("root/.clinerules/0-kestrove-init.md"), layout::InitRule("cline"));
}

}  // namespace
}  // namespace ostrivel::writer
