// Bundles written by the Codex writer and read back by the Codex reader, and
// the whole chain Claude Code -> Codex -> Claude Code through the real binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "reader/codex.hpp"
#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "writer/codex.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::collect;
using ostrivel::testing::kExampleClaudeHome;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

std::string roundTripMemoryLine(const schema::Memory& m) {
  return m.ID + " | " + m.Name + " | " + m.Description + " | " + m.Type + " | " + m.Body;
}

schema::Bundle everything() {
  schema::Bundle b;
  b.Identity = {.Name = "Ada",
                .Mission = "Ship small, safe changes.",
                .Principles = {"Test first", "No secrets in logs"}};
  b.Instructions.push_back(
      {.ID = "i1", .Scope = "global", .Title = "Global", .Body = "Use tabs & keep <diffs> small."});
  b.Memories.push_back({.ID = "mem-tabs",
                        .Name = "Tabs",
                        .Description = "Indentation",
                        .Type = "feedback",
                        .Body = "The user wants tabs."});
  b.Memories.push_back(
      {.ID = "custom id 7", .Name = "Plain", .Type = "project", .Body = "Just text."});
  b.Skills.push_back({.ID = "skill-review",
                      .Name = "review",
                      .Description = "Reviews diffs",
                      .Body = "Review the diff.\n",
                      .Files = {{.Path = "scripts/lint.sh", .Content = "#!/bin/sh\necho lint\n"}}});
  b.Agents.push_back({.ID = "agent-planner",
                      .Name = "planner",
                      .Description = "Plans work",
                      .Model = "opus",
                      .Tools = {"Read", "Bash"},
                      .SystemPrompt = "You plan the work."});
  b.Commands.push_back({.ID = "cmd-deploy", .Name = "deploy", .Body = "Deploy to staging."});
  b.AgentMemories.push_back(
      {.ID = "am1", .Agent = "planner", .Path = "planner/notes.md", .Content = "Sprint 4.\n"});
  b.AgentMemories.push_back({.ID = "am2",
                             .Agent = "planner",
                             .Path = "planner/run.sh",
                             .Content = "#!/bin/sh\necho plan\n",
                             .Mode = "exec"});
  b.Hooks.push_back({.ID = "h1",
                     .Name = "guard",
                     .Event = "PreToolUse",
                     .Language = "bash",
                     .Body = "#!/bin/bash\nexit 0\n"});
  b.Plugins.push_back({.ID = "plugin-tools",
                       .Name = "tools",
                       .Description = "Tool pack",
                       .Version = "1.2.0",
                       .Enabled = true,
                       .Files = {{.Path = "README.md", .Content = "# Tools\n"}}});
  b.MCPServers.push_back({.ID = "mcp-fs",
                          .Name = "fs",
                          .Command = "npx",
                          .Args = {"-y", "@x/fs", "--paths=a,b"},
                          .Env = {{"ROOT", "/srv"}}});
  b.MCPServers.push_back({.ID = "mcp-docs", .Name = "docs", .URL = "https://docs.test/mcp"});
  return b;
}

// Bodies that look like the markup AGENTS.md is built from.
schema::Bundle markupBodies() {
  schema::Bundle b;
  b.Memories.push_back(
      {.ID = "mem-a",
       .Name = "Headings",
       .Description = "Has markup",
       .Type = "user",
       .Body = "First line.\n\n## Not a heading of the block\n<!-- a comment -->"});
  b.Memories.push_back({.ID = "mem-b",
                        .Name = "Second",
                        .Type = "reference",
                        .Body = "_underscored_ opening\n# Persistent context\nlast"});
  b.AgentMemories.push_back({.ID = "am",
                             .Agent = "ops",
                             .Path = "ops/bin/deploy",
                             .Content = "#!/bin/sh\n",
                             .Mode = "exec"});
  return b;
}

schema::Bundle memoriesOnly() {
  schema::Bundle b;
  b.Memories.push_back(
      {.ID = "mem-only", .Name = "Only", .Type = "user", .Body = "A single memory."});
  return b;
}

struct RoundTripBundleCase {
  const char* name;
  schema::Bundle (*make)();
};

