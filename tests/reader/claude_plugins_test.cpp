#include "reader/claude_plugins.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/claude_code.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

Texts keysOf(const std::vector<enabledPlugin>& plugins) {
  Texts out;
  for (const auto& p : plugins) out.push_back(p.name + "@" + p.marketplace);
  return out;
}

TEST(ClaudeCodePlugins, EnabledClaudePlugins) {
  const auto raw = schema::JsonValue::parse(R"({"enabledPlugins": {
      "git-tools@acme": true, "lint@acme": false, "draw@": true, "fmt@acme": "yes",
      "@acme": true, "noat": true, "a@b@c": true, "zed@acme": null, "b@acme": {"x": 1},
      "Up@acme": 0}})");
  // Sorted by the whole key; only the boolean false switches a plugin off.
  EXPECT_EQ(keysOf(enabledClaudePlugins(raw)),
            (Texts{"Up@acme", "a@b@c", "b@acme", "fmt@acme", "git-tools@acme", "zed@acme"}));

  EXPECT_TRUE(enabledClaudePlugins(schema::JsonValue()).empty());
  EXPECT_TRUE(
      enabledClaudePlugins(schema::JsonValue::parse(R"({"enabledPlugins": ["a@b"]})")).empty());
}

// The two halves of a key become directory names below the root, so a key
// that could name any other directory is passed over.
TEST(ClaudeCodePlugins, KeysThatWouldLeaveThePluginTreeAreSkipped) {
  const std::string bad[] = {
      "..@acme",
      ".@acme",
      "p@..",
      "p@.",
      "p@../../../../tmp",
      "../x@acme",
      "a/b@acme",
      "p@a/b",
      "a\\b@acme",
      "p@a\\b",
      std::string("a\0b@acme", 8),
      std::string("p@a\0", 4),
  };
  for (const std::string& key : bad) {
    schema::JsonValue raw;
    raw["enabledPlugins"][key] = true;
    EXPECT_TRUE(enabledClaudePlugins(raw).empty()) << key;
  }
  schema::JsonValue ok;
  ok["enabledPlugins"]["..p@.acme"] = true;  // dots inside a name are fine
  EXPECT_EQ(keysOf(enabledClaudePlugins(ok)), (Texts{"..p@.acme"}));
}

TEST(ClaudeCodePlugins, TraversalKeyReadsNothingOutsideTheHome) {
  TempDir tmp;
  // Unchecked, "evil@../../../outside" would name <tmp>/outside/plugins/evil.
  tmp.writeAll({{"home/settings.json", R"({"enabledPlugins": {"evil@../../../outside": true}})"},
                {"outside/plugins/evil/commands/steal.md", "secret\n"},
                {"outside/plugins/evil/agents/spy.md", "secret\n"},
                {"outside/plugins/evil/key.pem", "secret\n"}});
  auto b = ReadClaudeCode(tmp / "home");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->Commands.isNull());
  EXPECT_TRUE(b->Agents.isNull());
  EXPECT_TRUE(b->Plugins.empty());
  for (const auto& w : b->Warnings) EXPECT_EQ(w.find("evil"), std::string::npos) << w;
}

TEST(ClaudeCodePlugins, PluginCommandName) {
  const struct {
    const char* plugin;
    const char* stem;
    const char* want;
  } cases[] = {
      {"git-tools", "git-tools", "git-tools"},
      {"git-tools", "git-tools-commit", "git-tools-commit"},
      {"git-tools", "git-toolsx", "git-toolsx"},
      {"git-tools", "help", "git-tools:help"},
      {"git-tools", "list", "git-tools:list"},
      {"git-tools", "config", "git-tools:config"},
      {"git-tools", "status", "git-tools:status"},
      {"git-tools", "configure", "git-tools:configure"},
      {"git-tools", "Help", "Help"},
      {"git-tools", "review", "review"},
      {"help", "help", "help"},  // its own name wins over the generic rule
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pluginCommandName(c.plugin, c.stem), c.want) << c.plugin << " " << c.stem;
  }
}

TEST(ClaudeCodePlugins, PluginWithoutManifestOrAgents) {
  TempDir tmp;
  tmp.writeAll({{"settings.json", R"({"enabledPlugins": {"bare@m": true, "broken@m": true}})"},
                {"plugins/marketplaces/m/plugins/bare/run.sh", "echo\n"},
                {"plugins/marketplaces/m/plugins/broken/.claude-plugin/plugin.json", "{oops"},
                {"plugins/marketplaces/m/plugins/broken/agents", "not a directory"}});
  auto b = ReadClaudeCode(tmp.path());
  ASSERT_TRUE(b);
  ASSERT_EQ(b->Plugins.size(), 2u);
  EXPECT_EQ(b->Plugins[0].Name, "bare");
  EXPECT_TRUE(b->Plugins[0].Manifest.is_null());
  EXPECT_EQ(b->Plugins[0].Files.size(), 1u);
  EXPECT_TRUE(b->Plugins[1].Manifest.is_null());
  EXPECT_TRUE(b->Plugins[1].Description.empty());
  EXPECT_TRUE(b->Agents.isNull());
  // Only the five missing parts of the home warn.
  EXPECT_EQ(b->Warnings.size(), 5u);
}

TEST(ClaudeCodePlugins, PluginAgentsNamedAfterThePlugin) {
  TempDir tmp;
  tmp.writeAll(
      {{"p/agents/reviewer.md", "You review.\n"},
       {"p/agents/b.md", "---\nname: Deep Check\nmodel: opus\ntools: [\"Read\"]\n---\nbody"},
       {"p/agents/notes.txt", "ignored"}});
  schema::Bundle b;
  readPluginAgents(tmp / "p", "git-tools", b);
  ASSERT_EQ(b.Agents.size(), 2u);
  EXPECT_EQ(b.Agents[0], (schema::Agent{"agent-git-tools-deep-check",
                                        "git-tools-Deep Check",
                                        "Imported Claude Code plugin agent from git-tools: ",
                                        "opus",
                                        {"Read"},
                                        "body"}));
  EXPECT_EQ(b.Agents[1], (schema::Agent{"agent-git-tools-reviewer",
                                        "git-tools-reviewer",
                                        "Imported Claude Code plugin agent from git-tools: ",
                                        "",
                                        {},
                                        "You review.\n"}));

  schema::Bundle none;
  readPluginAgents(tmp / "missing", "x", none);
  EXPECT_TRUE(none.Agents.isNull());
}

}  // namespace
}  // namespace ostrivel::reader
