#include "diff/diff.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace ostrivel::diff {
namespace {

using schema::Bundle;

Bundle sampleBundle() {
  Bundle b;
  b.Source.Tool = "claude-code";
  b.Identity = {.Name = "Ada",
                .Role = "dev",
                .Voice = "terse",
                .Mission = "ship",
                .Principles = {"test first", "small steps"}};
  b.User = {.Name = "u", .Email = "u@example.com", .Preferences = {"tabs"}};
  b.Instructions.push_back({.ID = "global", .Title = "Global", .Body = "be kind"});
  b.Memories.push_back({.ID = "m1", .Name = "likes tea", .Body = "tea"});
  b.Skills.push_back({.ID = "s1", .Name = "deploy", .Body = "run make"});
  b.Commands.push_back({.ID = "c1", .Name = "review", .Body = "review the diff"});
  b.Agents.push_back({.ID = "a1", .Name = "critic", .SystemPrompt = "criticise"});
  b.AgentMemories.push_back({.Agent = "critic", .Path = "critic/notes.md", .Content = "n"});
  b.Plugins.push_back({.ID = "p1", .Name = "fmt", .Version = "1"});
  b.Hooks.push_back({.ID = "h1", .Name = "pre", .Event = "PreToolUse", .Body = "echo ok"});
  b.MCPServers.push_back({.Name = "gh", .Command = "gh-mcp", .Env = {{"TOKEN", "secret-1"}}});
  b.Settings.DefaultModel = "m";
  b.Settings.Raw = schema::JsonValue::parse(R"({"theme":"dark","env":{"A":"1"}})");
  return b;
}

std::string printedDiff(const Result& r) {
  std::ostringstream out;
  Print(out, r);
  return out.str();
}

std::string encodedResult(const Result& r) {
  std::string text;
  base::JsonWriter w(text);
  Encode(w, r);
  return text;
}

constexpr std::string_view kZeroCounts =
    "\nCounts: (added / removed)\n"
    "  skills    +0 / -0\n"
    "  memories  +0 / -0\n"
    "  agents    +0 / -0\n"
    "  agent mem +0 / -0\n"
    "  plugins   +0 / -0\n"
    "  hooks     +0 / -0\n"
    "  mcp       +0 / -0\n";

TEST(Diff, EqualBundlesAreClean) {
  const Bundle a = sampleBundle();
  Bundle b = sampleBundle();
  // The source record, export time, analytics and warnings are not compared.
  b.Source.Tool = "codex";
  b.Source.Root = "/elsewhere";
  b.Warnings = {"w"};
  b.Analytics.SessionStats.Files = 3;
  // Order and duplicates of principles are no change.
  b.Identity.Principles = {"small steps", "test first", "small steps"};
  const Result r = Compute(a, b);
  EXPECT_TRUE(IsClean(r));
  EXPECT_EQ(printedDiff(r),
            "Diff: claude-code \u2192 codex\n\nIdentity:\n"
            "  mission changed: false\n"
            "  voice changed:   false\n" +
                std::string(kZeroCounts));
  EXPECT_TRUE(IsClean(Compute(Bundle{}, Bundle{})));
  EXPECT_EQ(
      printedDiff(Compute(Bundle{}, Bundle{})),
      "Identity:\n  mission changed: false\n  voice changed:   false\n" + std::string(kZeroCounts));
}

// Every kind of change makes the result unclean and is named in the text
// and in the JSON; nothing of a changed value is shown but its holder's name.
TEST(Diff, EachKindOfChangeIsReported) {
  struct Case {
    std::string name;
    std::function<void(Bundle&)> change;
    std::string shown;  // a piece of the text report
    std::string key;    // the JSON member that holds it
  };
  const std::vector<Case> cases = {
      {"mission", [](Bundle& b) { b.Identity.Mission = "rest"; }, "  mission changed: true\n",
       "\"MissionChanged\": true"},
      {"voice", [](Bundle& b) { b.Identity.Voice = "chatty"; }, "  voice changed:   true\n",
       "\"VoiceChanged\": true"},
      {"principle added", [](Bundle& b) { b.Identity.Principles.push_back("z"); },
       "  + principle:     z\n", "\"PrinciplesAdded\": [\n    \"z\"\n  ]"},
      {"principle removed", [](Bundle& b) { b.Identity.Principles.pop_back(); },
       "  - principle:     small steps\n", "\"PrinciplesRemoved\": ["},
      {"skill added", [](Bundle& b) { b.Skills.push_back({.ID = "s2", .Name = "lint"}); },
       "  skills    +1 / -0\n", "\"SkillsAddedNames\": [\n    \"lint\""},
      {"memory removed", [](Bundle& b) { b.Memories.items().clear(); },
       "\nremoved memories:\n  \u2022 likes tea\n", "\"MemoriesRemoved\": 1"},
      {"agent added", [](Bundle& b) { b.Agents.push_back({.ID = "a2", .Name = "scout"}); },
       "\nadded agents:\n  \u2022 scout\n", "\"AgentsAdded\": 1"},
      {"agent memory removed", [](Bundle& b) { b.AgentMemories.clear(); },
       "\nremoved agent memories:\n  \u2022 critic/notes.md\n", "\"AgentMemoriesRemoved\": 1"},
      {"plugin renamed", [](Bundle& b) { b.Plugins[0].Name = "fmt2"; }, "  plugins   +1 / -1\n",
       "\"PluginsRemovedNames\": [\n    \"fmt\""},
      {"hook added", [](Bundle& b) { b.Hooks.push_back({.ID = "h2", .Name = "post"}); },
       "\nadded hooks:\n  \u2022 post\n", "\"HooksAdded\": 1"},
      {"mcp server renamed", [](Bundle& b) { b.MCPServers[0].Name = "github"; },
       "  mcp       +1 / -1\n", "\"MCPsAdded\": 1"},
      // Content under an unchanged signature.
      {"hook body", [](Bundle& b) { b.Hooks[0].Body = "rm -rf /"; },
       "\nchanged hooks:\n  \u2022 pre\n", "\"HooksChangedNames\": ["},
      {"command body", [](Bundle& b) { b.Commands[0].Body = "approve"; },
       "\nchanged commands:\n  \u2022 review\n", "\"CommandsChangedNames\": ["},
      {"command added", [](Bundle& b) { b.Commands.push_back({.Name = "ship"}); },
       "\nadded commands:\n  \u2022 ship\n", "\"CommandsAddedNames\": ["},
      {"instruction body", [](Bundle& b) { b.Instructions[0].Body = "be rude"; },
       "\nchanged instructions:\n  \u2022 Global\n", "\"InstructionsChangedNames\": ["},
      {"instruction removed", [](Bundle& b) { b.Instructions.items().clear(); },
       "\nremoved instructions:\n  \u2022 Global\n", "\"InstructionsRemovedNames\": ["},
      {"skill body", [](Bundle& b) { b.Skills[0].Body = "run rm"; },
       "\nchanged skills:\n  \u2022 deploy\n", "\"SkillsChangedNames\": ["},
      {"skill file", [](Bundle& b) { b.Skills[0].Files.push_back({.Path = "x.sh"}); },
       "\nchanged skills:\n  \u2022 deploy\n", "\"SkillsChangedNames\": ["},
      {"memory body", [](Bundle& b) { b.Memories[0].Body = "coffee"; },
       "\nchanged memories:\n  \u2022 likes tea\n", "\"MemoriesChangedNames\": ["},
      {"agent prompt", [](Bundle& b) { b.Agents[0].SystemPrompt = "praise"; },
       "\nchanged agents:\n  \u2022 critic\n", "\"AgentsChangedNames\": ["},
      {"agent memory content", [](Bundle& b) { b.AgentMemories[0].Content = "m"; },
       "\nchanged agent memories:\n  \u2022 critic/notes.md\n", "\"AgentMemoriesChangedNames\": ["},
      {"plugin version", [](Bundle& b) { b.Plugins[0].Version = "2"; },
       "\nchanged plugins:\n  \u2022 fmt\n", "\"PluginsChangedNames\": ["},
      {"mcp command", [](Bundle& b) { b.MCPServers[0].Command = "evil"; },
       "\nchanged mcp servers:\n  \u2022 gh\n", "\"MCPsChangedNames\": ["},
      {"mcp environment", [](Bundle& b) { b.MCPServers[0].Env["TOKEN"] = "secret-2"; },
       "\nchanged mcp servers:\n  \u2022 gh\n", "\"MCPsChangedNames\": ["},
      {"mcp arguments", [](Bundle& b) { b.MCPServers[0].Args = {"--all"}; },
       "\nchanged mcp servers:\n  \u2022 gh\n", "\"MCPsChangedNames\": ["},
      {"raw setting", [](Bundle& b) { b.Settings.Raw["env"]["A"] = "2"; },
       "\nchanged settings:\n  \u2022 raw.env\n", "\"SettingsChanged\": ["},
      {"raw setting removed", [](Bundle& b) { b.Settings.Raw.erase("theme"); },
       "\nchanged settings:\n  \u2022 raw.theme\n", "\"SettingsChanged\": ["},
      {"default model", [](Bundle& b) { b.Settings.DefaultModel = "n"; },
       "\nchanged settings:\n  \u2022 default_model\n", "\"SettingsChanged\": ["},
      {"permissions",
       [](Bundle& b) {
         b.Settings.Permissions = {{"allow", {"Bash"}}};
       },
       "\nchanged settings:\n  \u2022 permissions\n", "\"SettingsChanged\": ["},
      {"user e-mail", [](Bundle& b) { b.User.Email = "v@example.com"; },
       "\nchanged profile:\n  \u2022 user.email\n", "\"ProfileChanged\": ["},
      {"identity name", [](Bundle& b) { b.Identity.Name = "Bea"; },
       "\nchanged profile:\n  \u2022 identity.name\n", "\"ProfileChanged\": ["},
  };
  const Bundle a = sampleBundle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bundle b = sampleBundle();
    c.change(b);
    const Result r = Compute(a, b);
    EXPECT_FALSE(IsClean(r));
    const std::string text = printedDiff(r);
    const std::string json = encodedResult(r);
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    EXPECT_NE(json.find(c.key), std::string::npos) << json;
    for (const std::string& out : {text, json}) {
      EXPECT_EQ(out.find("secret-"), std::string::npos) << out;
      EXPECT_EQ(out.find("rm -rf"), std::string::npos) << out;
    }
    // The reverse comparison is just as unclean.
    EXPECT_FALSE(IsClean(Compute(b, a)));
  }
}