class CodexRoundTrip : public ::testing::TestWithParam<RoundTripBundleCase> {};

TEST_P(CodexRoundTrip, WhatTravelsComesBack) {
  TempDir tmp;
  const schema::Bundle src = GetParam().make();
  ASSERT_TRUE(writer::WriteCodex(src, tmp / "codex"));
  auto read = ReadCodex(tmp / "codex");
  ASSERT_TRUE(read);
  const schema::Bundle& b = *read;
  EXPECT_TRUE(b.Warnings.empty()) << b.Warnings.front();

  EXPECT_EQ(b.Identity.Mission, src.Identity.Mission);
  EXPECT_EQ(b.Identity.Principles, src.Identity.Principles);
  for (const schema::Instruction& i : src.Instructions) {
    ASSERT_FALSE(b.Instructions.empty());
    EXPECT_NE(b.Instructions[0].Body.find(i.Body), std::string::npos) << i.Body;
  }

  // Each memory exactly once, although its native mirror is on disk too.
  EXPECT_EQ(collect(b.Memories, roundTripMemoryLine), collect(src.Memories, roundTripMemoryLine));

  const auto skillLine = [](const schema::Skill& s) {
    std::string line = s.ID + " | " + s.Name + " | " + s.Description + " | " +
                       std::string(base::trimSpace(s.Body));
    for (const auto& f : s.Files) line += " | " + f.Path + "=" + f.Content;
    return line;
  };
  EXPECT_EQ(collect(b.Skills, skillLine), collect(src.Skills, skillLine));

  // An agent comes back as the agent skill it was written as: ID, name, model
  // and tools are exact, while the description and the prompt gain the
  // writer's framing text, so only containment is asserted for them.
  ASSERT_EQ(b.Agents.size(), src.Agents.size());
  for (std::size_t i = 0; i < src.Agents.size(); ++i) {
    EXPECT_EQ(b.Agents[i].ID, src.Agents[i].ID);
    EXPECT_EQ(b.Agents[i].Name, src.Agents[i].Name);
    EXPECT_EQ(b.Agents[i].Model, src.Agents[i].Model);
    EXPECT_EQ(b.Agents[i].Tools, src.Agents[i].Tools);
    EXPECT_NE(b.Agents[i].Description.find(src.Agents[i].Description), std::string::npos);
    EXPECT_NE(b.Agents[i].SystemPrompt.find(src.Agents[i].SystemPrompt), std::string::npos);
  }

  const auto commandLine = [](const schema::Command& c) {
    return c.ID + " | " + c.Name + " | " + c.Body;
  };
  EXPECT_EQ(collect(b.Commands, commandLine), collect(src.Commands, commandLine));

  const auto agentMemoryLine = [](const schema::AgentMemory& m) {
    return m.Agent + " | " + m.Path + " | " + m.Content + " | " + m.Mode;
  };
  EXPECT_EQ(collect(b.AgentMemories, agentMemoryLine), collect(src.AgentMemories, agentMemoryLine));

  // A hook comes back from the generated hook plugin, named after its script
  // file and marked as ours; event, language and body carry over exactly.
  ASSERT_EQ(b.Hooks.size(), src.Hooks.size());
  for (std::size_t i = 0; i < src.Hooks.size(); ++i) {
    EXPECT_TRUE(b.Hooks[i].Kestrove);
    EXPECT_EQ(b.Hooks[i].Event, src.Hooks[i].Event);
    EXPECT_EQ(b.Hooks[i].Language, src.Hooks[i].Language);
    EXPECT_EQ(b.Hooks[i].Body, src.Hooks[i].Body);
    EXPECT_NE(b.Hooks[i].Name.find(src.Hooks[i].Name), std::string::npos) << b.Hooks[i].Name;
  }

  // Plugins: the user's own, then the hook plugin when there are hooks. The
  // writer adds a manifest, so only the files given are checked.
  for (const schema::Plugin& want : src.Plugins) {
    const schema::Plugin* got = nullptr;
    for (const auto& p : b.Plugins) {
      if (p.Name == want.Name) got = &p;
    }
    ASSERT_NE(got, nullptr) << want.Name;
    EXPECT_EQ(got->ID, want.ID);
    EXPECT_EQ(got->Description, want.Description);
    EXPECT_EQ(got->Version, want.Version);
    for (const auto& f : want.Files) {
      bool found = false;
      for (const auto& g : got->Files)
        found = found || (g.Path == f.Path && g.Content == f.Content);
      EXPECT_TRUE(found) << f.Path;
    }
  }
  EXPECT_EQ(b.Plugins.size(), src.Plugins.size() + (src.Hooks.empty() ? 0 : 1));

  const auto serverLine = [](const schema::MCPServer& s) {
    std::string line = s.ID + " | " + s.Name + " | " + s.Command + " | " + s.URL;
    for (const auto& a : s.Args) line += " | " + a;
    for (const auto& [k, v] : s.Env) line += " | " + k + "=" + v;
    return line;
  };
  // The sidecar lists the servers by name.
  Texts wantServers = collect(src.MCPServers, serverLine);
  std::sort(wantServers.begin(), wantServers.end());
  EXPECT_EQ(collect(b.MCPServers, serverLine), wantServers);
}

