// The OpenClaw reader: a hand-made OpenClaw home (tests/fixtures/openclaw-home)
// against a golden bundle, the main-file fallback, the first-run skill, and
// the files it must never open or take.

#include "reader/openclaw.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "layout/firstrun.hpp"
#include "reader/claude_home.hpp"
#include "schema/bundle_json.hpp"
#include "support/golden.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::collect;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

const std::string kOpenClawFixture = std::string(OSTRIVEL_FIXTURES) + "/openclaw-home";
const std::string kOpenClawGolden = std::string(OSTRIVEL_FIXTURES) + "/golden/openclaw-home.json";

// A failed read is reported here but still returns an empty bundle, so the calling test runs on.
// Callers must therefore assert a list's size before they index into it.
schema::Bundle readOpenClawHome(const std::string& root) {
  auto got = ReadOpenClaw(root);
  EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

TEST(OpenClawReader, FixtureHomeMatchesGolden) {
  TempDir tmp;
  const std::string home = tmp / "openclaw";
  // Reading a copy puts the home at a path that differs from run to run, which is why the
  // comparison below is given that path along with the encoded bundle.
  std::filesystem::copy(kOpenClawFixture, home, std::filesystem::copy_options::recursive);
  const schema::Bundle b = readOpenClawHome(home);
  auto encoded = schema::encodeBundle(b);
  ASSERT_TRUE(encoded) << encoded.error().message;
  ostrivel::testing::expectMatchesGolden(*encoded, home, kOpenClawGolden);

  // What the golden file shows, spelled out for the rules that matter.
  EXPECT_EQ(collect(b.Instructions, [](const auto& i) { return i.ID + " " + i.Title; }),
            Texts{"openclaw-openclaw Team conventions"});
  EXPECT_EQ(b.Identity.Mission, "Keep the release train on time without cutting corners.");
  EXPECT_EQ(b.Identity.Principles, Texts({"Measure before optimising", "Leave the build green"}));
  ASSERT_EQ(b.Skills.size(), 1u) << "a directory without SKILL.md and a stray file are no skills";
  EXPECT_EQ(b.Skills[0].ID, "skill-deploy");
  EXPECT_EQ(b.Skills[0].Name, "Deploy Tool");
  // The skill body keeps the blank line that follows the front matter, so it starts with a
  // newline.
  EXPECT_TRUE(b.Skills[0].Body.starts_with("\nRun ")) << b.Skills[0].Body;
  // The skill's own SKILL.md becomes its body and is not listed among its files, but one further
  // down, sub/SKILL.md, is carried as an ordinary file.
  EXPECT_EQ(collect(b.Skills[0].Files, [](const auto& f) { return f.Path; }),
            Texts({"scripts/run.sh", "sub/SKILL.md"}));
  EXPECT_EQ(collect(b.Memories, [](const auto& m) { return m.ID + " " + m.Name + " " + m.Type; }),
            Texts({"mem-feedback-no-emojis feedback-no-emojis feedback",
                   "mem-notes Release cadence project",
                   "mem-reference-dashboards Dashboards reference"}));
  ASSERT_EQ(b.Agents.size(), 2u);
  EXPECT_EQ(b.Agents[1].Tools, Texts({"Read", "Grep", "Bash"}));
  EXPECT_TRUE(b.Agents[0].Tools.empty());
  EXPECT_EQ(b.Agents[0].Name, "helper");
  // The second entry ends in a space because that server has no type. The order also matters for
  // the index used on the next check.
  EXPECT_EQ(collect(b.MCPServers, [](const auto& s) { return s.ID + " " + s.Type; }),
            Texts({"mcp-docs http", "mcp-filesystem "}));
  EXPECT_EQ(b.MCPServers[1].Args, Texts({"-y", "@modelcontextprotocol/server-filesystem"}));
  EXPECT_TRUE(b.Warnings.empty());
}

// An empty OPENCLAW.md counts as absent, so CLAUDE.md is read in its place; the two are never
// merged. The ID tells which file was taken, and the title here is that file's name.
TEST(OpenClawReader, MainFileIsOpenClawMdElseClaudeMd) {
  struct Case {
    const char* name;
    const char* openclaw;  // null: no such file
    const char* claude;
    Texts want;  // "ID | Title | Body"
  };
  const Case cases[] = {
      {"both", "mine\n", "old\n", {"openclaw-openclaw | OPENCLAW.md | mine\n"}},
      {"empty OPENCLAW.md", "", "old\n", {"openclaw-claude | CLAUDE.md | old\n"}},
      {"only CLAUDE.md", nullptr, "old\n", {"openclaw-claude | CLAUDE.md | old\n"}},
      {"both empty", "", "", {}},
      {"neither", nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    // The directory is made up front so that the "neither" case reads a home that exists but holds
    // no main file, unlike the missing root tested at the end.
    tmp.mkdir("h");
    if (c.openclaw != nullptr) tmp.write("h/OPENCLAW.md", c.openclaw);
    if (c.claude != nullptr) tmp.write("h/CLAUDE.md", c.claude);
    const schema::Bundle b = readOpenClawHome(tmp / "h");
    EXPECT_EQ(collect(b.Instructions,
                      [](const auto& i) { return i.ID + " | " + i.Title + " | " + i.Body; }),
              c.want)
        << c.name;
    for (const auto& i : b.Instructions) EXPECT_EQ(i.Scope, "global");
  }
}

// The skill is left out only if its text equals what InitSkillOpenClaw returns and nothing else
// lies in its directory. Taking the text from that function keeps the test in step with the
// template. An added line or one extra file is enough to keep the skill.
TEST(OpenClawReader, FirstRunSkillLeftOutOnlyWhileUnchanged) {
  const std::string init = layout::InitSkillOpenClaw();
  struct Case {
    const char* name;
    std::string text;
    bool withFile;
    bool kept;
  };
  const Case cases[] = {
      {"unchanged", init, false, false},
      {"edited", init + "\nMine too.\n", false, true},
      {"with a file of the user's", init, true, true},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    tmp.write("h/skills/0-kestrove-init/SKILL.md", c.text);
    if (c.withFile) tmp.write("h/skills/0-kestrove-init/notes.md", "n\n");
    const schema::Bundle b = readOpenClawHome(tmp / "h");
    ASSERT_EQ(b.Skills.size(), c.kept ? 1u : 0u) << c.name;
    // Nothing was read in this case, so there is no Skills[0] to look at.
    if (!c.kept) continue;
    // The ID follows the directory, "0-kestrove-init", while the name lacks the "0-".
    EXPECT_EQ(b.Skills[0].ID, "skill-0-kestrove-init") << c.name;
    EXPECT_EQ(b.Skills[0].Name, "kestrove-init") << c.name;
    EXPECT_EQ(b.Skills[0].Frontmatter.at("user-invocable"), "true") << c.name;
  }
}

// Unquoted, these values would mean something else in YAML: true is a boolean, ~ is null, 1.0 a
// number, * an alias and & an anchor. Quoted, they must arrive as plain strings. In the
// description the file holds a backslash and a "t", which the reader has to decode into a real
// tab.
TEST(OpenClawReader, QuotedFrontMatterValuesComeBackAsText) {
  TempDir tmp;
  tmp.write("h/memory/user-x.md",
            "---\nname: \"true\"\ndescription: \"a: b \\\"quoted\\\"\\tand tab\"\ntype: \"~\"\n"
            "---\n\nbody\n");
  tmp.write("h/agents/a.md",
            "---\nname: \"-\"\nmodel: \"1.0\"\ntools: \"*Read, &Bash\"\n---\n\nP\n");
  const schema::Bundle b = readOpenClawHome(tmp / "h");
  ASSERT_EQ(b.Memories.size(), 1u);
  EXPECT_EQ(b.Memories[0].Name, "true");
  EXPECT_EQ(b.Memories[0].Description, "a: b \"quoted\"\tand tab");
  EXPECT_EQ(b.Memories[0].Type, "~");
  ASSERT_EQ(b.Agents.size(), 1u);
  EXPECT_EQ(b.Agents[0].Name, "-");
  EXPECT_EQ(b.Agents[0].Model, "1.0");
  // The tools are one quoted string, split at the comma with the space after it trimmed.
  EXPECT_EQ(b.Agents[0].Tools, Texts({"*Read", "&Bash"}));
  // Unlike a skill body, the prompt loses the blank line before it and the newline after it.
  EXPECT_EQ(b.Agents[0].SystemPrompt, "P");
}

// Only regular files are opened, links to them read through; a FIFO in any
// place the reader looks never blocks it; a linked directory is never taken
// as a skill; a malformed mcp.json adds nothing.
TEST(OpenClawReader, SpecialFilesLinksAndMalformedJson) {
  TempDir tmp;
  tmp.write("dotfiles/memory.md", "---\nname: Linked\n---\n\nfrom dotfiles\n");
  tmp.write("dotfiles/skill/SKILL.md", "---\nname: linked-skill\n---\n");
  // OPENCLAW.md is made a FIFO below, so the main file has to come from here.
  tmp.write("h/CLAUDE.md", "fallback\n");
  // The comma before the last brace makes the whole document invalid, so even the complete entry
  // "x" must not be taken.
  tmp.write("h/mcp.json", "{\"mcpServers\": {\"x\": {\"command\": \"y\"}},}");
  // The ID comes from the link's name, user-linked, not from the target's, memory.md; the name
  // "Linked" comes from the target's front matter.
  tmp.symlink(tmp / "dotfiles/memory.md", "h/memory/user-linked.md");
  tmp.symlink(tmp / "dotfiles/missing.md", "h/memory/dangling.md");
  tmp.symlink(tmp / "dotfiles/skill", "h/skills/linked");
  tmp.symlink(tmp / "dotfiles/memory.md", "h/agents/linked.md");
  std::vector<std::string> fifos;
  for (const char* rel :
       {"h/OPENCLAW.md", "h/memory/pipe.md", "h/agents/pipe.md", "h/skills/s/SKILL.md"}) {
    // A plain open of a FIFO for reading waits until a writer appears, so a reader that opened one
    // of these would hang.
    ostrivel::testing::makeFifo(tmp, rel);
    fifos.push_back(tmp / rel);
  }
  const schema::Bundle b =
      ostrivel::testing::readGuarded(fifos, [&] { return readOpenClawHome(tmp / "h"); });
  EXPECT_EQ(collect(b.Instructions, [](const auto& i) { return i.ID; }), Texts{"openclaw-claude"});
  EXPECT_EQ(collect(b.Memories, [](const auto& m) { return m.ID + " " + m.Name; }),
            Texts{"mem-user-linked Linked"});
  EXPECT_EQ(collect(b.Agents, [](const auto& a) { return a.ID + " " + a.SystemPrompt; }),
            Texts{"agent-linked from dotfiles"});
  // Neither candidate counts: "linked" is a link to a directory, and "s" is a real directory whose
  // SKILL.md is a FIFO.
  EXPECT_TRUE(b.Skills.empty());
  EXPECT_TRUE(b.MCPServers.empty());
  // The dangling link, the FIFOs, the linked skill and the broken JSON are all passed over without
  // a warning, whereas the Claude Code and Codex readers note the links they skip.
  EXPECT_TRUE(b.Warnings.empty());
}

// A root that does not exist is no error: the read succeeds, and Source is still filled in with
// the tool, the path as given and the read-only flag.
TEST(OpenClawReader, MissingRootGivesAnEmptyBundle) {
  TempDir tmp;
  const schema::Bundle b = readOpenClawHome(tmp / "none");
  EXPECT_EQ(b.Source.Tool, "openclaw");
  EXPECT_EQ(b.Source.Root, tmp / "none");
  EXPECT_TRUE(b.Source.ReadOnly);
  EXPECT_TRUE(b.Instructions.empty() && b.Skills.empty() && b.Memories.empty() &&
              b.Agents.empty() && b.MCPServers.empty() && b.Warnings.empty());
}

}  // namespace
}  // namespace ostrivel::reader
