// The Codex reader on a hand-made Codex home (tests/fixtures/codex-home): the
// whole bundle against a golden file, the MCP tables against toml++, and the
// files that must never be read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reader/codex.hpp"
#include "reader/codex_config.hpp"
#include "schema/bundle_json.hpp"
#include "support/fixture_homes.hpp"
#include "support/golden.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::kCodexHome;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

const std::string kCodexGolden = std::string(OSTRIVEL_FIXTURES) + "/golden/codex-home.json";

schema::Bundle readCodexHome(const std::string& root) {
  auto got = ReadCodex(root);
  EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

// The fixture copied into a temporary directory, with the execute bit that
// git does not keep set on one agent memory file.
class CodexReaderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_ / "codex";
    std::filesystem::copy(kCodexHome, home_, std::filesystem::copy_options::recursive);
    ASSERT_EQ(::chmod((home_ + "/agent-memory/planner/run.sh").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((home_ + "/agent-memory/planner/notes.md").c_str(), 0644), 0);
  }

  TempDir tmp_;
  std::string home_;
};

TEST_F(CodexReaderFixture, EncodedBundleMatchesGolden) {
  const schema::Bundle bundle = readCodexHome(home_);
  auto encoded = schema::encodeBundle(bundle);
  ASSERT_TRUE(encoded) << encoded.error().message;

  ostrivel::testing::expectMatchesGolden(*encoded, home_, kCodexGolden);
}

// What the golden file holds, spelled out for the records that matter most.
TEST_F(CodexReaderFixture, ReadsEachKindOnce) {
  const schema::Bundle b = readCodexHome(home_);
  // Only the settings of config.toml besides its servers are not read.
  EXPECT_EQ(b.Warnings, (Texts{"config.toml: 4 settings not read (model, \u2026): only its MCP "
                               "servers are carried, so no target gets them"}));
  Texts memories;
  for (const auto& m : b.Memories) memories.push_back(m.ID + " | " + m.Name + " | " + m.Source);
  // The native copy of mem-tabs is dropped; INDEX.md is not a memory.
  EXPECT_EQ(memories, (Texts{"mem-tabs | Tabs | ", "mem-home-town | Home town | ",
                             "mem-on-call | On call | memories/team/oncall.md"}));
  Texts skills;
  for (const auto& s : b.Skills) skills.push_back(s.ID);
  EXPECT_EQ(skills, (Texts{"skill-review"})) << "hidden skill directories are passed over";
  ASSERT_EQ(b.Agents.size(), 1U);
  EXPECT_EQ(b.Agents[0].Tools, (Texts{"Read", "Grep", "Bash"}));
  Texts agentMemory;
  for (const auto& m : b.AgentMemories) agentMemory.push_back(m.Path + " " + m.Mode);
  EXPECT_EQ(agentMemory, (Texts{"planner/notes.md ", "planner/run.sh exec"}));
}

TEST_F(CodexReaderFixture, CredentialsAndSessionsAreNeverRead) {
  auto encoded = schema::encodeBundle(readCodexHome(home_));
  ASSERT_TRUE(encoded);
  for (const char* secret : {"SECRET-AUTH", "SECRET-SESSION", "SECRET-HISTORY", "auth.json",
                             "rollout-1", "history.jsonl"}) {
    EXPECT_EQ(encoded->find(secret), std::string::npos) << secret;
  }
}

// ---- MCP tables against toml++ -------------------------------------------------

