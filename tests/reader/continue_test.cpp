// The Continue reader: a hand-made Continue home (tests/fixtures/continue-home)
// against a golden bundle, then the rules of config.json, rule files and prompt
// files one case at a time, the writer's own texts, and the files a reader
// must never open or never read.

#include "reader/continue.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "layout/continue.hpp"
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

const std::string kContinueFixture = std::string(OSTRIVEL_FIXTURES) + "/continue-home";
const std::string kContinueGolden = std::string(OSTRIVEL_FIXTURES) + "/golden/continue-home.json";

schema::Bundle readContinueHome(const std::string& root) {
  auto got = ReadContinue(root);
  EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

// ---- The fixture home ------------------------------------------------------------

TEST(ContinueReaderFixture, EncodedBundleMatchesGolden) {
  TempDir tmp;
  const std::string home = tmp / "continue";
  std::filesystem::copy(kContinueFixture, home, std::filesystem::copy_options::recursive);
  auto encoded = schema::encodeBundle(readContinueHome(home));
  ASSERT_TRUE(encoded) << encoded.error().message;
  ostrivel::testing::expectMatchesGolden(*encoded, home, kContinueGolden);
}

// What the golden file holds, spelled out for the records that matter most.
TEST(ContinueReaderFixture, ReadsEachKindFromItsFile) {
  const schema::Bundle b = readContinueHome(kContinueFixture);
  EXPECT_EQ(b.Source.Tool, "continue");
  EXPECT_TRUE(b.Warnings.empty());

  EXPECT_EQ(collect(b.Instructions,
                    [](const auto& i) { return i.ID + " | " + i.Scope + " | " + i.Title; }),
            (Texts{"continue-00-kestrove-core | global | Team conventions",
                   "continue-rule-style | project | style",
                   "continue-rule-zz-kestrove-skills-and-agents | project | "
                   "zz-kestrove-skills-and-agents",
                   "continue-prompt-commit-message | project | commit-message",
                   "continue-prompt-explain | project | Explain the selection"}));
  EXPECT_EQ(b.Instructions[1].Body, "Use four spaces in Python and two in YAML.");
  EXPECT_EQ(b.Instructions[1].Source, "style.md");
  EXPECT_EQ(b.Instructions[3].Body,
            "Write a commit message for the staged changes.\n# Not a title: the first line was "
            "text");
  EXPECT_EQ(b.Instructions[4].Body, "Explain the selected code line by line, for a newcomer.");

  EXPECT_EQ(
      collect(b.Memories, [](const auto& m) { return m.ID + " | " + m.Name + " | " + m.Type; }),
      (Texts{"mem-mem-dark-mode | dark-mode | user",
             "mem-mem-feedback-review-tone | review-tone | feedback",
             "mem-mem-project-build | build | project"}));
  // Nothing of a memory rule is taken for a heading or a description.
  EXPECT_EQ(b.Memories[1].Body, "_Keep reviews short_\n\nOne line per finding, most severe first.");
  EXPECT_EQ(b.Memories[2].Body, "# Build\n\nRun `make -j8 check` before every push.");
  EXPECT_EQ(b.Memories[2].Description, "");

  EXPECT_EQ(collect(b.Skills,
                    [](const auto& s) { return s.ID + " | " + s.Name + " | " + s.Description; }),
            (Texts{"skill-skill-agent-triage | triage | ",
                   "skill-skill-review | Code review | Review a diff before it is merged"}));
  EXPECT_EQ(b.Skills[1].Body,
            "Read the whole diff first.\nThen list the problems, most severe first.");
  ASSERT_EQ(b.Agents.size(), 1u);
  EXPECT_EQ(b.Agents[0].ID, "agent-agent-planner");
  EXPECT_EQ(b.Agents[0].Name, "Planner");
  EXPECT_EQ(b.Agents[0].Description, "Breaks a task into small steps");
  EXPECT_EQ(b.Agents[0].SystemPrompt,
            "You plan work as a numbered list of steps, each one testable on its own.");

  // The first model only; the servers' "type" in the bundle's words,
  // non-string members passed over, an entry that is not an object left out.
  EXPECT_EQ(b.Settings.DefaultModel, "claude-sonnet-4-5");
  EXPECT_TRUE(b.Settings.Raw.contains("tabAutocompleteModel"));
  EXPECT_TRUE(b.Settings.Raw.contains("mcpServers"));
  ASSERT_EQ(b.MCPServers.size(), 2u);
  EXPECT_EQ(b.MCPServers[0],
            (schema::MCPServer{
                .ID = "mcp-filesystem",
                .Name = "filesystem",
                .Command = "npx",
                .Args = {"-y", "@modelcontextprotocol/server-filesystem", "/home/dev/src"},
                .URL = "",
                .Env = {{"LOG_LEVEL", "info"}},
                .Type = "stdio",
            }));
  EXPECT_EQ(b.MCPServers[1].URL, "https://mcp.example.test/tracker/sse");
  EXPECT_EQ(b.MCPServers[1].Type, "sse");

  // The identity comes from the core rule's sections.
  EXPECT_EQ(b.Identity.Mission,
            "Keep the payments service boring: small changes, each one tested.");
  EXPECT_EQ(b.Identity.Voice, "Read the surrounding code first, then propose the smallest change.");
  EXPECT_EQ(b.Identity.Principles, (Texts{"Tests before merge", "Never log card numbers"}));
  EXPECT_EQ(b.User.Voice, "Terse. Lists over prose.");
  EXPECT_EQ(b.User.Name, "Robin");
}

TEST(ContinueReaderFixture, OtherFilesAreNeverRead) {
  auto encoded = schema::encodeBundle(readContinueHome(kContinueFixture));
  ASSERT_TRUE(encoded);
  for (const char* text : {"SECRET-YAML", "SECRET-SESSION", "SECRET-HOOKS-NOTE", "SECRET-MANIFEST",
                           "below a subdirectory", "not a rule", "not a Markdown prompt"}) {
    EXPECT_EQ(encoded->find(text), std::string::npos) << text;
  }
}

TEST(ContinueReader, MissingRootGivesAnEmptyBundle) {
  TempDir tmp;
  const schema::Bundle b = readContinueHome(tmp / "none");
  EXPECT_EQ(b.Source.Root, tmp / "none");
  EXPECT_TRUE(b.Instructions.isNull());
  EXPECT_TRUE(b.MCPServers.isNull());
  EXPECT_TRUE(b.Settings.Raw.is_null());
  EXPECT_TRUE(b.Warnings.empty());
}

// ---- config.json -------------------------------------------------------------------

TEST(ContinueReader, ConfigJsonCases) {
  struct Case {
    const char* name;
    const char* config;
    const char* defaultModel;
    std::size_t servers;
    bool raw;  // whether Settings.Raw has members
  };
  const Case cases[] = {
      {"not JSON", "{\"models\": [", "", 0, false},
      {"an array", "[{\"model\": \"m\"}]", "", 0, false},
      {"an empty object", "{}", "", 0, false},
      {"no models", "{\"models\": [], \"mcpServers\": {\"a\": {\"command\": \"x\"}}}", "", 1, true},
      {"first without model", "{\"models\": [{\"title\": \"t\"}, {\"model\": \"second\"}]}", "", 0,
       true},
      {"model a number", "{\"models\": [{\"model\": 4}]}", "", 0, true},
      {"first not an object", "{\"models\": [\"m\", {\"model\": \"second\"}]}", "", 0, true},
      {"models an object", "{\"models\": {\"model\": \"m\"}}", "", 0, true},
      {"servers not an object", "{\"mcpServers\": [{\"command\": \"x\"}]}", "", 0, true},
      {"first model", "{\"models\": [{\"model\": \"gpt-4o\"}, {\"model\": \"b\"}]}", "gpt-4o", 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write("config.json", c.config);
    tmp.write("rules/r.md", "still read\n");
    const schema::Bundle b = readContinueHome(tmp.path());
    EXPECT_EQ(b.Settings.DefaultModel, c.defaultModel);
    EXPECT_EQ(b.MCPServers.size(), c.servers);
    EXPECT_EQ(b.Settings.Raw.is_object() && !b.Settings.Raw.empty(), c.raw);
    EXPECT_EQ(b.Instructions.size(), 1u) << "the rules step runs whatever config.json holds";
    auto encoded = schema::encodeBundle(b);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->find("\"raw\"") != std::string::npos, c.raw);
  }
}

// ---- Rules and prompts, one file at a time -------------------------------------------

TEST(ContinueReader, RuleFileCases) {
  struct Case {
    const char* file;
    const char* content;
    const char*
        want;  // "memory ID | name | type | body" or "instruction ID | scope | title | body"
  };
  const Case cases[] = {
      {"mem-project-build.md", "# Build\nmake\n",
       "memory mem-mem-project-build | build | project | "
       "# Build\nmake"},
      {"mem-user-tabs.md", "  tabs \n", "memory mem-mem-user-tabs | tabs | user | tabs"},
      {"mem-reference-docs-site.md", "x",
       "memory mem-mem-reference-docs-site | docs-site | "
       "reference | x"},
      // A type word must be followed by "-" to count; an unknown type stays in the name.
      {"mem-projects.md", "x", "memory mem-mem-projects | projects | user | x"},
      {"mem-team-lead.md", "x", "memory mem-mem-team-lead | team-lead | user | x"},
      {"mem-feedback-.md", "x", "memory mem-mem-feedback- |  | feedback | x"},
      {"mem-.md", "", "memory mem-mem- |  | user | "},
      {"00-kestrove-core.md", "\n# Mission\n\nM\n",
       "instruction continue-00-kestrove-core | "
       "global | 00-kestrove-core | # Mission\n\nM"},
      {"0-kestrove-init.md", "changed by hand\n",
       "instruction continue-0-kestrove-init | global | "
       "0-kestrove-init | changed by hand"},
      {"zz-kestrove-skills-and-agents.md", "ref",
       "instruction "
       "continue-rule-zz-kestrove-skills-and-agents | "
       "project | zz-kestrove-skills-and-agents | ref"},
      {"memo.md", "m", "instruction continue-rule-memo | project | memo | m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    schema::Bundle b;
    classifyContinueRule(c.file, c.content, b);
    ASSERT_EQ(b.Memories.size() + b.Instructions.size(), 1u);
    std::string got;
    if (!b.Memories.empty()) {
      const schema::Memory& m = b.Memories[0];
      got = "memory " + m.ID + " | " + m.Name + " | " + m.Type + " | " + m.Body;
      EXPECT_TRUE(m.Description.empty() && m.Source.empty());
    } else {
      const schema::Instruction& i = b.Instructions[0];
      got = "instruction " + i.ID + " | " + i.Scope + " | " + i.Title + " | " + i.Body;
      EXPECT_EQ(i.Source, c.file);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(ContinueReader, PromptFileCases) {
  struct Case {
    const char* file;
    const char* content;
    const char* want;  // "<kind> ID | name | description | body"
  };
  const Case cases[] = {
      {"skill-a.md", "# Title\n\n_Desc_\n\nText\n", "skill skill-skill-a | Title | Desc | Text"},
      {"skill-a.md", "  # Title  \n_ Desc _\nText", "skill skill-skill-a | Title |  Desc  | Text"},
      // A second title line ends the scan and stays in the body.
      {"skill-a.md", "# One\n# Two\nText", "skill skill-skill-a | One |  | # Two\nText"},
      // A description line before any title ends the scan at once.
      {"skill-a.md", "_Desc_\n# Title\nText", "skill skill-skill-a | a |  | _Desc_\n# Title\nText"},
      // Only one description line; a second one is body.
      {"skill-a.md", "# T\n_d1_\n_d2_\n", "skill skill-skill-a | T | d1 | _d2_"},
      {"skill-a.md", "# T\n__d__\n", "skill skill-skill-a | T | d | "},
      {"skill-agent-x.md", "Just text.\n", "skill skill-skill-agent-x | x |  | Just text."},
      {"skill-.md", "", "skill skill-skill- |  |  | "},
      {"agent-b.md", "# B\n\n_Does b_\n\nPrompt.", "agent agent-agent-b | B | Does b | Prompt."},
      // A line of "#" alone is text, not a title.
      {"agent-b.md", "#\nPrompt.", "agent agent-agent-b | b |  | #\nPrompt."},
      {"review.md", "# Review\n\n_dropped_\n\nLook.",
       "prompt continue-prompt-review | Review |  | "
       "Look."},
      {"review.md", "Look.\n\n# Later",
       "prompt continue-prompt-review | review |  | Look.\n\n# "
       "Later"},
      {"agents.md", "x", "prompt continue-prompt-agents | agents |  | x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.content);
    schema::Bundle b;
    classifyContinuePrompt(c.file, c.content, b);
    ASSERT_EQ(b.Skills.size() + b.Agents.size() + b.Instructions.size(), 1u);
    std::string got;
    if (!b.Skills.empty()) {
      const schema::Skill& s = b.Skills[0];
      got = "skill " + s.ID + " | " + s.Name + " | " + s.Description + " | " + s.Body;
    } else if (!b.Agents.empty()) {
      const schema::Agent& a = b.Agents[0];
      got = "agent " + a.ID + " | " + a.Name + " | " + a.Description + " | " + a.SystemPrompt;
    } else {
      const schema::Instruction& i = b.Instructions[0];
      got = "prompt " + i.ID + " | " + i.Title + " |  | " + i.Body;
      EXPECT_EQ(i.Scope, "project");
      EXPECT_EQ(i.Source, c.file);
    }
    EXPECT_EQ(got, c.want);
  }
}

// ---- What the writer adds of its own -------------------------------------------------

TEST(ContinueReader, AgentMarkerParagraphIsDropped) {
  const std::string marker(layout::kContinueAgentMarker);
  const std::string sentence(layout::kContinueAgentMarkerSentence);
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"once", marker + "Plan.", "Plan."},
      {"twice", marker + "Plan.\n\n" + marker + "More.", "Plan.\n\nMore."},
      // Without its blank line the sentence is the user's text...
      {"inside a line", "See " + sentence + " here.", "See " + sentence + " here."},
      {"followed by text", sentence + "\nPlan.", sentence + "\nPlan."},
      // ...except alone: what the writer leaves for an agent without a prompt.
      {"alone", marker, ""},
      {"alone with spaces", sentence + "  \n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    schema::Bundle b;
    classifyContinuePrompt("agent-p.md", "# P\n\n" + c.body, b);
    ASSERT_EQ(b.Agents.size(), 1u);
    EXPECT_EQ(b.Agents[0].SystemPrompt, c.want);
  }
}

// The first-run rule as a writer leaves it is the program's text, not the
// user's: reading it back as an instruction would carry it into the next
// tool's instructions and grow with every round trip.
TEST(ContinueReader, UnchangedFirstRunRuleIsNotAnInstruction) {
  TempDir tmp;
  tmp.write("rules/0-kestrove-init.md", layout::InitRule("continue"));
  tmp.write("prompts/0-kestrove-init.md", layout::InitRule("continue"));
  const schema::Bundle unchanged = readContinueHome(tmp.path());
  EXPECT_EQ(collect(unchanged.Instructions, [](const auto& i) { return i.ID; }),
            (Texts{"continue-prompt-0-kestrove-init"}))
      << "only the rule is the writer's";

  for (const std::string& changed :
       {layout::InitRule("continue") + "Also run the linter.\n", layout::InitRule("goose")}) {
    tmp.write("rules/0-kestrove-init.md", changed);
    const schema::Bundle b = readContinueHome(tmp.path());
    ASSERT_EQ(b.Instructions.size(), 2u);
    EXPECT_EQ(b.Instructions[0].ID, "continue-0-kestrove-init");
    EXPECT_EQ(b.Instructions[0].Scope, "global");
    EXPECT_EQ(b.Instructions[0].Body, base::trimSpace(changed));
  }
}

// ---- Links and special files ---------------------------------------------------------

// A link to a file is read through the link, wherever it points; a link to a
// directory, a dangling link and a FIFO are passed over without blocking.
TEST(ContinueReader, ReadsLinksToFilesAndNeverOpensSpecialFiles) {
  TempDir tmp;
  tmp.write("dotfiles/config.json", "{\"models\": [{\"model\": \"linked\"}]}");
  tmp.write("dotfiles/rule.md", "from dotfiles\n");
  tmp.write("dotfiles/skill.md", "# Linked skill\n\nbody\n");
  tmp.write("dotfiles/dir/inner.md", "below a linked directory\n");
  ostrivel::testing::makeFifo(tmp, "dotfiles/pipe");
  tmp.symlink(tmp / "dotfiles/config.json", "home/config.json");
  tmp.symlink("../../dotfiles/rule.md", "home/rules/stow.md");
  tmp.symlink(tmp / "dotfiles/skill.md", "home/prompts/skill-linked.md");
  tmp.symlink(tmp / "dotfiles/dir", "home/rules/dir.md");
  tmp.symlink(tmp / "dotfiles/missing.md", "home/rules/dangling.md");
  tmp.symlink(tmp / "dotfiles/pipe", "home/prompts/skill-pipe-link.md");
  ostrivel::testing::makeFifo(tmp, "home/rules/pipe.md");
  ostrivel::testing::makeFifo(tmp, "home/prompts/agent-pipe.md");

  const std::vector<std::string> fifos = {tmp / "dotfiles/pipe", tmp / "home/rules/pipe.md",
                                          tmp / "home/prompts/agent-pipe.md"};
  const schema::Bundle b =
      ostrivel::testing::readGuarded(fifos, [&] { return readContinueHome(tmp / "home"); });
  EXPECT_EQ(b.Settings.DefaultModel, "linked");
  EXPECT_EQ(collect(b.Instructions, [](const auto& i) { return i.ID + " " + i.Body; }),
            (Texts{"continue-rule-stow from dotfiles"}));
  EXPECT_EQ(collect(b.Skills, [](const auto& s) { return s.ID + " " + s.Name; }),
            (Texts{"skill-skill-linked Linked skill"}));
  EXPECT_TRUE(b.Agents.empty());
  EXPECT_TRUE(b.Warnings.empty());
}

// A FIFO where config.json should be is never opened.
TEST(ContinueReader, ConfigFifoDoesNotBlock) {
  TempDir tmp;
  ostrivel::testing::makeFifo(tmp, "home/config.json");
  tmp.write("home/rules/r.md", "r\n");
  const schema::Bundle b = ostrivel::testing::readGuarded(
      {tmp / "home/config.json"}, [&] { return readContinueHome(tmp / "home"); });
  EXPECT_TRUE(b.Settings.Raw.is_null());
  EXPECT_EQ(b.Instructions.size(), 1u);
}

}  // namespace
}  // namespace ostrivel::reader
