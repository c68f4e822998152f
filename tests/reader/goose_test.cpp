// The Goose reader: a hand-made Goose directory (tests/fixtures/goose-home)
// against a golden bundle, and the rules of its steps one by one.

#include "reader/goose.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "schema/bundle_json.hpp"
#include "support/golden.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::TempDir;

const std::string kGooseFixture = std::string(OSTRIVEL_FIXTURES) + "/goose-home";
const std::string kGooseGolden = std::string(OSTRIVEL_FIXTURES) + "/golden/goose-home.json";

schema::Bundle readGooseHome(const std::string& root) {
  auto got = ReadGoose(root);
  EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

TEST(GooseReader, FixtureMatchesGolden) {
  TempDir tmp;
  const std::string home = tmp / "goose";
  std::filesystem::copy(kGooseFixture, home, std::filesystem::copy_options::recursive);
  const schema::Bundle b = readGooseHome(home);
  auto encoded = schema::encodeBundle(b);
  ASSERT_TRUE(encoded) << encoded.error().message;
  ostrivel::testing::expectMatchesGolden(*encoded, home, kGooseGolden);

  // What the golden holds, spelled out for the cases that matter.
  ASSERT_EQ(b.Instructions.size(), 2u);
  EXPECT_EQ(b.Instructions[0].ID, "goose-goose");
  // A GOOSE.md of ours gives back what follows its identity and memories,
  // under the heading of its first section; the later "Remembered Context"
  // section is the user's text there, not memories of ours.
  EXPECT_EQ(b.Instructions[0].Title, "Notes");
  EXPECT_EQ(b.Instructions[0].Body,
            "## Build\nRun `make` before pushing; this heading is not a memory.\n\n"
            "# Remembered Context (team)\n\n## On-call\n_Who answers pages_\n"
            "Dana is on call this week.");
  EXPECT_EQ(b.Instructions[1].ID, "goose-recipe-standup");
  EXPECT_EQ(b.Instructions[1].Scope, "project");
  EXPECT_EQ(b.Instructions[1].Body,
            "# Yesterday, today, blockers\n\nList what changed since yesterday.");
  std::vector<std::string> memories;
  for (const auto& m : b.Memories) memories.push_back(m.ID);
  EXPECT_EQ(memories, (std::vector<std::string>{"mem-goose-indentation", "mem-goose-coding-style",
                                                "mem-goose-deploy-window"}));
  EXPECT_EQ(b.Memories[0].Description, "Two spaces in YAML");
  EXPECT_EQ(b.Memories[0].Body,
            "Use two spaces for indentation in YAML and four in Python.\n"
            "_This underscored line is body text._");
  EXPECT_EQ(b.Memories[1].Body, "");
  ASSERT_EQ(b.Skills.size(), 2u);
  EXPECT_EQ(b.Skills[0].ID, "skill-skill-deploy");
  EXPECT_EQ(b.Skills[1].Name, "lint");
  ASSERT_EQ(b.Agents.size(), 1u);
  EXPECT_EQ(b.Agents[0].SystemPrompt, "You review code changes and end with a one-line verdict.");
  EXPECT_EQ(b.Settings.DefaultModel, "claude-sonnet-4-5");
  EXPECT_EQ(b.Identity.Mission,
            "Keep the billing service boring: small changes, each with a test.");
  // The stdio extension is a server; the built-in one is none.
  ASSERT_EQ(b.MCPServers.size(), 1u);
  EXPECT_EQ(b.MCPServers[0].Name, "github");
  EXPECT_EQ(b.MCPServers[0].Command, "npx");
  EXPECT_TRUE(b.Warnings.empty());
}

// Each kind of extension: what server it is, one line each ("name | command
// | args | env | url | type").
TEST(GooseReader, ExtensionsAsServers) {
  struct Case {
    const char* what;
    const char* yaml;
    std::vector<std::string> want;
  } cases[] = {
      {"stdio, streamable HTTP and SSE",
       "extensions:\n"
       "  local:\n    type: stdio\n    cmd: uvx\n    args: [mcp-fetch, '--x']\n"
       "    envs: {K: v}\n"
       "  web:\n    type: streamable_http\n    uri: https://w.test/mcp\n    timeout: 300\n"
       "  feed:\n    type: sse\n    uri: https://f.test/sse\n",
       {"local | uvx | mcp-fetch,--x, | K=v, |  | ", "web |  |  |  | https://w.test/mcp | http",
        "feed |  |  |  | https://f.test/sse | sse"}},
      {"built-in, platform, untyped and non-mapping entries hold no server",
       "extensions:\n  developer:\n    type: builtin\n  todo:\n    type: platform\n"
       "  bare:\n    cmd: x\n  text: just text\n",
       {}},
      {"no extensions mapping", "extensions: [a, b]\nmodel: m\n", {}},
      {"no YAML", "extensions:\n  a: [unclosed\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    schema::List<schema::MCPServer> servers;
    appendGooseExtensions(c.yaml, servers);
    std::vector<std::string> got;
    for (const schema::MCPServer& s : servers) {
      std::string args, env;
      for (const auto& a : s.Args) args += a + ",";
      for (const auto& [k, v] : s.Env) env += k + "=" + v + ",";
      EXPECT_EQ(s.ID, "mcp-" + s.Name);
      got.push_back(s.Name + " | " + s.Command + " | " + args + " | " + env + " | " + s.URL +
                    " | " + s.Type);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(GooseReader, MainFileIsGooseMdElseClaudeMd) {
  struct Case {
    const char* name;
    const char* goose;   // nullptr: no GOOSE.md
    const char* claude;  // nullptr: no CLAUDE.md
    const char* id;      // "" for no instruction
    std::size_t memories;
  };
  const char* withMemory = "# Remembered context\n\n## Tabs\nNever tabs.\n\n# Notes\n\nKeep it.\n";
  const Case cases[] = {
      {"both", withMemory, "# Remembered context\n\n## Other\nx\n\n# Notes\n\nKeep it.\n",
       "goose-goose", 1},
      {"empty GOOSE.md", "", withMemory, "goose-claude", 1},
      {"only CLAUDE.md", nullptr, "plain text\n", "goose-claude", 0},
      {"neither", nullptr, nullptr, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.mkdir("g");
    if (c.goose != nullptr) tmp.write("g/GOOSE.md", c.goose);
    if (c.claude != nullptr) tmp.write("g/CLAUDE.md", c.claude);
    const schema::Bundle b = readGooseHome(tmp / "g");
    if (std::string(c.id).empty()) {
      EXPECT_TRUE(b.Instructions.empty());
    } else {
      ASSERT_EQ(b.Instructions.size(), 1u);
      EXPECT_EQ(b.Instructions[0].ID, c.id);
      EXPECT_EQ(b.Instructions[0].Scope, "global");
      EXPECT_EQ(b.Instructions[0].Source,
                std::string(c.id) == "goose-goose" ? "GOOSE.md" : "CLAUDE.md");
    }
    // Only the file read gives memories: "Tabs", never "Other".
    ASSERT_EQ(b.Memories.size(), c.memories);
    if (c.memories == 1) {
      EXPECT_EQ(b.Memories[0].Name, "Tabs");
    }
  }
}

struct GooseMemoryCase {
  const char* name;
  const char* text;
  std::vector<std::vector<std::string>> want;  // {id, name, description, body} each
};

TEST(GooseReader, RememberedContextMemories) {
  const GooseMemoryCase cases[] = {
      {"a heading outside the section is no memory", "# Notes\n## Build\nmake\n", {}},
      {"the section ends at the next top-level heading",
       "# Remembered context\n## Build\nmake\n# Notes\n## Later\nx\n",
       {{"mem-goose-build", "Build", "", "make"}}},
      {"a description after a blank line; a second underscored line is body",
       "# Remembered context\n## Tabs\n\n_Prefers tabs_\n_second_\nbody\n",
       {{"mem-goose-tabs", "Tabs", "Prefers tabs", "_second_\nbody"}}},
      {"an underscored line after a body line is body",
       "# Remembered context\n## Tabs\nbody\n_late_\n",
       {{"mem-goose-tabs", "Tabs", "", "body\n_late_"}}},
      {"a heading with nothing below it",
       "# Remembered context\n## Coding style\n",
       {{"mem-goose-coding-style", "Coding style", "", ""}}},
      {"lines before the first heading are ignored; case is ignored in the section title",
       "# REMEMBERED CONTEXT from elsewhere\nstray\n## A b\n  indented body  \n",
       {{"mem-goose-a-b", "A b", "", "indented body"}}},
      {"a second section keeps the memory open",
       "# Remembered context\n## A\none\n# Remembered context\ntwo\n",
       {{"mem-goose-a", "A", "", "one\ntwo"}}},
      {"carriage returns",
       "# Remembered context\r\n## A\r\n_d_\r\nbody\r\n",
       {{"mem-goose-a", "A", "d", "body"}}},
  };
  for (const GooseMemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    schema::Bundle b;
    extractGooseMemories(c.text, b);
    ASSERT_EQ(b.Memories.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const schema::Memory& m = b.Memories[i];
      EXPECT_EQ((std::vector<std::string>{m.ID, m.Name, m.Description, m.Body}), c.want[i]);
      EXPECT_EQ(m.Type, "user");
    }
  }
}

TEST(GooseReader, RecipesBecomeSkillsAgentsAndProjectInstructions) {
  {
    schema::Bundle b;
    classifyGooseRecipe("skill-deploy.md", "# Deploy\n\n_Ships it_\n\nRun the script.\n", b);
    classifyGooseRecipe("skill-deploy2.md", "\n\nRun the script.\n\n", b);
    classifyGooseRecipe("skill-.md", "x", b);
    ASSERT_EQ(b.Skills.size(), 3u);
    EXPECT_EQ(b.Skills[0].ID, "skill-skill-deploy");
    EXPECT_EQ(b.Skills[0].Name, "Deploy");
    EXPECT_EQ(b.Skills[0].Description, "Ships it");
    EXPECT_EQ(b.Skills[0].Body, "Run the script.");
    EXPECT_EQ(b.Skills[1].Name, "deploy2");
    EXPECT_EQ(b.Skills[1].Body, "Run the script.");
    EXPECT_TRUE(b.Skills[1].Description.empty());
    EXPECT_EQ(b.Skills[2].Name, "");
  }
  {
    schema::Bundle b;
    const std::string marker =
        "**Goose has no native subagent model. Run this as a recipe to invoke the agent's "
        "behavior.**";
    classifyGooseRecipe("agent-rev.md", "# Rev\n\n_Reviews_\n\n" + marker + "\n\nReview.\n", b);
    // Without a title the name drops "agent-"; a marker not followed by two
    // line feeds stays.
    classifyGooseRecipe("agent-x.md", "Do it.\n" + marker, b);
    ASSERT_EQ(b.Agents.size(), 2u);
    EXPECT_EQ(b.Agents[0].ID, "agent-agent-rev");
    EXPECT_EQ(b.Agents[0].Description, "Reviews");
    EXPECT_EQ(b.Agents[0].SystemPrompt, "Review.");
    EXPECT_EQ(b.Agents[1].Name, "x");
    EXPECT_EQ(b.Agents[1].SystemPrompt, "Do it.\n" + marker);
  }
  {
    schema::Bundle b;
    classifyGooseRecipe("standup.md", "A plain sentence first.\n_not a description_\n", b);
    classifyGooseRecipe("Skill-x.md", "# Upper\nbody", b);  // the prefix test is case-sensitive
    ASSERT_EQ(b.Instructions.size(), 2u);
    EXPECT_EQ(b.Instructions[0].ID, "goose-recipe-standup");
    EXPECT_EQ(b.Instructions[0].Title, "standup");
    EXPECT_EQ(b.Instructions[0].Body, "A plain sentence first.\n_not a description_");
    EXPECT_EQ(b.Instructions[0].Source, "standup.md");
    EXPECT_EQ(b.Instructions[1].ID, "goose-recipe-Skill-x");
    EXPECT_EQ(b.Instructions[1].Title, "Upper");
    EXPECT_TRUE(b.Skills.empty());
  }
}

TEST(GooseReader, ConfigModel) {
  const std::pair<const char*, const char*> cases[] = {
      {"model: \"gpt-4o\"\n", "gpt-4o"},
      {"model: 'gpt-4o'\r\n", "gpt-4o"},
      {"  model: x\n", ""},
      {"\tmodel: x\n", ""},
      {"# model: x\n", ""},
      {"model:\n", ""},
      {":model\n", ""},
      {"model: a\nother: b\nmodel: c\n", "c"},
      {"model: a\nmodel:\n", "a"},
      {"model: gpt-4o # a comment\n", "gpt-4o # a comment"},
      {"Model: x\nmodels: y\n", ""},
      {"model : spaced\n", "spaced"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(gooseConfigModel(text), want) << text;
}

TEST(GooseReader, ReadsRegularFilesAndLinksToThemOnly) {
  TempDir tmp;
  tmp.write("elsewhere/shared.md", "# Shared\n\nLinked recipe.\n");
  tmp.write("elsewhere/GOOSE.md", "linked main file\n");
  tmp.mkdir("elsewhere/dir.md");
  tmp.symlink(tmp / "elsewhere/GOOSE.md", "g/GOOSE.md");
  tmp.symlink(tmp / "elsewhere/shared.md", "g/recipes/shared.md");
  tmp.symlink(tmp / "elsewhere/dir.md", "g/recipes/dir.md");
  tmp.symlink(tmp / "missing.md", "g/recipes/dangling.md");
  ASSERT_EQ(::mkfifo((tmp / "g/recipes/fifo.md").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((tmp / "g/config.yaml").c_str(), 0644), 0);

  const schema::Bundle b = readGooseHome(tmp / "g");  // a FIFO must not hang the read
  ASSERT_EQ(b.Instructions.size(), 2u);
  EXPECT_EQ(b.Instructions[0].Body, "linked main file\n");
  EXPECT_EQ(b.Instructions[1].ID, "goose-recipe-shared");
  EXPECT_EQ(b.Instructions[1].Body, "Linked recipe.");
  EXPECT_TRUE(b.Settings.DefaultModel.empty());
  EXPECT_TRUE(b.Warnings.empty());

  // A FIFO where GOOSE.md should be counts as missing.
  TempDir tmp2;
  tmp2.write("g/CLAUDE.md", "fallback\n");
  ASSERT_EQ(::mkfifo((tmp2 / "g/GOOSE.md").c_str(), 0644), 0);
  const schema::Bundle c = readGooseHome(tmp2 / "g");
  ASSERT_EQ(c.Instructions.size(), 1u);
  EXPECT_EQ(c.Instructions[0].ID, "goose-claude");
}

TEST(GooseReader, MissingOrRelativeRoot) {
  TempDir tmp;
  const schema::Bundle missing = readGooseHome(tmp / "nope");
  EXPECT_EQ(missing.Source.Tool, "goose");
  EXPECT_EQ(missing.Source.Root, tmp / "nope");
  EXPECT_TRUE(missing.Source.ReadOnly);
  EXPECT_TRUE(missing.Instructions.empty());
  EXPECT_TRUE(missing.Warnings.empty());

  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  const schema::Bundle relative = readGooseHome(".");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(relative.Source.Root, tmp.path());
}

}  // namespace
}  // namespace ostrivel::reader