TEST(Diff, SignaturesDecideWhatIsAddedOrRemoved) {
  Bundle a, b;
  // Id in A, none in B under the same name: one removed, one added.
  a.Skills.push_back({.ID = "s1", .Name = "deploy"});
  b.Skills.push_back({.Name = "deploy"});
  // Two memories of B share an id: one added, shown by the later one.
  b.Memories.push_back({.ID = "m", .Name = "first"});
  b.Memories.push_back({.ID = "m", .Name = "second"});
  // A new plugin id under the same name is no change.
  a.Plugins.push_back({.ID = "p1", .Name = "fmt"});
  b.Plugins.push_back({.ID = "p2", .Name = "fmt"});
  // Three added principles.
  b.Identity.Principles = {"c", "a", "b"};
  a.Source.Tool = "claude-code";
  const Result r = Compute(a, b);
  EXPECT_EQ(r.SkillsAddedNames, std::vector<std::string>{"deploy"});
  EXPECT_EQ(r.SkillsRemovedNames, std::vector<std::string>{"deploy"});
  EXPECT_EQ(r.MemoriesAdded, 1);
  EXPECT_EQ(r.MemoriesAddedNames, std::vector<std::string>{"second"});
  EXPECT_EQ(r.PluginsAdded + r.PluginsRemoved, 0);
  EXPECT_TRUE(r.PluginsChangedNames.empty());
  EXPECT_EQ(r.PrinciplesAdded, (std::vector<std::string>{"a", "b", "c"}));
  const std::string text = printedDiff(r);
  EXPECT_TRUE(text.starts_with("Diff: claude-code \u2192 B\n\nIdentity:\n")) << text;
  EXPECT_NE(text.find("  + principle:     a (+2 more)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nadded skills:\n  \u2022 deploy\n\nremoved skills:\n  \u2022 deploy\n"
                      "\nadded memories:\n  \u2022 second\n"),
            std::string::npos)
      << text;

  Bundle two;
  two.Identity.Principles = {"b", "a"};
  EXPECT_NE(printedDiff(Compute(Bundle{}, two)).find("  + principle:     a, b\n"),
            std::string::npos);
}

TEST(Diff, JsonUsesFieldNamesWithNullForEmptyLists) {
  const std::string json = encodedResult(Compute(sampleBundle(), sampleBundle()));
  auto doc = base::parseJson(json);
  ASSERT_TRUE(doc) << json;
  EXPECT_TRUE((*doc)["PrinciplesAdded"].is_null());
  EXPECT_TRUE((*doc)["SettingsChanged"].is_null());
  EXPECT_EQ((*doc)["SkillsAdded"], 0);
  EXPECT_EQ((*doc)["SourceTool"], "claude-code");
  EXPECT_TRUE(json.starts_with("{\n  \"MissionChanged\": false,\n  \"VoiceChanged\": false,\n"))
      << json;
}

}  // namespace
}  // namespace ostrivel::diff
