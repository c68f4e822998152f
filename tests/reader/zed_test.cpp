// The Zed reader: a hand-made Zed directory (tests/fixtures/zed-home) against
// a golden bundle, the settings file as Zed users write it (comments, trailing
// commas), and the section scanner of the context file case by case.

#include "reader/zed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "schema/bundle_json.hpp"
#include "support/golden.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

const std::string kZedFixture = std::string(OSTRIVEL_FIXTURES) + "/zed-home";
const std::string kZedGolden = std::string(OSTRIVEL_FIXTURES) + "/golden/zed-home.json";

schema::Bundle readZedHome(const std::string& root) {
  auto got = ReadZed(root);
  EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

schema::Bundle scan(std::string_view text) {
  schema::Bundle b;
  extractZedMemoriesAndSkills(text, b);
  return b;
}

TEST(ZedReader, FixtureMatchesGolden) {
  TempDir tmp;
  const std::string home = tmp / "zed";
  std::filesystem::copy(kZedFixture, home, std::filesystem::copy_options::recursive);
  const schema::Bundle b = readZedHome(home);
  auto encoded = schema::encodeBundle(b);
  ASSERT_TRUE(encoded) << encoded.error().message;
  ostrivel::testing::expectMatchesGolden(*encoded, home, kZedGolden);

  // What the golden holds, spelled out for the cases that matter.
  ASSERT_EQ(b.Instructions.size(), 1u);
  EXPECT_EQ(b.Instructions[0].ID, "zed-kestrove-context");
  EXPECT_EQ(b.Instructions[0].Scope, "global");
  EXPECT_EQ(b.Instructions[0].Body, tmp.read("zed/KESTROVE-CONTEXT.md"));
  Texts memories;
  for (const auto& m : b.Memories) memories.push_back(m.ID + "|" + m.Type);
  EXPECT_EQ(memories, (Texts{"mem-zed-indentation|user", "mem-zed-deploy-window|user",
                             "mem-zed-on-call|user"}));
  EXPECT_EQ(b.Memories[0].Description, "Two spaces in YAML");
  EXPECT_EQ(b.Memories[0].Body,
            "Use two spaces for indentation in YAML and four in Python.\n"
            "_This underscored line is body text._");
  EXPECT_EQ(b.Memories[1].Description, "Only on weekdays");  // after a blank line
  EXPECT_EQ(b.Memories[1].Body,
            "Deploys go out Tuesday to Thursday, before 15:00.\n#### Exceptions\n"
            "Hotfixes may go out any day.\n\n## Not a heading: the writer escaped this line.");
  EXPECT_EQ(b.Memories[2].Description, "");  // over two lines: body text
  EXPECT_TRUE(b.Memories[2].Body.starts_with("_Paged first\nfor billing_\n\n"));
  Texts skills;
  for (const auto& s : b.Skills) skills.push_back(s.ID);
  EXPECT_EQ(skills,
            (Texts{"skill-zed-release-notes", "skill-zed-lint"}));  // lint: "## Skills guide"
  EXPECT_TRUE(
      b.Skills[0].Body.ends_with("\n\n##Skills without a blank is a line of the skill above."));
  ASSERT_EQ(b.Agents.size(), 1u);
  EXPECT_EQ(b.Agents[0].ID, "agent-zed-reviewer");
  EXPECT_EQ(b.Agents[0].SystemPrompt, "You review code changes and end with a one-line verdict.");

  // settings.json, with its comments and trailing commas; never the patch.
  EXPECT_EQ(b.Settings.DefaultModel, "claude-sonnet-4-5");
  ASSERT_EQ(b.MCPServers.size(), 2u);
  EXPECT_EQ(b.MCPServers[0].ID, "mcp-docs");
  EXPECT_EQ(b.MCPServers[0].URL, "https://docs.example.internal/mcp");
  EXPECT_EQ(b.MCPServers[0].Type, "");  // "type" is not read
  EXPECT_EQ(b.MCPServers[1].Args, (Texts{"-y", "@example/issues-mcp", "--read-only"}));
  EXPECT_EQ(
      b.MCPServers[1].Env,
      (std::map<std::string, std::string>{{"ISSUES_URL", "https://issues.example.internal//v1"}}));
  EXPECT_TRUE(b.Settings.Raw.is_null());
  EXPECT_EQ(b.Identity.Mission,
            "Keep the billing service boring: small changes, each with a test.");
  EXPECT_EQ(b.Identity.Principles, (Texts{"Tests before merge", "Never commit secrets"}));
  EXPECT_TRUE(b.Warnings.empty());
}

// Zed's settings.json is JSON with comments and trailing commas; each form
// gives the model and the servers, and only text that is not JSON even
// without them gives nothing.
TEST(ZedReader, SettingsAsZedUsersWriteThem) {
  const std::string model = R"("assistant": {"default_model": {"model": "m1"}})";
  const std::string servers = R"("context_servers": {"s": {"command": "c"}})";
  const struct {
    const char* name;
    std::string text;
    const char* model;  // "" for none
    std::size_t servers;
  } cases[] = {
      {"plain JSON", "{" + model + ", " + servers + "}", "m1", 1},
      {"line comment at the top", "// Zed settings\n{" + model + ", " + servers + "}", "m1", 1},
      {"trailing commas", "{" + model + ",\n " + servers + ",\n}", "m1", 1},
      {"comma, comment, brace", "{" + model + ", // last\n}", "m1", 0},
      {"comment after text", "{\"theme\": \"x\", // dark\n" + model + "}", "m1", 0},
      {"block comment", "{/* a\n b */" + model + "}", "m1", 0},
      {"comment marks and commas inside strings",
       R"({"assistant": {"default_model": {"model": "a//b /* c */ ,}"}}})", "a//b /* c */ ,}", 0},
      {"escaped quote in a string", R"({"x": "q\"//", )" + model + "}", "m1", 0},
      {"byte-order mark", "\xEF\xBB\xBF{" + model + "}", "m1", 0},
      {"CRLF lines", "// c\r\n{\r\n" + model + ",\r\n}\r\n", "m1", 0},
      {"not JSON", "{" + model + " oops}", "", 0},
      {"unclosed", "{" + model, "", 0},
      {"an array", "[1, 2,]", "", 0},
      {"model not a string", R"({"assistant": {"default_model": {"model": 4}}})", "", 0},
      {"default_model not an object", R"({"assistant": {"default_model": "m"}})", "", 0},
      {"servers not an object", R"({"context_servers": ["s"]})", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write("settings.json", c.text);
    const schema::Bundle b = readZedHome(tmp.path());
    EXPECT_EQ(b.Settings.DefaultModel, c.model);
    EXPECT_EQ(b.MCPServers.size(), c.servers);
    EXPECT_TRUE(b.Instructions.empty());
    EXPECT_TRUE(b.Warnings.empty());
  }
}

TEST(ZedReader, RelaxedTextOfPlainJsonIsTheSameValue) {
  const std::string text = R"({"a": [1, 2.5, "x,]"], "b": {"c": null, "d": "/*"}, "e": "\\"})";
  auto plain = base::parseJson(text);
  auto relaxed = base::parseJson(relaxedJsonText(text));
  ASSERT_TRUE(plain && relaxed);
  EXPECT_EQ(*plain, *relaxed);
  // A comma waits for what follows it, past blanks and comments.
  EXPECT_EQ(relaxedJsonText("[1, // x\n2,]"), "[1     \n,2]");
}

TEST(ZedReader, NothingThereGivesAnEmptyBundle) {
  TempDir tmp;
  tmp.write("settings.json.kestrove-patch",
            R"({"assistant": {"default_model": {"model": "m"}}, "context_servers": {"s": {}}})");
  const schema::Bundle b = readZedHome(tmp.path());
  EXPECT_EQ(b.Source.Tool, "zed");
  EXPECT_EQ(b.Source.Root, tmp.path());
  EXPECT_TRUE(b.Instructions.empty() && b.Memories.empty() && b.MCPServers.empty());
  EXPECT_EQ(b.Settings.DefaultModel, "");

  const schema::Bundle missing = readZedHome(tmp / "no-such-dir");
  EXPECT_TRUE(missing.Instructions.empty() && missing.Warnings.empty());

  // A directory in the context file's place is no file: nothing, no warning.
  TempDir dir;
  dir.mkdir("KESTROVE-CONTEXT.md");
  EXPECT_TRUE(readZedHome(dir.path()).Instructions.empty());
}

// The scanner of the context file, each rule with the text that shows it.
TEST(ZedReader, SectionsAndItems) {
  const struct {
    const char* name;
    const char* text;
    Texts memories;  // "name|description|body"
    Texts skills;
    Texts agents;
  } cases[] = {
      {"heading case and place",
       "## Remembered Context (from import)\n### A\nbody\n",
       {"A||body"},
       {},
       {}},
      {"mark anywhere in the heading", "## My REMEMBERED CONTEXT\n### A\nx\n", {"A||x"}, {}, {}},
      {"no blank after ##", "##Skills\n### A\nx\n", {}, {}, {}},
      {"skills and agents begin the heading",
       "## Skills guide\n### S\ns\n## agents\n### G\ng\n",
       {},
       {"S||s"},
       {"G||g"}},
      {"agents not at the start", "## My agents\n### G\ng\n", {}, {}, {}},
      {"description after blank lines", "## Skills\n### S\n\n\n_d_\nbody\n", {}, {"S|d|body"}, {}},
      {"description only before the body",
       "## Skills\n### S\nbody\n_d_\n",
       {},
       {"S||body\n_d_"},
       {}},
      {"description over two lines", "## Skills\n### S\n_one\ntwo_\n", {}, {"S||_one\ntwo_"}, {}},
      {"underscores trimmed", "## Skills\n### S\n__d__\n", {}, {"S|d|"}, {}},
      {"a bare ### joins the item before",
       "## Remembered context\n### A\na\n### \nb\n",
       {"A||a\n### \nb"},
       {},
       {}},
      {"name kept with its blanks", "## Skills\n###   S  \nx\n", {}, {"  S||x"}, {}},
      {"# and #### are body lines",
       "## Skills\n### S\n# top\n#### deep\n",
       {},
       {"S||# top\n#### deep"},
       {}},
      {"a section of no kind ends the item",
       "## Skills\n### S\ns\n## Notes\n### N\nn\n",
       {},
       {"S||s"},
       {}},
      {"text before the first item", "## Skills\nlead\n### S\ns\n", {}, {"S||s"}, {}},
      {"indented headings count", "  ## Skills\n  ### S\n  s\n", {}, {"S||s"}, {}},
      {"escaped heading lines",
       "## Skills\n### S\n\\## a\n  \\### b\n\\\\## c\n\\x\n",
       {},
       {"S||## a\n  ### b\n\\## c\n\\x"},
       {}},
      {"CRLF", "## Skills\r\n### S\r\n_d_\r\nbody\r\n", {}, {"S|d|body"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const schema::Bundle b = scan(c.text);
    Texts memories, skills, agents;
    for (const auto& m : b.Memories) {
      memories.push_back(m.Name + "|" + m.Description + "|" + m.Body);
      EXPECT_EQ(m.Type, "user");
    }
    for (const auto& s : b.Skills) skills.push_back(s.Name + "|" + s.Description + "|" + s.Body);
    for (const auto& a : b.Agents)
      agents.push_back(a.Name + "|" + a.Description + "|" + a.SystemPrompt);
    EXPECT_EQ(memories, c.memories);
    EXPECT_EQ(skills, c.skills);
    EXPECT_EQ(agents, c.agents);
  }
}

TEST(ZedReader, IDsAreSlugsOfTheNames) {
  const schema::Bundle b = scan(
      "## Remembered context\n### Ünïcode Name!\nx\n## Skills\n### Rule 1: Be kind\ny\n"
      "## Agents\n### 日本\nz\n");
  ASSERT_EQ(b.Memories.size(), 1u);
  EXPECT_EQ(b.Memories[0].ID, "mem-zed-n-code-name");
  ASSERT_EQ(b.Skills.size(), 1u);
  EXPECT_EQ(b.Skills[0].ID, "skill-zed-rule-1-be-kind");
  ASSERT_EQ(b.Agents.size(), 1u);
  EXPECT_EQ(b.Agents[0].ID, "agent-zed-unnamed");
}

}  // namespace
}  // namespace ostrivel::reader