INSTANTIATE_TEST_SUITE_P(CodexRoundTripBundles, CodexRoundTrip,
                         ::testing::Values(RoundTripBundleCase{"everything", everything},
                                           RoundTripBundleCase{"markup_bodies", markupBodies},
                                           RoundTripBundleCase{"memories_only", memoriesOnly}),
                         [](const ::testing::TestParamInfo<RoundTripBundleCase>& p) {
                           return std::string(p.param.name);
                         });

// ---- Through the real binary -------------------------------------------------

using Counts = std::map<std::string, int>;

// The numbers of the line "read <tool>: 1 skills, 2 memories, ..." that a
// migration prints first, by kind.
Counts firstLineCounts(const std::string& err, const std::string& from) {
  const std::string prefix = "read " + from + ": ";
  EXPECT_TRUE(err.starts_with(prefix)) << err;
  if (!err.starts_with(prefix)) return {};
  const std::string line = err.substr(prefix.size(), err.find('\n') - prefix.size());
  Counts counts;
  for (std::size_t at = 0; at < line.size();) {
    const auto comma = std::min(line.find(", ", at), line.size());
    const std::string item = line.substr(at, comma - at);
    const auto blank = item.find(' ');
    counts[item.substr(blank + 1)] = std::stoi(item.substr(0, blank));
    at = comma + 2;
  }
  return counts;
}

Counts migrateAndCount(const std::string& from, const std::string& to, const std::string& src,
                       const std::string& dst, const TempDir& home) {
  const ostrivel::testing::RunResult r = ostrivel::testing::runOstrivel(
      {"migrate", "--from", from, "--to", to, "--src", src, "--dst", dst}, "",
      {{"HOME", home.path()}}, home.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return firstLineCounts(r.err, from);
}

TEST(CodexRoundTripCli, ClaudeCodeToCodexAndBack) {
  TempDir tmp;
  const Counts first =
      migrateAndCount("claude-code", "codex", kExampleClaudeHome, tmp / "codex", tmp);
  const Counts viaCodex =
      migrateAndCount("codex", "claude-code", tmp / "codex", tmp / "claude", tmp);
  const Counts back = migrateAndCount("claude-code", "codex", tmp / "claude", tmp / "again", tmp);
  ASSERT_EQ(first.size(), 8u);
  ASSERT_GT(first.at("hooks"), 0) << "the example home has a hook to carry";

  // Codex reads back every kind the Claude Code home had; the hooks arrive
  // wrapped in the generated hook plugin, which is read as a plugin too.
  Counts want = first;
  want["plugins"] += 1;
  EXPECT_EQ(viaCodex, want);

  // Back in Claude Code: the first-run skill the writer leaves is its own
  // text and is not read as a skill, hooks that came from another assistant
  // are only noted (their bodies are not written), and plugins are never
  // written.
  want = first;
  want["hooks"] = 0;
  EXPECT_EQ(back, want);
  EXPECT_TRUE(std::filesystem::exists(tmp / "claude/skills/0-kestrove-init/SKILL.md"));
}

}  // namespace
}  // namespace ostrivel::reader