// The servers under "mcp_servers" as toml++ sees them, in the JSON form that
// `ours` uses.
nlohmann::json tomlppServers(const std::string& text) {
  const toml::table doc = toml::parse(text);
  nlohmann::json out = nlohmann::json::array();
  const toml::table* servers = doc["mcp_servers"].as_table();
  if (!servers) return out;
  for (const auto& [key, node] : *servers) {
    const toml::table* t = node.as_table();
    if (!t) continue;
    nlohmann::json s = {{"Name", std::string(key.str())},
                        {"Command", (*t)["command"].value_or(std::string())},
                        {"URL", (*t)["url"].value_or(std::string())},
                        {"Args", nlohmann::json::array()},
                        {"Env", nlohmann::json::object()}};
    if (const toml::array* args = (*t)["args"].as_array()) {
      for (const auto& a : *args) s["Args"].push_back(a.value_or(std::string()));
    }
    if (const toml::table* env = (*t)["env"].as_table()) {
      for (const auto& [k, v] : *env) s["Env"][std::string(k.str())] = v.value_or(std::string());
    }
    out.push_back(s);
  }
  return out;
}

nlohmann::json ours(const std::string& text) {
  TempDir dir;
  dir.write("config.toml", text);
  schema::Bundle b;
  EXPECT_TRUE(readCodexMCPConfig(dir.path(), b));
  nlohmann::json out = nlohmann::json::array();
  for (const schema::MCPServer& s : b.MCPServers.items()) {
    out.push_back({{"Name", s.Name},
                   {"Command", s.Command},
                   {"URL", s.URL},
                   {"Args", s.Args},
                   {"Env", s.Env}});
  }
  return out;
}

// toml++ keeps its tables sorted by key; the reader keeps file order.
nlohmann::json byName(nlohmann::json servers) {
  std::sort(servers.begin(), servers.end(),
            [](const auto& a, const auto& b) { return a["Name"] < b["Name"]; });
  return servers;
}

TEST(CodexReaderFixtureToml, ServersAgreeWithTomlpp) {
  std::ifstream f(kCodexHome + "/config.toml", std::ios::binary);
  const std::string fixture((std::istreambuf_iterator<char>(f)), {});
  const std::string tricky = R"(# servers written by hand
[mcp_servers.lit]
command = 'C:\tools\run.exe'   # a literal string keeps its backslashes
args = ["--name=\"q\"", "tab\there", "a,b", 'x=y']

[mcp_servers."dotted.name"]
url = "https://example.test/mcp?a=1&b=2"
env = { "K=V" = "1", plain = "two, three" }

[mcp_servers.lit.tools.run]
command = "not-the-server"

[other]
command = "nothing"

[mcp_servers.late]
command = "uvx"
args = []
env = {}
)";
  for (const std::string& text : {fixture, tricky}) {
    SCOPED_TRACE(text.substr(0, 40));
    const nlohmann::json want = tomlppServers(text);
    EXPECT_EQ(byName(ours(text)), byName(want));
    EXPECT_GE(want.size(), 3U);
  }
}

// ---- AGENTS.md blocks --------------------------------------------------------

// A block whose end marker is missing is dropped and the closed block after it
// is kept, with nothing of the broken one in it.
TEST(CodexReaderFixtureAgentsMd, UnclosedBlockDoesNotSwallowTheNext) {
  TempDir dir;
  dir.write("AGENTS.md",
            "Rules.\n# Persistent context\n\n"
            "<!-- kestrove-memory:start {\"id\":\"mem-broken\"} -->\n"
            "## Broken\nlost text\n\n"
            "<!-- kestrove-memory:start "
            "{\"id\":\"mem-ok\",\"name\":\"Ok\",\"description\":\"Kept\"} -->\n"
            "## Ok\n_Kept_\n\nkept body\n<!-- kestrove-memory:end -->\n"
            "<!-- kestrove-memory:start {\"id\":\"mem-tail\"} -->\n## Tail\nno end\n");
  const schema::Bundle b = readCodexHome(dir.path());
  ASSERT_EQ(b.Memories.size(), 1U);
  EXPECT_EQ(b.Memories[0].ID, "mem-ok");
  EXPECT_EQ(b.Memories[0].Description, "Kept");
  EXPECT_EQ(b.Memories[0].Body, "kept body");
  ASSERT_FALSE(b.Instructions.empty());
  EXPECT_EQ(b.Instructions[0].Body, "Rules.");
}

}  // namespace
}  // namespace ostrivel::reader
